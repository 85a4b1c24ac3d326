#pragma once
// UTF-8 checks for the codecs' borrowed input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk {

// The byte position of the first byte that does not start a valid UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF are
// invalid), or nothing when the whole text is valid.
std::optional<std::size_t> utf8_error_position(std::string_view text) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return !utf8_error_position(text).has_value();
}

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace quillon::sdk
