#include "provider/hsm_connection_metrics.hpp"

#include "log/log.hpp"

namespace quillon::provider {

namespace {
// The instant as seconds and nanoseconds of the monotonic clock.
std::string instant_text(MonotonicInstant when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return fmt::format("Instant {{ secs: {}, nanos: {} }}", seconds.count(), nanoseconds.count());
}
}  // namespace

void TimestampedDataQueue::expire_data_points(MonotonicInstant cutoff) {
  while (!data_points_.empty()) {
    const MonotonicInstant front = data_points_.front();
    // Checked before the text is made: the load balancer expires metrics on
    // every pick.
    if (log::enabled(log::Level::Trace, kMetricsTarget))
      log::trace(kMetricsTarget, "Datapoint time: {}", instant_text(front));
    if (front >= cutoff) return;
    log::trace(kMetricsTarget, "Datapoint expired");
    data_points_.pop_front();
  }
}

void HsmConnectionMetrics::add_error() {
  log::trace(kMetricsTarget, "Adding error metric...");
  std::lock_guard lock(mutex_);
  // Stamped under the lock, so each queue stays oldest first.
  error_queue_.add_data_point();
  error_count_.store(error_queue_.size(), std::memory_order_relaxed);
}

void HsmConnectionMetrics::add_success() {
  log::trace(kMetricsTarget, "Adding success metric...");
  std::lock_guard lock(mutex_);
  success_queue_.add_data_point();
  success_count_.store(success_queue_.size(), std::memory_order_relaxed);
}

void HsmConnectionMetrics::expire_operation_metrics(MonotonicInstant cutoff) {
  std::lock_guard lock(mutex_);
  error_queue_.expire_data_points(cutoff);
  error_count_.store(error_queue_.size(), std::memory_order_relaxed);
  success_queue_.expire_data_points(cutoff);
  success_count_.store(success_queue_.size(), std::memory_order_relaxed);
}

}  // namespace quillon::provider
