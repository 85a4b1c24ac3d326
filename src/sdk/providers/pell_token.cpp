#include "sdk/providers/pell_token.hpp"

#include "log/log.hpp"
#include "sdk/sign_on/sign_on.hpp"
#include "sdk/types/date_time.hpp"

namespace quillon::sdk::pell {

namespace {

constexpr std::string_view kPellTokenTarget = "ywk_config::pell::token";
constexpr Duration kBufferTime = Duration::from_secs(300);
constexpr auto kMinRefreshGap = std::chrono::seconds(30);

using Result = std::expected<cache::CachedPellToken, PellTokenProviderError>;

std::string_view flag(bool b) {
  return b ? "true" : "false";
}

}  // namespace

void PellTokenProviderError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromPellOidc:
      f.write("PELL OIDC responded with a negative expiration duration");
      return;
    case Kind::FailedToLoadToken: f.write("failed to load the cached PELL token"); return;
    case Kind::ExpiredToken: f.write("the PELL token has expired and cannot be refreshed"); return;
  }
}

void PellTokenProviderError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromPellOidc: f.write("BadExpirationTimeFromPellOidc"); return;
    case Kind::FailedToLoadToken: f.debug_struct("FailedToLoadToken").field("source", *source_).finish(); return;
    case Kind::ExpiredToken: f.write("ExpiredToken"); return;
  }
}

void PellTokenProvider::Inner::debug(Formatter& f) const {
  struct LastAttempt {
    const Inner& inner;
    void debug(Formatter& g) const {
      std::optional<SystemTime> last;
      {
        std::lock_guard lock(inner.mutex);
        last = inner.last_refresh_attempt;
      }
      if (last) {
        g.debug_tuple("Some").field(DateTime::from(*last)).finish();
      } else {
        g.write("None");
      }
    }
  };
  f.debug_struct("Inner")
      .field("env", env)
      .field("fs", fs)
      .field("region", region)
      .field("session_name", session_name)
      .field("start_url", start_url)
      .field("sdk_config", sdk_config)
      .field("last_refresh_attempt", LastAttempt{*this})
      .finish();
}

void PellTokenProvider::debug(Formatter& f) const {
  f.debug_struct("PellTokenProvider").field("inner", *inner_).field("token_cache", token_cache_).finish();
}

boost::asio::awaitable<std::expected<std::optional<cache::CachedPellToken>, PellTokenProviderError>>
PellTokenProvider::refresh_cached_token(std::shared_ptr<const Inner> inner, cache::CachedPellToken previous,
                                        std::string identifier, SystemTime now) {
  using Out = std::expected<std::optional<cache::CachedPellToken>, PellTokenProviderError>;
  if (!previous.client_id || !previous.client_secret || !previous.refresh_token) {
    internal_fault("required for token refresh");
  }
  config::SdkConfigBuilder settings = inner->sdk_config.to_builder();
  settings.region(inner->region).identity_cache(orchestrator::IdentityCache::no_cache());
  auto client = pelloidc::Client::create(settings.build());
  if (!client) {
    log::debug(kPellTokenTarget, "call to PELL OIDC CreateToken for PELL token refresh failed: {}",
               DisplayErrorContext(*client.error()).to_string());
    co_return Out(std::nullopt);
  }
  auto sending = client->create_token()
                     .grant_type("refresh_token")
                     .client_id(*previous.client_id)
                     .client_secret(std::string(previous.client_secret->inner_secret()))
                     .refresh_token(std::string(previous.refresh_token->inner_secret()))
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) {
    log::debug(kPellTokenTarget, "call to PELL OIDC CreateToken for PELL token refresh failed: {}",
               DisplayErrorContext(answer.error()).to_string());
    co_return Out(std::nullopt);
  }
  if (!answer->access_token) {
    log::debug(kPellTokenTarget, "PELL OIDC CreateToken responded without an access token");
    co_return Out(std::nullopt);
  }
  if (answer->expires_in < 0) co_return std::unexpected(PellTokenProviderError::bad_expiration());
  cache::CachedPellToken refreshed{
      std::move(*answer->access_token),
      previous.client_id,
      previous.client_secret,
      now + std::chrono::seconds(answer->expires_in),
      // A rotated refresh token replaces the old one, which the service
      // may no longer accept.
      answer->refresh_token ? std::move(answer->refresh_token) : previous.refresh_token,
      std::string(inner->region.as_str()),
      previous.registration_expires_at,
      inner->start_url,
  };
  auto writing = cache::write_cached_token(inner->env, inner->fs, std::move(identifier), refreshed);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(PellTokenProviderError::failed_to_load(std::move(written.error())));
  log::debug(kPellTokenTarget, "saved refreshed PELL token");
  co_return Out(std::move(refreshed));
}

namespace {

boost::asio::awaitable<std::expected<std::pair<cache::CachedPellToken, SystemTime>, PellTokenProviderError>> load(
    std::shared_ptr<PellTokenProvider::Inner> inner, SharedTimeSource clock) {
  using Out = std::expected<std::pair<cache::CachedPellToken, SystemTime>, PellTokenProviderError>;
  log::debug(kPellTokenTarget, "expiring cache asked for an updated PELL token");
  auto loading = cache::load_cached_token(inner->env, inner->fs, inner->session_name);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(PellTokenProviderError::failed_to_load(std::move(loaded.error())));
  log::debug(kPellTokenTarget, "loaded cached PELL token");
  cache::CachedPellToken token = std::move(*loaded);

  const SystemTime now = clock.now();
  const bool expired = token.expires_at <= now;
  // Counted forward from now: the file's expiry may lie at the clock's
  // earliest time, where stepping back from it would overflow.
  const bool expires_soon = token.expires_at <= now + std::chrono::seconds(kBufferTime.secs());
  bool min_time_passed = true;
  {
    std::lock_guard lock(inner->mutex);
    // A clock set back behind the last attempt does not hold refreshes off.
    if (inner->last_refresh_attempt && *inner->last_refresh_attempt <= now) {
      min_time_passed = now - *inner->last_refresh_attempt >= kMinRefreshGap;
    }
  }
  const bool registration_expired = !token.registration_expires_at || *token.registration_expires_at <= now;
  const bool refreshable = token.client_id && token.client_secret && token.refresh_token &&
                           token.registration_expires_at && !registration_expired && min_time_passed;
  const bool will_refresh = expires_soon && refreshable;
  log::debug(kPellTokenTarget,
             "cached PELL token refresh decision expired={} expires_soon={} min_time_passed={} "
             "registration_expired={} refreshable={} will_refresh={}",
             flag(expired), flag(expires_soon), flag(min_time_passed), flag(registration_expired), flag(refreshable),
             flag(will_refresh));
  if (expired && !refreshable) {
    log::debug(kPellTokenTarget, "cached PELL token is expired and cannot be refreshed");
    co_return std::unexpected(PellTokenProviderError::expired());
  }
  if (will_refresh) {
    log::debug(kPellTokenTarget, "attempting to refresh PELL token");
    auto refreshing = PellTokenProvider::refresh_cached_token(inner, token, inner->session_name, now);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    {
      std::lock_guard lock(inner->mutex);
      inner->last_refresh_attempt = now;
    }
    if (*refreshed) {
      token = std::move(**refreshed);
    } else if (expired) {
      // The refresh came back empty and the file's token is past its
      // expiry: handing it out would only fail later, at the service.
      co_return std::unexpected(PellTokenProviderError::expired());
    }
  }
  const SystemTime expiry = token.expires_at;
  co_return Out(std::pair<cache::CachedPellToken, SystemTime>(std::move(token), expiry));
}

}  // namespace

boost::asio::awaitable<std::expected<cache::CachedPellToken, PellTokenProviderError>> PellTokenProvider::resolve_token(
    SharedTimeSource clock) const {
  // Copies: the operation outlives nothing of the provider.
  auto inner = inner_;
  auto token_cache = token_cache_;
  const SystemTime now = clock.now();
  auto asking = token_cache.yield_or_clear_if_expired(now);
  std::optional<cache::CachedPellToken> cached = co_await std::move(asking);
  if (cached) {
    log::debug(kPellTokenTarget, "using cached PELL token");
    co_return Result(std::move(*cached));
  }
  auto loader = [inner, clock] { return load(inner, clock); };
  auto loading = token_cache.get_or_load(std::move(loader));
  Result loaded = co_await std::move(loading);
  co_return loaded;
}

config::future::ProvideToken PellTokenProvider::provide_token() const {
  const auto& clock = inner_->sdk_config.time_source();
  if (!clock) internal_fault("a time source required by PellTokenProvider");
  struct Run {
    static boost::asio::awaitable<config::TokenResult> token(PellTokenProvider provider, SharedTimeSource clock) {
      auto resolving = provider.resolve_token(std::move(clock));
      Result resolved = co_await std::move(resolving);
      if (!resolved)
        co_return std::unexpected(config::TokenError::provider_error(box_error(std::move(resolved.error()))));
      co_return config::Token(resolved->access_token.inner_secret(), resolved->expires_at);
    }
  };
  return config::future::ProvideToken::boxed(Run::token(*this, *clock));
}

std::expected<PellTokenProvider, std::string_view> TokenBuilder::build_with(config::Env env, config::Fs fs) const {
  if (!region_) return std::unexpected("region is required");
  if (!session_name_) return std::unexpected("session_name is required");
  if (!start_url_) return std::unexpected("start_url is required");
  if (!sdk_config_) return std::unexpected("sdk_config is required");
  auto inner = std::make_shared<PellTokenProvider::Inner>(std::move(env), std::move(fs), *region_, *session_name_,
                                                          *start_url_, *sdk_config_);
  return PellTokenProvider(std::move(inner), PellTokenProvider::TokenCache(kBufferTime));
}

}  // namespace quillon::sdk::pell
