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

struct CreateEncryptAesCbcRequestErrorCases {
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using Padding = crypto::Boxed<"Padding", "Padding error: {}.">;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Aes-Cbc request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, Padding, TypeConversion, Internal>;
};
class CreateEncryptAesCbcRequestError
    : public core::CaseError<CreateEncryptAesCbcRequestError, CreateEncryptAesCbcRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateDecryptAesCbcRequestErrorCases {
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create AES-CBC decrypt request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};
class CreateDecryptAesCbcRequestError
    : public core::CaseError<CreateDecryptAesCbcRequestError, CreateDecryptAesCbcRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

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

struct CreateEncryptAesEcbRequestErrorCases {
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Aes-Ecb request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};
class CreateEncryptAesEcbRequestError
    : public core::CaseError<CreateEncryptAesEcbRequestError, CreateEncryptAesEcbRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateDecryptAesEcbRequestErrorCases {
  using FfiUnhandledRc = key_mgmt::HexCode<
      "FfiUnhandledRc",
      "Unhandled code received from QV1 provider when generating AES-ECB decryption request. Error: {}.">;
  using CiphertextLengthToU16 = crypto::Unit<"CiphertextLengthToU16", "Failed to convert ciphertext length into u16">;
  using Internal = crypto::Boxed<"Internal", "Failed to create AES-ECB decrypt request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, CiphertextLengthToU16, Internal>;
};
class CreateDecryptAesEcbRequestError
    : public core::CaseError<CreateDecryptAesEcbRequestError, CreateDecryptAesEcbRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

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

struct CreateEncryptInitRequestErrorCases {
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt init request. Error: {}">;
  using List = core::CaseList<Internal>;
};
class CreateEncryptInitRequestError
    : public core::CaseError<CreateEncryptInitRequestError, CreateEncryptInitRequestErrorCases> {
 public:
  using CaseError::CaseError;
};
struct CreateDecryptInitRequestErrorCases {
  using Internal = crypto::Boxed<"Internal", "Failed to create decrypt init request. Error: {}">;
  using LengthTypeConversion =
      crypto::Reason<"LengthTypeConversion", "Failed to convert the length to the expected: {}">;
  using List = core::CaseList<Internal, LengthTypeConversion>;
};
class CreateDecryptInitRequestError
    : public core::CaseError<CreateDecryptInitRequestError, CreateDecryptInitRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessEncryptInitResponseErrorCases {
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedEncryptSuccess =
      crypto::Unit<"UnexpectedEncryptSuccess", "Unexpected success code received for encryption.", true>;
  using List = core::CaseList<FirmwareError, UnexpectedEncryptSuccess>;
};
class ProcessEncryptInitResponseError
    : public core::CaseError<ProcessEncryptInitResponseError, ProcessEncryptInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};
struct ProcessDecryptInitResponseErrorCases {
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedDecryptSuccess =
      crypto::Unit<"UnexpectedDecryptSuccess", "Unexpected success code received for decryption.", true>;
  using List = core::CaseList<FirmwareError, UnexpectedDecryptSuccess>;
};
class ProcessDecryptInitResponseError
    : public core::CaseError<ProcessDecryptInitResponseError, ProcessDecryptInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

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

using InvalidIvLength = crypto::Lengths<"InvalidIvLength", "Invalid IV length {}, expect {} bytes">;

struct CreateEncryptAesGcmRequestErrorCases {
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create EncryptAesGcm request. Error: {}">;
  using InvalidIvLength = aes_gcm::InvalidIvLength;
  using List = core::CaseList<FfiUnhandledRc, TypeConversion, Internal, InvalidIvLength>;
};
class CreateEncryptAesGcmRequestError
    : public core::CaseError<CreateEncryptAesGcmRequestError, CreateEncryptAesGcmRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct DecryptAesGcmCommandErrorCases {
  using InvalidIvLength = aes_gcm::InvalidIvLength;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create DecryptAesGcm request. Error: {}">;
  using HsmOperationFailed = crypto::Boxed<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using List = core::CaseList<InvalidIvLength, FfiUnhandledRc, TypeConversion, Internal, HsmOperationFailed>;
};
class DecryptAesGcmCommandError : public core::CaseError<DecryptAesGcmCommandError, DecryptAesGcmCommandErrorCases> {
 public:
  using CaseError::CaseError;
};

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_cbc::CreateEncryptAesCbcRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_cbc::CreateDecryptAesCbcRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_ecb::CreateEncryptAesEcbRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_ecb::CreateDecryptAesEcbRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::common::CreateEncryptInitRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::common::CreateDecryptInitRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::common::ProcessEncryptInitResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::common::ProcessDecryptInitResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_ctr::CreateEncryptAesCtrRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_ctr::DecryptAesCtrCommandError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_gcm::CreateEncryptAesGcmRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::aes_encrypt_decrypt::aes_gcm::DecryptAesGcmCommandError>;
