/*
 * Helps callers feed attributes to a builder through the virtual add_attribute. One helper turns a
 * duplicate into success; the other loads a whole list and translates the first refusal into the
 * common error type.
 */
#include "core/add_attribute.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

namespace quillon::core {

namespace {
constexpr std::string_view kAddAttributeTarget = "quillon_core::session::attribute::add_attribute";
}

// Tests three cases by name and lets everything else become Duplicate. A case added to the table
// needs its own branch here, or it would be reported as a duplicate.
CommonAttributeError to_common_attribute_error(AddAttributeError error) {
  using Common = CommonAttributeErrorCases;
  using Add = AddAttributeErrorCases;
  if (auto* e = error.get_if<Add::AttributeReadOnly>())
    return CommonAttributeError(Common::AttributeReadOnly{e->attribute});
  if (auto* e = error.get_if<Add::UnsupportedAttribute>())
    return CommonAttributeError(Common::Unsupported{e->attribute});
  if (auto* e = error.get_if<Add::InvalidAttributeValue>()) {
    return CommonAttributeError(Common::InvalidAttributeValue{e->attribute});
  }
  return CommonAttributeError(Common::Duplicate{});
}

std::expected<void, AddAttributeError> AddAttribute::add_attribute_if_not_set(Attribute attribute) {
  // Rendered before the attribute moves into the builder.
  const std::string rendered = attribute.debug_string();
  auto added = add_attribute(std::move(attribute));
  if (added) {
    log::debug(kAddAttributeTarget, "Setting {} since it's not set", rendered);
    return {};
  }
  // Only the duplicate refusal is absorbed; any other goes back to the caller unchanged.
  if (added.error().is<AddAttributeErrorCases::DuplicateAttribute>()) {
    log::debug(kAddAttributeTarget, "Not setting {} since it's already set", rendered);
    return {};
  }
  return added;
}

std::expected<void, CommonAttributeError> add_attributes_to_builder(std::vector<Attribute> attributes,
                                                                    AddAttribute& builder) {
  // Each attribute is moved out of the vector, which this function owns by value, so the caller's
  // copy is unaffected unless it was moved in.
  for (auto& attribute : attributes) {
    auto added = builder.add_attribute(std::move(attribute));
    if (!added) return std::unexpected(to_common_attribute_error(std::move(added).error()));
  }
  return {};
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/add_attribute.gen.inc"
