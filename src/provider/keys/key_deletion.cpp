/*
 * Removes a key from the HSMs and turns whatever goes wrong into a `DeleteObjectError`. Work
 * splits on the key's kind: a session key goes through `delete_session_key` to the one HSM it is
 * linked to, while a persistent key goes through `delete_persistent_object`, which sends one
 * removal per usable HSM, joins them and weighs the answers together. `delete_key` and
 * `remove_unclaimed_key` are the two ways in for a session: they share these paths but differ in
 * how a persistent key is removed and in whether a lost link counts as success. Local bookkeeping
 * (operation trackers, pending repairs, mitigations, key caches) is kept in step with the HSMs,
 * and the order of those steps matters.
 */
#include "provider/keys/key_deletion.hpp"

#include "log/log.hpp"
#include "provider/code_readings.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

namespace quillon::provider {

using core::DeleteObjectError;
using FirmwareKind = wire::FirmwareErrorKind;
using KeyUsage = core::CommonKeyUsageError;

namespace {

// Return codes with a more exact meaning than their firmware error kind.
// `map_firmware_error_to_delete_object_error` reads this table before it looks at the kind, so an
// entry here overrides the switch.
constexpr CodeReading<DeleteObjectError> kDeleteObjectCodes[] = {
    {wire::codes::RET_KEY_ACCESS_DENIED,
     [] { return DeleteObjectError(KeyUsage(KeyUsage::InadequateKeyPermissions{})); }},
    {wire::codes::RET_KEY_DOES_NOT_EXIST, [] { return DeleteObjectError(KeyUsage(KeyUsage::KeyNotFound{})); }},
};

// A refusal that says the HSM has no object under the handle: an HSM the
// key never reached has nothing to tombstone.
bool is_key_absent(const DeleteObjectError& error) {
  // Both usage errors count because the mapping yields either one: the code RET_KEY_DOES_NOT_EXIST
  // becomes `KeyNotFound`, while the kinds `KeyNotFound`, `InvalidObject` and `InvalidKey` become
  // `KeyHandleInvalid`. An error of another category gives a null `usage` and is a real failure.
  const auto* usage = error.get_if<DeleteObjectError::KeyUsage>();
  return usage != nullptr &&
         (usage->error.is<KeyUsage::KeyNotFound>() || usage->error.is<KeyUsage::KeyHandleInvalid>());
}

}  // namespace

// Maps an HSM's refusal in two passes: first by return code, then by error kind. `is_key_absent`
// depends on the outcome, so changing which kinds become `KeyNotFound` or `KeyHandleInvalid` also
// changes which refusals a persistent deletion tolerates.
DeleteObjectError map_firmware_error_to_delete_object_error(const wire::FirmwareError& error) {
  if (auto read = read_code(kDeleteObjectCodes, error)) return std::move(*read);
  switch (error.kind()) {
    case FirmwareKind::FunctionFailed:
      return DeleteObjectError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case FirmwareKind::KeyNotPermitted: return DeleteObjectError(KeyUsage(KeyUsage::KeyFunctionNotPermitted{}));
    case FirmwareKind::DeviceFailure:
      return DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::UserNotLoggedIn:
      return DeleteObjectError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey: return DeleteObjectError(KeyUsage(KeyUsage::KeyHandleInvalid{}));
    // The kind alone gives `KeyHandleInvalid`; only the return code in the table gives
    // `KeyNotFound`. A persistent deletion treats the two alike.
    case FirmwareKind::KeyNotFound: return DeleteObjectError(KeyUsage(KeyUsage::KeyHandleInvalid{}));
    case FirmwareKind::TokenNotPresent:
      return DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
    // A kind with no meaning of its own for a deletion is reported as internal, with the firmware
    // error boxed inside so its detail is kept.
    default: return provider_internal<DeleteObjectError>(core::box_error(error));
  }
}

DeleteObjectError to_delete_object_error(const GetHsmConnectionError& error) {
  log::error(kDeleteTarget, "DeleteObjectError: {}", error.to_string());
  // A session key already detached from its HSM ends up here, since its routing finds no link.
  // Deleting the same session key a second time therefore reports an invalid handle, not a lost
  // device.
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return DeleteObjectError(KeyUsage(KeyUsage::KeyHandleInvalid{}));
  }
  return DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

namespace {

// A session key's tracker goes with the key: a key deleted before its
// session's clean-up (as a generated pair's public half is) would leave it
// there for good, since the clean-up finds only the keys whose objects are
// still held.
asio::awaitable<void> forget_session_key_tracker(std::shared_ptr<KeySession> session, std::uint64_t handle) {
  // With the provider gone there is no registry left to tidy, so nothing is done. `host` keeps the
  // registry alive while this waits for the write lock.
  if (auto host = session->provider_connection_arc()) {
    auto& registry = (*host)->key_registry();
    auto guard = co_await registry.operation_trackers_lock.write();
    registry.operation_trackers.erase(handle);
  }
}

// A session key lives in its HSM's session over one link: the link gone (its
// HSM's connection down, or connected anew since `serial`), the HSM dropped
// the session and the key with it.
bool link_gone(const HsmConnection& connection, std::uint64_t serial) {
  // Health alone is not enough: if the link had serial 4 when the deletion began and the
  // connection is now healthy with serial 5, the session that held the key belonged to link 4 and
  // is gone.
  return !connection.healthy_now() || connection.live_serial() != serial;
}

// A key no call got that went with its session: nothing is left to delete.
asio::awaitable<std::expected<void, DeleteObjectError>> gone_with_its_session(std::shared_ptr<KeySession> session,
                                                                              std::uint64_t handle) {
  log::debug(kDeleteTarget, "Session key {} went with its session, as the link to its HSM did: nothing to delete",
             handle_with_hex(handle));
  // Success is returned without any command to the HSM, but the tracker must still go, for the
  // reason given at `forget_session_key_tracker`.
  co_await forget_session_key_tracker(std::move(session), handle);
  co_return std::expected<void, DeleteObjectError>{};
}

// Sends the delete command over the cryptographic session of the key's own HSM, then clears local
// state once the HSM has confirmed. `unclaimed` decides what a link lost on the way means: for a
// key a caller holds it is an error, for a key no call got it is success.
asio::awaitable<std::expected<void, DeleteObjectError>> delete_session_key(std::shared_ptr<KeySession> session,
                                                                           std::shared_ptr<EphemeralHsmKey> key,
                                                                           bool unclaimed) {
  auto connection = co_await KeySession::get_hsm_connection_for_ephemeral_key(session, key);
  if (!connection) co_return std::unexpected(to_delete_object_error(connection.error()));
  log::trace(kDeleteTarget, "Found HSM Connection to trigger deletion");
  // Must be read before the first wait on this connection. Read later, it could already be the
  // serial of a new link, and `link_gone` would miss the reconnect that dropped the key.
  const std::uint64_t serial = (*connection)->live_serial();
  auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    // Failing to get a session is forgiven only when the link really went. With the link still up
    // under the same serial, the key may still exist, so the error is returned.
    if (unclaimed && link_gone(**connection, serial)) co_return co_await gone_with_its_session(session, key->handle());
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(session_handle.error())));
  }
  auto request = wire::delete_object::create_delete_object_request(*session_handle, key->handle());
  if (!request) co_return std::unexpected(provider_internal<DeleteObjectError>(core::box_error(request.error())));
  log::trace(kDeleteTarget, "Sending delete object request to e2e");
  auto response = co_await (*connection)->send_to_cryptographic_e2e(std::move(*request));
  if (!response) {
    // A deletion the stop cut off is no fault of the HSM's: told at DEBUG.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const bool stopped = support::caused_by_stop(response.error(), executor);
    // Three things must hold before the loss counts as a deletion: the failure did not come from
    // the process stopping, the HSM did not itself refuse, and the link is down or new. A refusal
    // is an answer from the HSM, so it is reported even if the link drops right afterwards.
    if (unclaimed && !stopped && !hsm_refusal(response.error()) && link_gone(**connection, serial)) {
      co_return co_await gone_with_its_session(session, key->handle());
    }
    log::log(stopped ? log::Level::Debug : log::Level::Error, kDeleteTarget,
             "Failed to delete object from {} and session {}", (*connection)->hsm_info().debug_string(),
             *session_handle);
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(response.error())));
  }
  log::trace(kDeleteTarget, "Processing delete object response for HSM");
  // A response that arrived can still carry a refusal. It is mapped by its firmware code, unlike
  // the transport failures above, which go through `map_common_errors`.
  if (auto deleted = wire::delete_object::get_delete_object_response(*response); !deleted) {
    co_return std::unexpected(map_firmware_error_to_delete_object_error(deleted.error()));
  }
  // Runs only after the HSM confirmed, so a failed deletion leaves the key linked and able to be
  // tried again. Once detached, later routing of this key ends in `NoMatchingHsmFound`.
  co_await EphemeralHsmKey::cleanup_hsm_connection_if_present(key, *connection);
  co_await forget_session_key_tracker(std::move(session), key->handle());
  co_return std::expected<void, DeleteObjectError>{};
}

}  // namespace

asio::awaitable<std::expected<void, DeleteObjectError>> delete_ephemeral_object_internal(
    std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key) {
  // `false` because a caller holds this key: a link lost during the deletion is reported as an
  // error.
  co_return co_await delete_session_key(std::move(session), std::move(key), false);
}

asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, DeleteObjectError>> tombstone_persistent_object(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle) {
  // Tombstoning goes through the management session and channel, whereas `erase_persistent_object`
  // uses the cryptographic ones. A session handle from one must stay with its own send call.
  auto session_handle = co_await connection->get_hsm_management_session_handle();
  if (!session_handle)
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(session_handle.error())));
  auto request = wire::tombstone_object::create_tombstone_object_request(*session_handle, key_handle);
  if (!request) co_return std::unexpected(provider_internal<DeleteObjectError>(core::box_error(request.error())));
  log::trace(kDeleteTarget, "Sending tombstone object request to e2e");
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) {
    // A tombstone the stop cut off is no fault of the HSM's: told at DEBUG.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const bool stopped = support::caused_by_stop(response.error(), executor);
    log::log(stopped ? log::Level::Debug : log::Level::Error, kDeleteTarget,
             "Failed to tombstone object from {} and session {}", connection->hsm_info().debug_string(),
             *session_handle);
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(response.error())));
  }
  log::trace(kDeleteTarget, "Processing tombstone object response for HSM");
  // A refusal saying the key is absent is returned as an error here too. Only
  // `delete_persistent_object`, which sees the answers of all the HSMs, can decide that it does no
  // harm.
  if (auto tombstoned = wire::tombstone_object::process_tombstone_object_response(*response); !tombstoned) {
    co_return std::unexpected(map_firmware_error_to_delete_object_error(tombstoned.error()));
  }
  // Handing the connection back lets the caller collect the HSMs that did the removal, which are
  // the ones whose key caches it then updates.
  co_return connection;
}

asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, DeleteObjectError>> erase_persistent_object(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle) {
  // Erasing uses the same delete command as a session key, hence the cryptographic session. There
  // is no allowance for a lost link here, because a persistent key does not go away with a
  // session.
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle)
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(session_handle.error())));
  auto request = wire::delete_object::create_delete_object_request(*session_handle, key_handle);
  if (!request) co_return std::unexpected(provider_internal<DeleteObjectError>(core::box_error(request.error())));
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) {
    // An erasure the stop cut off is no fault of the HSM's: told at DEBUG.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const bool stopped = support::caused_by_stop(response.error(), executor);
    log::log(stopped ? log::Level::Debug : log::Level::Error, kDeleteTarget,
             "Failed to delete object from {} and session {}", connection->hsm_info().debug_string(), *session_handle);
    co_return std::unexpected(map_common_errors<DeleteObjectError>(std::move(response.error())));
  }
  if (auto deleted = wire::delete_object::get_delete_object_response(*response); !deleted) {
    co_return std::unexpected(map_firmware_error_to_delete_object_error(deleted.error()));
  }
  co_return connection;
}

namespace {

// How a persistent key leaves the HSMs: tombstoned, as a key in use is
// deleted, or erased, as a key no call got is.
enum class Removal { Tombstone, Erase };

// Picks the command for one HSM. Both branches return the connection on success, so the caller
// handles the results alike.
asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, DeleteObjectError>> remove_there(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, Removal removal) {
  if (removal == Removal::Erase) co_return co_await erase_persistent_object(std::move(connection), key_handle);
  co_return co_await tombstone_persistent_object(std::move(connection), key_handle);
}

// A key this client made is tombstoned only where it is: on the HSMs recorded
// as its holders and on those that give its hash. Another process may hold a
// key of its own under the handle on the others.
asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, DeleteObjectError>> tombstone_made_key_there(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<PersistentHsmKey> key,
    std::optional<std::vector<std::uint8_t>> hash, Removal removal) {
  const std::uint64_t handle = key->handle();
  auto node = co_await connection->get_node_id();
  // The recorded holders are checked first, which spares a known holder the hash query.
  bool holds = node && key->has_node(*node);
  if (!holds && hash) {
    if (auto session_handle = co_await connection->get_hsm_cryptographic_session_handle()) {
      // The handle alone proves nothing on an HSM that is not recorded as a holder, so the key
      // there must have the same hash before it is removed.
      auto held = co_await get_single_key_hash_for_handle(handle, connection, *session_handle);
      holds = held && *held == *hash;
    }
  }
  // This `KeyNotFound` is made here, not by the HSM, and no removal is sent. `is_key_absent` then
  // files it with the HSMs that had nothing to do.
  if (!holds) co_return std::unexpected(DeleteObjectError(KeyUsage(KeyUsage::KeyNotFound{})));
  co_return co_await remove_there(std::move(connection), handle, removal);
}

asio::awaitable<std::expected<void, DeleteObjectError>> delete_persistent_object(
    std::shared_ptr<KeySession> session, HsmKey key, std::shared_ptr<UpdateServerKeyCache> cache,
    Removal removal = Removal::Tombstone) {
  // A copy still going on beside the call that made the key, owed to an HSM
  // that was away or made where the key was found missing would land after
  // the deletion and leave the key there.
  if (auto host = session->provider_connection_arc()) {
    (*host)->key_registry().cluster_repair.forget(key.handle());
    co_await await_copies_beside(*host, key.handle(), "it is deleted");
  }
  // An empty list comes back as an error, so past this check there is at least one HSM to ask. The
  // final success return relies on that.
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections)
    co_return std::unexpected(DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  log::trace(kDeleteTarget, "Tombstoning persistent key on all connected hsm");
  const std::uint64_t handle = key.handle();
  // The key must be persistent, as the pointer is not checked. Both callers have already sent
  // ephemeral keys elsewhere.
  const auto& persistent = *key.persistent();
  const auto made = persistent->made();
  std::vector<asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, DeleteObjectError>>> tombstones;
  for (const auto& connection : *connections) {
    // A key this client made is checked on each HSM before removal; without such a record, the
    // removal goes to every usable HSM by handle. The coroutines are only created here and start
    // when `join_all` runs them.
    tombstones.push_back(made ? tombstone_made_key_there(connection, persistent, made->hash, removal)
                              : remove_there(connection, handle, removal));
  }
  auto results = co_await join_all(std::move(tombstones));

  std::vector<std::shared_ptr<HsmConnection>> tombstoned;
  std::optional<DeleteObjectError> first_failure;
  std::optional<DeleteObjectError> first_absent;
  // Sorts the answers into removed, absent and failed, keeping the first error of each kind. One
  // HSM's failure does not stop the others from being counted.
  for (auto& result : results) {
    if (result) {
      tombstoned.push_back(std::move(*result));
    } else if (is_key_absent(result.error())) {
      if (!first_absent) first_absent = std::move(result.error());
    } else if (!first_failure) {
      first_failure = std::move(result.error());
    }
  }
  // Only the HSMs that removed the key get the cache update, each with the node ids read from that
  // whole group. This happens even if another HSM failed, because the key is already gone from
  // these.
  if (!tombstoned.empty()) {
    auto node_ids = co_await get_node_ids(tombstoned);
    std::vector<asio::awaitable<void>> updates;
    for (const auto& connection : tombstoned) {
      updates.push_back(send_tombstone_key_to_connection(cache, connection, key, node_ids));
    }
    co_await join_all(std::move(updates));
  }
  // The provider is looked up again since it may have gone during the waits. Mitigations are
  // forgotten whatever the outcome above.
  if (auto host = session->provider_connection_arc()) {
    (*host)->key_registry().persistent_key_handle_mitigation_tracker->forget_key(handle);
  }
  // A real failure outranks everything, and absence counts only when nobody removed the key. With
  // three HSMs: removed, absent, absent is success; removed, absent, failed returns the failure;
  // absent on all three returns the first absent error.
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  if (tombstoned.empty() && first_absent) co_return std::unexpected(std::move(*first_absent));
  co_return std::expected<void, DeleteObjectError>{};
}

}  // namespace

// Routes by the kind of key and does not look at whether the session is read-only; `delete_key`
// checks that before calling. The cache updater is a parameter and is used only for persistent
// keys.
asio::awaitable<std::expected<void, DeleteObjectError>> delete_object_internal(
    std::shared_ptr<KeySession> session, HsmKey key, std::shared_ptr<UpdateServerKeyCache> cache) {
  if (const auto* ephemeral = key.ephemeral()) {
    log::trace(kDeleteTarget, "Deleting ephemeral key with handle: {}", key.handle());
    co_return co_await delete_ephemeral_object_internal(session, *ephemeral);
  }
  co_return co_await delete_persistent_object(session, key, cache);
}

asio::awaitable<std::expected<void, DeleteObjectError>> delete_key(std::shared_ptr<KeySession> session, HsmKey key) {
  // Checked before anything is sent or forgotten, so a refused call leaves the HSMs and the local
  // records as they were.
  if (session->is_read_only()) {
    co_return std::unexpected(DeleteObjectError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  const std::uint64_t handle = key.handle();
  auto deleted = co_await delete_object_internal(session, key, std::make_shared<UpdateServerKeyCacheImpl>());
  // An error goes back unchanged, and the success line below is logged only for a deletion that
  // went through.
  if (!deleted) co_return deleted;
  log::info(kDeleteTarget, "Successfully deleted key handle on the HSM: {}", handle_with_hex(handle));
  co_return deleted;
}

asio::awaitable<std::expected<void, DeleteObjectError>> remove_unclaimed_key(std::shared_ptr<KeySession> session,
                                                                             HsmKey key) {
  if (const auto* ephemeral = key.ephemeral()) {
    if (session->is_read_only()) {
      co_return std::unexpected(DeleteObjectError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
    }
    // Let go of by its HSM's connection (repaired since), or that connection
    // down: the key's session, and the key, went with the link.
    auto linked = co_await EphemeralHsmKey::linked_connection(*ephemeral);
    // Without this check a key already let go of would fail in `delete_session_key`, whose routing
    // error is returned even for an unclaimed key. Here it ends as success with the tracker
    // removed.
    if (!linked || !linked->healthy_now()) co_return co_await gone_with_its_session(session, key.handle());
    // The link can still drop between the check above and the command. Passing `true` lets
    // `delete_session_key` count that as the key being gone.
    auto deleted = co_await delete_session_key(session, *ephemeral, true);
    if (deleted)
      log::info(kDeleteTarget, "Successfully deleted key handle on the HSM: {}", handle_with_hex(key.handle()));
    co_return deleted;
  }
  // Shares every step of a normal persistent deletion, including the wait for copies and the
  // weighing of answers, and changes only the command sent to each HSM.
  co_return co_await delete_persistent_object(std::move(session), std::move(key),
                                              std::make_shared<UpdateServerKeyCacheImpl>(), Removal::Erase);
}

}  // namespace quillon::provider
