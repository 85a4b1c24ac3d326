#include "core/big_uint.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/secure_wipe.hpp"

#include <algorithm>
#include <array>

namespace quillon::core {

BigEndianUnsignedBigInteger::BigEndianUnsignedBigInteger(std::vector<std::uint8_t> bytes) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  if (first == bytes.end()) return;  // empty or all zero: the number zero, storage released
  const auto stripped = static_cast<std::size_t>(first - bytes.begin());
  bytes.erase(bytes.begin(), first);
  // Moving the value forward leaves its last bytes behind the new end, where
  // a wipe of the number (often a private key's component) would not reach.
  support::secure_wipe(bytes.data() + bytes.size(), stripped);
  bytes_ = std::move(bytes);
}

BigEndianUnsignedBigInteger::BigEndianUnsignedBigInteger(std::span<const std::uint8_t> bytes) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  bytes_.assign(first, bytes.end());
}

// Through the byte form: GCC 12 reads push_back into the growing vector as a
// write past its end (a false -Wstringop-overflow).
BigEndianUnsignedBigInteger::BigEndianUnsignedBigInteger(std::uint32_t value)
    : BigEndianUnsignedBigInteger(std::span<const std::uint8_t>(
          std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)})) {}

std::expected<std::uint32_t, ConvertToU32Error> BigEndianUnsignedBigInteger::to_u32() const {
  if (bytes_.size() > 4) return std::unexpected(ConvertToU32Error::InvalidNumberOfBytes{bytes_.size()});
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes_) value = (value << 8) | b;
  return value;
}

std::string debug_bytes(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string BigEndianUnsignedBigInteger::debug_string() const {
  return "BigEndianUnsignedBigInteger(" + debug_bytes(bytes_) + ")";
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/big_uint.gen.inc"
