#include "provider/keys/key_replication.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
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

asio::awaitable<void> synchronize_persistent_key(std::shared_ptr<KeySession> session,
                                                 std::shared_ptr<UpdateServerKeyCache> cache,
                                                 std::shared_ptr<PersistentHsmKey> key, std::uint8_t mgmt_opcode) {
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

  if (const auto& cloning_object = key->cloning_object()) {
    log::trace(kReplicationTarget, "Replicating to {} connections", remaining.size());
    auto masked = std::make_shared<const support::SecretVec>(*cloning_object);
    std::vector<asio::awaitable<std::optional<AvailabilityTracker>>> inserts;
    for (auto& tracker : remaining) inserts.push_back(insert_into_connection(std::move(tracker), key, masked));
    auto outcomes = co_await join_all(std::move(inserts));
    for (auto& inserted : outcomes) {
      if (inserted) available.push_back(std::move(*inserted));
    }
  }
  log::trace(kReplicationTarget, "Available in {} connections", available.size());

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

asio::awaitable<void> SynchronizeKey::try_synchronize_key_pair_to_cluster(HsmKey first, HsmKey second) {
  std::vector<asio::awaitable<void>> both;
  both.push_back(try_synchronize_key_to_cluster(std::move(first), 0));
  both.push_back(try_synchronize_key_to_cluster(std::move(second), 0));
  co_await join_all(std::move(both));
}

asio::awaitable<void> ProviderKeySynchronizer::try_synchronize_key_to_cluster(HsmKey key, std::uint8_t mgmt_opcode) {
  auto session = session_.lock();
  if (!session) {
    log::warn(kReplicationTarget, "UX000: Expected to find session. No session found. Key has not been synced.");
    co_return;
  }
  if (const auto* persistent = key.persistent()) {
    co_await synchronize_persistent_key(session, cache_, *persistent, mgmt_opcode);
  } else {
    co_await synchronize_ephemeral_key(session, cache_, std::move(key));
  }
}

}  // namespace quillon::provider
