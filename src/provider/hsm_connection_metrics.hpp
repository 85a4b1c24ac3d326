#pragma once
// How busy and how healthy one live HSM connection has lately been: the
// requests in flight on it, and the instants at which operations on it failed
// or succeeded. Made new with every live connection; the load balancer reads
// the counts and expires old instants before it weighs the connections.
//
// One lock covers both queues, held only for one append or one expiry (never
// across a wait), so recording never blocks a request for long; the balancer
// expires both queues of every candidate on each choice, under that lock
// once. Each queue's length is mirrored in an atomic written under the lock,
// so the counts the balancer weighs take no lock at all.

#include "link/e2e/e2e_exchange.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace quillon::provider {

inline constexpr std::string_view kMetricsTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_metrics";

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Instants of the monotonic clock, oldest first.
class TimestampedDataQueue {
 public:
  void add_data_point(MonotonicInstant when = std::chrono::steady_clock::now()) { data_points_.push_back(when); }
  // Removes from the front every point strictly earlier than `cutoff`.
  void expire_data_points(MonotonicInstant cutoff);
  std::size_t size() const { return data_points_.size(); }

 private:
  std::deque<MonotonicInstant> data_points_;
};

class HsmConnectionMetrics final : public link::e2e::E2eExchangeMetrics {
 public:
  void add_error() override;
  void add_success() override;
  void increment_pending_requests() override { pending_requests_.fetch_add(1); }
  void decrement_pending_requests() override { pending_requests_.fetch_sub(1); }

  // Prunes the error queue, then the success queue.
  void expire_operation_metrics(MonotonicInstant cutoff);

  std::uint64_t pending_requests() const { return pending_requests_.load(); }
  std::size_t error_count() const { return error_count_.load(std::memory_order_relaxed); }
  std::size_t success_count() const { return success_count_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  TimestampedDataQueue error_queue_;    // under the mutex
  TimestampedDataQueue success_queue_;  // under the mutex
  // The queues' lengths, written under the mutex after each change.
  std::atomic<std::size_t> error_count_{0};
  std::atomic<std::size_t> success_count_{0};
  std::atomic<std::uint64_t> pending_requests_{0};
};

}  // namespace quillon::provider
