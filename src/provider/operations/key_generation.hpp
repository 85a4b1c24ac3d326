#pragma once
// Making new keys on the cluster: the key-pair builder a session hands out
// for RSA and EC keys, and what the generating operations share (the users a
// new key is shared with, as the ids of the HSM that makes it).
//
// A key pair is made on one HSM, both key objects are built with their
// masked copies, replicated side by side and, when the cluster asks for it,
// held to the two-HSM rule. A pair the HSM made is never left behind
// unannounced when a later step fails: both keys are deleted again.

#include "core/key_generation_errors.hpp"
#include "core/session/async.hpp"
#include "core/session/key_builders.hpp"
#include "provider/key_templates.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/key_generation.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class TavrinSession;

inline constexpr std::string_view kKeyPairBuilderTarget =
    "quillon_provider::qv1::session::key_management::asymmetric::provider_key_pair_builder::key_pair_builder_impl";
inline constexpr std::string_view kKeyPairGenerationTarget =
    "quillon_provider::qv1::session::key_management::asymmetric::provider_key_pair_builder::generate_key_pair_inner";

// The HSM may take long to find RSA primes: the request's own time limit.
inline constexpr std::chrono::seconds kKeyPairGenerationTimeout{1080};

// The attribute lists of one template, as a creating request carries them.
struct TemplateLists {
  std::vector<core::Attribute> attributes;
  wire::SubTemplates sub_templates;
};
TemplateLists to_lists(KeyTemplate key_template);

// Why the share users of a new key could not be turned into one HSM's ids,
// in the family the operation's error carries.
struct ShareUsersFailure {
  std::variant<core::CommonSessionError, core::CommonDeviceError, core::CommonProviderError> error;
  ShareUsersFailure(core::CommonSessionError e) : error(std::move(e)) {}
  ShareUsersFailure(core::CommonDeviceError e) : error(std::move(e)) {}
  ShareUsersFailure(core::CommonProviderError e) : error(std::move(e)) {}

  template <class E>
  E to() && {
    return std::visit([](auto& e) { return E(std::move(e)); }, error);
  }
};

// None without share users (nothing is listed then). Otherwise the names
// are checked against the cluster's users (each a crypto user known to
// every HSM) and turned into the ids `connection` knows them by.
boost::asio::awaitable<std::expected<wire::ShareUserIds, ShareUsersFailure>> share_user_ids_for_connection(
    std::weak_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection, core::ShareUsers share_users);

// ---------------------------------------------------------------------------

// One template of a key pair, as the caller fills it.
class KeyPairTemplate final : public core::AttributeTemplate {
 public:
  explicit KeyPairTemplate(OperationMode mode) : builder_(mode) {}
  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute attribute) override {
    return builder_.add_attribute(std::move(attribute));
  }
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override {
    return builder_.add_sub_template(kind);
  }
  ProviderAttributeTemplateBuilder& builder() { return builder_; }
  const ProviderAttributeTemplateBuilder& builder() const { return builder_; }

 private:
  ProviderAttributeTemplateBuilder builder_;
};

class ProviderKeyPairBuilder final : public core::KeyPairBuilder {
 public:
  static std::unique_ptr<ProviderKeyPairBuilder> new_rsa(std::weak_ptr<TavrinSession> session,
                                                         core::ShareUsers share_users);
  static std::unique_ptr<ProviderKeyPairBuilder> new_ec(std::weak_ptr<TavrinSession> session,
                                                        core::ShareUsers share_users);

  std::string debug_string() const override;
  std::expected<std::reference_wrapper<core::AttributeTemplate>, core::AddAttributeTemplateError> get_private_template()
      override {
    return std::ref<core::AttributeTemplate>(private_attributes_template_);
  }
  std::expected<std::reference_wrapper<core::AttributeTemplate>, core::AddAttributeTemplateError> get_public_template()
      override {
    return std::ref<core::AttributeTemplate>(public_attributes_template_);
  }
  // Consumes the builder's state: the operation owns everything it uses.
  core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> generate() && override;

  // The class, type, `Token` false and `Derive` false of both keys, where the
  // caller set none; stops at the first refusal.
  std::expected<void, core::AddAttributeError> ensure_attribute_defaults_for_key_pair_gen();

  core::KeyType key_type() const { return key_type_; }
  KeyPairTemplate& private_template() { return private_attributes_template_; }
  KeyPairTemplate& public_template() { return public_attributes_template_; }
  const core::ShareUsers& share_users() const { return share_users_; }
  const std::weak_ptr<TavrinSession>& provider_session() const { return provider_session_; }

 private:
  ProviderKeyPairBuilder(std::weak_ptr<TavrinSession> session, core::KeyType key_type, OperationMode private_mode,
                         OperationMode public_mode, core::ShareUsers share_users)
      : provider_session_(std::move(session)),
        key_type_(key_type),
        private_attributes_template_(private_mode),
        public_attributes_template_(public_mode),
        share_users_(std::move(share_users)) {}

  std::weak_ptr<TavrinSession> provider_session_;
  core::KeyType key_type_;
  KeyPairTemplate private_attributes_template_;
  KeyPairTemplate public_attributes_template_;
  core::ShareUsers share_users_;
};

// How a refused request and an HSM's refusal read as the generation's error.
core::GenerateKeyPairError map_create_generate_key_pair_request_error_to_generate_key_pair_error(
    wire::key_pair_generation::CreateGenerateKeyPairRequestError error);
core::GenerateKeyPairError map_firmware_error_to_generate_key_pair_error(const wire::FirmwareError& error);

}  // namespace quillon::provider
