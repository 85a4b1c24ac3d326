#pragma once
// An unsigned integer of any length in one canonical big-endian byte form (no
// leading zero byte; zero is empty), so that byte equality is number equality.

#include "error/inner_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

namespace convert_to_u32_cases {
struct InvalidNumberOfBytes {
  std::size_t count;
  static constexpr ErrorCase row{"InvalidNumberOfBytes",
                                 "Invalid number of bytes for u32. Expected 0 to 4 bytes. Found {}", false, false};
  auto fields() const { return std::tie(count); }
};
}  // namespace convert_to_u32_cases

class ConvertToU32Error : public VariantError<ConvertToU32Error, convert_to_u32_cases::InvalidNumberOfBytes> {
 public:
  using VariantError::VariantError;
  using InvalidNumberOfBytes = convert_to_u32_cases::InvalidNumberOfBytes;
};

class BigEndianUnsignedBigInteger {
 public:
  BigEndianUnsignedBigInteger() = default;
  // Leading zeros are stripped in place; the vector's storage is kept.
  explicit BigEndianUnsignedBigInteger(std::vector<std::uint8_t> bytes);
  explicit BigEndianUnsignedBigInteger(std::span<const std::uint8_t> bytes);
  explicit BigEndianUnsignedBigInteger(std::uint32_t value);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool is_zero() const { return bytes_.empty(); }

  std::expected<std::uint32_t, ConvertToU32Error> to_u32() const;

  // "BigEndianUnsignedBigInteger([1, 0, 1])".
  std::string debug_string() const;

  friend bool operator==(const BigEndianUnsignedBigInteger&, const BigEndianUnsignedBigInteger&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// "[1, 2, 3]": the debug form of a byte vector.
std::string debug_bytes(std::span<const std::uint8_t> bytes);

}  // namespace quillon::core

// The bodies of the error types, from their table.
#include "core/big_uint.gen.hpp"
