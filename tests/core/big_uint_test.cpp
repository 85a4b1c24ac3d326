/*
 * Checks an unsigned integer kept as big-endian bytes without leading zeros. The constructors
 * reduce their input to that shortest form, so equality and the size limit in to_u32 depend on the
 * value and not on how it was padded. Zero is the empty byte string.
 */
#include "core/big_uint.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillon::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the byte view into a vector so that it can be compared with the expected bytes.
Bytes bytes_of(const BigEndianUnsignedBigInteger& n) {
  return Bytes(n.bytes().begin(), n.bytes().end());
}

TEST(BigEndianUnsignedBigInteger, StripsLeadingZeros) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  // Zeros are stripped from the front only: {0, 0, 1, 0} becomes {1, 0}, as dropping the last byte
  // would change the value from 256 to 1.
  const Case cases[] = {
      {{0, 0, 1, 0}, {1, 0}}, {{0}, {}}, {{0, 0}, {}}, {{}, {}}, {{0x80, 0}, {0x80, 0}},
  };
  // The owning and the span constructor must normalize alike.
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_of(BigEndianUnsignedBigInteger(Bytes(c.in))), c.out);
    EXPECT_EQ(bytes_of(BigEndianUnsignedBigInteger(std::span<const std::uint8_t>(c.in))), c.out);
  }
  const Bytes one{1};
  EXPECT_EQ(BigEndianUnsignedBigInteger(Bytes{0, 1}), BigEndianUnsignedBigInteger(std::span<const std::uint8_t>(one)));
}

TEST(BigEndianUnsignedBigInteger, FromU32UsesTheShortestForm) {
  struct Case {
    std::uint32_t value;
    Bytes out;
  };
  // The rows sit where the length changes: 255 fits one byte, 256 needs two, and 16,777,216 is the
  // first to need four.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {255, {0xFF}},
      {256, {1, 0}},
      {65'537, {1, 0, 1}},
      {16'777'216, {1, 0, 0, 0}},
      {std::numeric_limits<std::uint32_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    BigEndianUnsignedBigInteger n(c.value);
    EXPECT_EQ(bytes_of(n), c.out) << c.value;
    EXPECT_EQ(n.to_u32(), c.value) << c.value;
  }
}

TEST(BigEndianUnsignedBigInteger, ToU32RefusesMoreThanFourBytes) {
  // No bytes at all still convert, giving zero.
  EXPECT_EQ(BigEndianUnsignedBigInteger().to_u32(), 0u);
  // Five significant bytes are one too many, and the error reports that count.
  auto r = BigEndianUnsignedBigInteger(Bytes{1, 0, 0, 0, 0}).to_u32();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Invalid number of bytes for u32. Expected 0 to 4 bytes. Found 5");
  EXPECT_EQ(r.error().debug_string(), "InvalidNumberOfBytes(5)");
  EXPECT_FALSE(r.error().error_cause());
  EXPECT_FALSE(r.error().retryable());
  // Leading zeros do not count against the limit.
  EXPECT_EQ(BigEndianUnsignedBigInteger(Bytes{0, 0, 0, 0, 0, 7}).to_u32(), 7u);
}

TEST(BigEndianUnsignedBigInteger, DebugForm) {
  EXPECT_EQ(BigEndianUnsignedBigInteger(65'537u).debug_string(), "BigEndianUnsignedBigInteger([1, 0, 1])");
  EXPECT_EQ(BigEndianUnsignedBigInteger().debug_string(), "BigEndianUnsignedBigInteger([])");
}

}  // namespace
}  // namespace quillon::core
