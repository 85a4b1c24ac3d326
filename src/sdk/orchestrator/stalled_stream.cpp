/*
 * Measures how fast bodies move and turns a lasting shortfall into a ThroughputBelowMinimum error.
 * For uploads, modify_before_transmit wraps the request body and stores a tracker in the
 * interceptor state; maybe_upload_throughput_check must run after it, picks the tracker up and
 * races a periodic check against the HTTP call. For downloads, modify_before_deserialization wraps
 * the response body, which does its own checking inside poll_data and needs no second task. In
 * both directions a recovery during the grace period cancels it, and the next shortfall starts a
 * full new one.
 */
#include "sdk/orchestrator/stalled_stream.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/log_forms.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/orchestrator/task_executor.hpp"
#include "sdk/types/fault.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kStalledStreamTarget = "forgel_runtime::client::stalled_stream_protection";
constexpr std::string_view kBodyTarget = "forgel_runtime::client::http::body::minimum_throughput";
constexpr Duration kCheckWindow = Duration::from_secs(1);

using Deps = std::pair<SharedAsyncSleep, SharedTimeSource>;

std::expected<Deps, BoxError> get_runtime_component_deps(const RuntimeComponents& rc) {
  auto sleep = rc.sleep_impl();
  if (!sleep) {
    return std::unexpected(box_error(
        TextError(CowStr("An async sleep implementation is required when stalled stream protection is enabled"))));
  }
  auto time = rc.time_source();
  if (!time) {
    return std::unexpected(
        box_error(TextError(CowStr("A time source is required when stalled stream protection is enabled"))));
  }
  // The sleep comes first and the time source second, the reverse of the order in which the body
  // wrappers take them.
  return Deps{std::move(*sleep), std::move(*time)};
}

// Only the grace period follows the configuration; the minimum throughput and the check window
// keep their defaults.
MinimumThroughputBodyOptions options_from(const StalledStreamProtectionConfig& config) {
  MinimumThroughputBodyOptions o;
  o.grace_period = config.grace_period;
  return o;
}

// A body over another that watches its data polls and passes the rest on.
class WatchingBody : public http::LegacyBody {
 public:
  // Derived classes supply poll_data and reach the wrapped body through inner_; trailers, end of
  // stream and size hint are answered by that body, so a reader sees the same framing as without
  // the wrapper.
  explicit WatchingBody(SdkBody inner) : inner_(std::move(inner)) {}
  http::Poll<http::TrailersResult> poll_trailers(http::Context& cx) override { return inner_.poll_trailers(cx); }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  http::SizeHint size_hint() const override { return inner_.size_hint(); }

 protected:
  SdkBody inner_;
};

// Records every poll of a request body in the attempt's upload tracker.
class ThroughputReadingBody final : public WatchingBody {
 public:
  ThroughputReadingBody(SdkBody inner, SharedTimeSource time, UploadThroughput throughput)
      : WatchingBody(std::move(inner)), time_(std::move(time)), throughput_(std::move(throughput)) {}

  http::Poll<http::DataResult> poll_data(http::Context& cx) override {
    const SystemTime now = time_.now();
    auto polled = inner_.poll_data(cx);
    if (http::is_pending(polled)) {
      log::trace(kBodyTarget, "received poll pending");
      // Pending polls go into the log as well, so a time in which the body itself had nothing to
      // offer leaves its own mark there.
      throughput_.push_pending(now);
      return polled;
    }
    auto& result = std::get<http::DataResult>(polled);
    if (result && *result) {
      log::trace(kBodyTarget, "received data: {}", (*result)->size());
      throughput_.push_bytes_transferred(now, (*result)->size());
      // A reader may stop polling once is_end_stream is true, so the final empty poll might never
      // come. Without this mark the upload check could go on judging a body that has already been
      // handed over in full.
      if (inner_.is_end_stream()) {
        log::trace(kBodyTarget,
                   "stream reported end of stream before Poll::Ready(None) reached; marking stream complete");
        throughput_.mark_complete();
      }
      return polled;
    }
    // Reached at the end of the stream and on a body error; both complete the log. mark_complete
    // stands on the left of the condition so that it runs even when trace logging is off.
    if (throughput_.mark_complete() && log::enabled(log::Level::Trace, kBodyTarget)) {
      log::trace(kBodyTarget, "stream completed: {}",
                 !result ? std::string("Ready(None)") : "Ready(Some(Err(" + debug_string(result->error()) + ")))");
    }
    return polled;
  }

 private:
  SharedTimeSource time_;
  UploadThroughput throughput_;
};

// Fails a response body that moves below the minimum for longer than the
// grace period. Its timers keep the reading task polling while no data
// comes, so a silent server is noticed.
class MinimumThroughputDownloadBody final : public WatchingBody {
 public:
  // Members are initialized in the order of their declaration: logs_ reads the clock before time
  // is moved into time_, and bin_width_ takes its value from the finished logs_. Reordering the
  // fields would break this.
  MinimumThroughputDownloadBody(SdkBody inner, SharedTimeSource time, SharedAsyncSleep sleep,
                                MinimumThroughputBodyOptions options, asio::any_io_executor executor)
      : WatchingBody(std::move(inner)),
        logs_(options.check_window, time.now()),
        bin_width_(logs_.resolution()),
        options_(options),
        sleep_(std::move(sleep)),
        time_(std::move(time)),
        executor_(std::move(executor)) {}

  http::Poll<http::DataResult> poll_data(http::Context& cx) override {
    const SystemTime now = time_.now();
    auto polled = inner_.poll_data(cx);
    if (!http::is_pending(polled)) {
      auto& result = std::get<http::DataResult>(polled);
      // The end of the stream and body errors go to the reader without a throughput verdict, so a
      // body that finishes during a grace period is not failed for having been slow.
      if (!result || !*result) return polled;
      log::trace(kBodyTarget, "received data: {}", (*result)->size());
      logs_.push_bytes_transferred(now, (*result)->size());
    } else {
      log::trace(kBodyTarget, "received poll pending");
      logs_.push_pending(now);
    }
    auto wake = [cx] { cx.wake(); };
    // The timer is created by the first poll, not by the constructor, so none runs for a body that
    // is not being read yet.
    if (!wakeup_timer_) wakeup_timer_.emplace(executor_, sleep_.sleep(bin_width_));
    if (wakeup_timer_->poll(wake)) {
      log::trace(kBodyTarget, "sleep future triggered—triggering a wakeup");
      // The replacement timer has not been polled yet and so has no wake callback. Waking the task
      // at once brings it back into poll_data, where the new timer receives one.
      wakeup_timer_.emplace(executor_, sleep_.sleep(bin_width_));
      cx.wake();
    }
    const ThroughputVerdict verdict =
        download_minimum_throughput_violated(logs_.report(now), options_.minimum_throughput);
    if (verdict.violated) {
      // The grace timer starts with the first violating poll and is kept by the later ones, so the
      // period counts from the start of the shortfall. It is polled right after its creation,
      // which gives it the callback that wakes the task when the period ends.
      if (!grace_timer_) {
        log::debug(kBodyTarget, "entering minimum throughput grace period");
        grace_timer_.emplace(executor_, sleep_.sleep(options_.grace_period));
      }
      if (grace_timer_->poll(wake)) {
        return http::DataResult(
            std::unexpected(box_error(ThroughputBelowMinimum(options_.minimum_throughput, verdict.observed))));
      }
    } else if (grace_timer_) {
      log::debug(kBodyTarget, "throughput recovered; exiting grace period");
      grace_timer_.reset();
    }
    return polled;
  }

 private:
  ThroughputLogs logs_;
  Duration bin_width_;
  MinimumThroughputBodyOptions options_;
  SharedAsyncSleep sleep_;
  SharedTimeSource time_;
  asio::any_io_executor executor_;
  std::optional<PolledSleep> wakeup_timer_;
  std::optional<PolledSleep> grace_timer_;
};

// The checks of a watched call, until the grace period of a stall ends.
asio::awaitable<ConnectorError> upload_check(SharedTimeSource time, SharedAsyncSleep sleep, UploadThroughput tracker,
                                             MinimumThroughputBodyOptions options, Duration interval) {
  std::optional<Throughput> failing;
  std::optional<SystemTime> grace_ends;
  // There is no exit for a healthy upload: the loop ends by itself only with a timeout error.
  // While throughput is sufficient, or once the body is complete and no violation is reported, the
  // race in watched is decided by the HTTP call.
  for (;;) {
    Sleep tick = sleep.sleep(interval);
    co_await std::move(tick).into_awaitable();
    const SystemTime now = time.now();
    const ThroughputVerdict verdict =
        upload_minimum_throughput_violated(tracker.report(now), options.minimum_throughput);
    if (verdict.violated) {
      // Keeps the throughput seen when the shortfall began, and the final error reports that
      // value, not the one at the deadline. The download body differs: it reports the value of the
      // poll that fails.
      if (!failing) failing = verdict.observed;
      if (!grace_ends) {
        log::debug(kStalledStreamTarget,
                   "upload minimum throughput below configured minimum; starting grace period grace_period={}",
                   dbg(options.grace_period));
        grace_ends = now + std::chrono::duration_cast<SystemTime::duration>(options.grace_period.to_chrono());
      }
      // The deadline is tested only after a tick, so the error comes with the first check at or
      // after it. A shortfall first seen at 12.0 with a grace period of 5 seconds fails at the
      // first check from 17.0 on; with a grace period of zero it fails in the same pass.
      if (now >= *grace_ends) {
        log::debug(kStalledStreamTarget, "grace period ended; timing out request");
        co_return ConnectorError::timeout(box_error(ThroughputBelowMinimum(options.minimum_throughput, *failing)));
      }
    } else {
      failing.reset();
      if (grace_ends) {
        log::debug(kStalledStreamTarget, "upload minimum throughput recovered during grace period");
        grace_ends.reset();
      }
    }
  }
}

using CallResult = std::expected<http::Response, ConnectorError>;

asio::awaitable<CallResult> watched(HttpConnectorFuture call, SharedTimeSource time, SharedAsyncSleep sleep,
                                    UploadThroughput tracker, MinimumThroughputBodyOptions options) {
  // Has to be read before the tracker is moved into the check below.
  const Duration interval = tracker.resolution();
  std::variant<CallResult, ConnectorError> first = co_await support::first_of(
      HttpConnectorFuture::wait(std::move(call)),
      upload_check(std::move(time), std::move(sleep), std::move(tracker), options, interval));
  // Index 0 is the call's own result, which may itself be an error; index 1 means the upload check
  // gave up first, and its timeout takes the place of the response.
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::unexpected(std::move(std::get<1>(first)));
}

}  // namespace

void StalledStreamProtectionConfig::debug(Formatter& f) const {
  f.debug_struct("StalledStreamProtectionConfig")
      .field("upload_enabled", upload_enabled)
      .field("download_enabled", download_enabled)
      .field("grace_period", grace_period)
      .finish();
}

void MinimumThroughputBodyOptions::debug(Formatter& f) const {
  f.debug_struct("MinimumThroughputBodyOptions")
      .field("minimum_throughput", minimum_throughput)
      .field("grace_period", grace_period)
      .field("check_window", check_window)
      .finish();
}

void ThroughputBelowMinimum::display(Formatter& f) const {
  f.write("minimum throughput was specified at " + expected_.to_string() + ", but throughput of " +
          actual_.to_string() + " was observed");
}

void ThroughputBelowMinimum::debug(Formatter& f) const {
  f.debug_struct("ThroughputBelowMinimum").field("expected", expected_).field("actual", actual_).finish();
}

// Copies of the tracker share one log. The copy in the interceptor state, the one in the request
// body and the one in the upload check therefore see the same progress, and each method takes the
// mutex because body and check can run on different threads.
UploadThroughput::UploadThroughput(Duration window, SystemTime now)
    : shared_(std::make_shared<Shared>(ThroughputLogs(window, now))) {}

void UploadThroughput::push_pending(SystemTime now) {
  std::lock_guard lock(shared_->mutex);
  shared_->logs.push_pending(now);
}
void UploadThroughput::push_bytes_transferred(SystemTime now, std::uint64_t bytes) {
  std::lock_guard lock(shared_->mutex);
  shared_->logs.push_bytes_transferred(now, bytes);
}
bool UploadThroughput::mark_complete() {
  std::lock_guard lock(shared_->mutex);
  return shared_->logs.mark_complete();
}
Duration UploadThroughput::resolution() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->logs.resolution();
}
ThroughputReport UploadThroughput::report(SystemTime now) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->logs.report(now);
}
void UploadThroughput::debug(Formatter& f) const {
  std::lock_guard lock(shared_->mutex);
  f.debug_struct("UploadThroughput").field("logs", shared_->logs).finish();
}

SdkBody minimum_throughput_download_body(SdkBody body, SharedTimeSource time, SharedAsyncSleep sleep,
                                         MinimumThroughputBodyOptions options, const ConfigBag& cfg) {
  const TaskExecutor* task = cfg.load<TaskExecutor>();
  // The body's timers need an executor, so a bag without a TaskExecutor is treated as a broken
  // internal invariant and not as an error for the caller.
  if (task == nullptr) internal_fault("the operation's executor is in its bag");
  asio::any_io_executor executor = task->executor;
  // Everything is captured by value, because the wrapped body outlives this function and the
  // references it was given.
  return std::move(body).map_preserve_contents([time, sleep, options, executor](SdkBody inner) {
    return SdkBody::from_body(
        std::make_unique<MinimumThroughputDownloadBody>(std::move(inner), time, sleep, options, executor));
  });
}

interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_transmit(interceptors::ContextMut ctx,
                                                                                    interceptors::Rc rc,
                                                                                    ConfigBag& cfg) const {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->upload_enabled) return {};
  http::Request& request = ctx.request_mut();
  // Only a length known to be zero skips the protection. A body of unknown length yields an empty
  // optional, which does not compare equal to 0, and is tracked.
  if (request.body().content_length() == std::optional<std::uint64_t>(0)) {
    log::trace(kStalledStreamTarget, "skipping stalled stream protection for zero length request body");
    return {};
  }
  auto deps = get_runtime_component_deps(rc);
  // A missing sleep or time source fails the hook here, before the request body has been taken out
  // of the request.
  if (!deps) return std::unexpected(std::move(deps.error()));
  SharedTimeSource time = deps->second;
  UploadThroughput tracker(kCheckWindow, time.now());
  // This entry is what links the body to the check: without it maybe_upload_throughput_check runs
  // the bare call. Each pass through this hook makes a new tracker, so progress is not carried
  // over from an earlier attempt.
  cfg.interceptor_state().store_put(tracker);
  log::trace(kStalledStreamTarget, "adding stalled stream protection to request body");
  SdkBody body = request.take_body();
  request.body_mut() = std::move(body).map_preserve_contents([time, tracker](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<ThroughputReadingBody>(std::move(inner), time, tracker));
  });
  return {};
}

interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(interceptors::ContextMut ctx,
                                                                                           interceptors::Rc rc,
                                                                                           ConfigBag& cfg) const {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->download_enabled) return {};
  auto deps = get_runtime_component_deps(rc);
  if (!deps) return std::unexpected(std::move(deps.error()));
  log::trace(kStalledStreamTarget, "adding stalled stream protection to response body");
  http::Response& response = ctx.response_mut();
  SdkBody body = response.take_body();
  response.body_mut() =
      minimum_throughput_download_body(std::move(body), deps->second, deps->first, options_from(*config), cfg);
  return {};
}

// This is a plain function that returns an awaitable, not a coroutine. The bag and the components
// are read before it returns, and watched receives its arguments by value, so neither reference
// has to live until the call is awaited.
asio::awaitable<CallResult> maybe_upload_throughput_check(const ConfigBag& cfg, const RuntimeComponents& rc,
                                                          HttpConnectorFuture call) {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  std::optional<MinimumThroughputBodyOptions> options;
  std::optional<SharedTimeSource> time;
  std::optional<SharedAsyncSleep> sleep;
  std::optional<UploadThroughput> tracker;
  if (config != nullptr && (config->upload_enabled || config->download_enabled)) {
    options = options_from(*config);
    time = rc.time_source();
    sleep = rc.sleep_impl();
    if (const auto* t = cfg.interceptor_state().load<UploadThroughput>()) tracker = *t;
  } else {
    log::debug(kStalledStreamTarget, "no minimum upload throughput checks");
  }
  // All four values are required. With only downloads enabled the configuration test above passes,
  // but the transmit hook stores no tracker, so the call goes out unwatched.
  if (options && time && sleep && tracker) {
    log::debug(kStalledStreamTarget, "applying minimum upload throughput check future options={}", dbg(*options));
    return watched(std::move(call), std::move(*time), std::move(*sleep), std::move(*tracker), *options);
  }
  return HttpConnectorFuture::wait(std::move(call));
}

}  // namespace quillon::sdk::orchestrator
