#include "provider/connection_monitor.hpp"

#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/race.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace quillon::provider {
namespace {

constexpr std::string_view kPoolGone = "Exiting connection pool monitor as connection pool has exited.";

asio::awaitable<void> monitor(std::weak_ptr<ConnectionPool> weak_pool, StateUpdater state_updater,
                              ConnectionMonitorSettings settings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The first tick is due at once.
  auto next_tick = std::chrono::steady_clock::now();
  support::Notify notifier;
  {
    auto pool = weak_pool.lock();
    if (!pool) {
      log::debug(kMonitorTarget, "{}", kPoolGone);
      co_return;
    }
    notifier = pool->reconnect_notifier();
  }
  for (;;) {
    timer.expires_at(next_tick);
    // A signal given while nobody waited is kept by the notifier; a tick
    // missed while a pass ran is due at once.
    const auto woken = co_await support::first_of(timer.async_wait(asio::use_awaitable), notifier.notified());
    co_await reconnect_unhealthy_connections(weak_pool, state_updater);
    if (woken.index() == 0) {
      next_tick += std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings.period);
      continue;
    }
    next_tick = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings.period);
    auto pause = settings.pause(settings.pause_after_notification);
    co_await std::move(pause);
  }
}

}  // namespace

asio::awaitable<void> reconnect_unhealthy_connections(std::weak_ptr<ConnectionPool> weak_pool,
                                                      StateUpdater state_updater) {
  auto pool = weak_pool.lock();
  if (!pool) {
    log::debug(kMonitorTarget, "{}", kPoolGone);
    co_return;
  }
  std::vector<std::shared_ptr<HsmConnection>> connections;
  {
    auto guard = co_await pool->hsm_connections_lock.read();
    connections.reserve(pool->hsm_connections.size());
    for (const auto& [info, connection] : pool->hsm_connections) connections.push_back(connection);
  }
  // A caller waits for a usable HSM: the connect under way (which the tasks
  // below leave alone) that has waited longest tries again now rather than at
  // the end of its back-off, which would outlast the caller's tries, unless
  // the one ended before is still connecting. Nobody waiting, a pass changes
  // no connect's pace.
  const bool caller_waits = pool->take_waiting_caller();
  const auto hsm = caller_waits ? pool->end_longest_connect_back_off(connections) : std::nullopt;
  if (hsm) {
    log::debug(kMonitorTarget,
               "Monitor pass over {} connections; a caller waits for a usable HSM: the connect to {} tries again now",
               connections.size(), *hsm);
  } else {
    log::debug(kMonitorTarget, "Monitor pass over {} connections{}", connections.size(),
               caller_waits ? "; a caller waits for a usable HSM" : "");
  }
  auto executor = co_await asio::this_coro::executor;
  // Detached: a slow reconnect never holds up the next pass, and a second
  // task finds a connection that is connecting and leaves it alone.
  for (auto& connection : connections) {
    support::create_child_task_on_cluster(
        executor, HsmConnection::reconnect_if_not_reconnecting(std::move(connection), state_updater));
  }
}

support::AbortOnDropHandle start_connection_monitor(const asio::any_io_executor& executor,
                                                    std::weak_ptr<ConnectionPool> pool, StateUpdater state_updater,
                                                    ConnectionMonitorSettings settings) {
  return support::create_abort_on_drop_future(executor, monitor(std::move(pool), std::move(state_updater), settings));
}

}  // namespace quillon::provider
