#pragma once
// The builders of key templates a session hands out. Every attribute is
// judged by the template's operation mode as it is added, so a template that
// reaches an HSM has passed its mode's rules; a refused attribute leaves the
// template as it was. Defaults are added only where the caller set nothing.

#include "core/add_attribute.hpp"
#include "core/attribute.hpp"
#include "core/session/attribute_builder.hpp"
#include "provider/key_attribute_store.hpp"
#include "provider/key_attribute_validation.hpp"
#include "provider/key_operation_mode.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::provider {

class TavrinSession;

class SubTemplateBuilder final : public core::AddAttribute {
 public:
  SubTemplateBuilder(OperationMode mode, core::SubTemplateAttribute kind) : operation_mode_(mode), kind_(kind) {}

  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override;

  OperationMode operation_mode() const { return operation_mode_; }
  core::SubTemplateAttribute sub_template_attribute_type() const { return kind_; }
  const AttributeStore& attributes() const { return store_; }
  AttributeStore take_attributes() { return std::move(store_); }
  std::string debug_string() const;

 private:
  OperationMode operation_mode_;
  core::SubTemplateAttribute kind_;
  AttributeStore store_;
};

// What a template holds once the key is about to be made: its attributes and
// the attributes of each sub-template. Key material in it is wiped with it.
struct KeyTemplate {
  AttributeStore attributes;
  std::map<core::SubTemplateAttribute, AttributeStore> sub_templates;
};

class ProviderAttributeTemplateBuilder final : public core::AttributeBuilder {
 public:
  explicit ProviderAttributeTemplateBuilder(OperationMode mode) : operation_mode_(mode) {}

  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override;
  // The handle stays valid as long as this builder.
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override;
  // Adds the mode's defaults the caller has not set. Defaults added before a
  // failure stay in the template.
  std::expected<void, EnsureDefaultAttributesError> ensure_default_attributes();
  // The required attributes the mode asks for.
  std::expected<void, AttributeSetValidationError> validate_attribute_set() const;

  OperationMode operation_mode() const { return operation_mode_; }
  const AttributeStore& attributes() const { return attributes_store_; }
  const SubTemplateBuilder* sub_template(core::SubTemplateAttribute kind) const;
  // Moves the attributes and sub-templates out, leaving the builder empty.
  KeyTemplate take_template();
  std::string debug_string() const;

 private:
  OperationMode operation_mode_;
  AttributeStore attributes_store_;
  std::map<core::SubTemplateAttribute, SubTemplateBuilder> sub_template_builders_;
};

// The builder a session hands out for a key to be made or searched for. It
// holds its session weakly: attributes can be added after the session is
// gone, and the operation that consumes the builder fails then.
class ProviderKeyBuilder final : public core::AttributeBuilder {
 public:
  ProviderKeyBuilder(std::weak_ptr<TavrinSession> session, OperationMode mode,
                     std::optional<std::vector<std::string>> share_users = std::nullopt)
      : provider_session_(std::move(session)),
        attribute_template_builder_(mode),
        share_users_(std::move(share_users)) {}

  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override {
    return attribute_template_builder_.add_attribute(std::move(attribute));
  }
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override {
    return attribute_template_builder_.add_sub_template(kind);
  }

  const std::weak_ptr<TavrinSession>& provider_session() const { return provider_session_; }
  ProviderAttributeTemplateBuilder& attribute_template_builder() { return attribute_template_builder_; }
  const ProviderAttributeTemplateBuilder& attribute_template_builder() const { return attribute_template_builder_; }
  const std::optional<std::vector<std::string>>& share_users() const { return share_users_; }
  void set_share_users(std::optional<std::vector<std::string>> users) { share_users_ = std::move(users); }
  std::string debug_string() const;

 private:
  std::weak_ptr<TavrinSession> provider_session_;
  ProviderAttributeTemplateBuilder attribute_template_builder_;
  std::optional<std::vector<std::string>> share_users_;
};

}  // namespace quillon::provider
