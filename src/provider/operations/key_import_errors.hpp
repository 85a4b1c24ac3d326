#pragma once
// How each failure of a key import reads as a `KeyImportError`: faults traced
// to the caller's attributes become attribute errors (naming the attribute
// where one can be named), a failing function or device and a missing login
// keep their common meaning, and everything else is kept whole.

#include "core/attribute.hpp"
#include "core/key_generation_errors.hpp"
#include "error/inner_error.hpp"
#include "provider/key_attribute_validation.hpp"
#include "support/openssl/ec_point.hpp"
#include "support/openssl/private_key_info.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/key_import.hpp"

#include <string>

namespace quillon::provider {

inline constexpr std::string_view kImportErrorTarget = "quillon_provider::qv1::session::key_management::import::error";

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/operations/key_import_errors.gen.hpp"

namespace quillon::provider {

core::KeyImportError from_firmware_error_to_key_import_error(const wire::FirmwareError& error);
core::KeyImportError from_process_encrypt_plaintext_key_response_error_to_symmetric_key_import_error(
    wire::key_data_encryption::ProcessEncryptPlaintextKeyResponseError error);
core::KeyImportError from_import_encrypted_key_response_error_to_symmetric_key_import_error(
    wire::import_encrypted_key::ImportEncryptedKeyResponseError error);
core::KeyImportError from_import_public_key_response_error_to_key_import_error(
    wire::import_public_key::ImportPublicKeyResponseError error);
core::KeyImportError from_import_encrypted_key_request_error_to_key_import_error(
    wire::import_encrypted_key::ImportEncryptedKeyRequestError error);
core::KeyImportError from_import_public_key_request_error_to_key_import_error(
    wire::import_public_key::ImportPublicKeyRequestError error);
core::KeyImportError from_rsa_private_key_info_encoding_error_to_key_import_error(
    support::RsaPrivateKeyInfoEncodingError error);
core::KeyImportError from_private_key_info_encoding_error_to_key_import_error(
    support::PrivateKeyInfoEncodingError error);
core::KeyImportError from_ec_private_key_encoding_error_to_key_import_error(support::EcPrivateKeyEncodingError error);
core::KeyImportError from_ec_private_key_init_error_to_key_import_error(support::EcPrivateKeyInitError error);
core::KeyImportError from_ec_key_curve_init_error_to_key_import_error(support::EcKeyCurveInitError error);
core::KeyImportError from_der_encoded_ec_point_extraction_error_to_key_import_error(
    support::DerEncodedEcPointExtractionError error);
core::KeyImportError from_uncompressed_ec_point_conversion_error_to_key_import_error(
    support::UnCompressedEcPointConversionError error);
core::KeyImportError from_attribute_set_validation_error(const AttributeSetValidationError& error);
core::KeyImportError from_ensure_default_attributes_error(EnsureDefaultAttributesError error);

// The common attribute errors of an import.
core::KeyImportError incomplete_template();
// Names an attribute of `kind` with an empty value.
core::KeyImportError invalid_attribute_value(core::AttributeKind kind);
core::KeyImportError invalid_attribute_value_unknown();
core::KeyImportError internal_error(core::BoxedError error);

}  // namespace quillon::provider
