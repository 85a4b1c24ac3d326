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

}  // namespace quillon::core

// The error types, from their table.
#include "core/get_attribute_error.gen.hpp"

namespace quillon::core {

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
