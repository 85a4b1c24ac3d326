#pragma once
// Credentials from the selected profile of the shared profile files: the
// profile is resolved into a base source and role steps on first use, and
// every call loads the base credentials and runs each role step through
// the token service's AssumeRole. The provider caches no credentials.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/config/role_steps.hpp"
#include "sdk/providers/once_cell.hpp"
#include "sdk/providers/profile_chain.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk::providers {

namespace named {
// ASCII letters lower-cased, every other byte kept.
std::string lower_cow(std::string_view name);
}  // namespace named

// The sources a profile's "credential_source" can name, matched without
// regard to ASCII case.
class NamedProviderFactory {
 public:
  explicit NamedProviderFactory(std::map<std::string, std::shared_ptr<const config::ProvideCredentials>> providers);
  std::shared_ptr<const config::ProvideCredentials> provider(std::string_view name) const;
  void debug(Formatter& f) const;

 private:
  std::map<std::string, std::shared_ptr<const config::ProvideCredentials>, std::less<>> providers_;
};

// Makes the source of a sign-on base that names an account and a role.
using PellSourceFactory = std::function<std::shared_ptr<const config::ProvideCredentials>(
    const config::ProviderConfig& context, const base::Pell& settings)>;

// The sign-on portal's role credentials for a sign-on base.
std::shared_ptr<const config::ProvideCredentials> pell_role_credentials(const config::ProviderConfig& context,
                                                                        const base::Pell& settings);

// One role step: the input credentials sign AssumeRole; the answer's
// credentials are the step's result.
boost::asio::awaitable<config::CredentialsResult> assume_role_credentials(config::AssumeRoleProvider step,
                                                                          config::Credentials input,
                                                                          config::SdkConfig client_config);

namespace exec {
struct ProviderChain {
  std::shared_ptr<const config::ProvideCredentials> base;
  std::vector<config::AssumeRoleProvider> chain;
  void debug(Formatter& f) const;

  static std::expected<ProviderChain, ProfileFileError> from_repr(const config::ProviderConfig& context,
                                                                  const ProfileChain& repr,
                                                                  const NamedProviderFactory& factory,
                                                                  const PellSourceFactory& pell);
};
}  // namespace exec

class ProfileFileCredentialsProvider final : public config::ProvideCredentials {
 public:
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;

  struct Config {
    NamedProviderFactory factory;
    config::ProviderConfig provider_config;
    PellSourceFactory pell;
    void debug(Formatter& f) const;
  };
  struct ChainProvider {
    std::shared_ptr<const Config> config;
    std::optional<exec::ProviderChain> chain;  // none: the files offer no credentials
    void debug(Formatter& f) const;
  };

 private:
  friend class ProfileCredentialsBuilder;
  using Cell = ErrorTakingOnceCell<ChainProvider, config::CredentialsError>;
  ProfileFileCredentialsProvider(std::shared_ptr<const Config> config, std::shared_ptr<Cell> cell)
      : config_(std::move(config)), inner_provider_(std::move(cell)) {}
  static boost::asio::awaitable<config::CredentialsResult> load_credentials(std::shared_ptr<const Config> config,
                                                                            std::shared_ptr<Cell> cell);
  std::shared_ptr<const Config> config_;
  std::shared_ptr<Cell> inner_provider_;
};

class ProfileCredentialsBuilder {
 public:
  ProfileCredentialsBuilder& configure(const config::ProviderConfig& context) {
    context_ = context;
    return *this;
  }
  ProfileCredentialsBuilder& profile_name(std::string name) {
    profile_name_ = std::move(name);
    return *this;
  }
  ProfileCredentialsBuilder& profile_files(config::EnvConfigFiles files) {
    profile_files_ = std::move(files);
    return *this;
  }
  // A named source the built-in ones do not replace.
  ProfileCredentialsBuilder& with_custom_provider(std::string name,
                                                  std::shared_ptr<const config::ProvideCredentials> provider) {
    custom_[std::move(name)] = std::move(provider);
    return *this;
  }
  ProfileCredentialsBuilder& pell_source(PellSourceFactory factory) {
    pell_ = std::move(factory);
    return *this;
  }
  ProfileFileCredentialsProvider build() const;

 private:
  std::optional<config::ProviderConfig> context_;
  std::optional<std::string> profile_name_;
  std::optional<config::EnvConfigFiles> profile_files_;
  std::map<std::string, std::shared_ptr<const config::ProvideCredentials>> custom_;
  PellSourceFactory pell_;
};

}  // namespace quillon::sdk::providers
