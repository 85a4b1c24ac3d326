/*
 * Escapes bytes one at a time onto the end of the caller's string, without applying `kShownBytes`
 * itself.
 */
#include "link/shown_bytes.hpp"

namespace quillon::link {

void append_escaped_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out += static_cast<char>(byte);
        } else {
          // Always two digits, high nibble first: 0x07 becomes \x07 and 0xe9 becomes \xe9.
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xf];
        }
    }
  }
}

}  // namespace quillon::link
