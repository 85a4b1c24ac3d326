/*
 * Keeps a token balance and adjusts its refill rate from the outcome of requests.
 * update_rate_limiter measures the sending rate, derives a new rate and hands it to the bucket;
 * acquire_permission_to_send_a_request spends from that bucket and turns a shortfall into a wait.
 * Both hold the one mutex of the shared state, so copies of a limiter act on the same balance, and
 * const methods can change it. Callers pass in the clock reading and do the waiting themselves.
 */
#include "sdk/orchestrator/rate_limiter.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kRateLimiterTarget = "forgel_runtime::client::retries::client_rate_limiter";
constexpr double kSmooth = 0.8;
constexpr double kSmoothOld = 0.19999999999999996;  // 1 - 0.8 in doubles
constexpr double kBeta = 0.7;
constexpr double kOneMinusBeta = 0.30000000000000004;  // 1 - 0.7 in doubles
constexpr double kScaleConstant = 0.4;
constexpr double kCubeRoot = 0.3333333333333333;
constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1.0;

double cost(PermitPurpose p) {
  switch (p) {
    case PermitPurpose::FirstAttempt: return 1.0;
    case PermitPurpose::OrdinaryRetry: return 5.0;
    case PermitPurpose::ThrottledRetry: return 10.0;
  }
  return 1.0;
}

}  // namespace

void ClientRateLimiter::Inner::refill(double now) {
  if (last_refill_time) {
    const double fill_amount = (now - *last_refill_time) * fill_rate;
    current_capacity = std::min(max_capacity, current_capacity + fill_amount);
    log::debug(kRateLimiterTarget,
               "refilling client rate limiter tokens fill_amount={} self.current_capacity={} self.max_capacity={}",
               fill_amount, current_capacity, max_capacity);
  }
  last_refill_time = now;
}

void ClientRateLimiter::Inner::update_bucket_refill_rate(double now, double new_rate) {
  // Credits the time already elapsed at the old rate before the rate changes.
  refill(now);
  const double rate = std::min(new_rate, 2.0 * measured_tx_rate);
  // The floors keep the bucket usable when the measured rate nears zero: a rate of 0.2 still gives
  // a fill rate of 0.5 and a capacity of 1.
  fill_rate = std::max(rate, kMinFillRate);
  max_capacity = std::max(rate, kMinCapacity);
  log::debug(kRateLimiterTarget,
             "client rate limiter state has been updated fill_rate={} max_capacity={} current_capacity={} "
             "measured_tx_rate={}",
             fill_rate, max_capacity, current_capacity, measured_tx_rate);
  current_capacity = std::min(current_capacity, max_capacity);
}

ClientRateLimiter::ClientRateLimiter(double now) : shared_(std::make_shared<Shared>()) {
  Inner& it = shared_->inner;
  it.max_capacity = std::numeric_limits<double>::max();
  it.rate_bucket_start = std::floor(now);
  it.last_throttle_time = now;
}

std::optional<double> ClientRateLimiter::acquire_permission_to_send_a_request(double now, PermitPurpose purpose) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  if (!it.throttling_enabled) return std::nullopt;
  const double amount = cost(purpose);
  it.refill(now);
  std::optional<double> delay;
  if (amount > it.current_capacity) {
    // fill_rate is not zero here: throttling_enabled is set only in update_rate_limiter, which
    // under the same lock goes on to raise fill_rate to at least 0.5.
    const double sleep_time = (amount - it.current_capacity) / it.fill_rate;
    log::debug(kRateLimiterTarget,
               "client rate limiter delayed a request amount={} it.current_capacity={} it.fill_rate={} "
               "sleep_time={}",
               amount, it.current_capacity, it.fill_rate, sleep_time);
    delay = sleep_time;
  }
  // The balance may go below zero, so later callers wait behind this debt. With 1 token and a fill
  // rate of 0.5, a cost of 5 waits 8 seconds and leaves -4.
  it.current_capacity -= amount;
  return delay;
}

void ClientRateLimiter::update_rate_limiter(double now, bool throttling) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  const double bucket = std::floor(now * 2.0) / 2.0;
  it.requests_in_bucket += 1;
  if (bucket > it.rate_bucket_start) {
    // The request that crosses the half-second boundary still counts in the closing bucket. Six
    // requests from 10.0 to 10.5 give a sample of 12, which turns an old rate of 0.5 into 9.7.
    const double sample = static_cast<double>(it.requests_in_bucket) / (bucket - it.rate_bucket_start);
    it.measured_tx_rate = sample * kSmooth + it.measured_tx_rate * kSmoothOld;
    it.requests_in_bucket = 0;
    it.rate_bucket_start = bucket;
  }
  double new_rate;
  if (throttling) {
    const double rate_to_use =
        it.throttling_enabled ? std::min(it.measured_tx_rate, it.fill_rate) : it.measured_tx_rate;
    it.rate_at_last_throttle = rate_to_use;
    it.last_throttle_time = now;
    if (!it.throttling_enabled) log::debug(kRateLimiterTarget, "client rate limiting has been enabled");
    it.throttling_enabled = true;
    new_rate = rate_to_use * kBeta;
  } else {
    // w is the time the curve needs to climb back to the rate noted at the last throttle. For a
    // rate of 10 it is about 1.96 seconds: the curve starts at 7, the value the cut gave, flattens
    // out at 10 and then rises ever faster.
    const double w = std::pow(kOneMinusBeta * it.rate_at_last_throttle / kScaleConstant, kCubeRoot);
    const double t = now - it.last_throttle_time - w;
    new_rate = kScaleConstant * (t * t * t) + it.rate_at_last_throttle;
  }
  it.update_bucket_refill_rate(now, new_rate);
}

ClientRateLimiter::Inner ClientRateLimiter::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner;
}

StaticPartitionMap<RetryPartition, ClientRateLimiter>& client_rate_limiters() {
  static StaticPartitionMap<RetryPartition, ClientRateLimiter> map;
  return map;
}

}  // namespace quillon::sdk::orchestrator
