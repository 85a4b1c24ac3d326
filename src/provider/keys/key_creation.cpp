#include "provider/keys/key_creation.hpp"

#include "provider/join_all.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

#include <algorithm>

namespace quillon::provider {

asio::awaitable<std::expected<void, KeyAvailabilityShortfall>> check_synchronize_key_result(
    std::shared_ptr<KeySession> session, HsmKey key) {
  if (is_key_availability_met(key)) co_return std::expected<void, KeyAvailabilityShortfall>{};
  const std::string description = key.debug_string();
  log::error(kCreationTarget, "KS000: Unable to synchronize key({}) to cluster during creation, deleting key.",
             description);
  auto deleted = co_await delete_key(session, key);
  if (!deleted) {
    log::error(kCreationTarget, "UX000: Unable to delete key({}) because of {}. Please clean up the key manually.",
               description, deleted.error().to_string());
  }
  co_return std::unexpected(KeyAvailabilityShortfall{description, kMinimumKeyAvailability});
}

asio::awaitable<bool> discard_created_key(CreatedKey created) {
  const std::uint64_t handle = created.handle;
  auto fail = [&](const std::string& reason) {
    log::error(kCreationTarget,
               "UX000: Unable to delete key({}) on {} because of {}. Please clean up the key manually.",
               handle_with_hex(handle), created.connection->to_string(), reason);
    return false;
  };
  auto session_handle = co_await created.connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return fail(session_handle.error().to_string());
  auto request = wire::delete_object::create_delete_object_request(*session_handle, handle);
  if (!request) co_return fail(request.error().to_string());
  auto response = co_await created.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return fail(response.error().to_string());
  if (auto deleted = wire::delete_object::get_delete_object_response(*response); !deleted) {
    co_return fail(deleted.error().to_string());
  }
  log::info(kCreationTarget, "Deleted key {} on {}: the creation did not complete", handle_with_hex(handle),
            created.connection->to_string());
  co_return true;
}

asio::awaitable<bool> discard_replicated_key(std::uint64_t handle, std::shared_ptr<HsmConnection> origin,
                                             const ReplicationOutcome& outcome) {
  std::vector<std::shared_ptr<HsmConnection>> holders = outcome.holders;
  // Its own HSM holds it whatever replication could read of it.
  if (std::find(holders.begin(), holders.end(), origin) == holders.end()) holders.push_back(std::move(origin));
  std::vector<asio::awaitable<bool>> deletions;
  for (auto& holder : holders) deletions.push_back(discard_created_key(CreatedKey{handle, std::move(holder)}));
  auto deleted = co_await join_all(std::move(deletions));
  co_return std::all_of(deleted.begin(), deleted.end(), [](bool one) { return one; });
}

asio::awaitable<support::AsyncMutexGuard> take_creation_turn(KeyRegistry& registry) {
  if (auto free = registry.creation_gate.try_lock()) co_return std::move(*free);
  log::debug(kCreationTarget, "Key creation waits for the one under way to be copied to the cluster");
  auto turn = co_await registry.creation_gate.lock();
  co_return turn;
}

asio::awaitable<CreationChoice> creating_connection(std::shared_ptr<KeySession> session) {
  auto usable = co_await KeySession::get_hsm_connections(session);
  if (!usable) co_return std::unexpected(usable.error());
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto chosen = (*host)->choose_creating_connection(*usable);
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return chosen;
}

asio::awaitable<CreationChoice> creating_connection_for_key(std::shared_ptr<KeySession> session, HsmKey key) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr) co_return co_await KeySession::get_hsm_connection_for_key(std::move(session), key);
  auto holders = co_await KeySession::get_hsm_connections_for_persistent_key(session, *persistent);
  if (!holders) co_return std::unexpected(holders.error());
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto chosen = (*host)->choose_creating_connection(*holders);
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return chosen;
}

void note_creation_outcome(const KeySession& session, const HsmConnection& origin,
                           std::initializer_list<const ReplicationOutcome*> outcomes) {
  auto host = session.provider_connection_arc();
  if (!host) return;
  std::vector<std::shared_ptr<HsmConnection>> others;
  for (const auto* outcome : outcomes)
    others.insert(others.end(), outcome->other_keys.begin(), outcome->other_keys.end());
  auto& creating = (*host)->key_registry().creating_hsm;
  if (others.empty()) {
    creating.made(origin);
  } else {
    creating.clash(origin, others);
  }
}

bool must_reach_two_hsms(const KeySettings& settings, const ReplicationOutcome& outcome) {
  if (settings.check_key_availability_at_creation) return true;
  return !settings.disable_key_availability_check && outcome.reachable >= kMinimumKeyAvailability;
}

core::KeyCreationError handle_taken_error(std::uint64_t handle, const HsmConnection& origin,
                                          const ReplicationOutcome& outcome) {
  return core::KeyCreationError(core::KeyCreationError::HandleHeldByAnotherKey{
      handle_with_hex(handle), origin.to_string(), outcome.other_keys_text()});
}

}  // namespace quillon::provider
