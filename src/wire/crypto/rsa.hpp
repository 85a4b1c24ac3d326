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

namespace rsa_pkcs_oaep {

using FfiError = crypto::Boxed<"FfiError", "Failed to create Qox2 request packet. {}">;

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

}  // namespace rsa_pkcs_oaep

}  // namespace quillon::wire::rsa

// The error types, from their table.
#include "wire/crypto/rsa.gen.hpp"

namespace quillon::wire::rsa {

namespace rsa_pkcs {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::rsa::rsa_pkcs";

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

}  // namespace quillon::wire::rsa
