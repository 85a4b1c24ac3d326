#pragma once
// The retry quota of a partition: 500 tokens; a retry takes 10 after a
// transient error and 5 after any other, a success gives back what its retry
// took or adds one token. Copies share one bucket.

#include "sdk/orchestrator/partition.hpp"
#include "sdk/runtime/interceptor.hpp"
#include "support/async/semaphore.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillon::sdk::orchestrator {

class TokenBucket {
 public:
  using Storer = StoreReplace<TokenBucket>;
  static constexpr std::size_t kDefaultCapacity = 500;

  TokenBucket() : TokenBucket(kDefaultCapacity) {}
  explicit TokenBucket(std::size_t capacity) : semaphore_(capacity), max_permits_(capacity) {}

  // `n` tokens at once without waiting, or nothing.
  std::optional<support::SemaphorePermit> try_acquire(std::size_t n) { return semaphore_.try_acquire(n); }
  // One token back, up to the capacity (a soft ceiling when successes race).
  void regenerate_a_token();
  std::size_t available_permits() const { return semaphore_.available_permits(); }
  std::size_t max_permits() const noexcept { return max_permits_; }
  std::uint32_t timeout_retry_cost() const noexcept { return timeout_retry_cost_; }
  std::uint32_t retry_cost() const noexcept { return retry_cost_; }
  void debug(Formatter& f) const;

 private:
  mutable support::Semaphore semaphore_;
  std::size_t max_permits_;
  std::uint32_t timeout_retry_cost_ = 10;
  std::uint32_t retry_cost_ = 5;
};

// The process-wide buckets by partition.
StaticPartitionMap<RetryPartition, TokenBucket>& token_buckets();

// Puts the operation's bucket into the bag before the retry loop.
class TokenBucketProvider final : public interceptors::Intercept {
 public:
  explicit TokenBucketProvider(RetryPartition default_partition);
  std::string_view name() const override { return "TokenBucketProvider"; }
  void debug(Formatter& f) const override;
  interceptors::HookResult modify_before_retry_loop(interceptors::ContextMut, interceptors::Rc,
                                                    ConfigBag& cfg) const override;

 private:
  RetryPartition default_partition_;
  TokenBucket token_bucket_;
};

}  // namespace quillon::sdk::orchestrator
