#pragma once
// The request library's direct-form cipher entries: triple-DES and AES
// (opcodes 0x40e to 0x70e), RC4 with its key in an HSM context, AES-CCM with
// the CCM blocks formatted here, one-shot and multipart AES-GCM, and
// multipart AES-CMAC.
//
// Each takes the session, the request mode (0 blocking, 1 non-blocking) and
// its own arguments, and ends with the request-id location: mode 1 without
// one is refused with ERR_INVALID_ARGUMENTS. Lengths a caller names must fit
// the buffers it passes (else ERR_INVALID_INPUT_PARAMS).

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillon::request_lib {

using OptInOut = std::optional<std::span<std::uint8_t>>;

// The wait between the re-sends of a busy triple-DES request; tests install
// their own for the calling thread.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
class ScopedRetrySleep {
 public:
  explicit ScopedRetrySleep(RetrySleep sleep);
  ~ScopedRetrySleep();
  ScopedRetrySleep(const ScopedRetrySleep&) = delete;
  ScopedRetrySleep& operator=(const ScopedRetrySleep&) = delete;

 private:
  RetrySleep previous_;
};

std::uint32_t Qox2Encrypt3Des(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                              OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id);
std::uint32_t Qox2Decrypt3Des(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                              OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id);
std::uint32_t Qox2EncryptAes(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                             OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id);
std::uint32_t Qox2DecryptAes(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                             OptBytes data, OptOut output, OptBytes iv, std::uint64_t key, std::uint32_t* request_id);
std::uint32_t Qox2Encrypt3DesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                 OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                 std::uint32_t* request_id);
std::uint32_t Qox2Decrypt3DesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                 OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                 std::uint32_t* request_id);
std::uint32_t Qox2EncryptAesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                std::uint32_t* request_id);
std::uint32_t Qox2DecryptAesCBC(std::uint32_t session, std::uint32_t request_mode, std::uint16_t data_length,
                                OptBytes data, OptOut output, OptBytes iv, std::uint64_t key,
                                std::uint32_t* request_id);

// A context handle is a multiple of 8, or of 16 when its top bit is set.
bool valid_context_handle(std::uint64_t context);
std::uint32_t Qox2InitializeRc4(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                                std::uint64_t key, std::uint32_t* request_id);
std::uint32_t Qox2EncryptRc4(std::uint32_t session, std::uint32_t request_mode, std::uint64_t context,
                             std::uint8_t stage, std::uint16_t data_length, OptBytes data, OptOut output,
                             std::uint32_t* request_id);

// The CCM blocks B0 (bytes 0-15) and A0 (16-31) for a nonce of 7 to 13
// bytes, a tag length and a message length.
std::array<std::uint8_t, 32> ccm_initial_blocks(ByteSpan nonce, std::uint16_t tag_length, bool with_aad,
                                                std::uint16_t data_length);

// AES-CCM. Variant 0 refuses non-blocking requests and returns the nonce
// piece of the answer block into the nonce; variant 1 returns the whole
// 16-byte block into the nonce buffer, which must hold 16 bytes.
std::uint32_t Qox2EncryptAesCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                   std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                   std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                   OptOut tag, std::uint8_t option, std::uint32_t variant, std::uint32_t* request_id);
std::uint32_t Qox2EncryptAesCCM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                OptOut tag, std::uint8_t option, std::uint32_t* request_id);
std::uint32_t Qox2EncryptAesCCM2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint16_t nonce_length, OptInOut nonce, std::uint16_t aad_length, OptBytes aad,
                                 std::uint16_t data_length, OptBytes data, OptOut output, std::uint16_t tag_length,
                                 OptOut tag, std::uint8_t option, std::uint32_t* request_id);
std::uint32_t Qox2DecryptAesCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                   std::uint16_t nonce_length, OptBytes nonce, std::uint16_t aad_length, OptBytes aad,
                                   std::uint16_t data_length, OptBytes ciphertext, std::uint16_t tag_length,
                                   OptBytes tag, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2DecryptAesCCM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint16_t nonce_length, OptBytes nonce, std::uint16_t aad_length, OptBytes aad,
                                std::uint16_t data_length, OptBytes ciphertext, std::uint16_t tag_length, OptBytes tag,
                                OptOut output, std::uint32_t* request_id);

// One-shot AES-GCM; the 16-byte IV buffer is sent and receives the IV used.
std::uint32_t Qox2EncryptAesGcm(std::uint32_t session, std::uint32_t request_mode, OptInOut iv, std::uint64_t key,
                                std::uint16_t aad_length, OptBytes aad, std::uint16_t data_length, OptBytes data,
                                OptOut output, OptOut tag, std::uint32_t* request_id);
std::uint32_t Qox2DecryptAesGcm(std::uint32_t session, std::uint32_t request_mode, OptBytes iv, std::uint64_t key,
                                std::uint16_t aad_length, OptBytes aad, std::uint16_t data_length, OptBytes ciphertext,
                                std::uint16_t tag_length, OptBytes tag, OptOut output, std::uint32_t* request_id);

// The forwarding GCM entries over the encoders of the engine's commands.
std::uint32_t Qox2EncryptAesGcm3(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint32_t iv_length, std::uint64_t key, OptBytes aad, OptBytes data, OptOut output,
                                 const std::uint64_t* result_length, OptOut tag, std::uint32_t* request_id);
std::uint32_t Qox2EncryptAesGcmWithExternalIV(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                              std::uint32_t iv_length, std::uint8_t external_iv, std::uint64_t key,
                                              OptBytes aad, OptBytes data, OptOut output,
                                              const std::uint64_t* result_length, OptOut tag,
                                              std::uint32_t* request_id);
std::uint32_t Qox2DecryptAesGcm3(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint32_t iv_length, std::uint64_t key, OptBytes aad, OptBytes data, OptBytes tag,
                                 OptOut output, const std::uint64_t* result_length, std::uint32_t* request_id);

// Multipart AES-GCM.
struct gcm_iv_record {
  OptInOut iv;
  std::uint16_t iv_length = 0;
  OptBytes aad;
  std::uint16_t aad_length = 0;
  OptInOut tag;
  std::uint16_t tag_length = 0;
};
struct gcm_multipart_record {
  std::uint32_t session = 0;
  std::uint32_t request_mode = 0;
  std::uint64_t key = 0;
  std::uint64_t context = 0;
  std::uint8_t external_iv = 0;
  gcm_iv_record* iv = nullptr;
  OptBytes reencrypt_aad;
  std::uint16_t reencrypt_aad_length = 0;
  std::uint64_t auxiliary_handle = 0;
  std::uint16_t reencrypt_mode = 0;
  OptBytes data;
  std::uint16_t data_length = 0;
  OptOut output;
  std::uint32_t* request_id = nullptr;
  OptOut reencrypt_tag;
  OptOut final_output1;
  std::uint32_t* final_length1 = nullptr;
  OptOut final_output2;
  std::uint32_t* final_length2 = nullptr;
};
std::uint32_t Qox2EncryptAesGcmInit(gcm_multipart_record* record);
std::uint32_t Qox2EncryptAesGcmUpdate(gcm_multipart_record* record);
std::uint32_t Qox2EncryptAesGcmFinal(gcm_multipart_record* record);

// Multipart AES-CMAC: steps 1-3 sign (init, update, final), 4-6 verify.
struct aes_cmac_record {
  std::uint64_t context = 0;
  std::uint64_t key = 0;
  std::uint32_t session = 0;
  std::uint32_t data_length = 0;
  OptBytes data;
  OptInOut mac;
  std::uint32_t mac_length = 0;
};
std::uint32_t AesCmacMulticallCommon(const aes_cmac_record* record, std::uint32_t step);
std::uint32_t Qox2AesCmacInit(const aes_cmac_record* record);
std::uint32_t Qox2AesCmacUpdate(const aes_cmac_record* record);
std::uint32_t Qox2AesCmacFinal(const aes_cmac_record* record);
std::uint32_t Qox2AesCmacVerifyInit(const aes_cmac_record* record);
std::uint32_t Qox2AesCmacVerifyUpdate(const aes_cmac_record* record);
std::uint32_t Qox2AesCmacVerifyFinal(const aes_cmac_record* record);

}  // namespace quillon::request_lib
