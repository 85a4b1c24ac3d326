#pragma once
// A span of time as unsigned whole seconds plus nanoseconds below 10^9, the
// duration of every setting (time-outs, back-offs). Its debug form is the
// shortest exact text in the largest unit that keeps a whole part: 1.5s,
// 500ms, 1.000001s, 250µs, 7ns, 0ns.

#include "sdk/types/debug.hpp"

#include <chrono>
#include <compare>
#include <cstdint>

namespace quillon::sdk {

class Duration {
 public:
  constexpr Duration() = default;
  // `nanos` may be 10^9 or more; the surplus carries into the seconds.
  constexpr Duration(std::uint64_t secs, std::uint64_t nanos)
      : secs_(secs + nanos / kNanosPerSec), nanos_(static_cast<std::uint32_t>(nanos % kNanosPerSec)) {}

  static constexpr Duration from_secs(std::uint64_t secs) { return {secs, 0}; }
  static constexpr Duration from_millis(std::uint64_t ms) { return {ms / 1000, (ms % 1000) * 1'000'000}; }
  static constexpr Duration from_micros(std::uint64_t us) { return {us / 1'000'000, (us % 1'000'000) * 1000}; }
  static constexpr Duration from_nanos(std::uint64_t ns) { return {0, ns}; }

  constexpr std::uint64_t secs() const noexcept { return secs_; }
  constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }
  // The duration in the standard clock unit, saturated at its largest value.
  std::chrono::nanoseconds to_chrono() const noexcept;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

  void debug(Formatter& f) const;

 private:
  static constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
  std::uint64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace quillon::sdk
