#pragma once
// Signing credentials and the environment-variable credentials source.
// The secret access key and the session token live in buffers that are
// wiped when the last holder of the credentials lets go; no debug form or
// log line ever shows them.

#include "sdk/config/env.hpp"
#include "sdk/runtime/sleep.hpp"
#include "sdk/types/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::config {

class Credentials {
 public:
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string_view> session_token, std::optional<SystemTime> expiry,
              std::string_view provider_name);

  std::string_view access_key_id() const noexcept;
  std::string_view secret_access_key() const noexcept;
  std::optional<std::string_view> session_token() const noexcept;
  const std::optional<SystemTime>& expiry() const noexcept;
  std::string_view provider_name() const noexcept;
  void debug(Formatter& f) const;

 private:
  struct Inner;
  std::shared_ptr<const Inner> inner_;
};

class CredentialsError final : public Error {
 public:
  enum class Kind { CredentialsNotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };
  static CredentialsError not_loaded(std::string message) {
    return CredentialsError(Kind::CredentialsNotLoaded, std::move(message), nullptr);
  }
  static CredentialsError unhandled(BoxError source) {
    return CredentialsError(Kind::Unhandled, {}, std::move(source));
  }
  Kind kind() const noexcept { return kind_; }
  std::string_view message() const noexcept { return message_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  CredentialsError(Kind k, std::string m, BoxError s) : kind_(k), message_(std::move(m)), source_(std::move(s)) {}
  Kind kind_;
  std::string message_;
  BoxError source_;
};

using CredentialsResult = std::expected<Credentials, CredentialsError>;

class ProvideCredentials {
 public:
  virtual ~ProvideCredentials() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual CredentialsResult provide_credentials() const = 0;
  virtual std::optional<Credentials> fallback_on_interrupt() const { return std::nullopt; }
};

// The first link of the default credential chain: YWK_ACCESS_KEY_ID, the
// secret from YWK_SECRET_ACCESS_KEY (or SECRET_ACCESS_KEY), and an optional
// YWK_SESSION_TOKEN.
class EnvironmentVariableCredentialsProvider final : public ProvideCredentials {
 public:
  explicit EnvironmentVariableCredentialsProvider(Env env = Env::real()) : env_(std::move(env)) {}
  void debug(Formatter& f) const override;
  CredentialsResult provide_credentials() const override;

 private:
  Env env_;
};

}  // namespace quillon::sdk::config
