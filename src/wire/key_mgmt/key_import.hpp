/*
 * Declares the requests, replies and error types for bringing keys into the HSM. A secret key
 * passes through EncryptPlaintextKeyForImportRequest, and the ciphertext read from its reply is
 * what a method of ImportEncryptedKey then sends; a public key needs ImportPublicKey alone. The
 * command structs hold no data, so the caller carries the result of one step into the next.
 * Declaration order matters: the case structs and hand-written response errors must precede the
 * include of key_import.gen.hpp, which names them, and the command structs must follow it, as
 * their signatures use the error classes it defines.
 */
#pragma once
// Importing keys. Secret and private key material takes two commands: the
// HSM first AES-wraps the PKCS#5-padded plaintext under its own import key
// (handle 4, opcode 227), then imports that ciphertext with the new key's
// template as an unwrap under the same key (opcode 226). Public keys are
// created directly from their template and key bytes (opcode 15).
//
// The plaintext lives only in locked memory: the padded copy, the request
// body the encoder writes into, and nothing else.

#include "core/attribute.hpp"
#include "support/secret_vec.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::wire::key_import {

// The wrap and the later unwrap must name the same key, or the HSM could not recover what it
// encrypted; keep both commands on this one constant.
inline constexpr std::uint64_t kImportKeyHandle = 4;
inline constexpr std::uint32_t kImportMechanism = 0x1092;
inline constexpr std::uint64_t kImportIv = 0xA6A6A6A6A6A6A6A6;

}  // namespace quillon::wire::key_import

namespace quillon::wire::key_data_encryption {

// Three namespaces in this header each define a kLogTarget, so an unqualified use picks the target
// of the namespace it is written in. Code moved between them changes its log target without a
// compile error.
inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::import::key_data_encryption";

// Stands outside the generated table, which takes it in through an alias without the Case suffix.
// The name in the row also drops the suffix, so the alias and the row agree.
struct PayloadMissingResponseHeaderCase {
  std::uint64_t length;
  static constexpr core::ErrorCase row{"PayloadMissingResponseHeader",
                                       "Payload is missing the encrypt response header. Payload length: {}", true,
                                       false};
  // std::tie yields references to the members, so the tuple must not outlive the case object it
  // came from.
  auto fields() const { return std::tie(length); }
};
struct PayloadMissingResponsePayloadCase {
  std::uint64_t length;
  std::uint64_t minimum;
  static constexpr core::ErrorCase row{"PayloadMissingResponsePayload",
                                       "Payload is missing the encrypt response payload. Payload length: {}, "
                                       "expected min: {}",
                                       true, false};
  // The order here follows the placeholders in the text: length 20 with minimum 24 belongs to
  // "Payload length: 20, expected min: 24". Both are 64-bit integers, so swapping them would
  // compile and give a misleading message.
  auto fields() const { return std::tie(length, minimum); }
};
// Holds a 32-bit length, where the two cases above hold 64-bit ones.
struct PayloadLengthTooLargeCase {
  std::uint32_t length;
  static constexpr core::ErrorCase row{"PayloadLengthTooLarge", "Payload length is too large: {}", true, false};
  auto fields() const { return std::tie(length); }
};

}  // namespace quillon::wire::key_data_encryption

namespace quillon::wire::import_encrypted_key {

// Pool of cases shared by the encrypted and the public key import, which differ in the text of
// Internal. It defines no List itself: each derived struct picks its own, and a case left out of
// that List is not part of the error even though its type is inherited.
template <core::CaseName InternalText>
struct ImportRequestErrorCases {
  // Carries no length, unlike the encrypt request's case of the same name, so its text has no
  // placeholder and it needs no fields().
  struct DataBufferTooLarge {
    static constexpr core::ErrorCase row{"DataBufferTooLarge", "Data buffer too large for key import request.", false,
                                         false};
  };
  using Internal = key_mgmt::Boxed<"Internal", InternalText, key_mgmt::Answer::Yes, key_mgmt::Answer::Inner>;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
  using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<>;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<>;
  using TypeConversionTou32 = key_mgmt::TooLargeForU32<>;
  struct KeyTypeNotSpecified {
    static constexpr core::ErrorCase row{"KeyTypeNotSpecified", "Key type is not specified for import operation.",
                                         false, false};
  };
  // Differs from KeyTypeNotSpecified in that a key type was given but did not fit a u32.
  struct KeyTypeConversion {
    static constexpr core::ErrorCase row{"KeyTypeConversion", "Failed to convert key-type to u32.", false, false};
  };
  // The key type is already a u32 here, so this case describes a value that converted but is not
  // accepted for a public key. ImportPublicKeyRequestErrorCases is the one List that includes it.
  struct InvalidKeyType {
    std::uint32_t key_type;
    static constexpr core::ErrorCase row{"InvalidKeyType", "Invalid key type specified for public key import.", false,
                                         false};
    auto fields() const { return std::tie(key_type); }
    // Returns the row's text as it stands, because that text has no placeholder for the key type.
    // The number is still available through fields().
    std::string text() const { return std::string(row.text); }
  };
};

// The base is a concrete specialisation, not a dependent one, so the inherited case names can be
// used in List without qualification.
struct ImportEncryptedKeyRequestErrorCases : ImportRequestErrorCases<"Key import request creation failed with {}."> {
  using List = core::CaseList<DataBufferTooLarge, Internal, FfiUnhandledRc, InvalidAttribute, UnsupportedAttribute,
                              InvalidSubTemplate, TypeConversionTou32, KeyTypeNotSpecified, KeyTypeConversion>;
};

// Both import replies fail in the same three ways, so List sits in the template itself and the
// header text is the one thing that varies.
template <core::CaseName HeaderText>
struct ImportResponseErrorCases {
  using FirmwareError = core::WrapCase<"FirmwareError", wire::FirmwareError>;
  struct PayloadMissingResponseHeader {
    std::uint64_t length;
    // The row may keep a view of HeaderText, since a class-type template argument has static
    // storage and lives as long as the program.
    static constexpr core::ErrorCase row{"PayloadMissingResponseHeader", HeaderText.view(), true, false};
    auto fields() const { return std::tie(length); }
  };
  using ResponseProcessingFailed = key_mgmt::Boxed<"ResponseProcessingFailed", "Payload parsing failed: {}">;
  using List = core::CaseList<FirmwareError, PayloadMissingResponseHeader, ResponseProcessingFailed>;
};
// Must be declared before the generated header is included, because that header names it in an
// extern template declaration for its error bodies.
class ImportEncryptedKeyResponseError
    : public core::CaseError<ImportEncryptedKeyResponseError,
                             ImportResponseErrorCases<"Payload is missing the encrypt response header. Payload "
                                                      "length: {}">> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::wire::import_encrypted_key

namespace quillon::wire::import_public_key {

struct ImportPublicKeyRequestErrorCases
    : import_encrypted_key::ImportRequestErrorCases<"Public key import request creation failed with {}."> {
  using List =
      core::CaseList<DataBufferTooLarge, Internal, FfiUnhandledRc, InvalidAttribute, UnsupportedAttribute,
                     InvalidSubTemplate, TypeConversionTou32, KeyTypeNotSpecified, KeyTypeConversion, InvalidKeyType>;
};

class ImportPublicKeyResponseError
    : public core::CaseError<ImportPublicKeyResponseError,
                             import_encrypted_key::ImportResponseErrorCases<"Payload is missing the response header. "
                                                                            "Payload length: {}">> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::wire::import_public_key

// The error types, from their table.
#include "wire/key_mgmt/key_import.gen.hpp"

namespace quillon::wire::key_data_encryption {

// Reply: the 16-byte response sub-header, whose fourth field is the length
// L of the data that follows it.
struct EncryptPlaintextKeyForImportRequest {
  // Takes the plaintext by value, so a caller can move its locked buffer in and keep no second
  // copy. PKCS#5 padding adds at least one byte even to a key that already fills whole blocks, so
  // the ciphertext of a 32-byte key is longer than 32 bytes.
  static std::expected<SecretHsmRequest, EncryptPlaintextKeyForImportRequestError> create_request(
      std::uint32_t session_handle, support::SecretVec plaintext_key);
  // With L = 40, the payload needs 16 + 40 = 56 bytes to hold both the sub-header and the data.
  static std::expected<std::vector<std::uint8_t>, ProcessEncryptPlaintextKeyResponseError> process_response(
      HsmResponse response);
  // Counterpart for replies held as SecretHsmResponse: the data comes back in a SecretVec instead
  // of an ordinary vector, with the same error type.
  static std::expected<support::SecretVec, ProcessEncryptPlaintextKeyResponseError> process_secret_response(
      SecretHsmResponse response);
};

}  // namespace quillon::wire::key_data_encryption

namespace quillon::wire::import_encrypted_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::import::import_encrypted_key";

// The import format: 0 for symmetric keys, EC private keys and RSA private
// keys with CRT components, 2 for RSA private keys without them.
struct ImportEncryptedKey {
  static std::expected<HsmRequest, ImportEncryptedKeyRequestError> create_request_for_symmetric_keys(
      std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
      SubTemplates sub_templates);
  static std::expected<HsmRequest, ImportEncryptedKeyRequestError> create_request_for_ec_private_keys(
      std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
      SubTemplates sub_templates);
  static std::expected<HsmRequest, ImportEncryptedKeyRequestError>
  create_request_for_rsa_private_key_with_crt_components(std::uint32_t session_handle,
                                                         std::vector<std::uint8_t> encrypted_key,
                                                         std::vector<core::Attribute> attributes,
                                                         SubTemplates sub_templates);
  // The key bytes arrive encrypted, so they cannot show whether CRT components are present. The
  // caller must know this beforehand and choose between this method and the one above, since the
  // two stand for different import formats.
  static std::expected<HsmRequest, ImportEncryptedKeyRequestError>
  create_request_for_rsa_private_key_with_no_crt_components(std::uint32_t session_handle,
                                                            std::vector<std::uint8_t> encrypted_key,
                                                            std::vector<core::Attribute> attributes,
                                                            SubTemplates sub_templates);
  static std::expected<std::uint64_t, ImportEncryptedKeyResponseError> process_response(HsmResponse response);
};

// Takes the import format as an argument, where the four methods above settle it by their name. No
// case in the request's error list names a bad format, so pass one of the two values given above.
std::expected<HsmRequest, ImportEncryptedKeyRequestError> create_import_encrypted_key_request(
    std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates, std::uint32_t import_format);

}  // namespace quillon::wire::import_encrypted_key

namespace quillon::wire::import_public_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::import::import_public_key";

struct ImportPublicKey {
  // Takes the key bytes unencrypted and returns a plain HsmRequest, as a public key needs no
  // locked memory.
  static std::expected<HsmRequest, ImportPublicKeyRequestError> create_request(std::uint32_t session_handle,
                                                                               std::vector<std::uint8_t> key_data,
                                                                               std::vector<core::Attribute> attributes,
                                                                               SubTemplates sub_templates);
  static std::expected<std::uint64_t, ImportPublicKeyResponseError> process_response(HsmResponse response);
};

}  // namespace quillon::wire::import_public_key
