#pragma once
// Vendor encoders of the symmetric operations: triple-DES CBC and ECB, AES
// CBC, ECB, CTR and GCM, and the MAC command (AES-CMAC and HMAC) with its
// CMAC verification form.
//
// Conventions of the crypto encoders (see asymmetric.hpp): sub-type 4,
// reserved word 10, valid sizes equal to sizes unless noted, the key handle
// as an 8-byte key input and in the body; request flag 0. Data longer than
// 0x7FF0 bytes is refused with 0x40000188 by every cipher entry.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

inline constexpr std::uint32_t kMaxCipherData = 0x7FF0;

// CBC with an IV (8 bytes for triple-DES, 16 for AES). The result area, when
// a result buffer is given, has the low 16 bits of `*result_capacity` bytes.
std::uint32_t Qox2Encrypt3Des2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                               std::uint64_t key_handle, const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2Decrypt3Des2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                               std::uint64_t key_handle, const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2EncryptAes2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                              ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                              std::uint64_t key_handle, const CryptoContext* context, encoded_request* record);
// AES CBC decryption also needs whole 16-byte blocks.
std::uint32_t Qox2DecryptAes2(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                              ReplyBuffer result_buffer, const std::uint64_t* result_capacity, OptBytes iv,
                              std::uint64_t key_handle, const CryptoContext* context, encoded_request* record);

// The cipher-mode encoders: cipher mode 2 is ECB (no IV), 0 is CBC (with IV).
inline constexpr std::uint32_t kCipherModeCbc = 0;
inline constexpr std::uint32_t kCipherModeEcb = 2;
std::uint32_t Qox2Encrypt3DesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                          OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                          std::uint64_t key_handle, const CryptoContext* context,
                                          encoded_request* record);
std::uint32_t Qox2Decrypt3DesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                          OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                          std::uint64_t key_handle, const CryptoContext* context,
                                          encoded_request* record);
std::uint32_t Qox2EncryptAesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                         OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                         std::uint64_t key_handle, const CryptoContext* context,
                                         encoded_request* record);
std::uint32_t Qox2DecryptAesByCipherMode(std::uint32_t session, std::uint32_t request_mode, std::uint32_t cipher_mode,
                                         OptBytes data, ReplyBuffer result_buffer, OptBytes iv,
                                         std::uint64_t key_handle, const CryptoContext* context,
                                         encoded_request* record);

std::uint32_t Qox2Encrypt3DesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                 ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                 encoded_request* record);
std::uint32_t Qox2Decrypt3DesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                 ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                 encoded_request* record);
std::uint32_t Qox2EncryptAesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                encoded_request* record);
std::uint32_t Qox2DecryptAesECB(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, std::uint64_t key_handle, const CryptoContext* context,
                                encoded_request* record);

// AES CTR (opcodes 0x018 and 0x118, without the DMA mode).
std::uint32_t Qox2EncryptAesCtr(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, OptBytes counter_block, std::uint64_t key_handle,
                                const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2DecryptAesCtr(std::uint32_t session, std::uint32_t request_mode, OptBytes data,
                                ReplyBuffer result_buffer, OptBytes counter_block, std::uint64_t key_handle,
                                const CryptoContext* context, encoded_request* record);

// AES GCM encryption with a 12-byte IV (given as 16 bytes: the IV and four
// zero bytes). The tag buffer is required.
std::uint32_t Qox2EncryptAesGcm2(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint64_t key_handle, OptBytes aad, OptBytes data, ReplyBuffer ciphertext_buffer,
                                 const std::uint64_t* ciphertext_capacity, ReplyBuffer tag_buffer,
                                 const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2EncryptAesGcmCommon(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                      std::uint32_t iv_length, std::uint64_t key_handle, OptBytes aad, OptBytes data,
                                      ReplyBuffer ciphertext_buffer, const std::uint64_t* ciphertext_capacity,
                                      ReplyBuffer tag_buffer, std::uint8_t external_iv, const CryptoContext* context,
                                      encoded_request* record);

// AES GCM decryption; the tag length must be a non-zero multiple of 4.
std::uint32_t Qox2DecryptAesGcm2(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                 std::uint64_t key_handle, OptBytes aad, OptBytes ciphertext, OptBytes tag,
                                 ReplyBuffer plaintext_buffer, const std::uint64_t* plaintext_capacity,
                                 const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2DecryptAesGcmCommon(std::uint32_t session, std::uint32_t request_mode, OptBytes iv,
                                      std::uint32_t iv_length, std::uint64_t key_handle, OptBytes aad,
                                      OptBytes ciphertext, OptBytes tag, ReplyBuffer plaintext_buffer,
                                      const std::uint64_t* plaintext_capacity, const CryptoContext* context,
                                      encoded_request* record);

// The MAC command (0x607): `mac_kind` 1 is AES-CMAC (hash kind forced to 7),
// 0 is HMAC with a hash number. A request without data and without a MAC
// buffer is a key probe.
inline constexpr std::uint32_t kMacKindHmac = 0;
inline constexpr std::uint32_t kMacKindCmac = 1;
std::uint32_t Qox2Mac(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                      std::uint32_t hash_kind, std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer,
                      const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2Hmac(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash_kind,
                       std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer, const CryptoContext* context,
                       encoded_request* record);
std::uint32_t Qox2MacCommon(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                            std::uint32_t hash_kind, std::uint64_t key_handle, OptBytes data, ReplyBuffer mac_buffer,
                            const CryptoContext* context, encoded_request* record, bool probe);

// CMAC verification (0x607, no outputs): with a MAC (at most 16 bytes) and
// data, or as a key probe with neither. The HMAC form is not supported.
std::uint32_t Qox2MacVerify(std::uint32_t session, std::uint32_t request_mode, std::uint32_t mac_kind,
                            std::uint32_t hash_kind, std::uint64_t key_handle, OptBytes data, std::uint16_t mac_length,
                            OptBytes mac, const CryptoContext* context, encoded_request* record);

// The FIPS 180-4 initial hash value an HMAC request of this hash number
// starts with (SHA-384, SHA-512 and SHA-224); empty for the others.
ByteSpan hmac_initial_hash_value(std::uint32_t hash_kind);

}  // namespace quillon::wire
