#include "provider/keys/key_availability.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_binding.hpp"
#include "provider/keys/key_lookup.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/race.hpp"
#include "support/async/sharable_maybe_done.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>

namespace quillon::provider {

using NodeList = std::vector<std::uint32_t>;

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_persistent_key_available_connections(
    std::vector<std::shared_ptr<HsmConnection>> connections, std::shared_ptr<PersistentHsmKey> key) {
  // Kept in place: the list is the caller's to give, and every signature's
  // routing passes here.
  std::size_t kept = 0;
  const PublicHalfBinding* binding = key->binding().get();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (binding != nullptr) {
      // A bound key's holders are the connections its binding saw match.
      if (!serves_bound_key(*binding, *connections[i])) continue;
    } else {
      // Node ids are read from the connection's own cell; no request goes
      // out, so one after the other costs no more than side by side.
      auto node = co_await connections[i]->get_node_id();
      if (!node || !key->has_node(*node)) continue;
    }
    if (kept != i) connections[kept] = std::move(connections[i]);
    ++kept;
  }
  connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(kept), connections.end());
  co_return connections;
}

std::optional<std::uint64_t> get_hsm_handle_availability_checked(const PersistentHsmKey& key) {
  if (key.node_count() >= kMinimumKeyAvailability) return key.handle();
  return std::nullopt;
}

bool is_key_availability_met(const HsmKey& key) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr) return true;
  if ((*persistent)->node_count() >= kMinimumKeyAvailability) return true;
  log::debug(kAvailabilityTarget, "Key({}) must be available on at least {} HSMs, but is actually on {} HSMs",
             key.handle(), kMinimumKeyAvailability, (*persistent)->node_count());
  return false;
}

namespace {

// One HSM of a search: its node id when it holds the key.
// What one HSM showed of the key: the node that holds it, or none; `absent`
// when it answered that it holds no key under the handle.
struct SearchStep {
  std::optional<std::uint32_t> node;
  bool absent = false;
};

asio::awaitable<SearchStep> search_step(std::shared_ptr<HsmConnection> connection,
                                        std::shared_ptr<PersistentHsmKey> key) {
  auto node = co_await connection->get_node_id();
  if (!node) co_return SearchStep{};
  if (key->has_node(*node)) co_return SearchStep{node};
  auto made = key->made();
  // A key this client made holds only where the HSM gives its hash: another
  // process may have made its own key under the handle on an HSM that lacks
  // this one. With no hash read, only the HSMs its replication saw take it
  // hold it.
  if (made && !made->hash) co_return SearchStep{};
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return SearchStep{};
  const std::uint64_t handle = key->handle();
  if (made) {
    auto hash = co_await get_single_key_hash_for_handle(handle, connection, *session_handle);
    if (!hash) {
      const auto* usage = hash.error().get_if<GetSingleKeyHashError::KeyUsage>();
      if (usage != nullptr && usage->error.is<core::CommonKeyUsageErrorCases::KeyNotFound>()) {
        log::debug(kAvailabilityTarget, "Key {} not found in {}", handle, connection->to_string());
        co_return SearchStep{std::nullopt, true};
      }
      log::warn(kAvailabilityTarget, "Unable to fetch key {} availability data from {}. Error: {}", handle,
                connection->to_string(), hash.error().to_string());
      co_return SearchStep{};
    }
    if (*hash != *made->hash) {
      log::debug(kAvailabilityTarget, "Key {} not found in {}: it holds another key under the handle", handle,
                 connection->to_string());
      co_return SearchStep{};
    }
    co_return SearchStep{node};
  }
  auto found = co_await find_key_by_hsm_handle(connection, *session_handle, handle);
  if (!found) {
    log::warn(kAvailabilityTarget, "Unable to fetch key {} availability data from {}. Error: {}", handle,
              connection->to_string(), found.error().to_string());
    co_return SearchStep{};
  }
  if (!*found) {
    log::debug(kAvailabilityTarget, "Key {} not found in {}", handle, connection->to_string());
    co_return SearchStep{std::nullopt, true};
  }
  co_return SearchStep{node};
}

asio::awaitable<SearchStep> bounded_search_step(std::shared_ptr<HsmConnection> connection,
                                                std::shared_ptr<PersistentHsmKey> key, std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto step = search_step(connection, key);
  auto outcome = co_await support::with_deadline(std::move(step), deadline);
  if (!outcome) {
    log::warn(kAvailabilityTarget, "Unable to fetch key {} availability data from {}. Error: {}", key->handle(),
              connection->to_string(), "no answer within the refresh time limit");
    co_return SearchStep{};
  }
  co_return *outcome;
}

asio::awaitable<void> trigger_persistent_key_find(std::vector<std::shared_ptr<HsmConnection>> connections,
                                                  std::shared_ptr<PersistentHsmKey> key,
                                                  support::WatchSender<NodeList> sender, std::chrono::nanoseconds limit,
                                                  std::weak_ptr<KeyHost> host) {
  std::vector<std::string> names;
  for (const auto& connection : connections) names.push_back(repair_name(*connection));
  std::vector<asio::awaitable<SearchStep>> steps;
  for (auto& connection : connections) steps.push_back(bounded_search_step(std::move(connection), key, limit));
  auto nodes = co_await join_all(std::move(steps));
  NodeList found;
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].node) found.push_back(*nodes[i].node);
    if (nodes[i].absent) absent.push_back(names[i]);
  }
  // Held elsewhere, it is copied where it is missing (cluster_repair.hpp).
  if (!absent.empty() && key->node_count() + found.size() > 0) {
    co_await mend_where_missing(host.lock(), key->handle(), std::move(absent));
  }
  key->update_available_nodes(std::move(found));
  if (sender.receiver_count() == 0) {
    log::warn(kAvailabilityTarget, "Error sending availability node data for key: {}. Error: {}", key->handle(),
              "channel closed");
  } else {
    sender.send(key->available_nodes());
  }
  // Dropping the sender tells every waiter the search is over.
}

}  // namespace

asio::awaitable<void> try_update_persistent_key_availability(std::vector<std::shared_ptr<HsmConnection>> connections,
                                                             std::shared_ptr<PersistentHsmKey> key,
                                                             std::shared_ptr<KeyHost> host) {
  auto& registry = host->key_registry();
  const std::uint64_t handle = key->handle();
  auto executor = co_await asio::this_coro::executor;
  std::optional<support::WatchReceiver<NodeList>> receiver;
  {
    std::lock_guard lock(registry.availability_refreshes_mutex);
    auto entry = registry.availability_refreshes.find(handle);
    if (entry == registry.availability_refreshes.end()) {
      auto [sender, stored] = support::make_watch<NodeList>(NodeList{});
      auto search = trigger_persistent_key_find(std::move(connections), key, std::move(sender),
                                                registry.settings.availability_refresh_time_limit, host);
      // The task runs on its own; nobody joins it.
      support::create_child_task_on_cluster(executor, std::move(search));
      entry = registry.availability_refreshes.emplace(handle, std::move(stored)).first;
    }
    receiver.emplace(entry->second);
  }
  for (;;) {
    const bool changed = co_await receiver->changed();
    if (!changed) break;
    key->update_available_nodes(receiver->borrow_and_update());
  }
  std::lock_guard lock(registry.availability_refreshes_mutex);
  registry.availability_refreshes.erase(handle);
}

asio::awaitable<std::expected<std::optional<std::uint64_t>, GetHsmConnectionError>> get_hsm_handle(
    std::shared_ptr<KeySession> session, HsmKey key) {
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(connections.error());
  if (key.is_ephemeral()) co_return std::optional<std::uint64_t>(key.handle());

  auto persistent = *key.persistent();
  if (persistent->binding()) {
    // Its holders are the HSMs its binding saw match; the search for holders
    // by handle alone would find the HSMs that hold another key under it too.
    const KeySettings& settings = (*host)->key_registry().settings;
    auto executor = co_await asio::this_coro::executor;
    if (auto handle = bound_key_handle_now(*persistent, *connections, settings, executor)) co_return handle;
    co_return co_await get_bound_key_handle(std::move(persistent), std::move(*connections), settings);
  }
  const std::uint64_t handle = persistent->handle();
  const bool check_disabled = (*host)->key_registry().settings.disable_key_availability_check;
  // Only how many of them hold the key matters here: counted without a
  // list of its own.
  std::size_t holders = 0;
  for (const auto& connection : *connections) {
    auto node = co_await connection->get_node_id();
    if (node && persistent->has_node(*node)) ++holders;
  }
  // Every connected HSM is already recorded as a holder: a search would ask
  // none of them and add nothing (recorded nodes are only ever added to), so
  // the signing road does not pay for its tasks and timers on every use.
  if (holders != 0 && holders == connections->size()) {
    if (check_disabled) co_return std::optional<std::uint64_t>(handle);
    if (auto checked = get_hsm_handle_availability_checked(*persistent)) co_return checked;
  }
  auto refresh = std::make_shared<support::SharableMaybeDone<bool>>(
      [connections = *connections, persistent, host = *host]() -> asio::awaitable<bool> {
        co_await try_update_persistent_key_availability(connections, persistent, host);
        co_return true;
      });
  support::create_child_task_on_cluster(
      co_await asio::this_coro::executor,
      [](std::shared_ptr<support::SharableMaybeDone<bool>> run) -> asio::awaitable<void> {
        co_await run->try_get_output();
      }(refresh));

  if (holders == 0) {
    log::info(kAvailabilityTarget, "Need to update available nodes on key {}", handle);
    co_await refresh->try_get_output();
  }
  if (check_disabled) co_return std::optional<std::uint64_t>(handle);
  if (auto checked = get_hsm_handle_availability_checked(*persistent)) co_return checked;
  log::info(kAvailabilityTarget, "Updating Key {} availability information from all nodes", handle);
  co_await refresh->try_get_output();
  log::info(kAvailabilityTarget, "Key {}, Availability: {}", handle, persistent->available_nodes_debug());
  co_return get_hsm_handle_availability_checked(*persistent);
}

}  // namespace quillon::provider
