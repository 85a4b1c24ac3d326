#pragma once
// Hex text to bytes for test vectors. Blanks and the separators | : - are
// skipped, so vectors can be grouped by field; any other character, or an odd
// number of digits, is a mistake in the vector and throws.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '|' || c == ':' || c == '-') {
      continue;
    } else {
      throw std::invalid_argument("hex: unexpected character '" + std::string(1, c) + "' in " + std::string(text));
    }
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("hex: odd number of digits in " + std::string(text));
  return out;
}

}  // namespace quillon::testing
