#pragma once
// Wire text of primitive values (booleans, integers, floats) shared by the
// JSON and query writers, and the readers of floats and 32-bit integers.

#include "sdk/types/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk::primitive {

// Formats one value into its own fixed buffer; `encode` returns a view of it.
//   integers  decimal, `-` before negatives, minimum values in full
//   floats    NaN, Infinity, -Infinity, 0.0, -0.0, otherwise the shortest
//             digits that read back as the same value: 100.0, 2.5, 0.001,
//             1e21, 1.5e-7 (decimal while the point falls within 16 digits,
//             13 for 32-bit floats)
class Encoder {
 public:
  explicit Encoder(bool value);
  explicit Encoder(std::int8_t value) : Encoder(static_cast<std::int64_t>(value)) {}
  explicit Encoder(std::int16_t value) : Encoder(static_cast<std::int64_t>(value)) {}
  explicit Encoder(std::int32_t value) : Encoder(static_cast<std::int64_t>(value)) {}
  explicit Encoder(std::int64_t value);
  explicit Encoder(std::uint64_t value);
  explicit Encoder(float value);
  explicit Encoder(double value);

  std::string_view encode() const noexcept { return {buf_.data(), len_}; }

 private:
  std::array<char, 48> buf_{};
  std::size_t len_ = 0;
};

// A text that is not a value of the target type; `target` names the type
// ("f64" or "i32").
class PrimitiveParseError final : public Error {
 public:
  explicit PrimitiveParseError(std::string_view target) : target_(target) {}
  std::string_view target() const noexcept { return target_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::string_view target_;
};

// "NaN", "Infinity", "-Infinity", or an optional sign followed by a decimal
// number (digits with an optional fraction and exponent) or one of inf,
// infinity, nan in any letter case; no white space. Nearest double.
std::expected<double, PrimitiveParseError> parse_f64(std::string_view text);
// An optional sign and decimal digits within the signed 32-bit range.
std::expected<std::int32_t, PrimitiveParseError> parse_i32(std::string_view text);

// The decimal grammar shared with the JSON reader, without a sign: digits
// with an optional `.` and fraction (digits on at least one side of the
// point), then an optional exponent (`e` or `E`, optional sign, digits).
// Returns the nearest double (infinity when the value is too large), or
// nothing when the text does not fit the grammar.
std::optional<double> parse_unsigned_decimal(std::string_view text) noexcept;

// The shortest decimal digits of a finite non-zero magnitude and the
// exponent `point`: value = 0.d1d2…dn × 10^point.
struct ShortestDigits {
  std::array<char, 20> digits{};
  int count = 0;
  int point = 0;
};
ShortestDigits shortest_digits(double value) noexcept;
ShortestDigits shortest_digits(float value) noexcept;

// The shortest decimal text that reads back as the same double, never with
// an exponent and without a forced fraction: 1.5, 2, 1000000000000000000000,
// 0.0000001. NaN, inf and -inf for the non-finite values.
std::string plain_decimal(double value);

}  // namespace quillon::sdk::primitive
