#pragma once
// The instance metadata client: plain-HTTP reads of the compute instance's
// metadata service, each carrying a session token that the client fetches
// with a PUT and caches until shortly before it expires. The endpoint comes
// from the environment, the profile or the endpoint mode, found afresh for
// each request. Answers are held in wiped buffers: they carry credentials.

#include "sdk/config/provider_config.hpp"
#include "sdk/types/duration.hpp"
#include "sdk/types/error.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::ravp {

// The session token's header, and the header that asks for (and reports)
// its lifetime.
inline constexpr std::string_view kTokenHeader = "x-ywk-vantor-metadata-token";
inline constexpr std::string_view kTtlHeader = "x-ywk-vantor-metadata-token-ttl-seconds";

enum class EndpointMode { IpV4, IpV6 };
// "http://" and the link-local address of the family.
std::string_view default_endpoint_url(EndpointMode mode) noexcept;

class InvalidEndpointMode final : public Error {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  std::string_view mode() const noexcept { return mode_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::string mode_;
};

// "IPv4" or "IPv6" in any letter case, nothing around it.
std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text);

class BuildError final : public Error {
 public:
  enum class Kind { InvalidEndpointMode, InvalidEndpointUri };
  BuildError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
};

// The session-token request's own failures.
class TokenError final : public Error {
 public:
  enum class Kind { InvalidToken, NoTtl, InvalidTtl, InvalidParameters, Forbidden };
  explicit TokenError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
};

class RavpError final : public Error {
 public:
  enum class Kind { FailedToLoadToken, ErrorResponse, IoError, Unexpected };

  // `token_unreachable`: the token request never got an answer (a dispatch
  // failure), which callers treat as "no metadata service here".
  static RavpError failed_to_load_token(BoxError token_error, bool token_unreachable) {
    RavpError e(Kind::FailedToLoadToken, std::move(token_error));
    e.token_unreachable_ = token_unreachable;
    return e;
  }
  static RavpError error_response(std::uint16_t status, std::string raw_debug) {
    RavpError e(Kind::ErrorResponse, nullptr);
    e.status_ = status;
    e.raw_debug_ = std::move(raw_debug);
    return e;
  }
  static RavpError io_error(BoxError source) { return RavpError(Kind::IoError, std::move(source)); }
  static RavpError unexpected(BoxError source) { return RavpError(Kind::Unexpected, std::move(source)); }

  Kind kind() const noexcept { return kind_; }
  // The answer's status, for `ErrorResponse`.
  std::uint16_t status() const noexcept { return status_; }
  bool token_unreachable() const noexcept { return token_unreachable_; }
  // The carried error itself (the token request's failure for
  // `FailedToLoadToken`).
  const BoxError& source_error() const noexcept { return source_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return kind_ == Kind::ErrorResponse ? nullptr : source_.get(); }

 private:
  RavpError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  BoxError source_;
  std::uint16_t status_ = 0;
  std::string raw_debug_;
  bool token_unreachable_ = false;
};

// A read's body: never shown by its debug form.
struct SensitiveString {
  support::SecretString text;
  std::string_view view() const noexcept { return text.inner_secret(); }
  void debug(Formatter& f) const {
    f.debug_tuple("SensitiveString").field(std::string_view("** redacted **")).finish();
  }
};

class Client {
 public:
  class Builder;
  // One orchestrated request with its own retries; the session token is
  // shared by every request of this client.
  boost::asio::awaitable<std::expected<SensitiveString, RavpError>> get(std::string path) const;
  void debug(Formatter& f) const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class Client::Builder {
 public:
  Builder& configure(const config::ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  // An explicit endpoint wins over every setting and over the mode.
  Builder& endpoint(std::string uri) {
    endpoint_ = std::move(uri);
    return *this;
  }
  Builder& endpoint_mode(EndpointMode mode) {
    mode_override_ = mode;
    return *this;
  }
  Builder& max_attempts(std::uint32_t attempts) {
    max_attempts_ = attempts;
    return *this;
  }
  Builder& token_ttl(Duration ttl) {
    token_ttl_ = ttl;
    return *this;
  }
  Builder& connect_timeout(Duration d) {
    connect_timeout_ = d;
    return *this;
  }
  Builder& read_timeout(Duration d) {
    read_timeout_ = d;
    return *this;
  }
  Builder& operation_timeout(Duration d) {
    operation_timeout_ = d;
    return *this;
  }
  Builder& operation_attempt_timeout(Duration d) {
    operation_attempt_timeout_ = d;
    return *this;
  }
  // Never fails: endpoint problems surface per request.
  Client build() const;

 private:
  std::optional<config::ProviderConfig> config_;
  std::optional<std::string> endpoint_;
  std::optional<EndpointMode> mode_override_;
  std::optional<std::uint32_t> max_attempts_;
  std::optional<Duration> token_ttl_;
  std::optional<Duration> connect_timeout_;
  std::optional<Duration> read_timeout_;
  std::optional<Duration> operation_timeout_;
  std::optional<Duration> operation_attempt_timeout_;
};

}  // namespace quillon::sdk::ravp
