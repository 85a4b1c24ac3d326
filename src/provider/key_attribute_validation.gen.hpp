// clang-format off
// Generated from src/provider/key_attribute_validation.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_attribute_validation.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class AttributeValidationError;
class AttributeSetValidationError;
class EnsureDefaultAttributesError;
}  // namespace quillon::provider

namespace quillon::provider {

struct AttributeValidationErrorCases {
  struct AttributeReadOnly {
#line 5 "src/provider/key_attribute_validation.def"
    core::Attribute attribute;
#line 26 "src/provider/key_attribute_validation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"AttributeReadOnly", "Attribute {} is read only and can not be set for this operation.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
#line 6 "src/provider/key_attribute_validation.def"
  using InvalidAttributeValue = attribute_validation_error_cases::InvalidAttributeValue;
#line 32 "src/provider/key_attribute_validation.gen.hpp"
  struct DuplicateAttribute {
#line 7 "src/provider/key_attribute_validation.def"
    core::Attribute attribute;
#line 36 "src/provider/key_attribute_validation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"DuplicateAttribute", "Duplicate Attribute {} is found.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct UnsupportedAttribute {
#line 8 "src/provider/key_attribute_validation.def"
    core::Attribute attribute;
#line 43 "src/provider/key_attribute_validation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedAttribute", "Attribute {} is unsupported.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  using List = ::quillon::core::CaseList<AttributeReadOnly, InvalidAttributeValue, DuplicateAttribute, UnsupportedAttribute>;
};

// The attribute an error carries has its key material left out.
#line 11 "src/provider/key_attribute_validation.def"
class AttributeValidationError : public ::quillon::core::CaseError<AttributeValidationError, AttributeValidationErrorCases> {
#line 53 "src/provider/key_attribute_validation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AttributeValidationError, AttributeValidationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::AttributeValidationError>;

namespace quillon::provider {

struct AttributeSetValidationErrorCases {
  struct MissingAttribute {
#line 14 "src/provider/key_attribute_validation.def"
    core::AttributeKind kind;
#line 68 "src/provider/key_attribute_validation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"MissingAttribute", "Attribute {} is missing for this operation.", false, false};
    auto fields() const { return std::tie(kind); }
  };
  using List = ::quillon::core::CaseList<MissingAttribute>;
};

#line 16 "src/provider/key_attribute_validation.def"
class AttributeSetValidationError : public ::quillon::core::CaseError<AttributeSetValidationError, AttributeSetValidationErrorCases> {
#line 77 "src/provider/key_attribute_validation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AttributeSetValidationError, AttributeSetValidationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::AttributeSetValidationError>;

namespace quillon::provider {

struct EnsureDefaultAttributesErrorCases {
#line 19 "src/provider/key_attribute_validation.def"
  using AddAttributeFailed = core::WrapCase<"AddAttributeFailed", core::AddAttributeError>;
  using MissingAttribute = AttributeSetValidationErrorCases::MissingAttribute;
#line 92 "src/provider/key_attribute_validation.gen.hpp"
  using List = ::quillon::core::CaseList<AddAttributeFailed, MissingAttribute>;
};

#line 22 "src/provider/key_attribute_validation.def"
class EnsureDefaultAttributesError : public ::quillon::core::CaseError<EnsureDefaultAttributesError, EnsureDefaultAttributesErrorCases> {
#line 98 "src/provider/key_attribute_validation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EnsureDefaultAttributesError, EnsureDefaultAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::EnsureDefaultAttributesError>;

