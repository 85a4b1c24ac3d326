#pragma once
// Retry settings: the retry mode and its parser, the reaction to transient
// connection errors, the classification of a retryable failure, and the
// retry record a client's configuration holds.

#include "sdk/types/duration.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/store_mode.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk {

namespace retry {

enum class RetryMode { Standard, Adaptive };
enum class ErrorKind { TransientError, ThrottlingError, ServerError, ClientError };

void debug_fmt(Formatter& f, RetryMode mode);
void debug_fmt(Formatter& f, ErrorKind kind);
// "transient error", "throttling error", "server error", "client error".
std::string_view display_text(ErrorKind kind) noexcept;

}  // namespace retry

class RetryModeParseError final : public Error {
 public:
  explicit RetryModeParseError(std::string message) : message_(std::move(message)) {}
  std::string_view message() const noexcept { return message_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::string message_;
};

namespace retry {

// White space at both ends is dropped, then "standard" or "adaptive" in any
// ASCII letter case.
std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text);

}  // namespace retry

// Whether a connection is dropped after a transient error or kept.
enum class ReconnectMode { ReconnectOnTransientError, ReuseAllConnections };
void debug_fmt(Formatter& f, ReconnectMode mode);

struct RetryConfig {
  using Storer = StoreReplace<RetryConfig>;

  retry::RetryMode mode = retry::RetryMode::Standard;
  std::uint32_t max_attempts = 0;
  Duration initial_backoff;
  Duration max_backoff;
  ReconnectMode reconnect_mode = ReconnectMode::ReconnectOnTransientError;
  bool use_static_exponential_base = false;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
  void debug(Formatter& f) const;
};

}  // namespace quillon::sdk
