#pragma once
// Parsers of settings that arrive as text (environment variables, profile
// keys), with their error texts, and the retry-configuration error.

#include "sdk/types/error.hpp"
#include "sdk/types/retry_config.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk::config {

// "<text> is not a valid boolean" / "... u32" / "... URL".
class InvalidSettingValue final : public Error {
 public:
  enum class Kind { Boolean, Uint, Url };
  InvalidSettingValue(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
  std::string text_;
};

class IntParseError final : public Error {
 public:
  enum class Kind { Empty, InvalidDigit, PosOverflow };
  explicit IntParseError(Kind kind) : kind_(kind) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
};

class RetryConfigError final : public Error {
 public:
  enum class Kind { InvalidRetryMode, MaxAttemptsMustNotBeZero, FailedToParseMaxAttempts };
  static RetryConfigError invalid_retry_mode(RetryModeParseError e);
  static RetryConfigError max_attempts_zero();
  static RetryConfigError failed_to_parse(IntParseError e);
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  RetryConfigError(Kind k, BoxError s) : kind_(k), source_(std::move(s)) {}
  Kind kind_;
  BoxError source_;
};

std::expected<bool, InvalidSettingValue> parse_bool(std::string_view text);
std::expected<std::uint32_t, InvalidSettingValue> parse_uint(std::string_view text);
// The text itself when it is an absolute URL.
std::expected<std::string, InvalidSettingValue> parse_url(std::string_view text);
std::expected<std::uint32_t, RetryConfigError> validate_max_attempts(std::string_view text);
std::expected<retry::RetryMode, RetryConfigError> parse_retry_mode(std::string_view text);

}  // namespace quillon::sdk::config
