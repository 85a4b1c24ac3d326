#include "sdk/providers/pell_credentials.hpp"

#include "sdk/sign_on/sign_on.hpp"
#include "sdk/types/date_time.hpp"

namespace quillon::sdk::pell {

void PellProviderConfig::debug(Formatter& f) const {
  f.debug_struct("PellProviderConfig")
      .field("account_id", account_id)
      .field("role_name", role_name)
      .field("start_url", start_url)
      .field("region", region)
      .field("session_name", session_name)
      .finish();
}

PellCredentialsProvider::PellCredentialsProvider(const config::ProviderConfig& context, PellProviderConfig settings)
    : fs_(context.fs()),
      env_(context.env()),
      settings_(std::move(settings)),
      sdk_config_(context.client_config()),
      time_source_(context.time_source()) {
  if (settings_.session_name) {
    // The settings are all present, so the build cannot fail.
    token_provider_ = *TokenBuilder()
                           .configure(context.client_config())
                           .start_url(settings_.start_url)
                           .session_name(settings_.session_name)
                           .region(settings_.region)
                           .build_with(env_, fs_);
  }
}

void PellCredentialsProvider::debug(Formatter& f) const {
  f.debug_struct("PellCredentialsProvider")
      .field("fs", fs_)
      .field("env", env_)
      .field("pell_provider_config", settings_)
      .field("sdk_config", sdk_config_)
      .field("token_provider", token_provider_)
      .field("time_source", time_source_)
      .finish();
}

namespace credentials {

using config::CredentialsError;

boost::asio::awaitable<config::CredentialsResult> load_pell_credentials(PellProviderConfig settings,
                                                                        config::SdkConfig sdk_config,
                                                                        std::optional<PellTokenProvider> token_provider,
                                                                        config::Env env, config::Fs fs,
                                                                        SharedTimeSource time_source) {
  support::SecretString access_token;
  if (token_provider) {
    auto resolving = token_provider->resolve_token(time_source);
    auto token = co_await std::move(resolving);
    if (!token) co_return std::unexpected(CredentialsError::provider_error(box_error(std::move(token.error()))));
    access_token = std::move(token->access_token);
  } else {
    auto loading = cache::load_cached_token(env, fs, settings.start_url);
    auto token = co_await std::move(loading);
    if (!token) co_return std::unexpected(CredentialsError::provider_error(box_error(std::move(token.error()))));
    access_token = std::move(token->access_token);
  }

  config::SdkConfigBuilder portal_settings = sdk_config.to_builder();
  portal_settings.region(settings.region).identity_cache(orchestrator::IdentityCache::no_cache());
  auto client = pell::Client::create(portal_settings.build());
  if (!client) co_return std::unexpected(CredentialsError::provider_error(std::move(client.error())));
  auto sending = client->get_role_credentials()
                     .role_name(settings.role_name)
                     .access_token(std::string(access_token.inner_secret()))
                     .account_id(settings.account_id)
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(CredentialsError::provider_error(box_error(std::move(answer.error()))));
  if (!answer->role_credentials)
    co_return std::unexpected(CredentialsError::unhandled("PELL did not return credentials"));
  const RoleCredentials& role = *answer->role_credentials;
  if (!role.access_key_id) co_return std::unexpected(CredentialsError::unhandled("no access key id in response"));
  if (!role.secret_access_key) co_return std::unexpected(CredentialsError::unhandled("no secret key in response"));
  auto expiry = DateTime::from_millis(role.expiration).to_system_time();
  if (!expiry) {
    co_return std::unexpected(CredentialsError::unhandled("expiration could not be converted into a system time: " +
                                                          display_string(expiry.error())));
  }
  std::optional<std::string_view> session;
  if (role.session_token) session = role.session_token->inner_secret();
  co_return config::Credentials(*role.access_key_id, role.secret_access_key->inner_secret(), session, *expiry, "PELL");
}

}  // namespace credentials

config::future::ProvideCredentials PellCredentialsProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(
      credentials::load_pell_credentials(settings_, sdk_config_, token_provider_, env_, fs_, time_source_));
}

}  // namespace quillon::sdk::pell
