#pragma once
// How an HSM's refusal of a key-creating request reads, for the kinds every
// creating operation reads alike: a template fault names no attribute (the
// HSM does not say which), a failing device and a missing login keep their
// common meaning. Other kinds are the operation's own business.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "wire/firmware_error.hpp"

#include <optional>

namespace quillon::provider::operations {

template <class E>
std::optional<E> key_creation_firmware_error(const wire::FirmwareError& error) {
  using A = core::CommonAttributeError;
  using K = wire::FirmwareErrorKind;
  switch (error.kind()) {
    case K::AttributeValueInvalid: return E(A(A::InvalidAttributeValue{}));
    case K::AttributeTypeInvalid: return E(A(A::InvalidAttribute{}));
    case K::AttributeReadOnly: return E(A(A::AttributeReadOnly{}));
    case K::TemplateInconsistent: return E(A(A::InvalidTemplate{}));
    case K::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::UserNotLoggedIn:
      return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    default: return std::nullopt;
  }
}

}  // namespace quillon::provider::operations
