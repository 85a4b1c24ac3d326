#pragma once
// The standard integer text of every numeric field the client reads: an
// optional `+` (or `-` for signed types) followed by digits of the base only
// (either letter case above 9), within the range of the type. No white
// space, no empty digits, no base prefix.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quillon::sdk {

template <std::integral T>
std::optional<T> parse_int(std::string_view text, int base = 10) noexcept {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    const int lower = c | 0x20;
    const int value = c >= '0' && c <= '9' ? c - '0' : lower >= 'a' && lower <= 'z' ? lower - 'a' + 10 : base;
    if (value >= base) return std::nullopt;
  }
  // from_chars reads the `-` itself; a `+` never reaches it.
  const char* first = negative ? digits.data() - 1 : digits.data();
  T value{};
  auto res = std::from_chars(first, digits.data() + digits.size(), value, base);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace quillon::sdk
