#pragma once
// The one road by which a single new key comes into existence on the
// cluster: the operation's own step makes it on one HSM, the key object is
// built with the key's masked copy, the key is replicated, and, when the
// cluster asks for it, a persistent key that did not reach two HSMs is
// deleted again and the creation fails.
//
// A key an HSM made is never left behind unannounced: when the road fails
// after the HSM made it, the key is deleted there, and a key that cannot be
// deleted is named, with its handle, at ERROR for an operator to remove.
//
// A new persistent key whose handle other HSMs of the cluster hold for
// another key (key_replication.hpp) is removed from every HSM that holds it
// and the creation fails: every request naming the handle could reach the
// other key, a lookup of the key would take it for this one, and the two-HSM
// rule counts the HSMs that hold a key under the handle, not this key. Only
// those HSMs are asked to delete it, never the ones with the other key.
//
// Each HSM numbers the keys it makes itself, skipping the numbers it holds:
// two keys made at once on two HSMs would get the same number, and each HSM
// refuse the other's copy. So every key is made on one HSM, which every
// process finds alike from what the HSMs show it (`creating_connection`,
// `KeyHost::choose_creating_connection`, `CreatingHsm` in creating_hsm.hpp:
// the first usable HSM in the creation order that answers promptly, is owed
// no copies and lacks no key the others hold). Before it chooses, a creation
// has the keys listed on the HSMs when the usable ones changed since the
// last listing (cluster_repair.hpp), and, finding fewer usable HSMs than the
// two-HSM rule asks, waits for the connects under way to the others while
// their HSMs answer them (an HSM just back). Creators in other processes, who
// share nothing with this one but the cluster, make their keys on the same
// HSM at the same time, which gives each its own number. Within the process,
// the provider connection also makes one key at a time, from the creating
// request until the key is copied to the cluster (`take_creation_turn`). A
// clash still comes when processes see the HSMs differently for a moment, or
// an HSM lacks keys nobody has listed yet; the replication finds it,
// `note_creation_outcome` tells the choice, and once the new key is removed
// again the keys are listed (`mend_after_clash`).
//
// A key this road hands out is usable: when the two-HSM rule holds on use
// and two HSMs could be reached, a new persistent key that reached fewer
// (its copy lost with a link, its cloning object not read) would never be
// used, and is removed again as `check_key_availability_at_creation` does;
// with fewer HSMs reachable the option alone decides, as before.

#include "core/common_errors.hpp"
#include "core/key_generation_errors.hpp"
#include "log/log.hpp"
#include "provider/creation_attempts.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/keys/masked_object.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace quillon::provider {

inline constexpr std::string_view kCreationTarget = "quillon_provider::qv1::session::key_management::create_key";

// A key that missed the two-HSM rule at creation: its debug text and the
// number of HSMs it needed.
struct KeyAvailabilityShortfall {
  std::string key;
  std::size_t min_hsm_count = kMinimumKeyAvailability;
  core::CommonKeyUsageError to_error() const {
    return core::CommonKeyUsageError(core::CommonKeyUsageError::KeyAvailabilityCheckFailed{key, min_hsm_count});
  }
};

// What the operation's own step made: the handle and the HSM that holds it.
struct CreatedKey {
  std::uint64_t handle = 0;
  std::shared_ptr<HsmConnection> connection;
};

// The HSMs that hold a key a creation made: its own, `origin`, and those that
// took its copy.
std::vector<std::shared_ptr<HsmConnection>> made_key_holders(std::shared_ptr<HsmConnection> origin,
                                                             const ReplicationOutcome& outcome);
// Of `holders`, those the session cannot reach now: a deletion through the
// session leaves the key there.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> unreached_holders(
    std::shared_ptr<KeySession> session, std::vector<std::shared_ptr<HsmConnection>> holders);
// Names each of `unreached` that holds `key`, which the creation gives up, and
// removes the key there once it can be reached again (left_keys.hpp); a
// session key, which goes with its session, is left alone.
boost::asio::awaitable<void> leave_for_later(std::shared_ptr<KeySession> session, HsmKey key,
                                             std::vector<std::shared_ptr<HsmConnection>> unreached);

// Deletes a key that missed the rule: through the session's deletion on the
// holders it can reach, on the others once they can be reached again.
boost::asio::awaitable<std::expected<void, KeyAvailabilityShortfall>> check_synchronize_key_result(
    std::shared_ptr<KeySession> session, HsmKey key, std::vector<std::shared_ptr<HsmConnection>> holders);

// Why a key could not be deleted on its HSM: the reason, whether the HSM
// answered (it refused) or could not be reached, and whether the stop (the
// engine finishing, the process exiting) made the failure, as
// support::caused_by_stop answered where it failed.
struct KeyNotDeleted {
  std::string reason;
  bool reached = false;
  bool stopped = false;
};
// Deletes the key under `handle` on `connection`'s HSM; logs nothing.
boost::asio::awaitable<std::expected<void, KeyNotDeleted>> delete_key_on(std::shared_ptr<HsmConnection> connection,
                                                                         std::uint64_t handle);

// What became of a key a creation removes: gone, left to be removed once its
// HSM can be reached again, or kept where it is (refused, or nobody to
// remove it later); of several keys, the last of these any one came to.
enum class Discarded { Removed, LeftUntilReached, Kept };

// Removes a key its HSM made when the road cannot go on with it; logs a key
// that stays behind. One whose HSM could not be reached is removed once it
// can be again (left_keys.hpp), when `host` is given: checked by `hash`, when
// the creation read it. A session key that stays goes with its session, and
// is named for nobody to delete.
boost::asio::awaitable<Discarded> discard_created_key(CreatedKey created, std::weak_ptr<KeyHost> host = {},
                                                      std::optional<KeyHash> hash = std::nullopt);

// Removes a new key from the HSMs replication found holding it (its own HSM,
// `origin`, among them) when another key is held under its handle elsewhere:
// Removed once every one of them removed it, Kept when any one keeps it.
boost::asio::awaitable<Discarded> discard_replicated_key(std::uint64_t handle, std::shared_ptr<HsmConnection> origin,
                                                         const ReplicationOutcome& outcome,
                                                         std::weak_ptr<KeyHost> host = {});

// The provider connection's turn to make a key (`KeyRegistry::creation_gate`),
// held until the new key is copied to the cluster.
boost::asio::awaitable<support::AsyncMutexGuard> take_creation_turn(KeyRegistry& registry);

using CreationChoice = std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>;
// The usable HSM a key made from nothing (generated, imported) is made on:
// the host's creating choice (`KeyHost::choose_creating_connection`), the
// HSMs `attempts` was cut off on left out.
boost::asio::awaitable<CreationChoice> creating_connection(std::shared_ptr<KeySession> session,
                                                           std::shared_ptr<const CreationAttempts> attempts = nullptr);
// The HSM a key made from `key` (unwrapped with it, derived from it) is made
// on: the host's creating choice among the persistent key's usable holders,
// or a session key's own HSM; the HSMs `attempts` was cut off on left out.
boost::asio::awaitable<CreationChoice> creating_connection_for_key(
    std::shared_ptr<KeySession> session, HsmKey key, std::shared_ptr<const CreationAttempts> attempts = nullptr);

// The two choices as the senders of creating requests take them: a fresh
// choice per attempt.
inline auto creating_connection_of(std::shared_ptr<KeySession> session,
                                   std::shared_ptr<const CreationAttempts> attempts = nullptr) {
  return
      [session = std::move(session), attempts = std::move(attempts)] { return creating_connection(session, attempts); };
}
inline auto creating_connection_for(std::shared_ptr<KeySession> session, HsmKey key,
                                    std::shared_ptr<const CreationAttempts> attempts = nullptr) {
  return [session = std::move(session), key = std::move(key), attempts = std::move(attempts)] {
    return creating_connection_for_key(session, key, attempts);
  };
}

// Tells the provider connection's creating choice what a new key's copies
// met on the HSMs (`CreatingHsm::clash` or `made`), the key under `handle`
// made on `origin`. A key pair's two outcomes are told together. Whether they
// met another key: then the caller, once it has removed what it removes of
// the new key, has the keys listed (`mend_after_clash`), so that the listing
// does not count the new key on the HSM it goes from.
boost::asio::awaitable<bool> note_creation_outcome(std::shared_ptr<KeySession> session, link::HsmInfo origin,
                                                   std::uint64_t handle,
                                                   std::vector<const ReplicationOutcome*> outcomes);
// After a clash: the keys on the HSMs listed and copied where missing
// (cluster_repair.hpp), beside the calls.
boost::asio::awaitable<void> mend_after_clash(std::shared_ptr<KeyHost> host);
// The same for one key made on `origin` whose copies met other keys on
// `others` (none: it met no clash), also when the copies went on beside the
// call.
boost::asio::awaitable<void> note_clash(std::shared_ptr<KeyHost> host, link::HsmInfo origin, std::uint64_t handle,
                                        std::vector<std::shared_ptr<HsmConnection>> others);

// Whether a new key must be on two HSMs once replicated: the cluster asks it
// at creation, or the rule holds on use and replication reached two HSMs.
bool must_reach_two_hsms(const KeySettings& settings, const ReplicationOutcome& outcome);

// The creation's failure for a key removed because its handle names another
// key on `outcome.other_keys`.
core::KeyCreationError handle_taken_error(std::uint64_t handle, const HsmConnection& origin,
                                          const ReplicationOutcome& outcome);

// The steps an operation plugs in. `prepare` checks and completes the
// template (nothing is sent before it passed); `create` makes the key on one
// HSM. `mgmt_opcode` names the kind of creation for the key caches (none: a
// template for searching, which creates nothing).
template <class E>
struct KeyCreation {
  std::function<boost::asio::awaitable<std::expected<void, E>>()> prepare;
  std::function<boost::asio::awaitable<std::expected<CreatedKey, E>>(std::shared_ptr<KeySession>)> create;
  std::optional<std::uint8_t> mgmt_opcode;
};

// How a creating operation names the device's failure when the key object
// cannot be built because its HSM's connection was lost: generation reads it
// as the lost link, the other creating operations as the device failing.
template <class E>
inline constexpr core::CommonDeviceErrorKind kLostKeyObjectReading = core::CommonDeviceError::DeviceError;
template <>
inline constexpr core::CommonDeviceErrorKind kLostKeyObjectReading<core::GenerateKeyError> =
    core::CommonDeviceError::Disconnected;

// A key object that could not be built, in the operation's errors: a lost
// connection is the device's failure, logged with its reason; anything else
// is an internal failure holding the builder's error.
template <class E>
E from_key_builder_error(HsmKeyBuilderError error) {
  if (error.is<HsmKeyBuilderError::HsmConnectionDisconnected>()) {
    log::error(kCreationTarget, "{}", error.to_string());
    return E(core::CommonDeviceError(kLostKeyObjectReading<E>));
  }
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

// `E` is built from the common device, session, provider and key-usage
// errors.
template <class E>
boost::asio::awaitable<std::expected<HsmKey, E>> create_and_try_replicate_key(std::weak_ptr<KeySession> weak_session,
                                                                              KeyCreation<E> creation) {
  log::trace(kCreationTarget, "Setting up the key extractor and synchronizer objects.");
  ProviderKeySynchronizer synchronizer(weak_session);
  auto session = weak_session.lock();
  if (!session) co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  if (session->is_read_only()) {
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  if (creation.prepare) {
    auto prepared = co_await creation.prepare();
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  }
  log::trace(kCreationTarget, "Successfully retrieved the object attributes, starting object creation.");
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  auto turn = co_await take_creation_turn((*host)->key_registry());
  auto created = co_await creation.create(session);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::uint64_t handle = created->handle;
  log::info(kCreationTarget, "Key created on the HSM with handle: {}", handle_with_hex(handle));
  if (!creation.mgmt_opcode) {
    log::error(kCreationTarget, "Invalid OperationMode for key creation.");
    co_await discard_created_key(*created, *host);
    co_return std::unexpected(
        from_key_builder_error<E>(HsmKeyBuilderError(HsmKeyBuilderError::InvalidOperationMode{})));
  }
  HsmKeyBuilder builder;
  builder.key_handle = handle;
  builder.hsm_connection(created->connection);
  log::trace(kCreationTarget, "Successfully setup the key object builder for HSM object handle {}.", handle);
  auto session_handle = co_await created->connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_await discard_created_key(*created, *host);
    co_return std::unexpected(map_common_errors<E>(std::move(session_handle.error())));
  }
  if (!is_ephemeral_handle(handle)) {
    const PaceTimer timer;
    auto masked =
        co_await MaskedObjectExtractor::extract_masked_key_object(created->connection, *session_handle, handle);
    if (masked) {
      timer.answered((*host)->key_registry().creation_pace, created->connection->hsm_info());
      builder.cloning_object = std::move(*masked);
      log::trace(kCreationTarget, "Successfully retrieved cloning object for new key {}", handle);
    } else {
      log::warn(kCreationTarget, "CC000: Cannot retrieve cloning object for new key {} due to: {}", handle,
                masked.error().to_string());
    }
  }
  auto key = co_await HsmKeyBuilder::build(std::move(builder));
  if (!key) {
    co_await discard_created_key(*created, *host);
    co_return std::unexpected(from_key_builder_error<E>(std::move(key.error())));
  }
  log::trace(kCreationTarget, "Successfully created hsm key object. Key: {}", key->debug_string());
  auto replicated =
      co_await synchronizer.try_synchronize_key_to_cluster(*key, *creation.mgmt_opcode, created->connection);
  std::vector<const ReplicationOutcome*> outcomes{&replicated};
  co_await note_creation_outcome(session, created->connection->hsm_info(), handle, std::move(outcomes));
  if (replicated.handle_taken()) {
    co_await discard_replicated_key(handle, created->connection, replicated, *host);
    co_await mend_after_clash(*host);
    turn.unlock();
    auto taken = handle_taken_error(handle, *created->connection, replicated);
    if constexpr (std::is_constructible_v<E, core::KeyCreationError>) {
      co_return std::unexpected(E(std::move(taken)));
    } else {
      co_return std::unexpected(
          E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(taken))})));
    }
  }
  turn.unlock();
  if (!must_reach_two_hsms((*host)->key_registry().settings, replicated)) {
    co_await start_copies_beside(session, replicated);
    co_return std::move(*key);
  }
  auto checked =
      co_await check_synchronize_key_result(session, *key, made_key_holders(created->connection, replicated));
  if (!checked) {
    // An operation that makes keys says so in its own words.
    if constexpr (std::is_constructible_v<E, core::KeyCreationError>) {
      co_return std::unexpected(E(core::KeyCreationError(core::KeyCreationError::KeyAvailabilityNotMet{
          std::move(checked.error().key), checked.error().min_hsm_count})));
    } else {
      co_return std::unexpected(E(checked.error().to_error()));
    }
  }
  co_await start_copies_beside(session, replicated);
  co_return std::move(*key);
}

}  // namespace quillon::provider
