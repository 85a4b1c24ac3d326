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

// Cases written by hand (their text or answers are computed).
namespace attribute_validation_error_cases {
struct InvalidAttributeValue {
  core::ErrorString reason;
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"InvalidAttributeValue", "Invalid Attribute Value {} for this operation. {}",
                                       false, false};
  auto fields() const { return std::tie(reason, attribute); }
  std::string text() const { return core::format_error_text(row.text, attribute, reason); }
};
}  // namespace attribute_validation_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/key_attribute_validation.gen.hpp"

namespace quillon::provider {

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
