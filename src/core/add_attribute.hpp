#pragma once
// The interfaces through which callers feed attributes and sub-templates to
// the builders a session hands out, with their refusals.

#include "core/attribute.hpp"
#include "core/attribute_error.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <expected>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

struct AddAttributeErrorCases {
  struct AttributeReadOnly {
    Attribute attribute;
    static constexpr ErrorCase row{"AttributeReadOnly", "Attribute {} can not be set by the user.", false, false};
    auto fields() const { return std::tie(attribute); }
    // The attribute shows in its debug form: "Attribute Token(true) can ...".
    std::string text() const { return format_error_text(row.text, attribute.debug_string()); }
  };
  struct UnsupportedAttribute {
    Attribute attribute;
    static constexpr ErrorCase row{"UnsupportedAttribute", "Unsupported attribute", false, false};
    auto fields() const { return std::tie(attribute); }
    std::string text() const { return std::string(row.text); }
  };
  struct DuplicateAttribute {
    static constexpr ErrorCase row{"DuplicateAttribute", "Duplicate attribute is provided", false, false};
  };
  struct InvalidAttributeValue {
    Attribute attribute;
    ErrorString reason;
    static constexpr ErrorCase row{"InvalidAttributeValue", "Invalid value for attribute {}. Reason: {}", false, false};
    auto fields() const { return std::tie(attribute, reason); }
  };
  using List = CaseList<AttributeReadOnly, UnsupportedAttribute, DuplicateAttribute, InvalidAttributeValue>;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/add_attribute.gen.hpp"

namespace quillon::core {

// The reason of `InvalidAttributeValue` is dropped.
CommonAttributeError to_common_attribute_error(AddAttributeError error);

class AddAttribute {
 public:
  virtual ~AddAttribute() = default;

  // Takes the attribute; a refused attribute is not kept (the error may carry
  // it). Refusing an attribute whose kind is already set must be
  // `DuplicateAttribute`: `add_attribute_if_not_set` relies on it.
  virtual std::expected<void, AddAttributeError> add_attribute(Attribute attribute) = 0;

  // Adds the attribute unless the builder reports it as already set, which
  // counts as success and keeps the earlier value. Not to be replaced.
  std::expected<void, AddAttributeError> add_attribute_if_not_set(Attribute attribute);

 protected:
  AddAttribute() = default;
  AddAttribute(const AddAttribute&) = default;
  AddAttribute& operator=(const AddAttribute&) = default;
};

class AddSubTemplate {
 public:
  virtual ~AddSubTemplate() = default;

  // The attribute adder of a new, empty sub-template of `kind`, borrowed from
  // the builder.
  virtual std::expected<std::reference_wrapper<AddAttribute>, AddSubTemplateError> add_sub_template(
      SubTemplateAttribute kind) = 0;

 protected:
  AddSubTemplate() = default;
  AddSubTemplate(const AddSubTemplate&) = default;
  AddSubTemplate& operator=(const AddSubTemplate&) = default;
};

// Hands the attributes, in order, to the builder; the first refusal ends the
// load (later attributes are not offered; earlier ones stay in the builder).
std::expected<void, CommonAttributeError> add_attributes_to_builder(std::vector<Attribute> attributes,
                                                                    AddAttribute& builder);

}  // namespace quillon::core
