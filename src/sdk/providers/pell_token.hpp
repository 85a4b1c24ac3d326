#pragma once
// The bearer token of one sign-on session, read from the session's token
// cache file and kept in memory while more than five minutes remain. Close
// to its expiry it is renewed through the OIDC service with the refresh
// grant, at most once every 30 seconds, and the renewed token is written
// back to the file.

#include "sdk/config/credentials.hpp"
#include "sdk/config/sdk_config.hpp"
#include "sdk/credential_sources/pell_cache.hpp"
#include "sdk/orchestrator/identity_cache.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillon::sdk::pell {

class PellTokenProviderError final : public Error {
 public:
  enum class Kind { BadExpirationTimeFromPellOidc, FailedToLoadToken, ExpiredToken };
  static PellTokenProviderError bad_expiration() { return PellTokenProviderError(Kind::BadExpirationTimeFromPellOidc); }
  static PellTokenProviderError failed_to_load(cache::CachedPellTokenError e) {
    PellTokenProviderError out(Kind::FailedToLoadToken);
    out.source_ = std::make_shared<const cache::CachedPellTokenError>(std::move(e));
    return out;
  }
  static PellTokenProviderError expired() { return PellTokenProviderError(Kind::ExpiredToken); }

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  explicit PellTokenProviderError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const cache::CachedPellTokenError> source_;
};

class PellTokenProvider final : public config::ProvideToken {
 public:
  struct Inner {
    Inner(config::Env e, config::Fs f, config::Region r, std::string session, std::string url, config::SdkConfig c)
        : env(std::move(e)),
          fs(std::move(f)),
          region(std::move(r)),
          session_name(std::move(session)),
          start_url(std::move(url)),
          sdk_config(std::move(c)) {}
    config::Env env;
    config::Fs fs;
    config::Region region;
    std::string session_name;
    std::string start_url;
    config::SdkConfig sdk_config;
    mutable std::mutex mutex;
    std::optional<SystemTime> last_refresh_attempt;  // guarded by `mutex`
    void debug(Formatter& f) const;
  };
  using TokenCache = orchestrator::ExpiringCache<cache::CachedPellToken, PellTokenProviderError>;

  void debug(Formatter& f) const override;
  config::future::ProvideToken provide_token() const override;
  // Independent of this provider's life.
  boost::asio::awaitable<std::expected<cache::CachedPellToken, PellTokenProviderError>> resolve_token(
      SharedTimeSource clock) const;

  // One refresh attempt: the renewed token (already written to the cache
  // file), none when the service refused or sent no access token, or the
  // error that ends the load.
  static boost::asio::awaitable<std::expected<std::optional<cache::CachedPellToken>, PellTokenProviderError>>
  refresh_cached_token(std::shared_ptr<const Inner> inner, cache::CachedPellToken previous, std::string identifier,
                       SystemTime now);

 private:
  friend class TokenBuilder;
  PellTokenProvider(std::shared_ptr<Inner> inner, TokenCache cache)
      : inner_(std::move(inner)), token_cache_(std::move(cache)) {}
  std::shared_ptr<Inner> inner_;
  TokenCache token_cache_;
};

// The settings of a provider; all four are required.
class TokenBuilder {
 public:
  TokenBuilder& region(std::optional<config::Region> r) {
    region_ = std::move(r);
    return *this;
  }
  TokenBuilder& session_name(std::optional<std::string> s) {
    session_name_ = std::move(s);
    return *this;
  }
  TokenBuilder& start_url(std::optional<std::string> s) {
    start_url_ = std::move(s);
    return *this;
  }
  TokenBuilder& configure(config::SdkConfig c) {
    sdk_config_ = std::move(c);
    return *this;
  }
  // The first missing setting's name ("region is required", ...) when one
  // is missing; the provider otherwise. Touches no file.
  std::expected<PellTokenProvider, std::string_view> build_with(config::Env env, config::Fs fs) const;

 private:
  std::optional<config::Region> region_;
  std::optional<std::string> session_name_;
  std::optional<std::string> start_url_;
  std::optional<config::SdkConfig> sdk_config_;
};

}  // namespace quillon::sdk::pell
