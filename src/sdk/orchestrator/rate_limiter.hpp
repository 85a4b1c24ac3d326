#pragma once
// The adaptive client-side rate limiter of a retry partition: switched off
// until the service first throttles; from then on every request takes
// tokens, refilled at a rate cut to 70 % of the measured sending rate on each
// throttle and grown back along a cubic curve, never above twice the
// measured rate. Times are seconds since the Unix epoch, as doubles.

#include "sdk/orchestrator/partition.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quillon::sdk::orchestrator {

enum class PermitPurpose { FirstAttempt, OrdinaryRetry, ThrottledRetry };

class ClientRateLimiter {
 public:
  struct Inner {
    std::optional<double> last_refill_time;
    double fill_rate = 0.0;
    double max_capacity = 0.0;
    double current_capacity = 0.0;
    double measured_tx_rate = 0.5;
    double rate_bucket_start = 0.0;
    std::uint64_t requests_in_bucket = 0;
    double rate_at_last_throttle = 0.0;
    double last_throttle_time = 0.0;
    bool throttling_enabled = false;

    void refill(double now);
    void update_bucket_refill_rate(double now, double new_rate);
  };

  explicit ClientRateLimiter(double now);

  // Nothing when the request may go now, else the delay in seconds after
  // which it may (its tokens are taken either way).
  std::optional<double> acquire_permission_to_send_a_request(double now, PermitPurpose purpose) const;
  void update_rate_limiter(double now, bool throttling) const;
  // A copy of the state, for diagnostics and tests.
  Inner snapshot() const;

 private:
  struct Shared {
    std::mutex mutex;
    Inner inner;
  };
  std::shared_ptr<Shared> shared_;
};

// The process-wide limiters by partition.
StaticPartitionMap<RetryPartition, ClientRateLimiter>& client_rate_limiters();

}  // namespace quillon::sdk::orchestrator
