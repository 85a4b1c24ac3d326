/*
 * Converts a duration to the standard clock unit and prints it in the largest unit that leaves a
 * non-zero whole part, with zero printed as `0ns`.
 */
#include "sdk/types/duration.hpp"

#include <limits>

namespace quillon::sdk {

namespace {

// The whole part, then the fraction digits of `fraction / (divisor * 10)` up
// to the last non-zero one, then the unit.
void write_decimal(Formatter& f, std::uint64_t whole, std::uint32_t fraction, std::uint32_t divisor,
                   std::string_view unit) {
  std::string text = fmt::format("{}", whole);
  if (fraction > 0) {
    text += '.';
    // Each quotient is one digit because callers keep `fraction` below ten times `divisor`. For 1
    // s and 1000 ns the loop emits 0, 0, 0, 0, 0, 1 and stops, giving `1.000001s`.
    while (fraction > 0 && divisor > 0) {
      text += static_cast<char>('0' + fraction / divisor);
      fraction %= divisor;
      divisor /= 10;
    }
  }
  text += unit;
  f.write(text);
}

}  // namespace

std::chrono::nanoseconds Duration::to_chrono() const noexcept {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  // Tested by division because the product could wrap. With 9223372036 s, 854775807 ns still fits,
  // and one nanosecond more saturates.
  if (secs_ > (kMax - nanos_) / kNanosPerSec) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<Rep>(secs_ * kNanosPerSec + nanos_));
}

void Duration::debug(Formatter& f) const {
  if (secs_ > 0) {
    write_decimal(f, secs_, nanos_, 100'000'000, "s");
  } else if (nanos_ >= 1'000'000) {
    write_decimal(f, nanos_ / 1'000'000, nanos_ % 1'000'000, 100'000, "ms");
  } else if (nanos_ >= 1'000) {
    write_decimal(f, nanos_ / 1'000, nanos_ % 1'000, 100, "\xC2\xB5s");
  } else {
    write_decimal(f, nanos_, 0, 1, "ns");
  }
}

}  // namespace quillon::sdk
