/*
 * Decides whether and when a request is sent, for the first attempt and for each retry.
 * should_attempt_retry feeds the outcome to the adaptive limiter, settles the quota held from the
 * previous retry, then checks reason, attempt count and token bucket in turn, and only after that
 * asks calculate_backoff for the delay. The limiter takes part only in adaptive mode with a time
 * source; otherwise the delay comes from the server's hint or from exponential backoff. The
 * strategy holds at most one retry permit, guarded by its own mutex.
 */
#include "sdk/orchestrator/standard_retry.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/log_forms.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "sdk/types/fault.hpp"

#include <atomic>
#include <cmath>
#include <random>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kStandardRetryTarget = "forgel_runtime::client::retries::strategy::standard";

double to_secs(Duration d) {
  return static_cast<double>(d.secs()) + static_cast<double>(d.subsec_nanos()) / 1e9;
}

// Whole nanoseconds; nothing when the value does not fit.
std::optional<Duration> from_secs_f64(double secs) {
  // Written as a negated comparison so that NaN is turned away together with negative values. The
  // upper bound is 2^64, the first value whose whole seconds no longer fit in 64 bits.
  if (!(secs >= 0) || !std::isfinite(secs) || secs >= 18446744073709551616.0) return std::nullopt;
  const double whole = std::floor(secs);
  const auto nanos = static_cast<std::uint64_t>(std::round((secs - whole) * 1e9));
  return Duration(static_cast<std::uint64_t>(whole), nanos);
}

Duration scale(Duration d, double factor) {
  return from_secs_f64(to_secs(d) * factor).value_or(d);
}

std::uint32_t load_attempts(const ConfigBag& cfg) {
  const RequestAttempts* a = cfg.load<RequestAttempts>();
  if (a == nullptr) internal_fault("at least one request attempt is made before any retry is attempted");
  return a->attempts;
}

std::uint64_t splitmix(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

double fast_random_fraction() noexcept {
  static std::atomic<std::uint64_t> state{std::random_device{}()};
  // The atomic step gives concurrent callers different states to mix. Relaxed order is enough,
  // since no other data is published through this counter.
  const std::uint64_t bits = splitmix(state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed));
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // runs from 0 up to but not including 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

double get_seconds_since_unix_epoch(const RuntimeComponents& rc) {
  auto ts = rc.time_source();
  if (!ts) internal_fault("time source required for retries");
  const auto since = ts->now().time_since_epoch();
  if (since.count() < 0) internal_fault("the present takes place after the UNIX_EPOCH");
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Seconds and remainder are split as integers first, so the large nanosecond count is not itself
  // squeezed into a double.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::optional<ClientRateLimiter> adaptive_retry_rate_limiter(const RuntimeComponents& rc, const ConfigBag& cfg) {
  const RetryConfig* config = cfg.load<RetryConfig>();
  if (config == nullptr) internal_fault("retry config is required");
  if (config->mode != retry::RetryMode::Adaptive || !rc.time_source()) return std::nullopt;
  const RetryPartition* partition = cfg.load<RetryPartition>();
  if (partition == nullptr) internal_fault("set in default config");
  const double now = get_seconds_since_unix_epoch(rc);
  // The result is a copy, but it shares its state with the limiter in the map, so tokens taken
  // through it count for the whole partition. The starting time matters only when the partition
  // has no limiter yet.
  return client_rate_limiters().get_or_init(*partition, [now] { return ClientRateLimiter(now); });
}

Duration calculate_exponential_backoff(double jitter, Duration initial_backoff, Duration max_backoff,
                                       std::uint32_t attempts) {
  // The first retry follows attempt 1 and uses the initial backoff undoubled. With an initial
  // backoff of 1 second, a maximum of 20 and 3 attempts made, k is 2 and the base 4 seconds; a
  // jitter of 0.5 makes it 2. From k = 32 on the maximum is used directly.
  const std::uint32_t k = attempts == 0 ? 0 : attempts - 1;
  Duration base = max_backoff;
  if (k < 32) {
    const double secs = static_cast<double>(std::uint64_t{1} << k) * to_secs(initial_backoff);
    if (auto d = from_secs_f64(secs)) {
      base = std::min(*d, max_backoff);
    } else {
      log::warn(kStandardRetryTarget,
                "falling back to {} as `Duration` could not be created for exponential backoff: cannot convert float "
                "seconds to Duration: value is either too big or NaN",
                dbg(max_backoff));
    }
  }
  // Jitter is applied after the cap, so attempts that have reached the maximum are still spread
  // out.
  return scale(base, jitter);
}

void StandardRetryStrategy::debug(Formatter& f) const {
  std::optional<std::size_t> held;
  {
    // The lock covers only the reading of the count; formatting happens after it is released.
    std::lock_guard lock(retry_permit_->mutex);
    if (retry_permit_->permit) held = retry_permit_->permit->count();
  }
  f.debug_struct("StandardRetryStrategy").field("retry_permit", held).finish();
}

std::expected<AttemptDecision, BoxError> StandardRetryStrategy::should_attempt_initial_request(
    const RuntimeComponents& rc, const ConfigBag& cfg) const {
  auto limiter = adaptive_retry_rate_limiter(rc, cfg);
  if (!limiter) {
    log::debug(kStandardRetryTarget,
               "no client rate limiter configured, so no token is required for the initial request.");
    return AttemptDecision::attempt_now();
  }
  auto delay =
      limiter->acquire_permission_to_send_a_request(get_seconds_since_unix_epoch(rc), PermitPurpose::FirstAttempt);
  if (delay) return AttemptDecision::attempt_after_delay(from_secs_f64(*delay).value_or(Duration()));
  return AttemptDecision::attempt_now();
}

Duration StandardRetryStrategy::calculate_backoff(const RuntimeComponents& rc, const ConfigBag& cfg,
                                                  const RetryReason& reason) const {
  // Dereferenced without a test: should_attempt_retry has already made sure that the bag holds a
  // RetryConfig.
  const RetryConfig& config = *cfg.load<RetryConfig>();
  const std::uint32_t n = load_attempts(cfg);
  // A delay named by the server wins over the other sources, up to max_backoff, and returns before
  // any limiter tokens are taken.
  if (reason.retry_after) {
    const Duration delay = std::min(*reason.retry_after, config.max_backoff);
    log::debug(kStandardRetryTarget, "explicit request from server to delay {} before retrying", dbg(delay));
    return delay;
  }
  if (auto limiter = adaptive_retry_rate_limiter(rc, cfg)) {
    const auto purpose =
        reason.kind == retry::ErrorKind::ThrottlingError ? PermitPurpose::ThrottledRetry : PermitPurpose::OrdinaryRetry;
    // An empty result means that the tokens were there, and the retry then waits for the
    // exponential backoff below. A limiter delay replaces that backoff and is not added to it.
    if (auto d = limiter->acquire_permission_to_send_a_request(get_seconds_since_unix_epoch(rc), purpose)) {
      const Duration delay = std::min(from_secs_f64(*d).value_or(config.max_backoff), config.max_backoff);
      log::debug(kStandardRetryTarget, "rate limiter has requested a {} delay before retrying", dbg(delay));
      return delay;
    }
  }
  const double jitter = config.use_static_exponential_base ? 1.0 : fast_random_fraction();
  return calculate_exponential_backoff(jitter, config.initial_backoff, config.max_backoff, n);
}

std::expected<AttemptDecision, BoxError> StandardRetryStrategy::should_attempt_retry(const InterceptorContext& ctx,
                                                                                     const RuntimeComponents& rc,
                                                                                     const ConfigBag& cfg) const {
  const RetryConfig* config = cfg.load<RetryConfig>();
  if (config == nullptr) internal_fault("retry config is required");
  const TokenBucket* bucket_ptr = cfg.load<TokenBucket>();
  if (bucket_ptr == nullptr) internal_fault("token bucket is required");
  TokenBucket bucket = *bucket_ptr;

  const RetryAction action = run_classifiers_on_ctx(rc.retry_classifiers(), ctx);
  const std::optional<RetryReason>& reason = action.reason();

  if (auto limiter = adaptive_retry_rate_limiter(rc, cfg)) {
    const bool throttling = reason && reason->kind == retry::ErrorKind::ThrottlingError;
    // Runs for successes as well as failures, since successes let the rate grow again. It has to
    // come before calculate_backoff: a first throttle switches the limiter on here, and the retry
    // that follows already pays for its tokens.
    limiter->update_rate_limiter(get_seconds_since_unix_epoch(rc), throttling);
  }

  const interceptors::OutputOrError* result = ctx.output_or_error();
  // A missing result counts as not failed. A permit held from an earlier retry then goes back to
  // the bucket; if no retry was needed, there is none to return and a token is regenerated
  // instead.
  if (result == nullptr || result->has_value()) {
    std::optional<support::SemaphorePermit> held;
    {
      std::lock_guard lock(retry_permit_->mutex);
      held = std::exchange(retry_permit_->permit, std::nullopt);
    }
    if (held) {
      held->release();
    } else {
      bucket.regenerate_a_token();
    }
  }

  const std::uint32_t n = load_attempts(cfg);
  if (!reason) {
    log::debug(kStandardRetryTarget, "attempt #{} classified as {}, not retrying", n, dbg(action));
    return AttemptDecision::do_not_attempt();
  }
  // n counts the attempts already made, the first one included: with max_attempts at 3, retries
  // can follow attempts 1 and 2 but not 3.
  if (n >= config->max_attempts) {
    log::debug(kStandardRetryTarget, "not retrying because we are out of attempts attempts={} max_attempts={}", n,
               config->max_attempts);
    return AttemptDecision::do_not_attempt();
  }
  const std::uint32_t cost =
      reason->kind == retry::ErrorKind::TransientError ? bucket.timeout_retry_cost() : bucket.retry_cost();
  std::optional<support::SemaphorePermit> taken = bucket.try_acquire(cost);
  if (!taken) {
    log::debug(kStandardRetryTarget,
               "attempt #{} failed with {}; However, not enough retry quota is available for another attempt so no "
               "retry will be attempted.",
               n, dbg(reason->kind));
    return AttemptDecision::do_not_attempt();
  }
  std::optional<support::SemaphorePermit> older;
  {
    std::lock_guard lock(retry_permit_->mutex);
    // The new permit stays with the strategy until a later call finds success and releases it, or
    // another retry replaces it.
    older = std::exchange(retry_permit_->permit, std::move(taken));
  }
  // The retry before this one failed too: its quota stays spent.
  if (older) older->forget();

  // Computed last, because it may take limiter tokens, which should be spent only on a retry that
  // will really be made.
  const Duration delay = calculate_backoff(rc, cfg, *reason);
  log::debug(kStandardRetryTarget, "attempt #{} failed with {}; retrying after {}", n, dbg(action), dbg(delay));
  return AttemptDecision::attempt_after_delay(delay);
}

}  // namespace quillon::sdk::orchestrator
