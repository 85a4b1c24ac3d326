#pragma once
// An HSM's latest answers, as its answer watch keeps them and the balancer's
// set-aside of slow HSMs reads them.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace quillon::provider {

// How many of an HSM's latest answers are its recent ones.
inline constexpr std::size_t kRecentAnswers = 8;

struct RecentAnswers {
  // The first `count` are set, the oldest first.
  std::array<std::chrono::nanoseconds, kRecentAnswers> took{};
  std::size_t count = 0;

  std::optional<std::chrono::nanoseconds> quickest() const {
    std::optional<std::chrono::nanoseconds> quickest;
    for (std::size_t i = 0; i < count; ++i) {
      if (!quickest || took[i] < *quickest) quickest = took[i];
    }
    return quickest;
  }
};

}  // namespace quillon::provider
