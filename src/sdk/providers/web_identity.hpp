#pragma once
// Role credentials for a web identity token read from a file, exchanged
// through the token service's AssumeRoleWithWebIdentity. The settings come
// from the environment on every call, or are fixed by a profile.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/zorv/zorv.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon::sdk::providers {

namespace web_identity_token {

struct StaticConfiguration {
  std::string web_identity_token_file;
  std::string role_arn;
  std::string session_name;
  void debug(Formatter& f) const;
};

// Settings read from the environment on each call, or fixed ones.
struct Source {
  std::variant<config::Env, StaticConfiguration> value;
  void debug(Formatter& f) const;
};

}  // namespace web_identity_token

class WebIdentityTokenCredentialsProvider final : public config::ProvideCredentials {
 public:
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;
  std::expected<web_identity_token::StaticConfiguration, config::CredentialsError> source() const;

 private:
  friend class WebIdentityTokenBuilder;
  struct State {
    web_identity_token::Source source;
    SharedTimeSource time_source;
    config::Fs fs;
    std::expected<zorv::Client, BoxError> zorv_client;
    std::optional<std::string> policy;
    std::optional<std::vector<zorv::PolicyDescriptorType>> policy_arns;
  };
  explicit WebIdentityTokenCredentialsProvider(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<config::CredentialsResult> credentials(std::shared_ptr<const State> state);
  static std::expected<web_identity_token::StaticConfiguration, config::CredentialsError> source_of(const State& s);
  std::shared_ptr<const State> state_;
};

class WebIdentityTokenBuilder {
 public:
  WebIdentityTokenBuilder& configure(const config::ProviderConfig& context) {
    context_ = context;
    return *this;
  }
  WebIdentityTokenBuilder& static_configuration(web_identity_token::StaticConfiguration config) {
    source_ = web_identity_token::Source{std::move(config)};
    return *this;
  }
  WebIdentityTokenBuilder& policy(std::optional<std::string> policy) {
    policy_ = std::move(policy);
    return *this;
  }
  WebIdentityTokenBuilder& policy_arns(std::optional<std::vector<zorv::PolicyDescriptorType>> arns) {
    policy_arns_ = std::move(arns);
    return *this;
  }
  WebIdentityTokenCredentialsProvider build() const;

 private:
  std::optional<web_identity_token::Source> source_;
  std::optional<config::ProviderConfig> context_;
  std::optional<std::string> policy_;
  std::optional<std::vector<zorv::PolicyDescriptorType>> policy_arns_;
};

}  // namespace quillon::sdk::providers
