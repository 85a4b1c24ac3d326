#pragma once
// ASCII letter-case comparison for the settings and words the client parses.

#include <string_view>

namespace quillon::sdk {

// True when `text` equals `lower` (written in lower case) ignoring the case
// of ASCII letters.
constexpr bool equals_ascii_ignore_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace quillon::sdk
