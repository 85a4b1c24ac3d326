#pragma once
// How long a request path waits before repeating a failed attempt that may
// succeed when repeated, or whether it gives up.
//
// `StandardRetry` answers with a random wait in [0, 2^i seconds), capped at
// `max_retry_duration`, for retry numbers i up to `max_retry_count`. The
// random source is injectable so the answers can be checked exactly; the
// default draws from the calling thread's cryptographically strong generator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillon::link {

class Retry {
 public:
  virtual ~Retry() = default;

  // The wait before retry number `i` (1 for the first retry), or absent when
  // retry `i` must not be made.
  virtual std::optional<std::chrono::nanoseconds> calculate_duration(std::uint8_t i) const = 0;
  virtual std::unique_ptr<Retry> boxed_clone() const = 0;
  virtual std::string debug_string() const = 0;

 protected:
  Retry() = default;
  Retry(const Retry&) = default;
  Retry& operator=(const Retry&) = default;
};

// 64 uniformly random bits per call.
using RandomSource = std::function<std::uint64_t()>;

// Draws from the calling thread's CSPRNG.
std::uint64_t default_random_u64();

class StandardRetry final : public Retry {
 public:
  StandardRetry(std::chrono::nanoseconds max_retry_duration, std::uint64_t max_retry_count,
                RandomSource random = default_random_u64);

  std::optional<std::chrono::nanoseconds> calculate_duration(std::uint8_t i) const override;
  std::unique_ptr<Retry> boxed_clone() const override;
  // "StandardRetry { max_retry_duration: 20s, max_retry_count: 2 }"
  std::string debug_string() const override;

  std::chrono::nanoseconds max_retry_duration() const { return max_retry_duration_; }
  std::uint64_t max_retry_count() const { return max_retry_count_; }

 private:
  std::chrono::nanoseconds max_retry_duration_;
  std::uint64_t max_retry_count_;
  RandomSource random_;
};

// j × 2^i seconds, rounded to the nearest nanosecond (ties to even), where j
// is the 53-bit fraction `mantissa` × 2^-53; absent when it exceeds what a
// duration can hold.
std::optional<std::chrono::nanoseconds> scaled_fraction_duration(std::uint64_t mantissa, unsigned i);

// A double in plain decimal notation with the fewest digits that read back
// as the same value, never in exponent form ("0", "0.5", "0.0000001").
std::string plain_decimal(double value);

}  // namespace quillon::link
