#include "provider/key_templates.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <utility>

namespace quillon::provider {

using core::AddAttributeError;
using core::AddAttributeErrorCases;
using core::Attribute;

namespace {

// What the caller of a builder sees of a refused attribute.
AddAttributeError to_add_attribute_error(AttributeValidationError error) {
  using V = AttributeValidationErrorCases;
  if (auto* c = error.get_if<V::AttributeReadOnly>()) {
    return AddAttributeError(AddAttributeErrorCases::AttributeReadOnly{std::move(c->attribute)});
  }
  if (auto* c = error.get_if<V::InvalidAttributeValue>()) {
    return AddAttributeError(AddAttributeErrorCases::InvalidAttributeValue{std::move(c->attribute), c->reason});
  }
  if (error.is<V::DuplicateAttribute>()) return AddAttributeError(AddAttributeErrorCases::DuplicateAttribute{});
  log::error(kKeyTemplateTarget, "{}", error.to_string());
  auto* c = error.get_if<V::UnsupportedAttribute>();
  return AddAttributeError(AddAttributeErrorCases::UnsupportedAttribute{std::move(c->attribute)});
}

std::expected<void, AddAttributeError> validated_insert(std::expected<void, AttributeValidationError> verdict,
                                                        Attribute attribute, AttributeStore& store) {
  if (!verdict) {
    wipe_attribute_value(attribute);
    return std::unexpected(to_add_attribute_error(std::move(verdict).error()));
  }
  log::trace(kKeyTemplateTarget, "Validation for {} succeeded", attribute.to_string());
  store.insert(std::move(attribute));
  return {};
}

std::string store_debug(const AttributeStore& store) {
  std::vector<const Attribute*> sorted;
  for (const auto& [kind, attribute] : store) sorted.push_back(&attribute);
  std::ranges::sort(sorted, {}, [](const Attribute* a) { return a->kind(); });
  std::string out = "{";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) out += ", ";
    out += sorted[i]->to_string() + ": " + loggable_attribute(*sorted[i]);
  }
  return out + "}";
}

}  // namespace

std::expected<void, AddAttributeError> SubTemplateBuilder::add_attribute(Attribute attribute) {
  log::trace(kKeyTemplateTarget, "Validating {}", attribute.to_string());
  auto verdict = validate_sub_template_attribute(operation_mode_, attribute, kind_, store_);
  return validated_insert(std::move(verdict), std::move(attribute), store_);
}

std::string SubTemplateBuilder::debug_string() const {
  return fmt::format("SubTemplateBuilder {{ operation_mode: {}, sub_template_attribute_type: {}, attributes: {} }}",
                     operation_mode_, kind_, store_debug(store_));
}

std::expected<void, AddAttributeError> ProviderAttributeTemplateBuilder::add_attribute(Attribute attribute) {
  log::trace(kKeyTemplateTarget, "Validating {}", attribute.to_string());
  auto verdict = validate_attribute(operation_mode_, attribute, attributes_store_);
  return validated_insert(std::move(verdict), std::move(attribute), attributes_store_);
}

std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError>
ProviderAttributeTemplateBuilder::add_sub_template(core::SubTemplateAttribute kind) {
  if (sub_template_builders_.contains(kind)) {
    return std::unexpected(core::AddSubTemplateError(core::AddSubTemplateErrorCases::DuplicateSubTemplate{kind}));
  }
  log::trace(kKeyTemplateTarget, "Checked duplicate for sub template attribute {}", kind);
  if (!admits_sub_template(operation_mode_, kind)) {
    return std::unexpected(core::AddSubTemplateError(core::AddSubTemplateErrorCases::UnsupportedSubTemplate{kind}));
  }
  auto [it, inserted] = sub_template_builders_.try_emplace(kind, operation_mode_, kind);
  log::trace(kKeyTemplateTarget, "Created and returning sub template builder for attribute {}", kind);
  return std::ref(static_cast<core::AddAttribute&>(it->second));
}

std::expected<void, EnsureDefaultAttributesError> ProviderAttributeTemplateBuilder::ensure_default_attributes() {
  auto defaults = get_default_attributes(operation_mode_, attributes_store_);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  for (auto& attribute : *defaults) {
    auto added = add_attribute_if_not_set(std::move(attribute));
    if (!added) return std::unexpected(EnsureDefaultAttributesError(std::move(added).error()));
  }
  return {};
}

std::expected<void, AttributeSetValidationError> ProviderAttributeTemplateBuilder::validate_attribute_set() const {
  return provider::validate_attribute_set(operation_mode_, attributes_store_);
}

const SubTemplateBuilder* ProviderAttributeTemplateBuilder::sub_template(core::SubTemplateAttribute kind) const {
  auto it = sub_template_builders_.find(kind);
  return it == sub_template_builders_.end() ? nullptr : &it->second;
}

KeyTemplate ProviderAttributeTemplateBuilder::take_template() {
  KeyTemplate taken{std::move(attributes_store_), {}};
  for (auto& [kind, builder] : sub_template_builders_) taken.sub_templates.emplace(kind, builder.take_attributes());
  sub_template_builders_.clear();
  return taken;
}

std::string ProviderAttributeTemplateBuilder::debug_string() const {
  std::string subs = "{";
  for (const auto& [kind, builder] : sub_template_builders_) {
    if (subs.size() > 1) subs += ", ";
    subs += fmt::format("{}: {}", kind, builder.debug_string());
  }
  subs += "}";
  return fmt::format(
      "ProviderAttributeTemplateBuilder {{ operation_mode: {}, attributes_store: {}, sub_template_builders: {} }}",
      operation_mode_, store_debug(attributes_store_), subs);
}

std::string ProviderKeyBuilder::debug_string() const {
  std::string users = "None";
  if (share_users_) users = "Some(" + core::debug_value(*share_users_) + ")";
  return fmt::format(
      "ProviderKeyBuilder {{ provider_session: (Weak), attribute_template_builder: {}, share_users: {} }}",
      attribute_template_builder_.debug_string(), users);
}

}  // namespace quillon::provider
