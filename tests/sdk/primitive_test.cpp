// Wire texts of primitive values and the float and integer readers.

#include "sdk/types/primitive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quillon::sdk::primitive {
namespace {

// Pins the text that Encoder gives for booleans, integers, floats and doubles, and the input that
// parse_f64 and parse_i32 take or refuse. Most tests walk a table or list and stream the text at
// hand into the assertion, so a failure names its case. Refused input comes back as an error value
// whose target names the wanted type.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PrimitiveEncoder, IntegersAndBooleans) {
  EXPECT_EQ(Encoder(true).encode(), "true");
  EXPECT_EQ(Encoder(false).encode(), "false");
  EXPECT_EQ(Encoder(std::int8_t{-128}).encode(), "-128");
  EXPECT_EQ(Encoder(std::int16_t{-32768}).encode(), "-32768");
  EXPECT_EQ(Encoder(std::int32_t{0}).encode(), "0");
  // The two 64-bit extremes need both signed and unsigned handling: neither fits the other's type,
  // and a detour through double would lose digits.
  EXPECT_EQ(Encoder(std::numeric_limits<std::int64_t>::min()).encode(), "-9223372036854775808");
  EXPECT_EQ(Encoder(std::numeric_limits<std::uint64_t>::max()).encode(), "18446744073709551615");
}

TEST(PrimitiveEncoder, DoublesTakeTheShortestTextInTheFiveLayouts) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain notation runs from 0.00001 up to below 1e16, with ".0" added to whole numbers; outside
  // that range an exponent is used. The literal 1.2345678901234567e16 prints with a final 8
  // because doubles of that size are 2 apart, and the tie rounds to the even neighbour.
  const Case cases[] = {
      {100.0, "100.0"},
      {2.5, "2.5"},
      {0.001, "0.001"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.2345678901234567e16, "1.2345678901234568e16"},
      {123456789012345.6, "123456789012345.6"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encoder(c.v).encode(), c.text) << c.text;
}

TEST(PrimitiveEncoder, FloatsUseNarrowerLimits) {
  // The float nearest 1e12 is 999999995904, yet the shortest digits that identify it as a float
  // are a plain 1. Floats switch to an exponent at 1e13 and at 1e-7, unlike doubles.
  EXPECT_EQ(Encoder(1e12f).encode(), "1000000000000.0");
  EXPECT_EQ(Encoder(1e13f).encode(), "1e13");
  EXPECT_EQ(Encoder(0.00001f).encode(), "0.00001");
  EXPECT_EQ(Encoder(0.000001f).encode(), "0.000001");
  EXPECT_EQ(Encoder(0.0000001f).encode(), "1e-7");
  EXPECT_EQ(Encoder(0.1f).encode(), "0.1");
  EXPECT_EQ(Encoder(-2.5f).encode(), "-2.5");
}

TEST(PrimitiveParse, F64AcceptsDecimalsAndTheSpecialWords) {
  struct Case {
    const char* text;
    double v;
  };
  // Out-of-range exponents are not errors: 1e400 becomes infinity and 1e-400 becomes zero.
  const Case cases[] = {
      {"1.5", 1.5},    {"+2", 2.0},        {"-.5", -0.5},
      {"1.", 1.0},     {"1e3", 1000.0},    {"1E+2", 100.0},
      {"0.1", 0.1},    {"inf", kInf},      {"+Infinity", kInf},
      {"-INF", -kInf}, {"Infinity", kInf}, {"-Infinity", -kInf},
      {"1e400", kInf}, {"1e-400", 0.0},    {"2.2250738585072011e-308", 2.2250738585072011e-308},
  };
  for (const auto& c : cases) {
    auto v = parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.v) << c.text;
  }
  // NaN compares unequal to itself, so these words need isnan rather than a row in the table
  // above.
  for (const char* nan : {"NaN", "nan", "-nan", "+NaN"}) {
    auto v = parse_f64(nan);
    ASSERT_TRUE(v.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
}

TEST(PrimitiveParse, F64RejectsEverythingElse) {
  // The whole text must match: blanks at either end, hex, digit separators and words with a letter
  // missing or added are refused.
  for (const char* text :
       {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "0x10", "1.5.5", "--1", "infinit", "nana", "1,5", "1_0"}) {
    auto v = parse_f64(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().target(), "f64");
    EXPECT_EQ(display_string(v.error()), "failed to parse input as f64");
  }
}

TEST(PrimitiveParse, I32TakesAnOptionalSignAndDigitsInRange) {
  EXPECT_EQ(parse_i32("+7"), 7);
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_i32("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_i32("007"), 7);
  // The first two entries lie one past each limit, so overflow is an error and does not wrap or
  // clamp.
  for (const char* text : {"2147483648", "-2147483649", "+", "-", "", " 7", "7 ", "+-7", "-+7", "1.0", "0x1"}) {
    auto v = parse_i32(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().target(), "i32");
  }
}

}  // namespace
}  // namespace quillon::sdk::primitive
