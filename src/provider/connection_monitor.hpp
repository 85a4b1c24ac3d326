#pragma once
// The pool's monitor: one background task that, at once when it starts,
// then every period and whenever a connection, or a caller that found no
// usable connection, signals the pool's notifier, gives every connection of
// the pool a short task that reconnects it when it is disconnected or
// unhealthy; a pass that a waiting caller asked for also ends the back-off of
// the connects under way. It holds the pool only weakly and ends with it (the
// pool keeps the handle that stops it).

#include "provider/connection_pool.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/async/future_retry.hpp"
#include "support/async/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kMonitorTarget =
    "quillon_provider::qv1::connection::connection_pool::connection_monitor";

struct ConnectionMonitorSettings {
  std::chrono::nanoseconds period = std::chrono::seconds(3);
  // After a pass that a notification started, so a burst of signals yields
  // one extra pass: however many callers wait, at most about three passes a
  // second.
  std::chrono::nanoseconds pause_after_notification = std::chrono::milliseconds(300);
  // How that pause waits.
  support::RetrySleep pause = support::steady_sleep;
};

// Spawns the monitor on `executor` (with the caller's cluster context, when
// there is one); dropping the handle stops it.
support::AbortOnDropHandle start_connection_monitor(const boost::asio::any_io_executor& executor,
                                                    std::weak_ptr<ConnectionPool> pool, StateUpdater state_updater,
                                                    ConnectionMonitorSettings settings = {});

// One pass: a detached reconnect task for every connection of the pool, and
// the connects' back-offs ended when a caller waits.
boost::asio::awaitable<void> reconnect_unhealthy_connections(std::weak_ptr<ConnectionPool> pool,
                                                             StateUpdater state_updater);

}  // namespace quillon::provider
