#pragma once
// The key builder behind a mechanism's builder interface: the attributes and
// sub-templates the caller adds go to one `ProviderKeyBuilder`, which the
// mechanism's operation then consumes.

#include "core/attribute_error.hpp"
#include "provider/key_templates.hpp"

#include <expected>
#include <functional>
#include <utility>

namespace quillon::provider {

template <class Interface>
class KeyBuilderBase : public Interface {
 public:
  explicit KeyBuilderBase(ProviderKeyBuilder builder) : builder_(std::move(builder)) {}

  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override {
    return builder_.add_attribute(std::move(attribute));
  }
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override {
    return builder_.add_sub_template(kind);
  }

 protected:
  ProviderKeyBuilder& key_builder() { return builder_; }
  const ProviderKeyBuilder& key_builder() const { return builder_; }

 private:
  ProviderKeyBuilder builder_;
};

}  // namespace quillon::provider
