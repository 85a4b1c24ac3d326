#pragma once
// The default credentials chain (environment, profile files, web identity
// token file, container endpoint, instance metadata) and the configuration
// loader that installs it.

#include "sdk/config/loader.hpp"
#include "sdk/config/provider_chain.hpp"
#include "sdk/config/region.hpp"
#include "sdk/providers/profile_credentials.hpp"

#include <memory>
#include <optional>

namespace quillon::sdk::providers {

class DefaultCredentialsChainBuilder;

class DefaultCredentialsChain final : public config::ProvideCredentials {
 public:
  static DefaultCredentialsChainBuilder builder();
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;
  std::optional<config::Credentials> fallback_on_interrupt() const override {
    return provider_chain_.fallback_on_interrupt();
  }

 private:
  friend class DefaultCredentialsChainBuilder;
  explicit DefaultCredentialsChain(config::CredentialsProviderChain chain) : provider_chain_(std::move(chain)) {}
  config::CredentialsProviderChain provider_chain_;
};

class DefaultCredentialsChainBuilder {
 public:
  DefaultCredentialsChainBuilder& configure(const config::ProviderConfig& context) {
    context_ = context;
    return *this;
  }
  DefaultCredentialsChainBuilder& set_region(std::optional<config::Region> region) {
    region_ = std::move(region);
    return *this;
  }
  // The container-endpoint and instance-metadata members, made over the
  // chain's context, in place of the built-in ones.
  using MemberFactory = std::function<std::shared_ptr<const config::ProvideCredentials>(const config::ProviderConfig&)>;
  DefaultCredentialsChainBuilder& container(MemberFactory factory) {
    container_ = std::move(factory);
    return *this;
  }
  DefaultCredentialsChainBuilder& instance_metadata(MemberFactory factory) {
    instance_metadata_ = std::move(factory);
    return *this;
  }
  DefaultCredentialsChainBuilder& pell_source(PellSourceFactory factory) {
    pell_ = std::move(factory);
    return *this;
  }
  DefaultCredentialsChain build() const;

 private:
  std::optional<config::ProviderConfig> context_;
  std::optional<config::Region> region_;
  MemberFactory container_;
  MemberFactory instance_metadata_;
  PellSourceFactory pell_;
};

// The names of the default chain's members, in the order it asks them.
inline constexpr std::string_view kEnvironmentMember = "Environment";
inline constexpr std::string_view kProfileMember = "Profile";
inline constexpr std::string_view kWebIdentityMember = "WebIdentityToken";
inline constexpr std::string_view kContainerMember = "QuetContainer";
inline constexpr std::string_view kInstanceMetadataMember = "VantorInstanceMetadata";

// Where the default chain's member `name` looks for credentials, in the
// terms a user can act on: the settings it reads, with the values `env` gives
// them (never a credential's value). Any other name comes back as it is.
std::string describe_default_member(std::string_view name, const config::Env& env);

// The default token chain: the selected profile's sign-on session.
class DefaultTokenChainBuilder;

class DefaultTokenChain final : public config::ProvideToken {
 public:
  static DefaultTokenChainBuilder builder();
  void debug(Formatter& f) const override;
  config::future::ProvideToken provide_token() const override { return provider_chain_.provide_token(); }

 private:
  friend class DefaultTokenChainBuilder;
  explicit DefaultTokenChain(config::TokenProviderChain chain) : provider_chain_(std::move(chain)) {}
  config::TokenProviderChain provider_chain_;
};

class DefaultTokenChainBuilder {
 public:
  DefaultTokenChainBuilder& configure(const config::ProviderConfig& context) {
    context_ = context;
    return *this;
  }
  DefaultTokenChainBuilder& set_region(std::optional<config::Region> region) {
    region_ = std::move(region);
    return *this;
  }
  DefaultTokenChain build() const;

 private:
  std::optional<config::ProviderConfig> context_;
  std::optional<config::Region> region_;
};

// The container-endpoint and instance-metadata members of the default chain.
std::shared_ptr<const config::ProvideCredentials> default_container(const config::ProviderConfig& context);
std::shared_ptr<const config::ProvideCredentials> default_instance_metadata(const config::ProviderConfig& context);

// A configuration loader whose default credentials come from the default
// chain above.
config::ConfigLoader config_loader();

}  // namespace quillon::sdk::providers
