#include "provider/keys/ephemeral_cleanup.hpp"

#include "log/log.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_deletion.hpp"
#include "support/async/asio_alias.hpp"

#include <algorithm>

namespace quillon::provider {

namespace {

// The key's handle when it still existed; the deletion's failure is logged.
asio::awaitable<std::optional<std::uint64_t>> delete_one(std::shared_ptr<KeySession> session,
                                                         std::weak_ptr<EphemeralHsmKey> weak) {
  auto key = weak.lock();
  if (!key) co_return std::nullopt;
  auto deleted = co_await delete_ephemeral_object_internal(session, key);
  if (!deleted) {
    log::info(kCleanupTarget, "Could not clean up ephemeral key from HSM. Reason: {}", deleted.error().to_string());
  }
  co_return key->handle();
}

asio::awaitable<bool> detach_one(std::shared_ptr<KeySession> session, std::weak_ptr<EphemeralHsmKey> weak,
                                 std::shared_ptr<HsmConnection> connection) {
  auto key = weak.lock();
  if (!key) co_return false;
  auto detached = co_await EphemeralHsmKey::cleanup_hsm_connection_if_present(key, connection);
  if (!detached) co_return false;
  auto host = session->provider_connection_arc();
  if (!host) {
    log::warn(kCleanupTarget, "Could not clean up ephemeral keys for connection. Reason: {}", host.error().to_string());
    co_return true;
  }
  auto& registry = (*host)->key_registry();
  auto guard = co_await registry.operation_trackers_lock.write();
  registry.operation_trackers.erase(key->handle());
  co_return true;
}

}  // namespace

asio::awaitable<void> clean_up_ephemeral_keys(std::shared_ptr<KeySession> session) {
  std::vector<std::weak_ptr<EphemeralHsmKey>> keys;
  {
    auto list_guard = co_await session->ephemeral_keys_lock.lock();
    keys = std::exchange(session->ephemeral_keys, {});
    session->keys_being_deleted.insert(session->keys_being_deleted.end(), keys.begin(), keys.end());
  }
  // The list is let go of before the deletes. A delete reads its HSM's
  // state, and the monitor's reconnect of that HSM holds the state while its
  // clean-up waits for this list: held through the deletes, the list stopped
  // both for good, and with them every request that reads that HSM's state.
  // The keys stay where that clean-up looks, so a key whose HSM is repaired
  // while its delete is under way is let go of as every other key there,
  // and its delete is not carried to the reconnected HSM.
  //
  // A session that made no session keys, as a signing session, has nothing
  // to delete and no trackers to drop.
  if (keys.empty()) co_return;
  std::vector<asio::awaitable<std::optional<std::uint64_t>>> deletions;
  for (const auto& key : keys) deletions.push_back(delete_one(session, key));
  auto handles = co_await join_all(std::move(deletions));
  {
    auto list_guard = co_await session->ephemeral_keys_lock.lock();
    auto& deleting = session->keys_being_deleted;
    // Only this clean-up's own entries: another one may be under way.
    for (const auto& key : keys) {
      auto at = std::find_if(deleting.begin(), deleting.end(), [&](const std::weak_ptr<EphemeralHsmKey>& entry) {
        return !entry.owner_before(key) && !key.owner_before(entry);
      });
      if (at != deleting.end()) deleting.erase(at);
    }
  }
  auto host = session->provider_connection_arc();
  if (!host) {
    log::warn(kCleanupTarget, "Could not clean up ephemeral key from HSM. Reason: {}", host.error().to_string());
    co_return;
  }
  auto& registry = (*host)->key_registry();
  auto guard = co_await registry.operation_trackers_lock.write();
  for (auto handle : handles) {
    if (handle) registry.operation_trackers.erase(*handle);
  }
}

asio::awaitable<void> clean_up_ephemeral_keys_for_hsm_connection(std::shared_ptr<KeySession> session,
                                                                 std::shared_ptr<HsmConnection> connection,
                                                                 std::function<void()> on_list_held) {
  auto list_guard = co_await session->ephemeral_keys_lock.lock();
  if (on_list_held) on_list_held();
  std::vector<asio::awaitable<bool>> steps;
  for (const auto& key : session->ephemeral_keys) steps.push_back(detach_one(session, key, connection));
  for (const auto& key : session->keys_being_deleted) steps.push_back(detach_one(session, key, connection));
  co_await join_all(std::move(steps));
}

}  // namespace quillon::provider
