#include "support/conversion.hpp"

#include <algorithm>

namespace quillon::support {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < extra) return false;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::expected<std::string, ConversionError> string_from_null_terminated_utf8(std::span<const std::uint8_t> bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  auto text = bytes.first(static_cast<std::size_t>(end - bytes.begin()));
  if (!is_valid_utf8(text)) return std::unexpected(ConversionError(ConversionError::InvalidUTF8{}));
  return std::string(text.begin(), text.end());
}

std::span<const std::uint8_t> slice_from_bytes_remove_trailing_zeros(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t len = bytes.size();
  while (len > 0 && bytes[len - 1] == 0) --len;
  return bytes.first(len);
}

}  // namespace quillon::support
