#pragma once
// RSA commands: PKCS#1 v1.5 sign, verify, encrypt and decrypt with their key
// probes, raw RSA in four directions, OAEP, PSS and the three RSA unwrap
// request kinds.
//
// A PKCS#1 v1.5, OAEP or PSS-sign reply is one length-value array (a
// big-endian u16 L, then L value bytes); a raw reply is the bare result. A
// probe that a usable key refuses for its length carries the real
// operation's output length in the same 2-byte prefix.

#include "core/attribute.hpp"
#include "wire/crypto/cases.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"
#include "wire/request.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quillon::wire::rsa {

namespace detail {

// A case whose text is fixed although it carries a value.
template <core::CaseName Name, core::CaseName Text, bool Cause, bool Retry>
struct FixedTextLength {
  std::uint64_t length;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(length); }
  std::string text() const { return std::string(row.text); }
};

// Sign, encrypt and decrypt request errors: one shape, three wordings.
template <core::CaseName TooLarge, core::CaseName Modulus, core::CaseName InternalText>
struct PkcsCommandRequestCases {
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", TooLarge>;
  using ModulusSizeTooLarge = crypto::Length<"ModulusSizeTooLarge", Modulus>;
  using Internal = crypto::Boxed<"Internal", InternalText, crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<DataBufferTooLarge, ModulusSizeTooLarge, Internal, FfiUnhandledRc>;
};

template <core::CaseName InternalText>
struct ProbeRequestCases {
  using Internal = crypto::Boxed<"Internal", InternalText, crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<Internal, FfiUnhandledRc>;
};

template <core::CaseName FirmwareName = "FirmwareError">
struct CommandResponseCases {
  using FirmwareError = crypto::Firmware<FirmwareName>;
  using PayloadProcessing = crypto::PayloadProcessing;
  using List = core::CaseList<FirmwareError, PayloadProcessing>;
};

template <core::CaseName SuccessName, core::CaseName SuccessText, core::CaseName FirmwareName>
struct ProbeResponseCases {
  using Unexpected = crypto::Unit<SuccessName, SuccessText, true>;
  using PayloadProcessing = crypto::PayloadProcessing;
  using FirmwareError = crypto::Firmware<FirmwareName>;
  using List = core::CaseList<Unexpected, PayloadProcessing, FirmwareError>;
};

}  // namespace detail

#define QUILLON_RSA_ERROR(Type, ...)                       \
  class Type : public core::CaseError<Type, __VA_ARGS__> { \
   public:                                                 \
    using CaseError::CaseError;                            \
  }

namespace rsa_pkcs {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::rsa::rsa_pkcs";

QUILLON_RSA_ERROR(CreatePrivateKeyRsaPkcsSignRequestError,
                  detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs sign request.",
                                                  "Modulus provided {} is too larger for Rsa Pkcs sign request.",
                                                  "Rsa Pkcs sign request creation failed with {}.">);
QUILLON_RSA_ERROR(CreateRsaPkcsEncryptRequestError,
                  detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs encrypt request.",
                                                  "Modulus provided {} is too larger for Rsa Pkcs encrypt request.",
                                                  "Rsa Pkcs encrypt request creation failed with {}.">);
QUILLON_RSA_ERROR(CreateRsaPkcsDecryptRequestError,
                  detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs decrypt request.",
                                                  "Modulus provided {} is too large for Rsa Pkcs decrypt request.",
                                                  "Rsa Pkcs decrypt request creation failed with {}.">);

struct CreatePublicKeyRsaPkcsVerifyRequestErrorCases {
  using InvalidDataLength =
      crypto::Length<"InvalidDataLength", "Data buffer length {} not supported for Rsa Pkcs verify operation.">;
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa Pkcs verify request.">;
  using PlaintextLengthTooLarge =
      detail::FixedTextLength<"PlaintextLengthTooLarge", "UX000: Plaintext length is too large (0).", true, false>;
  using Internal = crypto::Boxed<"Internal", "Rsa Pkcs verify request creation failed with {}.", crypto::Answer::Yes,
                                 crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<InvalidDataLength, DataBufferTooLarge, PlaintextLengthTooLarge, Internal, FfiUnhandledRc>;
};
QUILLON_RSA_ERROR(CreatePublicKeyRsaPkcsVerifyRequestError, CreatePublicKeyRsaPkcsVerifyRequestErrorCases);

QUILLON_RSA_ERROR(CreatePrivateKeyRsaPkcsSignInitRequestError,
                  detail::ProbeRequestCases<"Rsa Pkcs sign init request creation failed with {}.">);
QUILLON_RSA_ERROR(CreatePublicKeyRsaPkcsVerifyInitRequestError,
                  detail::ProbeRequestCases<"Rsa Pkcs verify init request creation failed with {}.">);
QUILLON_RSA_ERROR(CreateRsaPkcsEncryptInitRequestError,
                  detail::ProbeRequestCases<"Rsa Pkcs encrypt init request creation failed with {}.">);
QUILLON_RSA_ERROR(CreateRsaPkcsDecryptInitRequestError,
                  detail::ProbeRequestCases<"Rsa Pkcs decrypt init request creation failed with {}.">);

QUILLON_RSA_ERROR(ProcessPrivateKeyRsaPkcsSignResponseError, detail::CommandResponseCases<>);
QUILLON_RSA_ERROR(ProcessPublicKeyRsaPkcsVerifyResponseError, detail::CommandResponseCases<>);
QUILLON_RSA_ERROR(ProcessRsaPkcsEncryptResponseError, detail::CommandResponseCases<>);
QUILLON_RSA_ERROR(ProcessRsaPkcsDecryptResponseError, detail::CommandResponseCases<>);

QUILLON_RSA_ERROR(
    ProcessPrivateKeyRsaPkcsSignInitResponseError,
    detail::ProbeResponseCases<"UnexpectedSignSuccess", "Unexpected success code received for sign.", "FirmwareError">);
QUILLON_RSA_ERROR(ProcessPublicKeyRsaPkcsVerifyInitResponseError,
                  detail::ProbeResponseCases<"UnexpectedVerifySuccess", "Unexpected success code received for verify.",
                                             "FirmwareError">);
QUILLON_RSA_ERROR(ProcessRsaPkcsEncryptInitResponseError,
                  detail::ProbeResponseCases<"UnexpectedEncryptionSuccess",
                                             "Unexpected success code received for encryption.", "Firmware">);
QUILLON_RSA_ERROR(ProcessRsaPkcsDecryptInitResponseError,
                  detail::ProbeResponseCases<"UnexpectedDecryptSuccess",
                                             "Unexpected success code received for decrypt.", "Firmware">);

// `expected_output_length`: the modulus size in bytes.
struct PrivateKeyRsaPkcsSign {
  static std::expected<HsmRequest, CreatePrivateKeyRsaPkcsSignRequestError> create_sign_request(
      std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> data,
      std::size_t expected_output_length);
  static std::expected<crypto::Bytes, ProcessPrivateKeyRsaPkcsSignResponseError> process_response(HsmResponse response);
};
// The signature must be 129 to 512 bytes; the reply is what the public key
// makes of it, for the caller to compare.
struct PublicKeyRsaPkcsVerify {
  static std::expected<HsmRequest, CreatePublicKeyRsaPkcsVerifyRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, crypto::Bytes signature);
  static std::expected<crypto::Bytes, ProcessPublicKeyRsaPkcsVerifyResponseError> process_response(
      HsmResponse response);
};
struct RsaPkcsEncrypt {
  static std::expected<HsmRequest, CreateRsaPkcsEncryptRequestError> create_request(std::uint32_t session_handle,
                                                                                    std::uint64_t key_handle,
                                                                                    crypto::Bytes data,
                                                                                    std::size_t expected_output_length);
  static std::expected<crypto::Bytes, ProcessRsaPkcsEncryptResponseError> process_response(HsmResponse response);
};
struct RsaPkcsDecrypt {
  static std::expected<HsmRequest, CreateRsaPkcsDecryptRequestError> create_request(std::uint32_t session_handle,
                                                                                    std::uint64_t key_handle,
                                                                                    crypto::Bytes ciphertext,
                                                                                    std::size_t expected_output_length);
  static std::expected<crypto::Bytes, ProcessRsaPkcsDecryptResponseError> process_response(HsmResponse response);
};

// The probes answer the real operation's output length.
struct PrivateKeyRsaPkcsSignInit {
  static std::expected<HsmRequest, CreatePrivateKeyRsaPkcsSignInitRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle);
  static std::expected<std::size_t, ProcessPrivateKeyRsaPkcsSignInitResponseError> process_response(
      HsmResponse response);
};
struct PublicKeyRsaPkcsVerifyInit {
  static std::expected<HsmRequest, CreatePublicKeyRsaPkcsVerifyInitRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle);
  static std::expected<std::size_t, ProcessPublicKeyRsaPkcsVerifyInitResponseError> process_response(
      HsmResponse response);
};
struct RsaPkcsEncryptInit {
  static std::expected<HsmRequest, CreateRsaPkcsEncryptInitRequestError> create_encrypt_init_request(
      std::uint32_t session_handle, std::uint64_t key_handle);
  static std::expected<std::size_t, ProcessRsaPkcsEncryptInitResponseError> process_encrypt_init_response(
      HsmResponse response);
};
struct RsaPkcsDecryptInit {
  static std::expected<HsmRequest, CreateRsaPkcsDecryptInitRequestError> create_decrypt_init_request(
      std::uint32_t session_handle, std::uint64_t key_handle);
  static std::expected<std::size_t, ProcessRsaPkcsDecryptInitResponseError> process_response(HsmResponse response);
};

// Unwrap with the PKCS#1 v1.5 mechanism; the reply names the new key.
struct RsaPkcsUnwrapKey {
  static std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> create_request(
      std::uint32_t session_handle, crypto::Bytes wrapped_key, std::uint64_t unwrapping_key_handle,
      std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users);
  static std::expected<std::uint64_t, FirmwareError> process_response(HsmResponse response);
};

}  // namespace rsa_pkcs

namespace rsa_no_padding {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::rsa::rsa_no_padding";

QUILLON_RSA_ERROR(
    CreatePrivateKeyRsaNoPaddingEncryptRequestError,
    detail::PkcsCommandRequestCases<"Data buffer too large for Rsa NoPadding encrypt request.",
                                    "Modulus provided {} is too larger for Rsa NoPadding encrypt request.",
                                    "Rsa NoPadding encrypt request creation failed with {}.">);

struct CreatePublicKeyRsaNoPaddingDecryptRequestErrorCases {
  using InvalidDataLength =
      crypto::Length<"InvalidDataLength", "Data buffer length {} not supported for Rsa NoPadding verify operation.">;
  using DataBufferTooLarge =
      crypto::Unit<"DataBufferTooLarge", "Ciphertext buffer too large for Rsa NoPadding decrypt request.">;
  using ModulusSizeTooLarge =
      crypto::Length<"ModulusSizeTooLarge", "Modulus provided {} is too larger for Rsa NoPadding decrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding decrypt request creation failed with {}.">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<InvalidDataLength, DataBufferTooLarge, ModulusSizeTooLarge, Internal, FfiUnhandledRc>;
};
QUILLON_RSA_ERROR(CreatePublicKeyRsaNoPaddingDecryptRequestError, CreatePublicKeyRsaNoPaddingDecryptRequestErrorCases);

struct CreatePublicKeyRsaNoPaddingEncryptRequestErrorCases {
  using DataBufferTooLarge =
      crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa NoPadding encrypt request.">;
  using ModulusSizeTooLarge =
      crypto::Length<"ModulusSizeTooLarge",
                     "Modulus size provided: {} is too large for Rsa No Padding encrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding encrypt request creation failed with {}.",
                                 crypto::Answer::Yes, crypto::Answer::Yes>;
  using List = core::CaseList<DataBufferTooLarge, ModulusSizeTooLarge, Internal>;
};
QUILLON_RSA_ERROR(CreatePublicKeyRsaNoPaddingEncryptRequestError, CreatePublicKeyRsaNoPaddingEncryptRequestErrorCases);

struct CreatePrivateKeyRsaNoPaddingDecryptRequestErrorCases {
  using DataBufferTooLarge =
      crypto::Unit<"DataBufferTooLarge", "Ciphertext buffer too large for Rsa NoPadding decrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding decrypt request creation failed with {}.">;
  using List = core::CaseList<DataBufferTooLarge, Internal>;
};
QUILLON_RSA_ERROR(CreatePrivateKeyRsaNoPaddingDecryptRequestError,
                  CreatePrivateKeyRsaNoPaddingDecryptRequestErrorCases);

// The raw private-key operation (the engine's raw RSA signature).
struct PrivateKeyRsaNoPaddingEncrypt {
  static std::expected<HsmRequest, CreatePrivateKeyRsaNoPaddingEncryptRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, crypto::Bytes data);
  static std::expected<crypto::Bytes, FirmwareError> process_response(HsmResponse response);
};
struct PublicKeyRsaNoPaddingDecrypt {
  static std::expected<HsmRequest, CreatePublicKeyRsaNoPaddingDecryptRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, crypto::Bytes signature);
  static std::expected<crypto::Bytes, FirmwareError> process_response(HsmResponse response);
};
struct PublicKeyRsaNoPaddingEncrypt {
  static std::expected<HsmRequest, CreatePublicKeyRsaNoPaddingEncryptRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, crypto::Bytes data, std::size_t expected_output_length);
  static std::expected<crypto::Bytes, FirmwareError> process_response(HsmResponse response);
};
struct PrivateKeyRsaNoPaddingDecrypt {
  static std::expected<HsmRequest, CreatePrivateKeyRsaNoPaddingDecryptRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, crypto::Bytes ciphertext);
  static std::expected<crypto::Bytes, FirmwareError> process_response(HsmResponse response);
};

}  // namespace rsa_no_padding

// OAEP with the same hash for the label hash and the mask; no label is sent.
namespace rsa_pkcs_oaep {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::rsa::rsa_pkcs_oaep";

using FfiError = crypto::Boxed<"FfiError", "Failed to create Qox2 request packet. {}">;

struct RsaPkcsOaepEncryptionRequestErrorCases {
  using FfiError = rsa_pkcs_oaep::FfiError;
  using InvalidModulusLength =
      crypto::Length<"InvalidModulusLength", "Failed to convert expected modulus size {} into usize">;
  using InvalidPlainTextLength =
      crypto::Length<"InvalidPlainTextLength", "Failed to convert plaintext length {} into u16">;
  using List = core::CaseList<FfiError, InvalidModulusLength, InvalidPlainTextLength>;
};
QUILLON_RSA_ERROR(RsaPkcsOaepEncryptionRequestError, RsaPkcsOaepEncryptionRequestErrorCases);

struct RsaPkcsOaepEncryptionResultErrorCases {
  using InternalError = crypto::Boxed<"InternalError", "Unexpected result from HSM, {}">;
  struct Firmware {
    FirmwareError error;
    static constexpr core::ErrorCase row{"Firmware", "Unexpected result from HSM, {}", false, false};
    const core::QuillonInnerError& inner() const { return error; }
    std::string text() const { return core::format_error_text(row.text, error.to_string()); }
  };
  using List = core::CaseList<InternalError, Firmware>;
};
QUILLON_RSA_ERROR(RsaPkcsOaepEncryptionResultError, RsaPkcsOaepEncryptionResultErrorCases);

struct RsaPkcsOaepDecryptionRequestErrorCases {
  using FfiError = rsa_pkcs_oaep::FfiError;
  using TypeConversion = crypto::Unit<"TypeConversion", "Failed to convert data type into another type">;
  using List = core::CaseList<FfiError, TypeConversion>;
};
QUILLON_RSA_ERROR(RsaPkcsOaepDecryptionRequestError, RsaPkcsOaepDecryptionRequestErrorCases);
QUILLON_RSA_ERROR(ProcessRsaPkcsOaepDecryptResponseError, detail::CommandResponseCases<>);

std::expected<HsmRequest, RsaPkcsOaepEncryptionRequestError> create_rsa_pkcs_oaep_encryption_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> data,
    core::HashAlgorithm hash, std::size_t expected_output_length);
std::expected<crypto::Bytes, RsaPkcsOaepEncryptionResultError> process_rsa_pkcs_oaep_encryption_response(
    HsmResponse response);
std::expected<HsmRequest, RsaPkcsOaepDecryptionRequestError> create_rsa_pkcs_oaep_decryption_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> ciphertext,
    core::HashAlgorithm hash);
std::expected<crypto::Bytes, ProcessRsaPkcsOaepDecryptResponseError> process_rsa_pkcs_oaep_decryption_response(
    HsmResponse response);

struct RsaPkcsOaepUnwrapKey {
  static std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> create_request(
      std::uint32_t session_handle, crypto::Bytes wrapped_key, std::uint64_t unwrapping_key_handle,
      core::HashAlgorithm hash, std::vector<core::Attribute> attributes, SubTemplates sub_templates,
      ShareUserIds share_users);
  static std::expected<std::uint64_t, FirmwareError> process_response(HsmResponse response);
};

}  // namespace rsa_pkcs_oaep

namespace rsa_pkcs_pss {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::rsa::rsa_pkcs_pss";

struct CreatePrivateKeyRsaPkcsPssSignRequestErrorCases {
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa PkcsPss sign request.">;
  using SaltLengthTooLarge =
      crypto::Length<"SaltLengthTooLarge", "Salt length provided {} is too larger for Rsa PkcsPss sign request.">;
  using ModulusSizeTooLarge =
      crypto::Length<"ModulusSizeTooLarge", "Modulus provided {} is too larger for Rsa PkcsPss sign request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa PkcsPss sign request creation failed with {}.", crypto::Answer::Yes,
                                 crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<DataBufferTooLarge, SaltLengthTooLarge, ModulusSizeTooLarge, Internal, FfiUnhandledRc>;
};
QUILLON_RSA_ERROR(CreatePrivateKeyRsaPkcsPssSignRequestError, CreatePrivateKeyRsaPkcsPssSignRequestErrorCases);

struct CreatePublicKeyRsaPkcsPssVerifyRequestErrorCases {
  using InvalidDigestLength =
      crypto::Lengths<"InvalidDigestLength", "Digested data length {} does not match the expected length {}.">;
  using InvalidSignatureLength =
      crypto::Lengths<"InvalidSignatureLength", "Signature data length {} does not match the expected length {}.">;
  using DataBufferTooLarge =
      crypto::Length<"DataBufferTooLarge", "Data buffer of length {} too large for Rsa PkcsPss verify request.">;
  using SignatureBufferTooLarge =
      crypto::Length<"SignatureBufferTooLarge",
                     "Signature buffer of length {} too large for Rsa PkcsPss verify request.">;
  using SaltLengthTooLarge =
      crypto::Length<"SaltLengthTooLarge", "Salt length provided {} is too larger for Rsa PkcsPss verify request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa PkcsPss verify request creation failed with {}.", crypto::Answer::Yes,
                                 crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using List = core::CaseList<InvalidDigestLength, InvalidSignatureLength, DataBufferTooLarge, SignatureBufferTooLarge,
                              SaltLengthTooLarge, Internal, FfiUnhandledRc>;
};
QUILLON_RSA_ERROR(CreatePublicKeyRsaPkcsPssVerifyRequestError, CreatePublicKeyRsaPkcsPssVerifyRequestErrorCases);
QUILLON_RSA_ERROR(ProcessPrivateKeyRsaPkcsPssSignResponseError, detail::CommandResponseCases<>);
QUILLON_RSA_ERROR(ProcessPublicKeyRsaPkcsPssVerifyResponseError, detail::CommandResponseCases<>);

// `data`: the digest, as long as the hash's output.
struct PrivateKeyRsaPkcsPssSign {
  static std::expected<HsmRequest, CreatePrivateKeyRsaPkcsPssSignRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> data,
      core::HashAlgorithm hash, std::size_t salt_length, std::size_t expected_output_length);
  static std::expected<crypto::Bytes, ProcessPrivateKeyRsaPkcsPssSignResponseError> process_response(
      HsmResponse response);
};
// A success status is the verdict; the payload is not read.
struct PublicKeyRsaPkcsPssVerify {
  static std::expected<HsmRequest, CreatePublicKeyRsaPkcsPssVerifyRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> digest,
      std::span<const std::uint8_t> signature, core::HashAlgorithm hash, std::size_t salt_length);
  static std::expected<void, ProcessPublicKeyRsaPkcsPssVerifyResponseError> process_response(HsmResponse response);
};

}  // namespace rsa_pkcs_pss

namespace rsa_aes {

// Unwrap with the RSA-AES key-wrap mechanism.
struct RsaAesUnwrapKey {
  static std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> create_request(
      std::uint32_t session_handle, crypto::Bytes wrapped_key, std::uint64_t unwrapping_key_handle,
      core::HashAlgorithm hash, std::vector<core::Attribute> attributes, SubTemplates sub_templates,
      ShareUserIds share_users);
  static std::expected<std::uint64_t, FirmwareError> process_response(HsmResponse response);
};

}  // namespace rsa_aes

#undef QUILLON_RSA_ERROR

}  // namespace quillon::wire::rsa

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::CreatePrivateKeyRsaPkcsSignRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsEncryptRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsDecryptRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::CreatePublicKeyRsaPkcsVerifyRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::CreatePrivateKeyRsaPkcsSignInitRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::CreatePublicKeyRsaPkcsVerifyInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsEncryptInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsDecryptInitRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::ProcessPrivateKeyRsaPkcsSignResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::ProcessPublicKeyRsaPkcsVerifyResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsEncryptResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsDecryptResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::ProcessPrivateKeyRsaPkcsSignInitResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs::ProcessPublicKeyRsaPkcsVerifyInitResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsEncryptInitResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsDecryptInitResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_no_padding::CreatePrivateKeyRsaNoPaddingEncryptRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_no_padding::CreatePublicKeyRsaNoPaddingDecryptRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_no_padding::CreatePublicKeyRsaNoPaddingEncryptRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_no_padding::CreatePrivateKeyRsaNoPaddingDecryptRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepEncryptionRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepEncryptionResultError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepDecryptionRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs_oaep::ProcessRsaPkcsOaepDecryptResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs_pss::CreatePrivateKeyRsaPkcsPssSignRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs_pss::CreatePublicKeyRsaPkcsPssVerifyRequestError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs_pss::ProcessPrivateKeyRsaPkcsPssSignResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::rsa::rsa_pkcs_pss::ProcessPublicKeyRsaPkcsPssVerifyResponseError>;
