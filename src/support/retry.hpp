#pragma once
// The back-off schedule of retries: base × 2^attempt, capped at `max`.

#include <chrono>
#include <cstdint>

namespace quillon::support {

// min(base × 2^attempt, max); for attempt ≥ 32 the factor stays at 2^32 − 1,
// and a product too large to represent yields `max`. No jitter. Negative
// durations count as zero.
std::chrono::nanoseconds exponential_duration_generator(std::uint32_t attempt, std::chrono::nanoseconds base,
                                                        std::chrono::nanoseconds max) noexcept;

}  // namespace quillon::support
