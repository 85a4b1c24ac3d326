#pragma once
// The standard integer text of every numeric field the client reads: an
// optional `+` (or `-` for signed types) followed by decimal digits only,
// within the range of the type. No white space, no empty digits.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quillon::sdk {

template <std::integral T>
std::optional<T> parse_int(std::string_view text) noexcept {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the `-` itself; a `+` never reaches it.
  const char* first = negative ? digits.data() - 1 : digits.data();
  T value{};
  auto res = std::from_chars(first, digits.data() + digits.size(), value);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace quillon::sdk
