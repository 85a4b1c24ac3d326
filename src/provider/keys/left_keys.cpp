#include "provider/keys/left_keys.hpp"

#include "log/log.hpp"
#include "provider/connect_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>

namespace quillon::provider {

namespace {

enum class Removal { Ended, TryAgain };

// Whether another usable HSM than `left_on` holds a key of this hash under
// the handle: the key there is then a copy of that HSM's key, not the one
// left, which was never copied. Unknown (none to ask) counts as no.
asio::awaitable<bool> held_elsewhere(std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> left_on,
                                     std::uint64_t handle, KeyHash hash) {
  auto usable = co_await host->get_hsm_connections();
  std::vector<asio::awaitable<HeldUnderHandle>> asks;
  for (auto& connection : usable) {
    if (connection->hsm_info() != left_on->hsm_info()) asks.push_back(held_under_handle(connection, handle));
  }
  auto held = co_await join_all(std::move(asks));
  co_return std::any_of(held.begin(), held.end(),
                        [&](const HeldUnderHandle& one) { return one.hash && *one.hash == hash; });
}

asio::awaitable<Removal> remove_left_key(std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> connection,
                                         LeftKey left) {
  const std::string key = handle_with_hex(left.handle);
  auto held = co_await held_under_handle(connection, left.handle);
  if (held.nothing) {
    log::info(kLeftKeysTarget, "Key {} left on HSM {} is no longer there", key, connection->to_string());
    co_return Removal::Ended;
  }
  if (!held.hash) co_return Removal::TryAgain;
  bool another = false;
  if (left.hash) {
    another = *held.hash != *left.hash;
  } else {
    const bool copied = co_await held_elsewhere(host, connection, left.handle, *held.hash);
    another = copied;
  }
  if (another) {
    log::info(kLeftKeysTarget, "HSM {} holds another key under the handle of key {} left there: it is kept",
              connection->to_string(), key);
    co_return Removal::Ended;
  }
  auto deleted = co_await delete_key_on(connection, left.handle);
  if (deleted) {
    log::info(kLeftKeysTarget, "Deleted key {} left on HSM {}, now that the HSM could be reached again", key,
              connection->to_string());
    co_return Removal::Ended;
  }
  if (!deleted.error().reached) co_return Removal::TryAgain;
  log::error(kLeftKeysTarget,
             "UX000: Unable to delete key({}) left on {} because of {}. Please clean up the key manually.", key,
             connection->to_string(), deleted.error().reason);
  co_return Removal::Ended;
}

asio::awaitable<void> watch_left_key(std::weak_ptr<KeyHost> weak_host, LeftKey left) {
  for (int tries = 0;;) {
    auto connection = left.connection.lock();
    auto host = weak_host.lock();
    if (!connection || !host) co_return;
    // Subscribed before the HSM is looked at: a connect that ends after the
    // look wakes the wait.
    std::shared_ptr<ConnectWatch::Waiting> waiting;
    if (const auto& watch = connection->connect_watch()) waiting = watch->begin_wait();
    if (connection->healthy_now()) {
      const auto removal = co_await remove_left_key(host, connection, left);
      if (removal == Removal::Ended) co_return;
      if (++tries == kLeftKeyTries) {
        log::error(kLeftKeysTarget,
                   "UX000: Unable to delete key({}) left on {}: the HSM did not answer at {} connects. Please clean up "
                   "the key manually.",
                   handle_with_hex(left.handle), connection->to_string(), kLeftKeyTries);
        co_return;
      }
    }
    // Nothing tells of the HSM's connects without a pool.
    if (!waiting) co_return;
    connection.reset();
    host.reset();
    const bool changed = co_await ConnectWatch::next_change(waiting);
    if (!changed) co_return;
  }
}

}  // namespace

asio::awaitable<void> remove_when_reached(std::weak_ptr<KeyHost> host, LeftKey left) {
  auto executor = co_await asio::this_coro::executor;
  auto watch = watch_left_key(std::move(host), std::move(left));
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(executor, std::move(watch));
}

}  // namespace quillon::provider
