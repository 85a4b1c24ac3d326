#pragma once
// An HSM's latest answers, as its answer watch keeps them and the balancer's
// set-aside of slow HSMs reads them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace quillon::provider {

// How many of an HSM's latest answers are its recent ones.
inline constexpr std::size_t kRecentAnswers = 4;

struct RecentAnswers {
  // The first `count` are set, in no particular order.
  std::array<std::chrono::nanoseconds, kRecentAnswers> took{};
  std::size_t count = 0;

  std::optional<std::chrono::nanoseconds> quickest() const {
    std::optional<std::chrono::nanoseconds> quickest;
    for (std::size_t i = 0; i < count; ++i) {
      if (!quickest || took[i] < *quickest) quickest = took[i];
    }
    return quickest;
  }
  std::chrono::nanoseconds slowest() const {
    std::chrono::nanoseconds slowest{0};
    for (std::size_t i = 0; i < count; ++i) slowest = std::max(slowest, took[i]);
    return slowest;
  }
};

}  // namespace quillon::provider
