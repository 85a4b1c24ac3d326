#include "link/keep_alive_worker.hpp"

#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace quillon::link {

namespace {
constexpr std::string_view kKeepAliveWorkerTarget = "quillon_provider_common::keep_alive";

// Set while a keep-alive of the worker waits for its reply; cleared when the
// reply (or its failure) came, before the outcome is counted, and however
// else the keep-alive ends (its frame destroyed by a stop included).
class InFlight {
 public:
  explicit InFlight(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  InFlight(InFlight&& other) noexcept = default;
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight() { end(); }
  void end() {
    if (flag_) flag_->store(false, std::memory_order_release);
    flag_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

asio::awaitable<void> keep_alive_once(std::string id, std::shared_ptr<KeepAliveSender> sender,
                                      std::shared_ptr<KeepAliveMetrics> metrics, InFlight in_flight) {
  const auto sent = std::chrono::steady_clock::now();
  auto outcome = co_await sender->send_keepalive();
  // A tick that comes once the outcome is seen may send the next one.
  in_flight.end();
  if (!outcome) {
    // Failed by the stop (the engine finishing, the process exiting), the
    // keep-alive tells nothing of the HSM: it is no failure to give up on.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const bool stopping = support::caused_by_stop(outcome.error(), executor);
    if (!stopping) {
      metrics->increment_keepalive_retry_count();
      // When it left, which a host run late logs long after: beside the
      // HSM's own record of when it read and answered it, this tells a late
      // HSM from a late host.
      log::debug(
          kKeepAliveWorkerTarget, "Keep-alive for {} failed {} ms after it was sent", id,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
    }
    log::log(stopping ? log::Level::Debug : log::Level::Error, kKeepAliveWorkerTarget,
             "Keep-alive failed for {}. Internal Error: {}", id, outcome.error().to_string());
  } else {
    metrics->reset_keepalive_retry_count();
    log::trace(kKeepAliveWorkerTarget, "Keep-alive processed for {}", id);
  }
}

// The owner of a worker holds the connection beside it and lets go of the
// worker first, which queues the worker's stop on its strand: a tick that
// woke it just before finds the connection gone with the stop still behind
// it. Let the stop through before taking a gone connection for a fault.
// (The fence pairs the failed look-up of the connection with the release of
// its last reference, after which the stop is queued.)
asio::awaitable<bool> stopped_with_its_connection() {
  std::atomic_thread_fence(std::memory_order_acquire);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<std::chrono::steady_clock::time_point> wait_on_steady_timer(
    std::chrono::steady_clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
  co_return std::chrono::steady_clock::now();
}

asio::awaitable<void> keep_alive_task(KeepAliveSettings settings, std::weak_ptr<KeepAliveSender> weak_sender,
                                      std::shared_ptr<std::atomic<bool>> healthy,
                                      std::shared_ptr<KeepAliveMetrics> metrics, support::Notify reconnect,
                                      KeepAliveTickWait wait_until) {
  auto executor = co_await asio::this_coro::executor;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings.period());
  // First tick at once, later ticks one period after the last one came.
  auto next_tick = std::chrono::steady_clock::now();
  auto in_flight = std::make_shared<std::atomic<bool>>(false);

  std::string id;
  {
    auto sender = weak_sender.lock();
    if (!sender) {
      const bool stopped = co_await stopped_with_its_connection();
      if (stopped) {
        log::debug(kKeepAliveWorkerTarget, "Keep alive worker stopped with its connection before it began.");
        co_return;
      }
      log::error(kKeepAliveWorkerTarget, "Exiting keep alive worker as connection to HSM was dropped.");
      metrics->increment_keepalive_retry_count();
      healthy->store(false, std::memory_order_relaxed);
      co_return;
    }
    id = sender->get_sender_id();
  }

  while (metrics->keepalive_retry_count() < settings.failures_to_give_up()) {
    const auto woke = co_await wait_until(next_tick);
    // A tick that came late stands for the ticks it missed.
    next_tick = std::max(next_tick, woke) + period;

    auto sender = weak_sender.lock();
    if (!sender) {
      const bool stopped = co_await stopped_with_its_connection();
      if (stopped) {
        log::debug(kKeepAliveWorkerTarget, "Keep alive worker for {} stopped with its connection.", id);
        co_return;
      }
      log::error(kKeepAliveWorkerTarget, "Failed to send keep-alive as sender is dropped for {}.", id);
      metrics->increment_keepalive_retry_count();
      healthy->store(false, std::memory_order_relaxed);
      co_return;
    }
    if (in_flight->exchange(true, std::memory_order_acq_rel)) {
      log::debug(kKeepAliveWorkerTarget,
                 "The last keep-alive for {} still waits for its reply: none sent at this tick.", id);
      continue;
    }
    // Detached: one still running when the worker ends runs to its end.
    (void)support::create_child_task_on_cluster(executor,
                                                keep_alive_once(id, std::move(sender), metrics, InFlight(in_flight)));
  }

  log::warn(kKeepAliveWorkerTarget,
            "CC000: Maximum keep-alive attempts have been reached for {}. Stopping keep-alive task.", id);
  healthy->store(false, std::memory_order_relaxed);
  reconnect.notify_one();
  if (auto sender = weak_sender.lock()) {
    sender->mark_disconnected();
  } else {
    log::debug(kKeepAliveWorkerTarget, "Sender was already dropped when trying to clear pending requests for {}.", id);
  }
}
}  // namespace

KeepAliveWorker::KeepAliveWorker(const asio::any_io_executor& executor, const KeepAliveSettings& settings,
                                 std::weak_ptr<KeepAliveSender> sender, support::Notify reconnect,
                                 KeepAliveTickWait wait_until)
    : metrics_(std::make_shared<KeepAliveMetrics>()), healthy_(std::make_shared<std::atomic<bool>>(true)) {
  if (!wait_until) wait_until = wait_on_steady_timer;
  task_ = support::create_abort_on_drop_future(
      executor,
      keep_alive_task(settings, std::move(sender), healthy_, metrics_, std::move(reconnect), std::move(wait_until)));
}

}  // namespace quillon::link
