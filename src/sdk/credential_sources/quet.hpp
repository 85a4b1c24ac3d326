#pragma once
// Credentials from the container platform's credentials endpoint, set up
// entirely through the environment: a relative URI under the platform's
// fixed endpoint address, or a full URI that is https or points at a
// loopback or container address, and an optional authorization token from
// a variable or a file. The endpoint is decided on first use and kept; the
// token is read again on every call. A host name in a plain-http full URI
// is resolved once, and the address that passed the check is the one the
// requests go to, so a later answer of the resolver cannot redirect them.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/credential_sources/http_credentials.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/uri.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::quet {

// The platform's endpoint base address, and its other container addresses.
inline constexpr std::string_view kBaseHost = "169.254.90.2";
inline constexpr std::string_view kSecondHost = "169.254.90.23";
inline constexpr std::string_view kHostV6 = "fd00:5a5a::90";

enum class FullUriErrorKind { InvalidUri, MissingHost, DisallowedIP, DnsLookupFailed };

class InvalidFullUriError final : public Error {
 public:
  explicit InvalidFullUriError(FullUriErrorKind kind, BoxError source = nullptr)
      : kind_(kind), source_(std::move(source)) {}
  FullUriErrorKind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  FullUriErrorKind kind_;
  BoxError source_;
};

class QuetConfigurationError final : public Error {
 public:
  enum class Kind { InvalidRelativeUri, InvalidFullUri, InvalidAuthToken, NotConfigured };
  static QuetConfigurationError invalid_relative_uri(BoxError err, std::string uri) {
    return QuetConfigurationError(Kind::InvalidRelativeUri, std::move(err), std::move(uri));
  }
  static QuetConfigurationError invalid_full_uri(InvalidFullUriError err, std::string uri) {
    return QuetConfigurationError(Kind::InvalidFullUri, box_error(std::move(err)), std::move(uri));
  }
  // The rejected token is a secret: it is never kept, shown or logged.
  static QuetConfigurationError invalid_auth_token(BoxError err) {
    return QuetConfigurationError(Kind::InvalidAuthToken, std::move(err), {});
  }
  static QuetConfigurationError not_configured() { return QuetConfigurationError(Kind::NotConfigured, nullptr, {}); }

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return err_.get(); }

 private:
  QuetConfigurationError(Kind kind, BoxError err, std::string text)
      : kind_(kind), err_(std::move(err)), text_(std::move(text)) {}
  Kind kind_;
  BoxError err_;
  std::string text_;  // the variable's value, for the URI cases
};

// IPv4 loopback (127/8), ::1 exactly, and the three container addresses. An
// IPv4 address written in IPv6 form counts as IPv6. Not an address: false.
bool is_allowed_container_address(std::string_view address);

// Checks a full URI. For plain http, the address to connect to in place of
// the URI's host (the literal itself, or the checked result of the one
// lookup); none for https, whose host the TLS handshake verifies.
boost::asio::awaitable<std::expected<std::optional<std::string>, InvalidFullUriError>> validate_full_uri(
    std::string uri, SharedDnsResolver resolver);

// A relative URI from the environment placed under the endpoint base
// address: its own scheme and authority are dropped, its path and query
// follow the base's "/".
std::expected<http::ParsedUri, QuetConfigurationError> build_full_uri(const std::string& relative);

class Builder;

class QuetCredentialsProvider final : public config::ProvideCredentials {
 public:
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;
  boost::asio::awaitable<config::CredentialsResult> credentials() const;

  struct State;

 private:
  friend class Builder;
  explicit QuetCredentialsProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Builder {
 public:
  Builder& configure(const config::ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  // The resolver that checks a full URI's host name; the system's by default.
  Builder& dns_resolver(SharedDnsResolver resolver) {
    resolver_ = std::move(resolver);
    return *this;
  }
  QuetCredentialsProvider build() const;
  void debug(Formatter& f) const;
  const std::optional<config::ProviderConfig>& config() const noexcept { return config_; }
  const std::optional<SharedDnsResolver>& resolver() const noexcept { return resolver_; }

 private:
  std::optional<config::ProviderConfig> config_;
  std::optional<SharedDnsResolver> resolver_;
};

}  // namespace quillon::sdk::quet
