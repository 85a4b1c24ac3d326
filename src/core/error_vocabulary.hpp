#pragma once
// The cases that recur, under the same name, text and answers, in many
// operation errors. An error lists them in its `Cases` struct
// (`using Device = cases::Device;`), so the same failure reads the same in
// every family and converts between families by value.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"

namespace quillon::core::cases {

struct ArgumentsBad {
  static constexpr ErrorCase row{
      "ArgumentsBad", "The argument(s) supplied to the function were in some way not appropriate.", false, false};
};

using Attribute = WrapCase<"Attribute", CommonAttributeError>;
using Authentication = WrapCase<"Authentication", CommonAuthenticationError>;
using Data = WrapCase<"Data", CommonDataError>;
using Device = WrapCase<"Device", CommonDeviceError>;
using KeyUsage = WrapCase<"KeyUsage", CommonKeyUsageError>;
using Mechanism = WrapCase<"Mechanism", CommonMechanismError>;
using Provider = WrapCase<"Provider", CommonProviderError>;
using Session = WrapCase<"Session", CommonSessionError>;

// An arbitrary error carried behind the interface; both spellings occur.
using InternalError = BoxedCase<"InternalError">;
using Internal = BoxedCase<"Internal">;

}  // namespace quillon::core::cases
