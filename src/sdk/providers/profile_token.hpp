#pragma once
// Bearer tokens of the selected profile's sign-on session. The profile is
// resolved on first use; a profile with a sign-on session gets one token
// provider for the session, kept for the provider's life. A profile
// without one answers "not loaded" on every call, so a token chain moves on.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/providers/once_cell.hpp"
#include "sdk/providers/pell_token.hpp"

#include <memory>
#include <optional>

namespace quillon::sdk::providers {

class ProfileFileTokenProvider final : public config::ProvideToken {
 public:
  class Builder;
  void debug(Formatter& f) const override;
  config::future::ProvideToken provide_token() const override;

  // None: the profile has no sign-on session.
  using Inner = std::optional<pell::PellTokenProvider>;
  struct State;

 private:
  explicit ProfileFileTokenProvider(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

class ProfileFileTokenProvider::Builder {
 public:
  Builder& configure(const config::ProviderConfig& context) {
    context_ = context;
    return *this;
  }
  Builder& profile_name(std::string name) {
    profile_name_ = std::move(name);
    return *this;
  }
  Builder& profile_files(config::EnvConfigFiles files) {
    profile_files_ = std::move(files);
    return *this;
  }
  // Reads no file.
  ProfileFileTokenProvider build() const;

 private:
  std::optional<config::ProviderConfig> context_;
  std::optional<std::string> profile_name_;
  std::optional<config::EnvConfigFiles> profile_files_;
};

// The sign-on token provider of the selected profile; none when its base
// is not a sign-on session.
std::expected<ProfileFileTokenProvider::Inner, config::TokenError> create_token_provider(
    const config::SdkConfig& sdk_config, const config::ProviderConfig& provider_config,
    const config::EnvConfigSections& profiles);

}  // namespace quillon::sdk::providers
