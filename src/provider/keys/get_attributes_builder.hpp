#pragma once
// Reading chosen attributes of one key from one HSM that holds it: the
// session hands out a builder, the caller names the attributes and
// sub-templates it wants, and `fetch` answers one element per attribute —
// the value, or why that attribute was not read. Only a key or HSM that
// cannot be used, or a request that fails for another reason than a
// refused attribute, fails the whole read.

#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/session/attribute_builder.hpp"
#include "provider/keys/hsm_key.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::provider {

class KeySession;

inline constexpr std::string_view kGetAttributesTarget =
    "quillon_provider::qv1::session::key_management::get_attributes";
// How many HSMs a read of a persistent key's attributes is made on at most
// when the link it went on is lost under it.
inline constexpr std::size_t kAttributeReadTries = 3;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/get_attributes_builder.gen.hpp"

namespace quillon::provider {

// A whole-read failure from one request's failure.
core::GetObjectAttributesError to_get_object_attributes_error(GetAttributeRequestError error);

class GetSubAttributesBuilder final : public core::AddAttribute {
 public:
  explicit GetSubAttributesBuilder(core::SubTemplateAttribute kind) : kind_(kind) {}
  // Kept, never sent: the whole template is always read.
  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override;
  core::SubTemplateAttribute kind() const { return kind_; }

 private:
  std::vector<core::Attribute> attributes_;
  core::SubTemplateAttribute kind_;
};

class GetAttributesBuilder final : public core::GetAttributesBuilder {
 public:
  GetAttributesBuilder(HsmKey key, std::shared_ptr<KeySession> session)
      : key_(std::move(key)), session_(std::move(session)) {}

  // Repeated kinds stay and are each answered.
  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override;
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override;
  core::AsyncResult<std::vector<core::GetAttributeResult>, core::GetObjectAttributesError> fetch() && override;

 private:
  HsmKey key_;
  std::vector<core::Attribute> attributes_;
  // Stable addresses: the caller holds on to the adders it was handed.
  std::vector<std::unique_ptr<GetSubAttributesBuilder>> sub_templates_;
  std::shared_ptr<KeySession> session_;
};

// The session's builder for `key`; a key object that is not ours is
// `InvalidObject`. Nothing is sent.
std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
build_get_attribute_collection_builder(std::shared_ptr<KeySession> session, const core::Key& key);

}  // namespace quillon::provider
