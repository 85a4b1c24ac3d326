#pragma once
// Errors of creating keys: import, key-pair and symmetric generation, and the
// key-pair templates.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_type.hpp"
#include "core/object_class.hpp"

#include <cstddef>
#include <string>
#include <tuple>

namespace quillon::core {

// A new key did not reach enough HSMs of the cluster in time. Replication may
// still catch up, so the request may succeed if repeated.
struct KeyCreationErrorCases {
  struct KeyAvailabilityNotMet {
    std::string key;
    std::size_t min_hsm_count = 0;
    static constexpr ErrorCase row{"KeyAvailabilityNotMet",
                                   "Key {} does not meet the availability requirements - The key must be available "
                                   "on at least {} HSMs during creation.",
                                   true, true};
    auto fields() const { return std::tie(key, min_hsm_count); }
  };
  using List = CaseList<KeyAvailabilityNotMet>;
};

class KeyCreationError : public CaseError<KeyCreationError, KeyCreationErrorCases> {
 public:
  using CaseError::CaseError;
};

namespace cases {
struct ReadOnlyConnection {
  static constexpr ErrorCase row{"ReadOnlyConnection",
                                 "The requested action could not be performed because connection is in ReadOnly mode",
                                 false, false};
};
using KeyCreation = WrapCase<"KeyCreation", KeyCreationError>;
}  // namespace cases

// ---------------------------------------------------------------------------

struct KeyImportErrorCases {
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyCreation = cases::KeyCreation;
  using Internal = cases::Internal;
  using ReadOnlyConnection = cases::ReadOnlyConnection;
  using List =
      CaseList<Attribute, Authentication, Device, Provider, Session, KeyCreation, Internal, ReadOnlyConnection>;
};

class KeyImportError : public CaseError<KeyImportError, KeyImportErrorCases> {
 public:
  using CaseError::CaseError;
};

// The import builder factories fail only as the client itself fails: the four
// cases of `CommonProviderError`, in its order and with its texts.
class KeyImportBuilderError : public CaseError<KeyImportBuilderError, CommonProviderErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------

struct GenerateKeyPairErrorCases {
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
  using ReadOnlyConnection = cases::ReadOnlyConnection;
  struct KeyTypeMismatch {
    KeyType first;
    KeyType second;
    static constexpr ErrorCase row{"KeyTypeMismatch",
                                   "There is a mismatch between the key types provided. Found {} and {}", false, false};
    auto fields() const { return std::tie(first, second); }
  };
  using KeyCreation = cases::KeyCreation;
  using List = CaseList<Attribute, Authentication, Device, Provider, Session, Internal, ReadOnlyConnection,
                        KeyTypeMismatch, KeyCreation>;
};

class GenerateKeyPairError : public CaseError<GenerateKeyPairError, GenerateKeyPairErrorCases> {
 public:
  using CaseError::CaseError;
};

// Adding a wrap or unwrap template to a key-pair template.
struct AddAttributeTemplateErrorCases {
  using Internal = cases::Internal;
  struct TemplateAlreadyExists {
    std::string attribute;
    static constexpr ErrorCase row{"TemplateAlreadyExists", "{} Attribute Template already exists", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct TemplateNotSupported {
    KeyType key_type;
    ObjectClass object_class;
    static constexpr ErrorCase row{"TemplateNotSupported", "Template for {} {} not supported", false, false};
    auto fields() const { return std::tie(key_type, object_class); }
  };
  using List = CaseList<Internal, TemplateAlreadyExists, TemplateNotSupported>;
};

class AddAttributeTemplateError : public CaseError<AddAttributeTemplateError, AddAttributeTemplateErrorCases> {
 public:
  using CaseError::CaseError;
};

// Symmetric key generation.
struct GenerateKeyErrorCases {
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyCreation = cases::KeyCreation;
  using List = CaseList<Attribute, Authentication, Device, Provider, Session, KeyCreation>;
};

class GenerateKeyError : public CaseError<GenerateKeyError, GenerateKeyErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::KeyCreationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::KeyImportError>;
extern template struct quillon::core::ErrorBodies<quillon::core::KeyImportBuilderError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairError>;
extern template struct quillon::core::ErrorBodies<quillon::core::AddAttributeTemplateError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyError>;
