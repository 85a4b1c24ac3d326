#pragma once
// AES commands: CBC and ECB encrypt and decrypt (opcodes 0x60E and 0x70E),
// the two AES key probes, CTR (0x018 and 0x118) and GCM (0x80E and 0x90E).
//
// Builders refuse data of 64 KiB or more before any encoder runs; the
// encoders refuse more than 32752 bytes (code 0x40000188). Padding is the
// callers' business. Every encrypt request carries plaintext and is secret.

#include "wire/crypto/cases.hpp"
#include "wire/request.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

namespace quillon::wire::aes_encrypt_decrypt {

using Iv = std::array<std::uint8_t, 16>;

namespace aes_cbc {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_encrypt_decrypt::aes_cbc";

using TypeConversion = crypto::Unit<"TypeConversion", "Failed to convert data type into another type">;

}  // namespace aes_cbc

namespace aes_ctr {

template <core::CaseName InternalText>
struct CtrCommandErrorCases {
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = crypto::Message<"TypeConversion">;
  using Internal = crypto::Boxed<"Internal", InternalText>;
  using HsmOperationFailed = crypto::Boxed<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, TypeConversion, Internal, HsmOperationFailed>;
};
class CreateEncryptAesCtrRequestError
    : public core::CaseError<CreateEncryptAesCtrRequestError,
                             CtrCommandErrorCases<"Failed to create EncryptAesCtr request. Error: {}">> {
 public:
  using CaseError::CaseError;
};
class DecryptAesCtrCommandError
    : public core::CaseError<DecryptAesCtrCommandError,
                             CtrCommandErrorCases<"Failed to create DecryptAesCtr request. Error: {}">> {
 public:
  using CaseError::CaseError;
};

}  // namespace aes_ctr

namespace aes_gcm {

using InvalidIvLength = crypto::Lengths<"InvalidIvLength", "Invalid IV length {}, expect {} bytes">;

}  // namespace aes_gcm
}  // namespace quillon::wire::aes_encrypt_decrypt

// The error types, from their table.
#include "wire/crypto/aes.gen.hpp"

namespace quillon::wire::aes_encrypt_decrypt {
namespace aes_cbc {

// `output_length` 0: the request announces no output at all.
std::expected<HsmRequest, CreateEncryptAesCbcRequestError> create_encrypt_aes_cbc_request(std::uint64_t key_handle,
                                                                                          std::uint32_t session_handle,
                                                                                          const Iv& iv,
                                                                                          crypto::Bytes plaintext,
                                                                                          std::size_t output_length);
std::expected<crypto::Bytes, FirmwareError> process_cbc_encrypt_response(HsmResponse response);
std::expected<HsmRequest, CreateDecryptAesCbcRequestError> create_decrypt_aes_cbc_request(std::uint64_t key_handle,
                                                                                          std::uint32_t session_handle,
                                                                                          const Iv& iv,
                                                                                          crypto::Bytes ciphertext,
                                                                                          std::size_t output_length);
std::expected<crypto::Bytes, FirmwareError> process_cbc_decrypt_response(HsmResponse response);

}  // namespace aes_cbc

namespace aes_ecb {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_encrypt_decrypt::aes_ecb";

std::expected<HsmRequest, CreateEncryptAesEcbRequestError> create_encrypt_aes_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> plaintext);
std::expected<crypto::Bytes, FirmwareError> process_ecb_encrypt_response(HsmResponse response);

// Note the order: session handle first.
struct Qv1AesEcbDecryption {
  static std::expected<HsmRequest, CreateDecryptAesEcbRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> ciphertext);
  static std::expected<crypto::Bytes, FirmwareError> process_response(HsmResponse response);
};

}  // namespace aes_ecb

// The AES key probes: a CBC request of 16 zero bytes under a zero IV that
// announces no output. A usable key makes the HSM refuse it for its length.
namespace common {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_encrypt_decrypt::common";

std::expected<HsmRequest, CreateEncryptInitRequestError> create_encrypt_init_request_for_aes_key(
    std::uint64_t key_handle, std::uint32_t session_handle);
std::expected<void, ProcessEncryptInitResponseError> process_encrypt_init_response_for_aes_key(HsmResponse response);
std::expected<HsmRequest, CreateDecryptInitRequestError> create_decrypt_init_request_for_aes_key(
    std::uint64_t key_handle, std::uint32_t session_handle);
std::expected<void, ProcessDecryptInitResponseError> process_decrypt_init_response_for_aes_key(HsmResponse response);

}  // namespace common

// One chunk under one 16-byte counter block (a 12-byte prefix and a 32-bit
// big-endian block counter); any length from 0 to 32752 bytes.
namespace aes_ctr {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_encrypt_decrypt::aes_ctr";

using CounterBlock = std::array<std::uint8_t, 16>;

std::expected<HsmRequest, CreateEncryptAesCtrRequestError> create_aes_ctr_encrypt_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const CounterBlock& counter_block, crypto::Bytes plaintext);
std::expected<crypto::Bytes, FirmwareError> process_ctr_encrypt_response(HsmResponse response);
std::expected<HsmRequest, DecryptAesCtrCommandError> create_aes_ctr_decrypt_request(std::uint64_t key_handle,
                                                                                    std::uint32_t session_handle,
                                                                                    const CounterBlock& counter_block,
                                                                                    crypto::Bytes ciphertext);
std::expected<crypto::Bytes, FirmwareError> process_ctr_decrypt_response(HsmResponse response);

}  // namespace aes_ctr

// One whole message per command. For encryption the HSM picks the IV and
// returns it: the reply holds the IV (12 bytes and 4 ignored), the
// ciphertext and a 16-byte tag field, of which the caller keeps
// `tag_length` bytes.
namespace aes_gcm {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_encrypt_decrypt::aes_gcm";
inline constexpr std::size_t kIvLength = 12;
inline constexpr std::size_t kTagField = 16;

// `aad` absent or empty: no AAD.
std::expected<HsmRequest, CreateEncryptAesGcmRequestError> create_encrypt_aes_gcm_request(
    std::uint64_t key_handle, std::uint32_t session_handle, crypto::Bytes iv, std::optional<crypto::Bytes> aad,
    crypto::Bytes plaintext, std::size_t tag_length);
// The IV the HSM used, and the ciphertext followed by `tag_length` tag bytes.
std::expected<std::pair<crypto::Bytes, crypto::Bytes>, FirmwareError> process_encrypt_response(HsmResponse response,
                                                                                               std::size_t tag_length);
std::expected<HsmRequest, DecryptAesGcmCommandError> create_decrypt_aes_gcm_request(
    std::uint64_t key_handle, std::uint32_t session_handle, crypto::Bytes iv, std::optional<crypto::Bytes> aad,
    crypto::Bytes ciphertext, crypto::Bytes tag);
std::expected<crypto::Bytes, FirmwareError> process_decrypt_response(HsmResponse response);

}  // namespace aes_gcm

}  // namespace quillon::wire::aes_encrypt_decrypt
