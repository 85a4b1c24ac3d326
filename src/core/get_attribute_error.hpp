#pragma once
// The errors of reading attributes of an existing key, and the per-attribute
// results of such a read.

#include "core/attribute.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace quillon::core {

// An `Internal` case whose source is the inner error.
template <CaseName Name>
struct SourcedBoxedCase : BoxedCase<Name> {
  const QuillonInnerError* source() const { return &this->inner(); }
};

struct GetAttributeErrorCases {
  using Internal = SourcedBoxedCase<"Internal">;
  struct AttributeSensitive {
    static constexpr ErrorCase row{"AttributeSensitive", "The specified attribute can not be retrieved from the HSM.",
                                   false, false};
  };
  struct AttributeInvalid {
    static constexpr ErrorCase row{"AttributeInvalid", "Requested attribute type is invalid.", false, false};
  };
  using List = CaseList<Internal, AttributeSensitive, AttributeInvalid>;
};

class GetAttributeError : public CaseError<GetAttributeError, GetAttributeErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateGetAttributesBuilderErrorCases {
  using Internal = SourcedBoxedCase<"Internal">;
  struct InvalidSession {
    static constexpr ErrorCase row{"InvalidSession", "The session provided is not valid", false, false};
  };
  struct InvalidObject {
    static constexpr ErrorCase row{"InvalidObject", "The provided object is not valid for this HSM", false, false};
  };
  struct UnsupportedObject {
    static constexpr ErrorCase row{"UnsupportedObject", "This type of object is not supported for this HSM", false,
                                   false};
  };
  using List = CaseList<Internal, InvalidSession, InvalidObject, UnsupportedObject>;
};

class CreateGetAttributesBuilderError
    : public CaseError<CreateGetAttributesBuilderError, CreateGetAttributesBuilderErrorCases> {
 public:
  using CaseError::CaseError;
};

struct GetObjectAttributesErrorCases {
  using Internal = BoxedCase<"Internal">;
  struct InvalidObject {
    static constexpr ErrorCase row{"InvalidObject", "The provided object is not valid for this HSM", false, false};
  };
  struct UserNotLoggedIn {
    static constexpr ErrorCase row{"UserNotLoggedIn", "A user must be logged in to get object attributes.", false,
                                   false};
  };
  struct Disconnected {
    static constexpr ErrorCase row{"Disconnected", "Underlying connection to provider was lost", true, false};
  };
  using Device = WrapCase<"Device", CommonDeviceError>;
  using KeyUsage = WrapCase<"KeyUsage", CommonKeyUsageError>;
  using Session = WrapCase<"Session", CommonSessionError>;
  using Provider = WrapCase<"Provider", CommonProviderError>;
  struct UnexpectedError {
    std::string reason;
    static constexpr ErrorCase row{
        "UnexpectedError", "Unexpected error has caused failure to retrieve all attributes. Reason: {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = CaseList<Internal, InvalidObject, UserNotLoggedIn, Disconnected, Device, KeyUsage, Session, Provider,
                        UnexpectedError>;
};

class GetObjectAttributesError : public CaseError<GetObjectAttributesError, GetObjectAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

// One entry of a read: the attribute read, or why it was not; each names the
// sub-template it came from (none for the key's own attributes).
struct GetAttributeResponse {
  Attribute attribute;
  std::optional<SubTemplateAttribute> sub_template;
};
struct GetAttributeErrorResponse {
  GetAttributeError error;
  AttributeKind kind;
  std::optional<SubTemplateAttribute> sub_template;
};
using GetAttributeResult = std::variant<GetAttributeResponse, GetAttributeErrorResponse>;

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::GetAttributeError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CreateGetAttributesBuilderError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GetObjectAttributesError>;
