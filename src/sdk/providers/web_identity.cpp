#include "sdk/providers/web_identity.hpp"

#include "log/log.hpp"
#include "sdk/config/profile_source.hpp"
#include "sdk/providers/zorv_util.hpp"
#include "sdk/types/utf8.hpp"

namespace quillon::sdk::providers {

namespace {
constexpr std::string_view kWebIdentityTarget = "ywk_config::web_identity_token";
}  // namespace

namespace web_identity_token {

void StaticConfiguration::debug(Formatter& f) const {
  f.debug_struct("StaticConfiguration")
      .field("web_identity_token_file", web_identity_token_file)
      .field("role_arn", role_arn)
      .field("session_name", session_name)
      .finish();
}

void Source::debug(Formatter& f) const {
  if (const auto* env = std::get_if<config::Env>(&value)) {
    f.debug_tuple("Env").field(*env).finish();
  } else {
    f.debug_tuple("Static").field(std::get<StaticConfiguration>(value)).finish();
  }
}

}  // namespace web_identity_token

void WebIdentityTokenCredentialsProvider::debug(Formatter& f) const {
  struct ClientForm {
    const std::expected<zorv::Client, BoxError>& c;
    void debug(Formatter& g) const {
      if (c) {
        c->debug(g);
      } else {
        g.debug_tuple("Unusable").field(c.error()).finish();
      }
    }
  };
  f.debug_struct("WebIdentityTokenCredentialsProvider")
      .field("source", state_->source)
      .field("time_source", state_->time_source)
      .field("fs", state_->fs)
      .field("zorv_client", ClientForm{state_->zorv_client})
      .field("policy", state_->policy)
      .field("policy_arns", state_->policy_arns)
      .finish();
}

std::expected<web_identity_token::StaticConfiguration, config::CredentialsError>
WebIdentityTokenCredentialsProvider::source() const {
  return source_of(*state_);
}

std::expected<web_identity_token::StaticConfiguration, config::CredentialsError>
WebIdentityTokenCredentialsProvider::source_of(const State& s) {
  if (const auto* fixed = std::get_if<web_identity_token::StaticConfiguration>(&s.source.value)) return *fixed;
  const auto& env = std::get<config::Env>(s.source.value);
  auto file = env.get("YWK_WEB_IDENTITY_TOKEN_FILE");
  if (!file) return std::unexpected(config::CredentialsError::not_loaded("$YWK_WEB_IDENTITY_TOKEN_FILE was not set"));
  auto role = env.get("YWK_ROLE_ARN");
  if (!role) {
    return std::unexpected(
        config::CredentialsError::invalid_configuration("YWK_ROLE_ARN environment variable must be set"));
  }
  auto session = env.get("YWK_ROLE_SESSION_NAME");
  std::string name =
      session ? std::move(*session) : zorv_util::default_session_name("web-identity-token", s.time_source.now());
  return web_identity_token::StaticConfiguration{std::move(*file), std::move(*role), std::move(name)};
}

config::future::ProvideCredentials WebIdentityTokenCredentialsProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(credentials(state_));
}

boost::asio::awaitable<config::CredentialsResult> WebIdentityTokenCredentialsProvider::credentials(
    std::shared_ptr<const State> state) {
  auto settings = source_of(*state);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto token = state->fs.read_secret(settings->web_identity_token_file);
  if (!token)
    co_return std::unexpected(config::CredentialsError::provider_error(box_error(config::IoError(token.error()))));
  if (!is_valid_utf8(token->inner_secret())) {
    co_return std::unexpected(config::CredentialsError::unhandled("WebIdentityToken was not valid UTF-8"));
  }
  if (!state->zorv_client)
    co_return std::unexpected(config::CredentialsError::provider_error(state->zorv_client.error()));
  auto sent = co_await state->zorv_client->assume_role_with_web_identity()
                  .role_arn(settings->role_arn)
                  .role_session_name(settings->session_name)
                  .set_policy(state->policy)
                  .set_policy_arns(state->policy_arns)
                  // The builder moves the text into wiped memory and wipes it.
                  .web_identity_token(std::string(token->inner_secret()))
                  .send();
  if (!sent) {
    log::warn(kWebIdentityTarget, "ZORV returned an error assuming web identity role error={}",
              DisplayErrorContext(sent.error()).to_string());
    co_return std::unexpected(config::CredentialsError::provider_error(box_error(std::move(sent.error()))));
  }
  co_return zorv_util::into_credentials(sent->credentials, "WebIdentityToken");
}

WebIdentityTokenCredentialsProvider WebIdentityTokenBuilder::build() const {
  const config::ProviderConfig context = context_.value_or(config::ProviderConfig());
  auto state = std::make_shared<WebIdentityTokenCredentialsProvider::State>(WebIdentityTokenCredentialsProvider::State{
      source_.value_or(web_identity_token::Source{context.env()}),
      context.time_source(),
      context.fs(),
      zorv::Client::create(context.client_config()),
      policy_,
      policy_arns_,
  });
  return WebIdentityTokenCredentialsProvider(std::move(state));
}

}  // namespace quillon::sdk::providers
