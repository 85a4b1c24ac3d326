/*
 * Turns setting texts into booleans, 32-bit unsigned integers, URLs and retry settings, and words
 * the errors for texts it refuses. Both integer settings share one digit parser, but they report
 * its failure differently: the general one keeps just the rejected text, while the max-attempts
 * one keeps the digit parser's error as its cause. No parser trims its input, so surrounding
 * spaces must be gone before the call. Every failure is returned as a value that the setting
 * lookup can wrap with the place of the text.
 */
#include "sdk/config/parsers.hpp"

#include "sdk/runtime/uri.hpp"

namespace quillon::sdk::config {

void InvalidSettingValue::display(Formatter& f) const {
  switch (kind_) {
    case Kind::Boolean: f.write_fmt("{} is not a valid boolean", text_); return;
    case Kind::Uint: f.write_fmt("{} is not a valid u32", text_); return;
    case Kind::Url: f.write_fmt("{} is not a valid URL", text_); return;
  }
}

// The last arm takes whatever is neither Boolean nor Uint, so a new Kind needs its own arm here as
// well as a case in display.
void InvalidSettingValue::debug(Formatter& f) const {
  const std::string_view name = kind_ == Kind::Boolean ? "InvalidBooleanValue"
                                : kind_ == Kind::Uint  ? "InvalidUintValue"
                                                       : "InvalidUrlValue";
  f.debug_struct(name).field("value", std::string_view(text_)).finish();
}

void IntParseError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::Empty: f.write("cannot parse integer from empty string"); return;
    case Kind::InvalidDigit: f.write("invalid digit found in string"); return;
    case Kind::PosOverflow: f.write("number too large to fit in target type"); return;
  }
}

void IntParseError::debug(Formatter& f) const {
  const std::string_view kind = kind_ == Kind::Empty          ? "Empty"
                                : kind_ == Kind::InvalidDigit ? "InvalidDigit"
                                                              : "PosOverflow";
  f.write_fmt("ParseIntError {{ kind: {} }}", kind);
}

RetryConfigError RetryConfigError::invalid_retry_mode(RetryModeParseError e) {
  return RetryConfigError(Kind::InvalidRetryMode, box_error(std::move(e)));
}
// No other error lies behind a zero, so source() returns null for this kind; the other two kinds
// box the parser's error.
RetryConfigError RetryConfigError::max_attempts_zero() {
  return RetryConfigError(Kind::MaxAttemptsMustNotBeZero, nullptr);
}
RetryConfigError RetryConfigError::failed_to_parse(IntParseError e) {
  return RetryConfigError(Kind::FailedToParseMaxAttempts, box_error(e));
}

// The cause's text is not included here; a caller that wants the detail, such as an invalid digit,
// has to follow source().
void RetryConfigError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRetryMode: f.write("invalid retry configuration"); return;
    case Kind::MaxAttemptsMustNotBeZero:
      f.write(
          "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater "
          "than or equal to one.");
      return;
    case Kind::FailedToParseMaxAttempts: f.write("failed to parse max attempts"); return;
  }
}

void RetryConfigError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRetryMode: f.debug_struct("InvalidRetryMode").field("source", source_).finish(); return;
    case Kind::MaxAttemptsMustNotBeZero: f.write("MaxAttemptsMustNotBeZero"); return;
    case Kind::FailedToParseMaxAttempts:
      f.debug_struct("FailedToParseMaxAttempts").field("source", source_).finish();
      return;
  }
}

namespace {

// Folds A-Z by hand, so the result does not depend on the process locale; bytes outside ASCII must
// match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decimal digits with an optional single leading '+': "+5" gives 5 and "007" gives 7, while "-5"
// and "++5" stop at a sign that is not a digit.
std::expected<std::uint32_t, IntParseError> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected(IntParseError(IntParseError::Kind::Empty));
  // A lone "+" has to be caught before the sign is removed; the loop would otherwise see no
  // characters and return 0.
  if (text == "+" || text == "-") return std::unexpected(IntParseError(IntParseError::Kind::InvalidDigit));
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntParseError(IntParseError::Kind::InvalidDigit));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit accumulator cannot wrap however long the text is. 4294967295 passes and
    // 4294967296 is refused. The first problem met decides the error: "99999999999x" reports
    // overflow, not the bad digit.
    if (value > 0xFFFFFFFFULL) return std::unexpected(IntParseError(IntParseError::Kind::PosOverflow));
  }
  return static_cast<std::uint32_t>(value);
}

// A letter first, then letters, digits, '+', '-' or '.'; an empty scheme, as in "://host", is
// refused.
bool is_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Accepts the two words in any letter case, so "TRUE" is true; "1", "yes" and " true" are errors.
std::expected<bool, InvalidSettingValue> parse_bool(std::string_view text) {
  if (ascii_iequals(text, "true")) return true;
  if (ascii_iequals(text, "false")) return false;
  return std::unexpected(InvalidSettingValue(InvalidSettingValue::Kind::Boolean, text));
}

std::expected<std::uint32_t, InvalidSettingValue> parse_uint(std::string_view text) {
  auto v = parse_u32(text);
  if (!v) return std::unexpected(InvalidSettingValue(InvalidSettingValue::Kind::Uint, text));
  return *v;
}

std::expected<std::string, InvalidSettingValue> parse_url(std::string_view text) {
  // An absolute URL: a scheme, "://", and a URI the request model can parse
  // (no spaces or control bytes, a valid authority).
  const auto colon = text.find("://");
  bool ok = colon != std::string_view::npos && is_scheme(text.substr(0, colon)) && colon + 3 < text.size();
  if (ok) ok = http::ParsedUri::parse(text).has_value();
  if (!ok) return std::unexpected(InvalidSettingValue(InvalidSettingValue::Kind::Url, text));
  return std::string(text);
}

// Zero is a well-formed number but gets its own error kind, so callers can tell "0" from text that
// is not a number. A returned value is therefore at least 1.
std::expected<std::uint32_t, RetryConfigError> validate_max_attempts(std::string_view text) {
  auto v = parse_u32(text);
  if (!v) return std::unexpected(RetryConfigError::failed_to_parse(v.error()));
  if (*v == 0) return std::unexpected(RetryConfigError::max_attempts_zero());
  return *v;
}

std::expected<retry::RetryMode, RetryConfigError> parse_retry_mode(std::string_view text) {
  auto m = retry::retry_mode_from_str(text);
  if (!m) return std::unexpected(RetryConfigError::invalid_retry_mode(std::move(m.error())));
  return *m;
}

}  // namespace quillon::sdk::config
