#pragma once
// Role credentials through the sign-on portal: a bearer token of the
// profile's sign-on session (or, for a profile without one, the token
// cached under its start URL, used as it is) traded for the credentials of
// one role in one account.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/providers/pell_token.hpp"

#include <optional>
#include <string>

namespace quillon::sdk::pell {

struct PellProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  config::Region region;
  std::optional<std::string> session_name;
  void debug(Formatter& f) const;
};

class PellCredentialsProvider final : public config::ProvideCredentials {
 public:
  PellCredentialsProvider(const config::ProviderConfig& context, PellProviderConfig settings);
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;

 private:
  config::Fs fs_;
  config::Env env_;
  PellProviderConfig settings_;
  config::SdkConfig sdk_config_;
  std::optional<PellTokenProvider> token_provider_;
  SharedTimeSource time_source_;
};

}  // namespace quillon::sdk::pell
