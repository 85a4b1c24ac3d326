#include "provider/keys/key_replication.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/key_operation_tracking.hpp"
#include "provider/keys/masked_object.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

namespace {

struct AvailabilityTracker {
  std::optional<std::uint32_t> node_id;
  std::shared_ptr<HsmConnection> connection;
  bool available = false;
};

asio::awaitable<AvailabilityTracker> availability_of(std::shared_ptr<HsmConnection> connection,
                                                     std::shared_ptr<PersistentHsmKey> key) {
  auto node = co_await connection->get_node_id();
  const bool available = node && key->has_node(*node);
  co_return AvailabilityTracker{node, std::move(connection), available};
}

asio::awaitable<std::optional<AvailabilityTracker>> insert_into_connection(
    AvailabilityTracker tracker, std::shared_ptr<PersistentHsmKey> key,
    std::shared_ptr<const support::SecretVec> masked_object) {
  auto session_handle = co_await tracker.connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::nullopt;
  log::trace(kReplicationTarget, "Inserting Masked key {} into {}", key->handle(),
             tracker.connection->hsm_info().debug_string());
  auto inserted = co_await MaskedObjectInserter::insert_masked_object(tracker.connection, *session_handle,
                                                                      key->handle(), masked_object);
  if (!inserted) co_return std::nullopt;
  log::trace(kReplicationTarget, "Masked key {} inserted into {}", key->handle(),
             tracker.connection->hsm_info().debug_string());
  tracker.available = true;
  co_return tracker;
}

asio::awaitable<void> send_key_push_to_connection(std::shared_ptr<UpdateServerKeyCache> cache,
                                                  std::shared_ptr<HsmConnection> connection, std::uint64_t handle,
                                                  std::vector<std::uint32_t> node_ids, std::uint8_t mgmt_opcode) {
  log::trace(kReplicationTarget, "Sending key {} to {}", handle, connection->hsm_info().debug_string());
  auto pushed = co_await cache->add_key_to_server_cache(connection, handle, std::move(node_ids), mgmt_opcode);
  if (pushed) {
    log::trace(kReplicationTarget, "Successfully inserted key {} in {} key cache.", handle,
               connection->hsm_info().debug_string());
  } else {
    log::warn(kReplicationTarget, "KS001: Cannot replicate new key {} to connection {} due to error {}", handle,
              connection->hsm_info().debug_string(), pushed.error().to_string());
  }
}

// The hash of the key `connection` holds under `handle`; none when it holds
// none there or cannot say.
asio::awaitable<std::optional<KeyHash>> held_key_hash(std::shared_ptr<HsmConnection> connection, std::uint64_t handle) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::nullopt;
  auto hash = co_await get_single_key_hash_for_handle(handle, std::move(connection), *session_handle);
  if (!hash) co_return std::nullopt;
  co_return std::move(*hash);
}

// Of the HSMs that did not take the copy (`missing`), those that hold a key
// under the handle: one with the new key's hash holds the new key after all
// and joins `available`; any other is named in the outcome. The new key's
// hash is `origin`'s, or the first holder's; an HSM holding a key that cannot
// be compared with it counts as holding another.
asio::awaitable<std::vector<std::string>> find_other_keys(std::uint64_t handle, std::shared_ptr<HsmConnection> origin,
                                                          std::vector<AvailabilityTracker>& available,
                                                          std::vector<AvailabilityTracker> missing) {
  if (!origin && !available.empty()) origin = available.front().connection;
  std::vector<asio::awaitable<std::optional<KeyHash>>> asks;
  if (origin) asks.push_back(held_key_hash(origin, handle));
  for (const auto& tracker : missing) asks.push_back(held_key_hash(tracker.connection, handle));
  auto hashes = co_await join_all(std::move(asks));
  std::optional<KeyHash> made;
  std::size_t at = 0;
  if (origin) made = std::move(hashes[at++]);
  std::vector<std::string> others;
  for (auto& tracker : missing) {
    const std::optional<KeyHash>& held = hashes[at++];
    if (!held) continue;
    if (made && *held == *made) {
      tracker.available = true;
      available.push_back(std::move(tracker));
      continue;
    }
    const std::string hsm = tracker.connection->to_string();
    log::warn(kReplicationTarget, "KS002: Cannot replicate new key {}: HSM {} holds another key under its handle",
              handle_with_hex(handle), hsm);
    others.push_back(hsm);
  }
  co_return others;
}

asio::awaitable<ReplicationOutcome> synchronize_persistent_key(std::shared_ptr<KeySession> session,
                                                               std::shared_ptr<UpdateServerKeyCache> cache,
                                                               std::shared_ptr<PersistentHsmKey> key,
                                                               std::uint8_t mgmt_opcode,
                                                               std::shared_ptr<HsmConnection> origin) {
  const std::uint64_t handle = key->handle();
  std::vector<std::shared_ptr<HsmConnection>> connections;
  if (auto listed = co_await KeySession::get_hsm_connections(session)) {
    connections = std::move(*listed);
  } else {
    log::warn(kReplicationTarget,
              "KS002: Cannot replicate new key {} because there was a problem retrieving the HSM connections: {}",
              handle, listed.error().to_string());
  }
  std::vector<asio::awaitable<AvailabilityTracker>> reads;
  for (auto& connection : connections) reads.push_back(availability_of(std::move(connection), key));
  std::vector<AvailabilityTracker> available;
  std::vector<AvailabilityTracker> remaining;
  auto read = co_await join_all(std::move(reads));
  for (auto& tracker : read) {
    (tracker.available ? available : remaining).push_back(std::move(tracker));
  }

  std::vector<AvailabilityTracker> missing;
  if (const auto& cloning_object = key->cloning_object()) {
    log::trace(kReplicationTarget, "Replicating to {} connections", remaining.size());
    auto masked = std::make_shared<const support::SecretVec>(*cloning_object);
    std::vector<AvailabilityTracker> asked = remaining;
    std::vector<asio::awaitable<std::optional<AvailabilityTracker>>> inserts;
    for (auto& tracker : remaining) inserts.push_back(insert_into_connection(std::move(tracker), key, masked));
    auto outcomes = co_await join_all(std::move(inserts));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i]) {
        available.push_back(std::move(*outcomes[i]));
      } else {
        missing.push_back(std::move(asked[i]));
      }
    }
  } else {
    missing = std::move(remaining);
  }

  ReplicationOutcome outcome;
  // Only an HSM left without the copy can hold another key under the
  // handle; the common road, where every HSM took it, asks nothing more.
  if (!missing.empty()) outcome.other_keys = co_await find_other_keys(handle, origin, available, std::move(missing));
  for (const auto& tracker : available) outcome.holders.push_back(tracker.connection);
  log::trace(kReplicationTarget, "Available in {} connections", available.size());
  // The handle names another key on some HSM: the key is removed again, so
  // no key cache hears of it and no node is recorded.
  if (outcome.handle_taken()) co_return outcome;

  std::vector<std::uint32_t> node_ids;
  for (const auto& tracker : available) {
    if (tracker.available && tracker.node_id) node_ids.push_back(*tracker.node_id);
  }
  std::vector<asio::awaitable<void>> pushes;
  for (const auto& tracker : available) {
    pushes.push_back(send_key_push_to_connection(cache, tracker.connection, handle, node_ids, mgmt_opcode));
  }
  co_await join_all(std::move(pushes));
  key->update_available_nodes(std::move(node_ids));
  co_return outcome;
}

asio::awaitable<void> synchronize_ephemeral_key(std::shared_ptr<KeySession> session,
                                                std::shared_ptr<UpdateServerKeyCache> cache, HsmKey key) {
  co_await track_ephemeral_key(session, key);
  auto connection = co_await KeySession::get_hsm_connection_for_key(session, key);
  if (!connection) {
    log::warn(kReplicationTarget, "HsmConnection lost for ephemeral key. Error {}", connection.error().to_string());
    co_return;
  }
  auto done = co_await cache->mark_key_op_done_in_server(*connection);
  if (!done) {
    log::warn(kReplicationTarget, "Error marking key op done in hsm_connection {}. Error {}",
              (*connection)->to_string(), done.error().to_string());
  }
}

}  // namespace

std::string ReplicationOutcome::other_keys_text() const {
  std::string text;
  for (const auto& hsm : other_keys) {
    if (!text.empty()) text += ", ";
    text += hsm;
  }
  return text;
}

asio::awaitable<std::pair<ReplicationOutcome, ReplicationOutcome>> SynchronizeKey::try_synchronize_key_pair_to_cluster(
    HsmKey first, HsmKey second, std::shared_ptr<HsmConnection> origin) {
  std::vector<asio::awaitable<ReplicationOutcome>> both;
  both.push_back(try_synchronize_key_to_cluster(std::move(first), 0, origin));
  both.push_back(try_synchronize_key_to_cluster(std::move(second), 0, origin));
  auto outcomes = co_await join_all(std::move(both));
  co_return std::pair(std::move(outcomes[0]), std::move(outcomes[1]));
}

asio::awaitable<ReplicationOutcome> ProviderKeySynchronizer::try_synchronize_key_to_cluster(
    HsmKey key, std::uint8_t mgmt_opcode, std::shared_ptr<HsmConnection> origin) {
  auto session = session_.lock();
  if (!session) {
    log::warn(kReplicationTarget, "UX000: Expected to find session. No session found. Key has not been synced.");
    co_return ReplicationOutcome{};
  }
  if (const auto* persistent = key.persistent()) {
    co_return co_await synchronize_persistent_key(session, cache_, *persistent, mgmt_opcode, std::move(origin));
  }
  co_await synchronize_ephemeral_key(session, cache_, std::move(key));
  co_return ReplicationOutcome{};
}

}  // namespace quillon::provider
