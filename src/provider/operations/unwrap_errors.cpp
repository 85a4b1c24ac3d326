#include "provider/operations/unwrap_errors.hpp"

#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/keys/key_host.hpp"

#include <array>
#include <optional>
#include <string>

namespace quillon::provider::operations {

namespace {

using core::UnwrapKeyError;
using A = core::CommonAttributeError;
using U = core::CommonKeyUsageError;
using Fw = wire::FirmwareErrorKind;

// What an HSM's refusal of an unwrap means to the caller, one row per kind.
enum class Reading : std::uint8_t {
  FunctionFailed,
  KeyFunctionNotPermitted,
  DeviceError,
  UserNotLoggedIn,
  KeyHandleInvalid,
  KeyTypeInconsistent,
  AttributeValueInvalid,
  AttributeTypeInvalid,
  AttributeReadOnly,
  InvalidTemplate,
  Disconnected,
  DataInvalid,
};

struct FirmwareRow {
  Fw kind;
  Reading reading;
};

constexpr auto kFirmwareRows = std::to_array<FirmwareRow>({
    {Fw::FunctionFailed, Reading::FunctionFailed},
    {Fw::KeyNotPermitted, Reading::KeyFunctionNotPermitted},
    {Fw::DeviceFailure, Reading::DeviceError},
    {Fw::UserNotLoggedIn, Reading::UserNotLoggedIn},
    {Fw::InvalidObject, Reading::KeyHandleInvalid},
    {Fw::InvalidKey, Reading::KeyHandleInvalid},
    {Fw::KeyNotFound, Reading::KeyHandleInvalid},
    {Fw::UnwrappingKeyInvalid, Reading::KeyHandleInvalid},
    {Fw::KeyTypeInconsistent, Reading::KeyTypeInconsistent},
    {Fw::UnwrappingKeyInconsistent, Reading::KeyTypeInconsistent},
    {Fw::AttributeValueInvalid, Reading::AttributeValueInvalid},
    {Fw::AttributeTypeInvalid, Reading::AttributeTypeInvalid},
    {Fw::AttributeReadOnly, Reading::AttributeReadOnly},
    {Fw::TemplateInconsistent, Reading::InvalidTemplate},
    {Fw::TokenNotPresent, Reading::Disconnected},
    {Fw::InvalidInputData, Reading::DataInvalid},
});

UnwrapKeyError read(Reading reading) {
  // The HSM names no attribute: the error's attribute is "Unknown".
  const core::ErrorAttribute unknown;
  switch (reading) {
    case Reading::FunctionFailed:
      return UnwrapKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Reading::KeyFunctionNotPermitted: return UnwrapKeyError(U(U::KeyFunctionNotPermitted{}));
    case Reading::DeviceError: return UnwrapKeyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case Reading::UserNotLoggedIn:
      return UnwrapKeyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case Reading::KeyHandleInvalid: return UnwrapKeyError(U(U::KeyHandleInvalid{}));
    case Reading::KeyTypeInconsistent: return UnwrapKeyError(U(U::KeyTypeInconsistent{}));
    case Reading::AttributeValueInvalid: return UnwrapKeyError(A(A::InvalidAttributeValue{unknown}));
    case Reading::AttributeTypeInvalid: return UnwrapKeyError(A(A::InvalidAttribute{unknown}));
    case Reading::AttributeReadOnly: return UnwrapKeyError(A(A::AttributeReadOnly{unknown}));
    case Reading::InvalidTemplate: return UnwrapKeyError(A(A::InvalidTemplate{}));
    case Reading::Disconnected: return UnwrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
    case Reading::DataInvalid: return UnwrapKeyError(core::CommonDataError(core::CommonDataError::DataInvalid));
  }
  return UnwrapKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
}

UnwrapKeyError from_attributes_to_buffer_error(const wire::templates::AttributesToBufferError& error,
                                               std::string_view target) {
  using B = wire::templates::AttributesToBufferError;
  log::error(target, "{}", error.to_string());
  if (const auto* invalid = error.get_if<B::InvalidAttribute>()) {
    return UnwrapKeyError(A(A::InvalidAttribute{invalid->attribute}));
  }
  if (const auto* unsupported = error.get_if<B::UnsupportedAttribute>()) {
    return UnwrapKeyError(A(A::InvalidAttribute{unsupported->attribute}));
  }
  return UnwrapKeyError(UnwrapKeyError::Internal{{core::box_error(error)}});
}

}  // namespace

UnwrapKeyError map_unwrap_key_request_error(wire::unwrap::CreateUnwrapKeyRequestError error, std::string_view target,
                                            std::string_view mechanism) {
  using R = wire::unwrap::CreateUnwrapKeyRequestError;
  if (error.is<R::WrappedKeyLengthTooLarge>()) {
    log::error(target, "Length of wrapped key for {} Unwrap is invalid. Reason: {}", mechanism, error.to_string());
    return UnwrapKeyError(core::CommonDataError(core::CommonDataError::DataLenRange));
  }
  if (error.is<R::AttributeCountTooLarge>() || error.is<R::TemplateLengthTooLarge>()) {
    log::error(target, "{}", error.to_string());
    return UnwrapKeyError(A(A::InvalidTemplate{}));
  }
  if (const auto* attributes = error.get_if<R::AttributesToBuffer>()) {
    return from_attributes_to_buffer_error(attributes->error, target);
  }
  if (const auto* sub_template = error.get_if<R::SubTemplateToBuffer>()) {
    log::error(target, "{}", sub_template->error.to_string());
    return UnwrapKeyError(A(A::InvalidSubTemplate{sub_template->error.kind()}));
  }
  return provider_internal<UnwrapKeyError>(core::box_error(std::move(error)));
}

UnwrapKeyError map_firmware_error_to_unwrap_key_error(const wire::FirmwareError& error, std::string_view target) {
  log::error(target, "{}", error.to_string());
  for (const auto& row : kFirmwareRows) {
    if (row.kind == error.kind()) return read(row.reading);
  }
  return provider_internal<UnwrapKeyError>(core::box_error(error));
}

std::expected<std::uint64_t, UnwrapKeyError> unwrapped_key_handle(wire::HsmResponse reply, std::string_view target) {
  auto handle = wire::unwrap_key::process_unwrap_key_response(std::move(reply));
  if (!handle) return std::unexpected(map_firmware_error_to_unwrap_key_error(handle.error(), target));
  return *handle;
}

UnwrapKeyError unwrap_error_from(const GetHsmConnectionError& error) {
  log::error(kUnwrapConnectionErrorTarget, "{}", error.to_string());
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) return UnwrapKeyError(U(U::KeyHandleInvalid{}));
  return UnwrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

UnwrapKeyError unwrap_error_from(const EnsureDefaultAttributesError& error) {
  using Add = core::AddAttributeError;
  if (error.is<EnsureDefaultAttributesError::MissingAttribute>()) {
    log::error(kUnwrapConnectionErrorTarget, "{}", error.to_string());
    return UnwrapKeyError(A(A::IncompleteTemplate{}));
  }
  const auto& added = error.get_if<EnsureDefaultAttributesError::AddAttributeFailed>()->error;
  // A read-only attribute is the caller's plain mistake: no event.
  if (const auto* c = added.get_if<Add::AttributeReadOnly>())
    return UnwrapKeyError(A(A::AttributeReadOnly{c->attribute}));
  log::error(kUnwrapConnectionErrorTarget, "{}", added.to_string());
  if (const auto* c = added.get_if<Add::UnsupportedAttribute>())
    return UnwrapKeyError(A(A::InvalidAttribute{c->attribute}));
  if (const auto* c = added.get_if<Add::InvalidAttributeValue>()) {
    return UnwrapKeyError(A(A::InvalidAttributeValue{c->attribute}));
  }
  return UnwrapKeyError(A(A::InvalidTemplate{}));
}

UnwrapKeyError unwrap_error_from(const AttributeSetValidationError& error) {
  log::error(kUnwrapTemplateErrorTarget, "{}", error.to_string());
  return UnwrapKeyError(A(A::IncompleteTemplate{}));
}

UnwrapKeyError wrapping_key_unavailable(std::span<const std::uint8_t> key_reference) {
  std::uint64_t reference = 0;
  for (std::uint8_t byte : key_reference) reference = (reference << 8) | byte;
  return UnwrapKeyError(U(U::KeyAvailabilityCheckFailed{std::to_string(reference), kMinimumKeyAvailability}));
}

}  // namespace quillon::provider::operations
