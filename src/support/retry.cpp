/*
 * Computes one retry delay in unsigned nanoseconds, clamping before it multiplies so nothing
 * wraps.
 */
#include "support/retry.hpp"

#include <algorithm>

namespace quillon::support {

std::chrono::nanoseconds exponential_duration_generator(std::uint32_t attempt, std::chrono::nanoseconds base,
                                                        std::chrono::nanoseconds max) noexcept {
  using Rep = std::chrono::nanoseconds::rep;
  const auto base_ns = static_cast<std::uint64_t>(std::max<Rep>(base.count(), 0));
  const auto max_ns = static_cast<std::uint64_t>(std::max<Rep>(max.count(), 0));
  const std::uint64_t factor = attempt < 32 ? (std::uint64_t{1} << attempt) : 0xFFFFFFFFu;
  // A product above `max` (including one that would overflow) yields `max`.
  if (base_ns != 0 && factor > max_ns / base_ns) return std::chrono::nanoseconds(static_cast<Rep>(max_ns));
  // Cannot overflow: factor is at most max_ns / base_ns here, or the base is 0. With base 100 and
  // max 500, attempt 2 gives 400; attempt 3 stops above, as 8 > 5.
  const std::uint64_t product = base_ns * factor;
  return std::chrono::nanoseconds(static_cast<Rep>(std::min(product, max_ns)));
}

}  // namespace quillon::support
