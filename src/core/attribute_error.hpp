#pragma once
// The common error kind for attribute faults, which operation errors carry
// instead of repeating its cases.

#include "core/attribute.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

// The attribute an attribute error is about, if known. Displays (and debugs
// as) the attribute's kind name, or "Unknown".
class ErrorAttribute {
 public:
  ErrorAttribute() = default;
  ErrorAttribute(Attribute attribute) : attribute_(std::move(attribute)) {}
  ErrorAttribute(std::optional<Attribute> attribute) : attribute_(std::move(attribute)) {}

  const std::optional<Attribute>& attribute() const { return attribute_; }
  std::string to_string() const { return attribute_ ? attribute_->to_string() : std::string("Unknown"); }
  std::string debug_string() const { return to_string(); }

  friend bool operator==(const ErrorAttribute&, const ErrorAttribute&) = default;

 private:
  std::optional<Attribute> attribute_;
};

// "[Label, Id]".
std::string attribute_kind_list(const std::vector<AttributeKind>& kinds);

struct CommonAttributeErrorCases {
  struct AttributeReadOnly {
    ErrorAttribute attribute;
    static constexpr ErrorCase row{"AttributeReadOnly", "Read only attribute ({}) cannot be set", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct Duplicate {
    static constexpr ErrorCase row{"Duplicate", "Duplicate attribute is provided", false, false};
  };
  struct DuplicateAttributeSet {
    std::vector<AttributeKind> kinds;
    static constexpr ErrorCase row{"DuplicateAttributeSet", "Duplicate attribute(s) for provided for: ({})", false,
                                   false};
    auto fields() const { return std::tie(kinds); }
    std::string text() const { return format_error_text(row.text, attribute_kind_list(kinds)); }
  };
  struct InvalidAttribute {
    ErrorAttribute attribute;
    static constexpr ErrorCase row{"InvalidAttribute", "Attribute ({}) is invalid", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct InvalidAttributeValue {
    ErrorAttribute attribute;
    static constexpr ErrorCase row{"InvalidAttributeValue", "Attribute Value for ({}) is invalid", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct InvalidAttributeValueSet {
    std::vector<AttributeKind> kinds;
    static constexpr ErrorCase row{"InvalidAttributeValueSet", "Attribute Value(s) for attribute(s): ({}) are invalid",
                                   false, false};
    auto fields() const { return std::tie(kinds); }
    std::string text() const { return format_error_text(row.text, attribute_kind_list(kinds)); }
  };
  struct Unsupported {
    ErrorAttribute attribute;
    static constexpr ErrorCase row{"Unsupported", "Unsupported attribute ({})", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  struct InvalidSubTemplate {
    SubTemplateAttribute sub_template;
    static constexpr ErrorCase row{"InvalidSubTemplate", "SubTemplate ({}) is invalid", false, false};
    auto fields() const { return std::tie(sub_template); }
  };
  struct IncompleteTemplate {
    static constexpr ErrorCase row{"IncompleteTemplate", "Incomplete template", false, false};
  };
  struct InvalidTemplate {
    static constexpr ErrorCase row{"InvalidTemplate", "Invalid template", false, false};
  };
  using List = CaseList<AttributeReadOnly, Duplicate, DuplicateAttributeSet, InvalidAttribute, InvalidAttributeValue,
                        InvalidAttributeValueSet, Unsupported, InvalidSubTemplate, IncompleteTemplate, InvalidTemplate>;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/attribute_error.gen.hpp"
