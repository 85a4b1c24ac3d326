#pragma once
// Text helpers of the profile files: Unicode white space and trimming.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::sdk::config {

// The code point at the start of the text and its length in bytes; an
// invalid sequence counts as one byte holding U+FFFD.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) noexcept;
// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) noexcept;
// Without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text) noexcept;
// Without spaces and tabs at both ends.
std::string_view trim_spaces_tabs(std::string_view text) noexcept;
void ascii_lowercase(std::string& text) noexcept;

}  // namespace quillon::sdk::config
