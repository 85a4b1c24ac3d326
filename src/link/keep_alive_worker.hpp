#pragma once
// Proves every period that an HSM connection still answers. The worker sends
// nothing itself: at each tick it starts one short keep-alive task that asks
// the connection (a `KeepAliveSender`) for one exchange. When the failures
// since the last success reach the settings' `failures_to_give_up`, the
// worker marks itself unhealthy, wakes the reconnect logic once, fails every
// request still pending on the connection and ends.
//
// Ticks are one period apart from when each one actually came: a tick the
// host made late (the process stopped, or starved of processor time) is one
// tick, and the next comes a period after it; the ticks missed meanwhile are
// skipped, not made up, so a process that wakes sends one keep-alive, not one
// per period it slept. Nor does a tick start a keep-alive while the last one
// still waits for its reply (only a host made late finds it so, the reply
// limit being below the period): a link carries one keep-alive at a time and
// would refuse the second, and that refusal tells nothing of the HSM. The
// one in flight is judged by its own reply, or by its reply limit, so a reply
// slower than that still counts against the connection.
//
// The worker holds the connection only weakly; each keep-alive holds it for
// its own duration. Dropping the worker stops it; keep-alives already started
// run to their end.

#include "link/keep_alive_metrics.hpp"
#include "link/keep_alive_settings.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillon::link {

class KeepAliveSender {
 public:
  virtual ~KeepAliveSender() = default;
  // One keep-alive exchange.
  virtual boost::asio::awaitable<std::expected<void, KeepAliveError>> send_keepalive() = 0;
  // Names the connection in log lines.
  virtual std::string get_sender_id() const = 0;
  // Fails every request pending on the connection's links.
  virtual void mark_disconnected() = 0;

 protected:
  KeepAliveSender() = default;
  KeepAliveSender(const KeepAliveSender&) = default;
  KeepAliveSender& operator=(const KeepAliveSender&) = default;
};

// Waits until the given time (a steady timer unless a test drives the ticks)
// and says when it woke: later than asked when the host ran it late (the
// process was stopped or starved).
using KeepAliveTickWait =
    std::function<boost::asio::awaitable<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point)>;

class KeepAliveWorker {
 public:
  // Starts the worker on `executor` at once; its first keep-alive leaves
  // immediately, the next ones every `settings.period()`. The reply limit is
  // the sender's to keep.
  KeepAliveWorker(const boost::asio::any_io_executor& executor, const KeepAliveSettings& settings,
                  std::weak_ptr<KeepAliveSender> sender, support::Notify reconnect, KeepAliveTickWait wait_until = {});

  bool is_healthy() const { return healthy_->load(std::memory_order_relaxed); }
  const KeepAliveMetrics& metrics() const { return *metrics_; }
  bool is_finished() const { return task_.is_finished(); }
  // Waits until the worker has ended.
  boost::asio::awaitable<void> finished() const { return task_.finished(); }

 private:
  std::shared_ptr<KeepAliveMetrics> metrics_;
  std::shared_ptr<std::atomic<bool>> healthy_;
  support::AbortOnDropHandle task_;
};

}  // namespace quillon::link
