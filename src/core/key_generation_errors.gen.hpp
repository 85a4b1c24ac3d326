// clang-format off
// Generated from src/core/key_generation_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_generation_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class KeyCreationError;
class KeyImportError;
class KeyImportBuilderError;
class GenerateKeyPairError;
class AddAttributeTemplateError;
class GenerateKeyError;
}  // namespace quillon::core

namespace quillon::core {

// A new key did not reach enough HSMs of the cluster in time. Replication may
// still catch up, so the request may succeed if repeated.
// Or the handle its HSM gave it names another key on other HSMs of the
// cluster, so it was removed again; made again, it gets another handle.
struct KeyCreationErrorCases {
  struct KeyAvailabilityNotMet {
#line 9 "src/core/key_generation_errors.def"
    std::string key{}; std::size_t min_hsm_count{};
#line 33 "src/core/key_generation_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyAvailabilityNotMet", "Key {} does not meet the availability requirements - The key must be available on at least {} HSMs during creation.", true, true};
    auto fields() const { return std::tie(key, min_hsm_count); }
  };
  struct HandleHeldByAnotherKey {
#line 10 "src/core/key_generation_errors.def"
    std::string key; std::string hsm; std::string others;
#line 40 "src/core/key_generation_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"HandleHeldByAnotherKey", "Key {} made on HSM {} was removed again: another key is held under its handle on {}", true, true};
    auto fields() const { return std::tie(key, hsm, others); }
  };
  using List = ::quillon::core::CaseList<KeyAvailabilityNotMet, HandleHeldByAnotherKey>;
};

#line 12 "src/core/key_generation_errors.def"
class KeyCreationError : public ::quillon::core::CaseError<KeyCreationError, KeyCreationErrorCases> {
#line 49 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<KeyCreationError, KeyCreationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::KeyCreationError>;

namespace quillon::core {

struct KeyImportErrorCases {
#line 15 "src/core/key_generation_errors.def"
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyCreation = cases::KeyCreation;
  using Internal = cases::Internal;
  using ReadOnlyConnection = cases::ReadOnlyConnection;
#line 70 "src/core/key_generation_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Authentication, Device, Provider, Session, KeyCreation, Internal, ReadOnlyConnection>;
};

#line 24 "src/core/key_generation_errors.def"
class KeyImportError : public ::quillon::core::CaseError<KeyImportError, KeyImportErrorCases> {
#line 76 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<KeyImportError, KeyImportErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::KeyImportError>;

namespace quillon::core {

// The import builder factories fail only as the client itself fails: the four
// cases of `CommonProviderError`, in its order and with its texts.
#line 28 "src/core/key_generation_errors.def"
class KeyImportBuilderError : public ::quillon::core::CaseError<KeyImportBuilderError, CommonProviderErrorCases> {
#line 91 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<KeyImportBuilderError, CommonProviderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::KeyImportBuilderError>;

namespace quillon::core {

struct GenerateKeyPairErrorCases {
#line 31 "src/core/key_generation_errors.def"
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
  using ReadOnlyConnection = cases::ReadOnlyConnection;
#line 111 "src/core/key_generation_errors.gen.hpp"
  struct KeyTypeMismatch {
#line 38 "src/core/key_generation_errors.def"
    KeyType first; KeyType second;
#line 115 "src/core/key_generation_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyTypeMismatch", "There is a mismatch between the key types provided. Found {} and {}", false, false};
    auto fields() const { return std::tie(first, second); }
  };
#line 39 "src/core/key_generation_errors.def"
  using KeyCreation = cases::KeyCreation;
#line 121 "src/core/key_generation_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Authentication, Device, Provider, Session, Internal, ReadOnlyConnection, KeyTypeMismatch, KeyCreation>;
};

#line 41 "src/core/key_generation_errors.def"
class GenerateKeyPairError : public ::quillon::core::CaseError<GenerateKeyPairError, GenerateKeyPairErrorCases> {
#line 127 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GenerateKeyPairError, GenerateKeyPairErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairError>;

namespace quillon::core {

// Adding a wrap or unwrap template to a key-pair template.
struct AddAttributeTemplateErrorCases {
#line 45 "src/core/key_generation_errors.def"
  using Internal = cases::Internal;
#line 142 "src/core/key_generation_errors.gen.hpp"
  struct TemplateAlreadyExists {
#line 46 "src/core/key_generation_errors.def"
    std::string attribute;
#line 146 "src/core/key_generation_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TemplateAlreadyExists", "{} Attribute Template already exists", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct TemplateNotSupported {
#line 47 "src/core/key_generation_errors.def"
    KeyType key_type; ObjectClass object_class;
#line 153 "src/core/key_generation_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TemplateNotSupported", "Template for {} {} not supported", false, false};
    auto fields() const { return std::tie(key_type, object_class); }
  };
  using List = ::quillon::core::CaseList<Internal, TemplateAlreadyExists, TemplateNotSupported>;
};

#line 49 "src/core/key_generation_errors.def"
class AddAttributeTemplateError : public ::quillon::core::CaseError<AddAttributeTemplateError, AddAttributeTemplateErrorCases> {
#line 162 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AddAttributeTemplateError, AddAttributeTemplateErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::AddAttributeTemplateError>;

namespace quillon::core {

// Symmetric key generation.
struct GenerateKeyErrorCases {
#line 53 "src/core/key_generation_errors.def"
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyCreation = cases::KeyCreation;
#line 182 "src/core/key_generation_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Authentication, Device, Provider, Session, KeyCreation>;
};

#line 60 "src/core/key_generation_errors.def"
class GenerateKeyError : public ::quillon::core::CaseError<GenerateKeyError, GenerateKeyErrorCases> {
#line 188 "src/core/key_generation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GenerateKeyError, GenerateKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyError>;

