/*
 * Keeps one operation tracker per session-key handle in the provider connection's registry.
 * Tracking a key adds it to the session's list and then creates its tracker under the registry's
 * write lock; lookups take the read lock and never create an entry.
 */
#include "provider/keys/key_operation_tracking.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

asio::awaitable<void> track_ephemeral_key(std::shared_ptr<KeySession> session, HsmKey key) {
  const auto* ephemeral = key.ephemeral();
  if (ephemeral == nullptr) {
    log::debug(kTrackingTarget, "ERROR: Expected ephemeral key. Found Persistent Key. Skipping Tracking.");
    co_return;
  }
  {
    // Scoped so that the session's lock is released before the registry's lock is awaited.
    auto guard = co_await session->ephemeral_keys_lock.lock();
    session->ephemeral_keys.push_back(*ephemeral);
  }
  auto host = session->provider_connection_arc();
  if (!host) {
    log::warn(kTrackingTarget, "Could not track ephemeral key. Reason: {}", host.error().to_string());
    co_return;
  }
  auto& registry = (*host)->key_registry();
  auto guard = co_await registry.operation_trackers_lock.write();
  // An existing tracker for the handle is kept, so operations already holding it go on sharing one
  // lock with later ones.
  registry.operation_trackers.try_emplace(key.handle(), std::make_shared<KeyOperationTracker>());
}

asio::awaitable<std::expected<std::shared_ptr<KeyOperationTracker>, OperationTrackerError>> tracker_of(
    std::shared_ptr<KeySession> session, std::uint64_t handle) {
  using E = OperationTrackerError;
  log::trace(kTrackingTarget, "Performing crypto operation for key with hsm_handle with tracker: {}", handle);
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(E(E::GetProviderConnection{host.error().to_string()}));
  auto& registry = (*host)->key_registry();
  auto guard = co_await registry.operation_trackers_lock.read();
  auto found = registry.operation_trackers.find(handle);
  if (found == registry.operation_trackers.end()) co_return std::unexpected(E(E::KeyUnavailable{handle}));
  // Returns shared ownership, so the tracker stays usable after the registry lock is released.
  co_return found->second;
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/key_operation_tracking.gen.inc"
#include "provider/keys/mitigate_ephemeral_key_error.gen.inc"
