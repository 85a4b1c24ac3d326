#pragma once
// Expected rows for the recurring carrying cases (`Device`, `Provider`, ...),
// so that each error's table lists them in one line each. The payloads are
// chosen so that forwarding and a fixed answer give different results.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "tests/core/error_table_check.hpp"

#include <string>

namespace quillon::testing {

// Device(Throttled): the one device case that is retryable.
template <class E, class C = typename E::Device>
ErrorRow<E> device_row(const std::string& name = "Device") {
  return {E(C{core::CommonDeviceError::Throttled}), "The device has throttled the request.", name + "(Throttled)", true,
          true};
}

// Provider(InternalError(inner)) with an inner error answering false, true.
template <class E, class C = typename E::Provider>
ErrorRow<E> provider_row(const std::string& name = "Provider") {
  return {E(C{core::CommonProviderError(probe("provider inner", false, true))}), "provider inner",
          name + "(InternalError(Probe(\"provider inner\")))", false, true};
}

template <class E, class C = typename E::Session>
ErrorRow<E> session_row(const std::string& name = "Session") {
  return {E(C{core::CommonSessionError::SessionReadOnly}), "A write operation was attempted on a read-only session",
          name + "(SessionReadOnly)", false, false};
}

template <class E, class C = typename E::Authentication>
ErrorRow<E> authentication_row(const std::string& name = "Authentication") {
  return {E(C{core::CommonAuthenticationError(core::CommonAuthenticationError::PinExpired{})}),
          "The specified PIN has expired.", name + "(PinExpired)", false, false};
}

// KeyUsage(KeyAvailabilityCheckFailed): answers true to both questions.
template <class E, class C = typename E::KeyUsage>
ErrorRow<E> key_usage_row(const std::string& name = "KeyUsage") {
  return {E(C{core::CommonKeyUsageError(core::CommonKeyUsageError::KeyAvailabilityCheckFailed{"k1", 2})}),
          "Key k1 does not meet the availability requirements - The key must be available on at least 2 HSMs before "
          "being used.",
          name + "(KeyAvailabilityCheckFailed(\"k1\", 2))", true, true};
}

template <class E, class C = typename E::Data>
ErrorRow<E> data_row(const std::string& name = "Data") {
  return {E(C{core::CommonDataError::DataLenRange}), "The input data to a cryptographic operation has a bad length.",
          name + "(DataLenRange)", false, false};
}

template <class E, class C = typename E::Mechanism>
ErrorRow<E> mechanism_row(const std::string& name = "Mechanism") {
  return {E(C{core::CommonMechanismError::MechanismParamInvalid}),
          "Invalid parameters were supplied to the mechanism specified to the cryptographic operation.",
          name + "(MechanismParamInvalid)", false, false};
}

template <class E, class C = typename E::Attribute>
ErrorRow<E> attribute_row(const std::string& name = "Attribute") {
  return {E(C{core::CommonAttributeError(core::CommonAttributeError::IncompleteTemplate{})}), "Incomplete template",
          name + "(IncompleteTemplate)", false, false};
}

template <class E, class C = typename E::ArgumentsBad>
ErrorRow<E> arguments_bad_row() {
  return {E(C{}), "The argument(s) supplied to the function were in some way not appropriate.", "ArgumentsBad", false,
          false};
}

// A boxed inner error answering true, false.
template <class E, class C>
ErrorRow<E> boxed_row(const std::string& name) {
  return {E(C{probe("boxed inner", true, false)}), "boxed inner", name + "(Probe(\"boxed inner\"))", true, false};
}

}  // namespace quillon::testing
