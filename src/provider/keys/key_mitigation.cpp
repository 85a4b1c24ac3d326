/*
 * Routes a key to one of two mitigation paths by its kind and folds each path's own error type
 * into MitigateKeyError. The session-key path shares one run per key: the first caller stores it
 * in the key's tracker, later callers await the same result, and a successful run clears it. The
 * persistent path registers the handle and node pair, then leaves the sending and the waiting to
 * two background tasks. The tracker's write lock guards the stored run and is held while the key
 * is extracted and inserted.
 */
#include "provider/keys/key_mitigation.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/keys/server_key_cache.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"
#include "wire/key_mgmt/key_share.hpp"

#include <boost/asio/this_coro.hpp>

namespace quillon::provider {

namespace {

// Boxes the error of either path as the Internal case, so the specific error survives as the inner
// error and its text ends up in the outer message.
template <class E>
MitigateKeyError wrap(E error) {
  return MitigateKeyError(MitigateKeyError::Internal{core::box_error(std::move(error))});
}

// --- Session keys ----------------------------------------------------------------

asio::awaitable<MitigationResult> mitigate_ephemeral_key_and_delete_tracker(std::shared_ptr<EphemeralHsmKey> key,
                                                                            std::shared_ptr<HsmConnection> connection,
                                                                            std::shared_ptr<KeySession> session) {
  using E = MitigateEphemeralKeyError;
  // The handle is read once and used for the tracker lookup, the extraction and the insertion, so
  // all three address the same key.
  const std::uint64_t handle = key->handle();
  log::trace(kMitigationTarget, "Initiating mitigation for key with handle: {} on HSM: {}", handle,
             connection->to_string());
  auto tracker = co_await tracker_of(session, handle);
  if (!tracker) {
    // A lost provider connection keeps its own case and carries over just the reason text; any
    // other tracker error is moved in whole as the inner error.
    if (tracker.error().is<OperationTrackerError::GetProviderConnection>()) {
      co_return std::unexpected(
          E(E::GetProviderConnection{tracker.error().get_if<OperationTrackerError::GetProviderConnection>()->reason}));
    }
    co_return std::unexpected(E(E::OperationTrackerUnavailable{std::move(tracker.error())}));
  }
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(E(E::SessionHandleRetrieval{session_handle.error().to_string()}));
  {
    // This block bounds the first exclusive hold. It must end before the write lock is taken again
    // below, or the coroutine would wait for itself.
    auto exclusive = co_await (*tracker)->lock.write();
    log::trace(kMitigationTarget, "Masked object not available, extracting masked object.");
    auto masked = co_await MaskedObjectExtractor::extract_masked_key_object(connection, *session_handle, handle);
    if (!masked) co_return std::unexpected(E(E::ExtractMaskedObject{masked.error().to_string()}));
    // Shared, read-only ownership lets the inserter hold the secret bytes without another copy
    // being made here.
    auto shared = std::make_shared<const support::SecretVec>(std::move(*masked));
    auto inserted = co_await MaskedObjectInserter::insert_masked_object(connection, *session_handle, handle, shared);
    if (!inserted) co_return std::unexpected(E(E::InsertMaskedObject{inserted.error().to_string()}));
  }
  auto exclusive = co_await (*tracker)->lock.write();
  // Clearing the stored run lets the next mitigation request start a fresh one. The tracker itself
  // stays in the registry, so operations that look it up still find the same lock. An empty slot
  // at this point is reported as an error.
  if (!(*tracker)->mitigation) co_return std::unexpected(E(E::MitigateFutureUnavailable{}));
  (*tracker)->mitigation.reset();
  co_return MitigationResult{};
}

// Joins or starts the shared run for this key. With two callers on handle 7, the first fills the
// empty slot and the second finds it filled, so the key is extracted and inserted once and both
// get that outcome.
asio::awaitable<std::expected<void, MitigateKeyError>> mitigate_ephemeral(std::shared_ptr<EphemeralHsmKey> key,
                                                                          std::shared_ptr<KeySession> session,
                                                                          std::shared_ptr<HsmConnection> connection) {
  using E = MitigateEphemeralKeyError;
  log::trace(kMitigationTarget, "Requested mitigation for key with hsm_handle: {}", key->handle());
  auto tracker = co_await tracker_of(session, key->handle());
  if (!tracker) {
    if (const auto* lost = tracker.error().get_if<OperationTrackerError::GetProviderConnection>()) {
      co_return std::unexpected(wrap(E(E::GetProviderConnection{lost->reason})));
    }
    co_return std::unexpected(wrap(E(E::OperationTrackerUnavailable{std::move(tracker.error())})));
  }
  std::optional<support::SharedFuture<MitigationResult>> mitigation;
  {
    // Testing the slot and filling it happen under one exclusive hold; otherwise two callers could
    // both see it empty and start two runs.
    auto exclusive = co_await (*tracker)->lock.write();
    if (!(*tracker)->mitigation) {
      (*tracker)->mitigation.emplace(mitigate_ephemeral_key_and_delete_tracker(key, connection, session));
    }
    // A local copy is needed because the run resets the tracker's slot when it succeeds, possibly
    // before this caller has read the result.
    mitigation = (*tracker)->mitigation;
  }
  // Awaited after the lock is released, since the run takes the same write lock and could not
  // proceed while its waiter held it.
  auto outcome = co_await mitigation->get();
  if (!outcome) log::warn(kMitigationTarget, "Mitigation failed. Reason: {}", outcome.error().to_string());
  // A failed run still yields success here; callers see an error only when the tracker could not
  // be obtained.
  co_return std::expected<void, MitigateKeyError>{};
}

// --- Persistent keys -----------------------------------------------------------------

asio::awaitable<void> send_mitigation_request(std::shared_ptr<HsmConnection> connection, std::uint64_t handle) {
  using E = MitigatePersistentKeyError;
  auto request = wire::persistent_key_mitigation::PersistentKeyMitigation::create_request(handle);
  log::trace(kMitigationTarget, "Successfully created request to mitigate persistent key.");
  auto sent = co_await send_without_reply(connection, std::move(request));
  if (!sent) {
    // Built only for its log text, as this background task has no caller to report to. The tracked
    // pair is left alone; await_mitigation_response removes it when its wait ends.
    const E failure(E::Internal{{core::box_error(std::move(sent.error()))}, handle});
    log::debug(kMitigationTarget,
               "Persistent key mitigation initiation (key handle in hsm: {}) failed on hsm: {}. Reason: {}", handle,
               connection->to_string(), failure.to_string());
    co_return;
  }
  log::trace(kMitigationTarget, "Successfully sent request for persistent key mitigation with hsm handle: {}.", handle);
}

asio::awaitable<void> await_mitigation_response(support::Notify notifier,
                                                std::shared_ptr<PersistentKeyMitigationTracker> tracker,
                                                std::uint64_t handle, std::uint32_t node_id,
                                                std::chrono::nanoseconds wait) {
  log::trace(kMitigationTarget, "Awaiting response for persistent key mitigation response with hsm handle: {}", handle);
  // The notifier is passed as a parameter, not captured: the lambda object is gone after this
  // statement, while parameters live in the coroutine's frame.
  auto answered = [](support::Notify signal) -> asio::awaitable<bool> {
    co_await signal.notified();
    co_return true;
  }(notifier);
  auto woken = co_await support::with_deadline(std::move(answered), std::chrono::steady_clock::now() + wait);
  if (woken) {
    log::trace(kMitigationTarget, "Persistent key mitigation with hsm handle {} completed successfully.", handle);
  } else {
    log::debug(kMitigationTarget, "Persistent key mitigation with hsm handle {} timed out.", handle);
  }
  log::trace(kMitigationTarget, "Removing persistent key mitigation tracker for key with hsm handle: {}", handle);
  // Reached after an answer and after a timeout alike, so the pair does not stay tracked once the
  // wait is over. A pair that is already gone is skipped.
  if (tracker->is_tracked(handle, node_id)) {
    tracker->forget(handle, node_id);
    log::trace(kMitigationTarget,
               "Successfully removed persistent key mitigation tracker (hsm handle: {}) for node id: {}", handle,
               node_id);
  }
}

asio::awaitable<std::expected<void, MitigateKeyError>> mitigate_persistent(std::shared_ptr<PersistentHsmKey> key,
                                                                           std::shared_ptr<KeySession> session,
                                                                           std::shared_ptr<HsmConnection> connection) {
  using E = MitigatePersistentKeyError;
  const std::uint64_t handle = key->handle();
  auto node = co_await connection->get_node_id();
  if (!node) co_return std::unexpected(wrap(E(E::HsmConnectionNodeIdUnavailable{})));
  log::trace(kMitigationTarget, "Retrieved node_id {} from hsm connection.", *node);
  // The connection's node must be in the key's own list; this is checked before anything is
  // tracked or sent.
  if (!key->has_node(*node)) co_return std::unexpected(wrap(E(E::NodeIdNotFound{*node})));
  log::trace(kMitigationTarget, "Starting persistent key mitigation with hsm handle: {}", handle);
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(wrap(E(E::Internal{{core::box_error(host.error())}, handle})));
  auto& registry = (*host)->key_registry();
  auto tracker = registry.persistent_key_handle_mitigation_tracker;
  log::trace(kMitigationTarget, "Retrieved persistent key mitigation node map for key with hsm handle: {}", handle);
  // Tracking comes before sending, so a notifier is registered by the time an answer can arrive.
  // Without a notifier no task is started, and the call still succeeds.
  if (auto notifier = tracker->try_track(handle, *node)) {
    log::trace(kMitigationTarget, "Inserting a new mitigation notifier for key with hsm handle: {}", handle);
    auto executor = co_await asio::this_coro::executor;
    support::create_child_task_on_cluster(executor, send_mitigation_request(connection, handle));
    // The task gets its own share of the tracker and the wait by value, so it does not depend on
    // the registry reference held by this frame.
    support::create_child_task_on_cluster(
        executor,
        await_mitigation_response(*notifier, tracker, handle, *node, registry.settings.persistent_mitigation_wait));
  }
  log::trace(kMitigationTarget, "Successfully initiated mitigation for key with hsm handle: {}", handle);
  co_return std::expected<void, MitigateKeyError>{};
}

}  // namespace

asio::awaitable<std::expected<void, MitigateKeyError>> initiate_key_mitigation(
    HsmKey key, std::shared_ptr<KeySession> session, std::shared_ptr<HsmConnection> connection) {
  // A key that is not ephemeral is taken to be persistent, and its pointer is dereferenced without
  // a further test.
  if (const auto* ephemeral = key.ephemeral()) co_return co_await mitigate_ephemeral(*ephemeral, session, connection);
  co_return co_await mitigate_persistent(*key.persistent(), session, connection);
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/key_mitigation.gen.inc"
