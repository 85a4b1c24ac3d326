#pragma once
// Signing credentials, bearer-token and credentials errors, and the
// interfaces every credentials or token source implements. The secret
// access key and the session token live in buffers that are wiped when the
// last holder of the credentials lets go; no debug form or log line ever
// shows them.

#include "sdk/config/env.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/future.hpp"
#include "sdk/runtime/sleep.hpp"
#include "sdk/types/duration.hpp"
#include "sdk/types/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::config {

class Credentials;

// The common shape of the two provider error types: one of five kinds,
// each with a cause (an error object) or, for a time-out, the duration.
// Only the kind's message is displayed; the cause is the error's source.
class ProviderFailure : public Error {
 public:
  const Error* source() const override { return source_.get(); }
  const BoxError& cause() const noexcept { return source_; }
  // Set only on a time-out.
  const std::optional<Duration>& timeout_duration() const noexcept { return timeout_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

  struct Texts {
    std::string_view names[5];
    std::string_view messages[5];
    std::string_view timed_out_prefix;  // followed by whole seconds and " seconds"
  };

 protected:
  ProviderFailure(const Texts& texts, int ordinal, BoxError source, std::optional<Duration> timeout)
      : texts_(&texts), ordinal_(ordinal), source_(std::move(source)), timeout_(timeout) {}
  int ordinal() const noexcept { return ordinal_; }
  // A text cause becomes an error object whose message is that text.
  static BoxError text_cause(std::string_view text);

 private:
  const Texts* texts_;
  int ordinal_;
  BoxError source_;
  std::optional<Duration> timeout_;
};

class CredentialsError final : public ProviderFailure {
 public:
  enum class Kind { CredentialsNotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

  // This source has nothing to offer: a chain asks the next one.
  static CredentialsError not_loaded(std::string_view cause) { return make(Kind::CredentialsNotLoaded, cause); }
  static CredentialsError not_loaded(BoxError cause) { return make(Kind::CredentialsNotLoaded, std::move(cause)); }
  static CredentialsError invalid_configuration(std::string_view cause) {
    return make(Kind::InvalidConfiguration, cause);
  }
  static CredentialsError invalid_configuration(BoxError cause) {
    return make(Kind::InvalidConfiguration, std::move(cause));
  }
  static CredentialsError provider_error(std::string_view cause) { return make(Kind::ProviderError, cause); }
  static CredentialsError provider_error(BoxError cause) { return make(Kind::ProviderError, std::move(cause)); }
  static CredentialsError unhandled(std::string_view cause) { return make(Kind::Unhandled, cause); }
  static CredentialsError unhandled(BoxError cause) { return make(Kind::Unhandled, std::move(cause)); }
  static CredentialsError provider_timed_out(Duration timeout) {
    return CredentialsError(Kind::ProviderTimedOut, nullptr, timeout);
  }

  Kind kind() const noexcept { return static_cast<Kind>(ordinal()); }

  // The names of the chain members asked, in order, when a chain ended its
  // search with this error: every member when none had credentials, else up
  // to the one that failed. Empty when no chain handed this error back. Not
  // part of the display or debug forms: it tells a user where credentials
  // were looked for.
  const std::vector<std::string>& searched() const noexcept;
  CredentialsError with_searched(std::vector<std::string> names) &&;

 private:
  static CredentialsError make(Kind k, std::string_view cause) { return make(k, text_cause(cause)); }
  static CredentialsError make(Kind k, BoxError cause) { return CredentialsError(k, std::move(cause), std::nullopt); }
  CredentialsError(Kind k, BoxError source, std::optional<Duration> timeout);
  std::shared_ptr<const std::vector<std::string>> searched_;
};

class TokenError final : public ProviderFailure {
 public:
  enum class Kind { TokenNotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

  static TokenError not_loaded(std::string_view cause) { return make(Kind::TokenNotLoaded, cause); }
  static TokenError not_loaded(BoxError cause) { return make(Kind::TokenNotLoaded, std::move(cause)); }
  static TokenError invalid_configuration(std::string_view cause) { return make(Kind::InvalidConfiguration, cause); }
  static TokenError invalid_configuration(BoxError cause) { return make(Kind::InvalidConfiguration, std::move(cause)); }
  static TokenError provider_error(std::string_view cause) { return make(Kind::ProviderError, cause); }
  static TokenError provider_error(BoxError cause) { return make(Kind::ProviderError, std::move(cause)); }
  static TokenError unhandled(std::string_view cause) { return make(Kind::Unhandled, cause); }
  static TokenError unhandled(BoxError cause) { return make(Kind::Unhandled, std::move(cause)); }
  static TokenError provider_timed_out(Duration timeout) {
    return TokenError(Kind::ProviderTimedOut, nullptr, timeout);
  }

  Kind kind() const noexcept { return static_cast<Kind>(ordinal()); }

 private:
  static TokenError make(Kind k, std::string_view cause) { return make(k, text_cause(cause)); }
  static TokenError make(Kind k, BoxError cause) { return TokenError(k, std::move(cause), std::nullopt); }
  TokenError(Kind k, BoxError source, std::optional<Duration> timeout);
};

using CredentialsResult = std::expected<Credentials, CredentialsError>;
using Token = identity::http::Token;
using TokenResult = std::expected<Token, TokenError>;

namespace future {
// Either a result known at once (no suspension) or an owned pending
// operation; awaited once through `wait`.
using ProvideCredentials = ReadyOrBoxed<CredentialsResult>;
using ProvideToken = ReadyOrBoxed<TokenResult>;
}  // namespace future

// A source of credentials. Implementations accept concurrent calls.
class ProvideCredentials {
 public:
  virtual ~ProvideCredentials() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual future::ProvideCredentials provide_credentials() const = 0;
  // What to use when loading was cut short.
  virtual std::optional<Credentials> fallback_on_interrupt() const;
};

// A source of bearer tokens. Implementations accept concurrent calls.
class ProvideToken {
 public:
  virtual ~ProvideToken() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual future::ProvideToken provide_token() const = 0;
};

// An immutable value; copies share one record, never the secrets.
// A fixed set of credentials is itself a provider answering with itself.
class Credentials final : public ProvideCredentials {
 public:
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
              std::string_view provider_name);

  std::string_view access_key_id() const noexcept;
  std::string_view secret_access_key() const noexcept;
  std::optional<std::string_view> session_token() const noexcept;
  const std::optional<SystemTime>& expires_after() const noexcept;
  std::string_view provider_name() const noexcept;
  void debug(Formatter& f) const override;
  future::ProvideCredentials provide_credentials() const override;

  // The identity a signer uses: it shares this record and expires with it.
  Identity into_identity() const;

  friend bool operator==(const Credentials& a, const Credentials& b) noexcept;

 private:
  struct Inner;
  std::shared_ptr<const Inner> inner_;
};

// A credentials source shared by every client configuration made from it,
// with the identity-cache partition drawn when the handle was made (copies
// share it). The handle adds no locking, cache or time-out of its own.
class SharedCredentialsProvider final : public ProvideCredentials {
 public:
  explicit SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials> inner)
      : inner_(std::move(inner)), partition_(IdentityCachePartition::create()) {}
  template <std::derived_from<ProvideCredentials> T>
  static SharedCredentialsProvider make(T value) {
    return SharedCredentialsProvider(std::make_shared<const T>(std::move(value)));
  }
  future::ProvideCredentials provide_credentials() const override { return inner_->provide_credentials(); }
  const ProvideCredentials& get() const noexcept { return *inner_; }
  IdentityCachePartition partition() const noexcept { return partition_; }
  friend bool operator==(const SharedCredentialsProvider& a, const SharedCredentialsProvider& b) noexcept {
    return a.inner_ == b.inner_;
  }
  void debug(Formatter& f) const override;

  // The handle as the identity resolver of a signing scheme: it turns the
  // credentials into an identity expiring with them, reports the handle's
  // partition, and has no fallback identity.
  SharedIdentityResolver identity_resolver() const;

 private:
  std::shared_ptr<const ProvideCredentials> inner_;
  IdentityCachePartition partition_;
};

class SharedTokenProvider final : public ProvideToken {
 public:
  explicit SharedTokenProvider(std::shared_ptr<const ProvideToken> inner)
      : inner_(std::move(inner)), partition_(IdentityCachePartition::create()) {}
  template <std::derived_from<ProvideToken> T>
  static SharedTokenProvider make(T value) {
    return SharedTokenProvider(std::make_shared<const T>(std::move(value)));
  }
  future::ProvideToken provide_token() const override { return inner_->provide_token(); }
  IdentityCachePartition partition() const noexcept { return partition_; }
  void debug(Formatter& f) const override;

 private:
  std::shared_ptr<const ProvideToken> inner_;
  IdentityCachePartition partition_;
};

// The first link of the default credential chain: YWK_ACCESS_KEY_ID, the
// secret from YWK_SECRET_ACCESS_KEY (or SECRET_ACCESS_KEY), and an optional
// YWK_SESSION_TOKEN.
class EnvironmentVariableCredentialsProvider final : public ProvideCredentials {
 public:
  explicit EnvironmentVariableCredentialsProvider(Env env = Env::real()) : env_(std::move(env)) {}
  void debug(Formatter& f) const override;
  future::ProvideCredentials provide_credentials() const override;
  CredentialsResult load() const;

 private:
  Env env_;
};

}  // namespace quillon::sdk::config
