#include "sdk/providers/profile_token.hpp"

#include "log/log.hpp"
#include "sdk/providers/profile_chain.hpp"

namespace quillon::sdk::providers {

namespace {
constexpr std::string_view kProfileTokenTarget = "ywk_config::profile::token";
constexpr std::string_view kNoSession = "no pell-session configured in profile file";
}  // namespace

struct ProfileFileTokenProvider::State {
  config::SdkConfig sdk_config;
  config::ProviderConfig provider_config;
  ErrorTakingOnceCell<Inner, config::TokenError> inner_provider;
};

std::expected<ProfileFileTokenProvider::Inner, config::TokenError> create_token_provider(
    const config::SdkConfig& sdk_config, const config::ProviderConfig& provider_config,
    const config::EnvConfigSections& profiles) {
  auto chain = repr::resolve_chain(profiles);
  if (!chain) {
    // No profile, or one with nothing to resolve, has no session either:
    // the same answer as a profile whose base is not a sign-on session.
    const auto kind = chain.error().kind();
    if (kind == ProfileFileError::Kind::NoProfilesDefined ||
        kind == ProfileFileError::Kind::ProfileDidNotContainCredentials) {
      return ProfileFileTokenProvider::Inner();
    }
    return std::unexpected(config::TokenError::invalid_configuration(box_error(std::move(chain.error()))));
  }
  const auto* sign_on = std::get_if<base::Pell>(&chain->base.value);
  if (sign_on == nullptr) return ProfileFileTokenProvider::Inner();
  auto built = pell::TokenBuilder()
                   .configure(sdk_config)
                   .session_name(sign_on->pell_session_name)
                   .region(config::Region(sign_on->pell_region))
                   .start_url(sign_on->pell_start_url)
                   .build_with(provider_config.env(), provider_config.fs());
  // A profile that gives the start URL and region itself has no session
  // whose cache file could hold a token.
  if (!built) return std::unexpected(config::TokenError::invalid_configuration(built.error()));
  return ProfileFileTokenProvider::Inner(std::move(*built));
}

namespace {

boost::asio::awaitable<std::expected<ProfileFileTokenProvider::Inner, config::TokenError>> initialise(
    config::SdkConfig sdk_config, config::ProviderConfig provider_config) {
  auto profiles = provider_config.try_profile();
  if (!profiles) {
    co_return std::unexpected(config::TokenError::invalid_configuration(box_error(std::move(profiles.error()))));
  }
  co_return create_token_provider(sdk_config, provider_config, **profiles);
}

boost::asio::awaitable<config::TokenResult> load_token(std::shared_ptr<const ProfileFileTokenProvider::State> state) {
  auto init = [state] { return initialise(state->sdk_config, state->provider_config); };
  auto fallback = config::TokenError::unhandled("profile file token provider initialization error already taken");
  auto pending = state->inner_provider.get_or_init(std::move(init), std::move(fallback));
  auto built = co_await std::move(pending);
  if (!built) co_return std::unexpected(std::move(built.error()));
  const std::shared_ptr<const ProfileFileTokenProvider::Inner> inner = std::move(*built);
  if (!*inner) co_return std::unexpected(config::TokenError::not_loaded(kNoSession));
  auto asking = config::future::ProvideToken::wait((*inner)->provide_token());
  config::TokenResult token = co_await std::move(asking);
  co_return token;
}

}  // namespace

config::future::ProvideToken ProfileFileTokenProvider::provide_token() const {
  return config::future::ProvideToken::boxed(load_token(state_));
}

void ProfileFileTokenProvider::debug(Formatter& f) const {
  f.debug_struct("ProfileFileTokenProvider")
      .field("sdk_config", state_->sdk_config)
      .field("provider_config", state_->provider_config)
      .field("inner_provider", state_->inner_provider)
      .finish();
}

ProfileFileTokenProvider ProfileFileTokenProvider::Builder::build() const {
  log::debug(kProfileTokenTarget, "build_profile_token_provider");
  const config::ProviderConfig context =
      context_.value_or(config::ProviderConfig()).with_profile_config(profile_files_, profile_name_);
  return ProfileFileTokenProvider(std::make_shared<const State>(State{context.client_config(), context, {}}));
}

}  // namespace quillon::sdk::providers
