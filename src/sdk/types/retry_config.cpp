#include "sdk/types/retry_config.hpp"

#include "sdk/types/ascii.hpp"

#include <vector>

namespace quillon::sdk {

namespace {

// Decodes the code point that ends at `end` (exclusive), or 0 when the bytes
// before it are not one.
char32_t code_point_before(std::string_view s, std::size_t end, std::size_t& length) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  length = end - start;
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[start + i])); };
  if (length == 1 && b(0) < 0x80) return b(0);
  if (length == 2 && (b(0) & 0xE0) == 0xC0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (length == 3 && (b(0) & 0xF0) == 0xE0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return 0;
}

char32_t code_point_at(std::string_view s, std::size_t start, std::size_t& length) {
  const auto b = [&](std::size_t i) {
    return start + i < s.size() ? static_cast<char32_t>(static_cast<unsigned char>(s[start + i])) : 0;
  };
  if (b(0) < 0x80) {
    length = 1;
    return b(0);
  }
  if ((b(0) & 0xE0) == 0xC0) {
    length = 2;
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if ((b(0) & 0xF0) == 0xE0) {
    length = 3;
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  length = 1;
  return 0;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t length = 0;
  while (!s.empty() && is_unicode_space(code_point_at(s, 0, length))) s.remove_prefix(length);
  while (!s.empty() && is_unicode_space(code_point_before(s, s.size(), length))) s.remove_suffix(length);
  return s;
}

}  // namespace

namespace retry {

void debug_fmt(Formatter& f, RetryMode mode) {
  f.write(mode == RetryMode::Standard ? "Standard" : "Adaptive");
}

void debug_fmt(Formatter& f, ErrorKind kind) {
  constexpr std::string_view kNames[] = {"TransientError", "ThrottlingError", "ServerError", "ClientError"};
  f.write(kNames[static_cast<int>(kind)]);
}

std::string_view display_text(ErrorKind kind) noexcept {
  constexpr std::string_view kTexts[] = {"transient error", "throttling error", "server error", "client error"};
  return kTexts[static_cast<int>(kind)];
}

std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (equals_ascii_ignore_case(trimmed, "standard")) return RetryMode::Standard;
  if (equals_ascii_ignore_case(trimmed, "adaptive")) return RetryMode::Adaptive;
  return std::unexpected(RetryModeParseError(std::string(trimmed)));
}

}  // namespace retry

void RetryModeParseError::display(Formatter& f) const {
  // Only the standard mode is advertised, although "adaptive" is accepted.
  f.write_fmt("error parsing string '{}' as RetryMode, valid options are: {}", message_,
              debug_string(std::vector<retry::RetryMode>{retry::RetryMode::Standard}, true));
}

void RetryModeParseError::debug(Formatter& f) const {
  f.debug_struct("RetryModeParseError").field("message", message_).finish();
}

void debug_fmt(Formatter& f, ReconnectMode mode) {
  f.write(mode == ReconnectMode::ReconnectOnTransientError ? "ReconnectOnTransientError" : "ReuseAllConnections");
}

void RetryConfig::debug(Formatter& f) const {
  f.debug_struct("RetryConfig")
      .field("mode", mode)
      .field("max_attempts", max_attempts)
      .field("initial_backoff", initial_backoff)
      .field("max_backoff", max_backoff)
      .field("reconnect_mode", reconnect_mode)
      .field("use_static_exponential_base", use_static_exponential_base)
      .finish();
}

}  // namespace quillon::sdk
