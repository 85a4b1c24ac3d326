// clang-format off
// Generated from src/core/get_attribute_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by get_attribute_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetAttributeError;
class CreateGetAttributesBuilderError;
class GetObjectAttributesError;
}  // namespace quillon::core

namespace quillon::core {

struct GetAttributeErrorCases {
#line 5 "src/core/get_attribute_error.def"
  using Internal = SourcedBoxedCase<"Internal">;
#line 25 "src/core/get_attribute_error.gen.hpp"
  struct AttributeSensitive {
    static constexpr ::quillon::core::ErrorCase row{"AttributeSensitive", "The specified attribute can not be retrieved from the HSM.", false, false};
  };
  struct AttributeInvalid {
    static constexpr ::quillon::core::ErrorCase row{"AttributeInvalid", "Requested attribute type is invalid.", false, false};
  };
  using List = ::quillon::core::CaseList<Internal, AttributeSensitive, AttributeInvalid>;
};

#line 9 "src/core/get_attribute_error.def"
class GetAttributeError : public ::quillon::core::CaseError<GetAttributeError, GetAttributeErrorCases> {
#line 37 "src/core/get_attribute_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetAttributeError, GetAttributeErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetAttributeError>;

namespace quillon::core {

struct CreateGetAttributesBuilderErrorCases {
#line 12 "src/core/get_attribute_error.def"
  using Internal = SourcedBoxedCase<"Internal">;
#line 51 "src/core/get_attribute_error.gen.hpp"
  struct InvalidSession {
    static constexpr ::quillon::core::ErrorCase row{"InvalidSession", "The session provided is not valid", false, false};
  };
  struct InvalidObject {
    static constexpr ::quillon::core::ErrorCase row{"InvalidObject", "The provided object is not valid for this HSM", false, false};
  };
  struct UnsupportedObject {
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedObject", "This type of object is not supported for this HSM", false, false};
  };
  using List = ::quillon::core::CaseList<Internal, InvalidSession, InvalidObject, UnsupportedObject>;
};

#line 17 "src/core/get_attribute_error.def"
class CreateGetAttributesBuilderError : public ::quillon::core::CaseError<CreateGetAttributesBuilderError, CreateGetAttributesBuilderErrorCases> {
#line 66 "src/core/get_attribute_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateGetAttributesBuilderError, CreateGetAttributesBuilderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateGetAttributesBuilderError>;

namespace quillon::core {

struct GetObjectAttributesErrorCases {
#line 20 "src/core/get_attribute_error.def"
  using Internal = BoxedCase<"Internal">;
#line 80 "src/core/get_attribute_error.gen.hpp"
  struct InvalidObject {
    static constexpr ::quillon::core::ErrorCase row{"InvalidObject", "The provided object is not valid for this HSM", false, false};
  };
  struct UserNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"UserNotLoggedIn", "A user must be logged in to get object attributes.", false, false};
  };
  struct Disconnected {
    static constexpr ::quillon::core::ErrorCase row{"Disconnected", "Underlying connection to provider was lost", true, false};
  };
#line 24 "src/core/get_attribute_error.def"
  using Device = WrapCase<"Device", CommonDeviceError>;
  using KeyUsage = WrapCase<"KeyUsage", CommonKeyUsageError>;
  using Session = WrapCase<"Session", CommonSessionError>;
  using Provider = WrapCase<"Provider", CommonProviderError>;
#line 95 "src/core/get_attribute_error.gen.hpp"
  struct UnexpectedError {
#line 28 "src/core/get_attribute_error.def"
    std::string reason;
#line 99 "src/core/get_attribute_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedError", "Unexpected error has caused failure to retrieve all attributes. Reason: {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<Internal, InvalidObject, UserNotLoggedIn, Disconnected, Device, KeyUsage, Session, Provider, UnexpectedError>;
};

#line 30 "src/core/get_attribute_error.def"
class GetObjectAttributesError : public ::quillon::core::CaseError<GetObjectAttributesError, GetObjectAttributesErrorCases> {
#line 108 "src/core/get_attribute_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetObjectAttributesError, GetObjectAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetObjectAttributesError>;

