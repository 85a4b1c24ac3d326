#pragma once
// The rules an operation mode sets for the attributes of a key template:
// which attribute may be added, with which values (checked as each attribute
// is added), which must be present and which defaults complete the template
// (checked just before the key is created), and which sub-templates the mode
// admits. Pure functions of the mode and the attributes already present.

#include "core/add_attribute.hpp"
#include "core/attribute.hpp"
#include "core/error_cases.hpp"
#include "provider/key_attribute_store.hpp"
#include "provider/key_operation_mode.hpp"

#include <expected>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kKeyTemplateTarget = "quillon_provider::qv1::session::key_management::template";

struct AttributeValidationErrorCases {
  struct AttributeReadOnly {
    core::Attribute attribute;
    static constexpr core::ErrorCase row{
        "AttributeReadOnly", "Attribute {} is read only and can not be set for this operation.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct InvalidAttributeValue {
    core::ErrorString reason;
    core::Attribute attribute;
    static constexpr core::ErrorCase row{"InvalidAttributeValue", "Invalid Attribute Value {} for this operation. {}",
                                         false, false};
    auto fields() const { return std::tie(reason, attribute); }
    std::string text() const { return core::format_error_text(row.text, attribute, reason); }
  };
  struct DuplicateAttribute {
    core::Attribute attribute;
    static constexpr core::ErrorCase row{"DuplicateAttribute", "Duplicate Attribute {} is found.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct UnsupportedAttribute {
    core::Attribute attribute;
    static constexpr core::ErrorCase row{"UnsupportedAttribute", "Attribute {} is unsupported.", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  using List = core::CaseList<AttributeReadOnly, InvalidAttributeValue, DuplicateAttribute, UnsupportedAttribute>;
};

// The attribute an error carries has its key material left out.
class AttributeValidationError : public core::CaseError<AttributeValidationError, AttributeValidationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct AttributeSetValidationErrorCases {
  struct MissingAttribute {
    core::AttributeKind kind;
    static constexpr core::ErrorCase row{"MissingAttribute", "Attribute {} is missing for this operation.", false,
                                         false};
    auto fields() const { return std::tie(kind); }
  };
  using List = core::CaseList<MissingAttribute>;
};

class AttributeSetValidationError
    : public core::CaseError<AttributeSetValidationError, AttributeSetValidationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct EnsureDefaultAttributesErrorCases {
  using AddAttributeFailed = core::WrapCase<"AddAttributeFailed", core::AddAttributeError>;
  using MissingAttribute = AttributeSetValidationErrorCases::MissingAttribute;
  using List = core::CaseList<AddAttributeFailed, MissingAttribute>;
};

class EnsureDefaultAttributesError
    : public core::CaseError<EnsureDefaultAttributesError, EnsureDefaultAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

// One attribute of the main template, judged against what the store holds.
std::expected<void, AttributeValidationError> validate_attribute(OperationMode mode, const core::Attribute& attribute,
                                                                 const AttributeStore& store);

// One attribute of a wrap or unwrap sub-template, judged against the
// sub-template's own store.
std::expected<void, AttributeValidationError> validate_sub_template_attribute(OperationMode mode,
                                                                              const core::Attribute& attribute,
                                                                              core::SubTemplateAttribute kind,
                                                                              const AttributeStore& store);

// The first required kind the store lacks.
std::expected<void, AttributeSetValidationError> validate_attribute_set(OperationMode mode,
                                                                        const AttributeStore& store);

// The mode's defaults in order; the template builder adds those the caller
// did not set.
std::expected<std::vector<core::Attribute>, EnsureDefaultAttributesError> get_default_attributes(
    OperationMode mode, const AttributeStore& store);

bool admits_sub_template(OperationMode mode, core::SubTemplateAttribute kind);

}  // namespace quillon::provider

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::AttributeValidationError>;
extern template struct quillon::core::ErrorBodies<quillon::provider::AttributeSetValidationError>;
extern template struct quillon::core::ErrorBodies<quillon::provider::EnsureDefaultAttributesError>;
