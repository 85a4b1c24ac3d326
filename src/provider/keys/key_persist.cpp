/*
 * Makes a session key persistent: its HSM is sent a change of the token attribute, then a
 * client-side key is built for the new handle and copied to the cluster. persist_key_object
 * screens the session and the target, and persist_key_inner does the work; its outcome carries key
 * and result apart, so an error can come with a key. The creation turn is held from before the
 * attribute change until the replication outcome is noted and a clash is mended.
 */
#include "provider/keys/key_persist.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"

namespace quillon::provider {

using core::PersistKeyError;

namespace {

using FirmwareKind = wire::FirmwareErrorKind;

// Only a missing HSM is laid on the key, as an invalid handle. Other lookup failures become
// Disconnected, and their own detail is dropped.
PersistKeyError from_connection_lookup(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return key_usage<PersistKeyError>(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}));
  }
  return PersistKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

// Carries no key, so persist_key_object leaves the caller's key object as it was.
PersistKeyOutcome failed(PersistKeyError error) {
  return PersistKeyOutcome{std::nullopt, std::unexpected(std::move(error))};
}

struct PersistedKey {
  HsmKey key;
  ReplicationOutcome replicated;
};

// Called once the HSM has accepted the change, so it has no failure result: what goes wrong here
// is logged or reported in the replication outcome.
asio::awaitable<PersistedKey> create_new_persistent_hsm_key_from_ephemeral_key_handle(
    std::shared_ptr<SynchronizeKey> synchronizer, std::shared_ptr<HsmConnection> connection,
    std::uint32_t session_handle, std::uint64_t ephemeral_handle) {
  const std::uint64_t handle = ephemeral_handle & ~kEphemeralHandleBit;
  log::info(kPersistTarget, "Key is persistent on the HSM with handle: {}", handle_with_hex(handle));
  std::optional<CloningObject> cloning_object;
  auto masked = co_await MaskedObjectExtractor::extract_masked_key_object(connection, session_handle, handle);
  // Without the masked copy the key is built with no cloning object. ProviderKeySynchronizer
  // copies from that object alone, so it can then only ask the other HSMs what they hold.
  if (masked) {
    cloning_object = std::move(*masked);
  } else {
    log::warn(kPersistTarget, "CC000: Cannot retrieve cloning object for new key {} due to: {}", handle,
              masked.error().to_string());
  }
  auto persistent =
      co_await create_persistent_hsm_key(handle, std::weak_ptr<HsmConnection>(connection), std::move(cloning_object));
  HsmKey key(std::move(persistent));
  log::debug(kPersistTarget, "New persistent HSM key is {}", key.debug_string());
  // The connection goes along as the key's origin, which counts as reachable even when the
  // session's list lacks it.
  auto replicated = co_await synchronizer->try_synchronize_key_to_cluster(key, kPersistMgmtOpcode, connection);
  co_return PersistedKey{std::move(key), std::move(replicated)};
}

}  // namespace

// Three kinds, InvalidObject, InvalidKey and KeyNotFound, all come out as KeyHandleInvalid. A kind
// with no case of its own keeps its firmware error, boxed in an internal error.
PersistKeyError from_firmware_error_to_persist_key_error(const wire::FirmwareError& error) {
  using Usage = core::CommonKeyUsageError;
  switch (error.kind()) {
    case FirmwareKind::FunctionFailed:
      return PersistKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case FirmwareKind::KeyNotPermitted: return key_usage<PersistKeyError>(Usage(Usage::KeyFunctionNotPermitted{}));
    case FirmwareKind::DeviceFailure:
      return PersistKeyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::UserNotLoggedIn:
      return PersistKeyError(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}));
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey:
    case FirmwareKind::KeyNotFound: return key_usage<PersistKeyError>(Usage(Usage::KeyHandleInvalid{}));
    default: break;
  }
  return provider_internal<PersistKeyError>(core::box_error(error));
}

asio::awaitable<PersistKeyOutcome> persist_key_inner(std::shared_ptr<KeySession> session, HsmKey key,
                                                     std::shared_ptr<SynchronizeKey> synchronizer) {
  if (key.is_persistent()) co_return failed(PersistKeyError(PersistKeyError::AlreadyPersistent{key.debug_string()}));

  auto looked_up = co_await get_hsm_handle(session, key);
  if (!looked_up) co_return failed(from_connection_lookup(looked_up.error()));
  // Two layers of failure: the outer one is a failed lookup, handled above; an empty inner value
  // means no usable handle and is reported as a failed availability check.
  if (!*looked_up) {
    co_return failed(key_usage<PersistKeyError>(core::CommonKeyUsageError(
        core::CommonKeyUsageError::KeyAvailabilityCheckFailed{std::to_string(key.handle()), kMinimumKeyAvailability})));
  }
  const std::uint64_t handle = **looked_up;
  log::debug(kPersistTarget, "Key handle on HSM is {}", handle_with_hex(handle));

  auto host = session->provider_connection_arc();
  if (!host) co_return failed(from_connection_lookup(host.error()));
  // A copy, so the two-HSM rule further down is judged by the settings as they stood before the
  // waits that follow.
  const KeySettings settings = (*host)->key_registry().settings;
  // The HSM moves the key to a token handle of its own numbering.
  auto turn = co_await take_creation_turn((*host)->key_registry());

  auto connection = co_await KeySession::get_hsm_connection_for_key(session, key);
  if (!connection) co_return failed(from_connection_lookup(connection.error()));
  auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return failed(PersistKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  }
  log::debug(kPersistTarget, "Session handle on HSM is {}", handle_with_hex(*session_handle));

  auto request = wire::set_attribute::create_request(*session_handle, handle, core::Attribute::Token(true));
  if (!request) co_return failed(provider_internal<PersistKeyError>(core::box_error(std::move(request.error()))));
  auto reply = co_await (*connection)->send_to_cryptographic_e2e(std::move(*request));
  // A refusal comes either as an error of the send or inside a reply that decodes to an error.
  // Both are gathered here so that they share one mapping and one metrics update.
  std::optional<wire::FirmwareError> refusal;
  if (!reply) {
    // The HSM's refusal reaches us as an error of the send.
    refusal = hsm_refusal(reply.error());
    // No answer from the HSM itself, so the firmware mapping does not apply.
    if (!refusal) co_return failed(map_common_errors<PersistKeyError>(std::move(reply.error())));
  } else if (auto accepted = wire::set_attribute::process_response(std::move(*reply)); !accepted) {
    refusal = accepted.error();
  }
  if (refusal) {
    auto mapped = from_firmware_error_to_persist_key_error(*refusal);
    co_await update_connection_metrics_from_quillon_inner_error(mapped, *connection);
    co_return failed(std::move(mapped));
  }

  auto persisted = co_await create_new_persistent_hsm_key_from_ephemeral_key_handle(synchronizer, *connection,
                                                                                    *session_handle, handle);
  // Points into `persisted`, which must stay in place until note_creation_outcome has finished.
  std::vector<const ReplicationOutcome*> outcomes{&persisted.replicated};
  const bool clashed =
      co_await note_creation_outcome(session, (*connection)->hsm_info(), persisted.key.handle(), std::move(outcomes));
  // The key stays where it was made: nothing to remove before the listing.
  if (clashed) co_await mend_after_clash(*host);
  // Given back before the late copies are started, so the next creation does not wait for that
  // step.
  turn.unlock();
  HsmKey& persistent = persisted.key;
  if (persisted.replicated.handle_taken()) {
    co_return failed(PersistKeyError(PersistKeyError::HandleHeldByAnotherKey{
        handle_with_hex(persistent.handle()), (*connection)->to_string(), persisted.replicated.other_keys_text()}));
  }
  // Persistent it stays, whatever the rule says of it below.
  co_await start_copies_beside(session, persisted.replicated);
  // Starts as a success with the key set. The check below replaces the result alone, so
  // persist_key_object still swaps in the persistent key when it returns FunctionFailed.
  PersistKeyOutcome outcome{persistent, std::expected<void, PersistKeyError>{}};
  if (must_reach_two_hsms(settings, persisted.replicated) && !is_key_availability_met(persistent)) {
    log::error(kPersistTarget, "KS000: Key({}) is not synchronized to enough HSMs in the cluster.",
               persistent.debug_string());
    outcome.result =
        std::unexpected(PersistKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  co_return outcome;
}

asio::awaitable<std::expected<void, PersistKeyError>> persist_key_object(std::shared_ptr<KeySession> session,
                                                                         HsmKey* target) {
  if (session->is_read_only()) {
    co_return std::unexpected(PersistKeyError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  if (target == nullptr) {
    co_return std::unexpected(
        key_usage<PersistKeyError>(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  // The synchronizer locks its session anew for each key and returns an empty outcome if it is
  // gone. The `session` held by this coroutine keeps it alive until the replication is done.
  auto synchronizer = std::make_shared<ProviderKeySynchronizer>(session);
  auto outcome = co_await persist_key_inner(session, *target, std::move(synchronizer));
  // Done before the result is looked at, since a failed result may come with a key that is already
  // persistent on the HSM.
  if (outcome.persistent_key) *target = std::move(*outcome.persistent_key);
  co_return std::move(outcome.result);
}

}  // namespace quillon::provider
