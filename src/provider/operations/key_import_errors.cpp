/*
 * Turns the failures of an import's steps into the one error type its caller sees. Faults in the
 * caller's template become attribute errors, HSM refusals are sorted by kind, and what the caller
 * cannot mend becomes an internal error. The mappers for encodings hand nested errors down to one
 * another, so a fault reads the same however deep it arose. Details that the returned error has no
 * room for are written to the log here.
 */
#include "provider/operations/key_import_errors.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/key_attribute_store.hpp"

#include <type_traits>
#include <utility>

namespace quillon::provider {

namespace {

using core::CommonAttributeError;
using core::CommonProviderError;
using core::KeyImportError;
using CommonAttrError = core::CommonAttributeError;
namespace pc = support::pkcs8_cases;
namespace ec = support::ec_point_cases;

KeyImportError attribute(CommonAttributeError error) {
  return KeyImportError(std::move(error));
}

// For errors whose returned form drops the cause: the source's text goes to the log, since the
// caller gets only the attribute error.
KeyImportError logged_attribute(const core::QuillonInnerError& source, CommonAttributeError error) {
  log::error(kImportErrorTarget, "{}", source.to_string());
  return attribute(std::move(error));
}

// The attribute serves only as a name. The callers below pass it with an empty value, so the error
// does not carry the rejected bytes.
KeyImportError named_value(core::Attribute named) {
  return attribute(CommonAttrError(CommonAttrError::InvalidAttributeValue{core::ErrorAttribute(std::move(named))}));
}

// The request errors of both import requests read alike.
template <class R>
KeyImportError from_import_request_error(R error) {
  // The cases are looked up by name in R, so both request error types must declare the ones used
  // here.
  if (auto* c = error.template get_if<typename R::InvalidAttribute>()) {
    log::error(kImportErrorTarget, "{}", c->inner().debug_string());
    // The attribute can hold key material, so the error gets a redacted form, and the branch below
    // logs a loggable one.
    return attribute(CommonAttrError(CommonAttrError::InvalidAttribute{redacted_attribute(c->attribute)}));
  }
  if (auto* c = error.template get_if<typename R::UnsupportedAttribute>()) {
    log::error(kImportErrorTarget, "Attribute {} is not supported for import key operation",
               loggable_attribute(c->attribute));
    return attribute(CommonAttrError(CommonAttrError::InvalidAttribute{redacted_attribute(c->attribute)}));
  }
  if (auto* c = error.template get_if<typename R::InvalidSubTemplate>()) {
    log::error(kImportErrorTarget, "{}", c->inner().debug_string());
    return attribute(CommonAttrError(CommonAttrError::InvalidSubTemplate{c->kind}));
  }
  // A missing key type reads like a failed template check: something required was not given.
  if (error.template is<typename R::KeyTypeNotSpecified>()) {
    log::error(kImportErrorTarget, "{}", error.to_string());
    return incomplete_template();
  }
  bool invalid_key_type = error.template is<typename R::KeyTypeConversion>();
  // Only the public key request has this extra case. With if constexpr the name is not looked up
  // in the other type, which therefore need not declare it.
  if constexpr (std::is_same_v<R, wire::import_public_key::ImportPublicKeyRequestError>) {
    invalid_key_type = invalid_key_type || error.template is<typename R::InvalidKeyType>();
  }
  if (invalid_key_type) {
    log::error(kImportErrorTarget, "Invalid key type specified: {}", error.to_string());
    return invalid_attribute_value_unknown();
  }
  // What is left is no fault of a single attribute. For instance, DataBufferTooLarge passes all
  // branches above and ends here, boxed whole so the cause is kept.
  return internal_error(core::box_error(std::move(error)));
}

// A refusal by the HSM is sorted by its kind. Any other failure means the reply could not be used,
// which is internal.
template <class R>
KeyImportError from_import_response_error(R error) {
  if (auto* c = error.template get_if<typename R::FirmwareError>())
    return from_firmware_error_to_key_import_error(c->error);
  return internal_error(core::box_error(std::move(error)));
}

}  // namespace

KeyImportError incomplete_template() {
  return attribute(CommonAttrError(CommonAttrError::IncompleteTemplate{}));
}

// Names the attribute at fault for the four kinds listed: EcPoint, for example, gives an invalid
// value error that names EcPoint. Any other kind gives the same error without a name.
KeyImportError invalid_attribute_value(core::AttributeKind kind) {
  switch (kind) {
    case core::AttributeKind::EcParams: return named_value(core::Attribute::EcParams({}));
    case core::AttributeKind::EcPoint: return named_value(core::Attribute::EcPoint({}));
    case core::AttributeKind::Value: return named_value(core::Attribute::Value({}));
    case core::AttributeKind::Modulus: return named_value(core::Attribute::Modulus({}));
    default: return invalid_attribute_value_unknown();
  }
}

KeyImportError invalid_attribute_value_unknown() {
  return attribute(CommonAttrError(CommonAttrError::InvalidAttributeValue{}));
}

KeyImportError internal_error(core::BoxedError error) {
  return KeyImportError(KeyImportError::Internal{std::move(error)});
}

// For replies to the import requests, which carry the caller's template; that is why the attribute
// kinds are passed on as the caller's faults. None of them names an attribute.
KeyImportError from_firmware_error_to_key_import_error(const wire::FirmwareError& error) {
  log::error(kImportErrorTarget, "{}", error.to_string());
  using K = wire::FirmwareErrorKind;
  switch (error.kind()) {
    case K::FunctionFailed: return KeyImportError(CommonProviderError(CommonProviderError::FunctionFailed{}));
    case K::DeviceFailure: return KeyImportError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::UserNotLoggedIn:
      return KeyImportError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    // A wrong key size comes from the value the caller supplied, so it reads as an invalid value.
    case K::KeySize:
    case K::AttributeValueInvalid: return invalid_attribute_value_unknown();
    case K::AttributeTypeInvalid: return attribute(CommonAttrError(CommonAttrError::InvalidAttribute{}));
    case K::AttributeReadOnly: return attribute(CommonAttrError(CommonAttrError::AttributeReadOnly{}));
    case K::TemplateInconsistent: return attribute(CommonAttrError(CommonAttrError::InvalidTemplate{}));
    default: return provider_internal<KeyImportError>(error);
  }
}

// For the wrapping step, whatever the kind of key. That request carries no template, so attribute
// kinds are not the caller's fault here: AttributeValueInvalid becomes internal, while the same
// kind from an import request reads as an invalid value.
KeyImportError from_process_encrypt_plaintext_key_response_error_to_symmetric_key_import_error(
    wire::key_data_encryption::ProcessEncryptPlaintextKeyResponseError error) {
  using R = wire::key_data_encryption::ProcessEncryptPlaintextKeyResponseError;
  const auto* firmware = error.get_if<R::FirmwareError>();
  if (firmware == nullptr) return internal_error(core::box_error(std::move(error)));
  using K = wire::FirmwareErrorKind;
  switch (firmware->error.kind()) {
    case K::FunctionFailed: return KeyImportError(CommonProviderError(CommonProviderError::FunctionFailed{}));
    case K::DeviceFailure: return KeyImportError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::UserNotLoggedIn:
      return KeyImportError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    default: return provider_internal<KeyImportError>(firmware->error);
  }
}

// Despite its name this also serves EC and RSA private keys, since all wrapped imports share one
// reply path.
KeyImportError from_import_encrypted_key_response_error_to_symmetric_key_import_error(
    wire::import_encrypted_key::ImportEncryptedKeyResponseError error) {
  return from_import_response_error(std::move(error));
}

KeyImportError from_import_public_key_response_error_to_key_import_error(
    wire::import_public_key::ImportPublicKeyResponseError error) {
  return from_import_response_error(std::move(error));
}

KeyImportError from_import_encrypted_key_request_error_to_key_import_error(
    wire::import_encrypted_key::ImportEncryptedKeyRequestError error) {
  return from_import_request_error(std::move(error));
}

KeyImportError from_import_public_key_request_error_to_key_import_error(
    wire::import_public_key::ImportPublicKeyRequestError error) {
  return from_import_request_error(std::move(error));
}

// A key that cannot be written as DER points to attributes that do not fit together, so the
// template as a whole is blamed.
KeyImportError from_private_key_info_encoding_error_to_key_import_error(support::PrivateKeyInfoEncodingError error) {
  if (error.is<pc::DerEncoding>()) return logged_attribute(error, CommonAttrError(CommonAttrError::InvalidTemplate{}));
  return provider_internal<KeyImportError>(std::move(error));
}

// A number that cannot be converted is an invalid value, with no attribute named. An Encoding case
// is unpacked first: one holding DerEncoding comes out as an invalid template, not as internal.
KeyImportError from_rsa_private_key_info_encoding_error_to_key_import_error(
    support::RsaPrivateKeyInfoEncodingError error) {
  if (error.is<pc::RsaBigNumConversion>())
    return logged_attribute(error, CommonAttrError(CommonAttrError::InvalidAttributeValue{}));
  if (const auto* encoding = error.get_if<pc::Encoding>()) {
    return from_private_key_info_encoding_error_to_key_import_error(encoding->error);
  }
  return provider_internal<KeyImportError>(std::move(error));
}

KeyImportError from_ec_private_key_encoding_error_to_key_import_error(support::EcPrivateKeyEncodingError error) {
  if (const auto* encoding = error.get_if<pc::Encoding>()) {
    return from_private_key_info_encoding_error_to_key_import_error(encoding->error);
  }
  return provider_internal<KeyImportError>(std::move(error));
}

// Each failure points at the attribute it came from: the private number at Value, the curve at
// EcParams.
KeyImportError from_ec_private_key_init_error_to_key_import_error(support::EcPrivateKeyInitError error) {
  if (error.is<pc::EcBigNumConversion>()) {
    log::error(kImportErrorTarget, "{}", error.to_string());
    return invalid_attribute_value(core::AttributeKind::Value);
  }
  if (error.is<pc::EcCurveToEcGroup>()) {
    log::error(kImportErrorTarget, "{}", error.to_string());
    return invalid_attribute_value(core::AttributeKind::EcParams);
  }
  // The point is computed from both the curve and the private number, so either may be wrong. The
  // error therefore names neither, and the log names both.
  if (error.is<pc::PublicKeyPointCalculation>()) {
    log::error(kImportErrorTarget,
               "Incompatible values for EcParams and Value attribute provided. Key Import failed with: {}",
               error.to_string());
    return invalid_attribute_value_unknown();
  }
  return provider_internal<KeyImportError>(std::move(error));
}

KeyImportError from_ec_key_curve_init_error_to_key_import_error(support::EcKeyCurveInitError error) {
  log::error(kImportErrorTarget, "{}", error.to_string());
  return invalid_attribute_value(core::AttributeKind::EcParams);
}

KeyImportError from_der_encoded_ec_point_extraction_error_to_key_import_error(
    support::DerEncodedEcPointExtractionError error) {
  log::error(kImportErrorTarget, "{}", error.to_string());
  return invalid_attribute_value(core::AttributeKind::EcPoint);
}

// Only a badly encoded point is the caller's fault. Other failures of the conversion are internal.
KeyImportError from_uncompressed_ec_point_conversion_error_to_key_import_error(
    support::UnCompressedEcPointConversionError error) {
  if (error.is<ec::Encoding>()) {
    log::error(kImportErrorTarget, "{}", error.to_string());
    return invalid_attribute_value(core::AttributeKind::EcPoint);
  }
  return provider_internal<KeyImportError>(std::move(error));
}

// The returned error cannot say what was missing; the log line does.
KeyImportError from_attribute_set_validation_error(const AttributeSetValidationError& error) {
  log::error(kImportErrorTarget, "{}", error.to_string());
  return incomplete_template();
}

// A missing attribute makes the template incomplete. A default that was refused keeps the
// attribute and the reason where the refusal gives them.
KeyImportError from_ensure_default_attributes_error(EnsureDefaultAttributesError error) {
  using Add = core::AddAttributeError;
  if (error.is<EnsureDefaultAttributesError::MissingAttribute>()) {
    log::error(kImportErrorTarget, "{}", error.to_string());
    return incomplete_template();
  }
  // Dereferenced unchecked: this relies on AddAttributeFailed being the only case besides
  // MissingAttribute, so a new case needs its own branch above.
  auto& added = error.get_if<EnsureDefaultAttributesError::AddAttributeFailed>()->error;
  if (auto* c = added.get_if<Add::AttributeReadOnly>())
    return attribute(CommonAttrError(CommonAttrError::AttributeReadOnly{c->attribute}));
  log::error(kImportErrorTarget, "{}", added.to_string());
  if (auto* c = added.get_if<Add::UnsupportedAttribute>())
    return attribute(CommonAttrError(CommonAttrError::InvalidAttribute{c->attribute}));
  if (auto* c = added.get_if<Add::InvalidAttributeValue>())
    return attribute(CommonAttrError(CommonAttrError::InvalidAttributeValue{c->attribute}));
  // Refusals other than the three above blame the template as a whole.
  return attribute(CommonAttrError(CommonAttrError::InvalidTemplate{}));
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/operations/key_import_errors.gen.inc"
