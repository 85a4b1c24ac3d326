#pragma once
// The retry strategy of every service client: a limited number of attempts,
// exponential back-off with full jitter, a retry quota from the partition's
// token bucket and, in adaptive mode, the partition's client rate limiter.
// One instance serves all operations of a client; the quota it holds for
// the latest retry outlives a single operation.

#include "sdk/orchestrator/rate_limiter.hpp"
#include "sdk/runtime/components.hpp"
#include "support/async/semaphore.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace quillon::sdk::orchestrator {

// The number of the attempt under way, 1 for the first.
struct RequestAttempts {
  using Storer = StoreReplace<RequestAttempts>;
  std::uint32_t attempts = 0;
  void debug(Formatter& f) const { f.debug_struct("RequestAttempts").field("attempts", attempts).finish(); }
};

// A uniform number in [0, 1) from the process's fast generator (no
// cryptographic quality: back-off jitter only).
double fast_random_fraction() noexcept;

class StandardRetryStrategy final : public RetryStrategy {
 public:
  StandardRetryStrategy() : retry_permit_(std::make_shared<PermitSlot>()) {}
  void debug(Formatter& f) const override;
  std::expected<AttemptDecision, BoxError> should_attempt_initial_request(const RuntimeComponents& rc,
                                                                          const ConfigBag& cfg) const override;
  std::expected<AttemptDecision, BoxError> should_attempt_retry(const InterceptorContext& ctx,
                                                                const RuntimeComponents& rc,
                                                                const ConfigBag& cfg) const override;

 private:
  struct PermitSlot {
    std::mutex mutex;
    std::optional<support::SemaphorePermit> permit;
  };
  Duration calculate_backoff(const RuntimeComponents& rc, const ConfigBag& cfg, const RetryReason& reason) const;
  std::shared_ptr<PermitSlot> retry_permit_;
};

// The limiter of the operation's partition, in adaptive mode with a clock.
std::optional<ClientRateLimiter> adaptive_retry_rate_limiter(const RuntimeComponents& rc, const ConfigBag& cfg);
double get_seconds_since_unix_epoch(const RuntimeComponents& rc);
// min(initial_backoff * 2^(attempts-1), max_backoff) * jitter.
Duration calculate_exponential_backoff(double jitter, Duration initial_backoff, Duration max_backoff,
                                       std::uint32_t attempts);

class NeverRetryStrategy final : public RetryStrategy {
 public:
  void debug(Formatter& f) const override { f.write("NeverRetryStrategy"); }
  std::expected<AttemptDecision, BoxError> should_attempt_initial_request(const RuntimeComponents&,
                                                                          const ConfigBag&) const override {
    return AttemptDecision::attempt_now();
  }
  std::expected<AttemptDecision, BoxError> should_attempt_retry(const InterceptorContext&, const RuntimeComponents&,
                                                                const ConfigBag&) const override {
    return AttemptDecision::do_not_attempt();
  }
};

}  // namespace quillon::sdk::orchestrator
