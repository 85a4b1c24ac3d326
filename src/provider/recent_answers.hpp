#pragma once
// An HSM's latest answers, as its answer watch keeps them and the balancer's
// set-aside of slow HSMs reads them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>

namespace quillon::provider {

// How many of an HSM's latest answers are its recent ones.
inline constexpr std::size_t kRecentAnswers = 8;
// An answer that took longer than this is long: twice the least an answer
// must take to be late. The watch remembers its latest long ones for a while
// with the time they came, so that an HSM late in spells, whose answers on
// time between the spells push the late ones out of its recent answers, is
// still seen late.
inline constexpr std::chrono::milliseconds kLongAnswer{100};
inline constexpr std::size_t kLongAnswers = 4;

struct LongAnswer {
  std::chrono::nanoseconds took{0};
  // How long before the reading it came.
  std::chrono::nanoseconds age{0};
  // When it was asked for, since the watch's clock's epoch.
  std::chrono::nanoseconds sent{0};
};

struct RecentAnswers {
  // The first `count` are set, the oldest first.
  std::array<std::chrono::nanoseconds, kRecentAnswers> took{};
  // When each was asked for, since the watch's clock's epoch, in the same
  // order.
  std::array<std::chrono::nanoseconds, kRecentAnswers> sent{};
  std::size_t count = 0;
  // The latest long answers older than the recent ones (the first
  // `long_count`, the oldest first); while the HSM is set aside, only those
  // since.
  std::array<LongAnswer, kLongAnswers> earlier_long{};
  std::size_t long_count = 0;
  // How long before the reading the latest of them came (with `count` above
  // 0; the balancer reads it only while an HSM is set aside): whether another
  // HSM's answer came while this one's was awaited.
  std::chrono::nanoseconds latest_age{0};

  // The latest `n` of them (fewer when there are fewer).
  std::span<const std::chrono::nanoseconds> latest(std::size_t n) const {
    const std::size_t taken = std::min(n, count);
    return std::span(took).subspan(count - taken, taken);
  }

  // The typical one: the lower median (of 8, the 4th quickest). A loaded
  // host delays some answers of every HSM, so that the quickest of them tells
  // only what the host did at its best, and the typical one what it does now.
  std::optional<std::chrono::nanoseconds> typical() const {
    if (count == 0) return std::nullopt;
    std::array<std::chrono::nanoseconds, kRecentAnswers> sorted = took;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((count - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }
};

}  // namespace quillon::provider
