#include "wire/commands/hsm_text.hpp"

#include "support/conversion.hpp"

#include <algorithm>
#include <cstdint>

namespace quillon::wire::commands {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_trailing_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    // Find the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = text.size() - start;
    char32_t c = 0;
    if (length == 1) {
      c = lead;
    } else {
      const unsigned lead_bits = length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
      c = lead & lead_bits;
      for (std::size_t i = start + 1; i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (!is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::expected<std::string, support::ConversionError> read_trimmed_text(support::ByteReader& reader, std::size_t n) {
  auto field = reader.take(n);
  if (!field) return std::unexpected(field.error());
  auto text = support::string_from_null_terminated_utf8(*field);
  if (!text) return std::unexpected(text.error());
  return std::string(trim_trailing_unicode_whitespace(*text));
}

}  // namespace quillon::wire::commands
