#include "provider/keys/key_creation.hpp"

#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/left_keys.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

#include <algorithm>
#include <numeric>

namespace quillon::provider {

std::vector<std::shared_ptr<HsmConnection>> made_key_holders(std::shared_ptr<HsmConnection> origin,
                                                             const ReplicationOutcome& outcome) {
  auto holders = outcome.holders;
  if (origin && std::none_of(holders.begin(), holders.end(),
                             [&](const auto& holder) { return holder->hsm_info() == origin->hsm_info(); })) {
    holders.push_back(std::move(origin));
  }
  return holders;
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> unreached_holders(
    std::shared_ptr<KeySession> session, std::vector<std::shared_ptr<HsmConnection>> holders) {
  std::vector<std::shared_ptr<HsmConnection>> usable;
  if (auto listed = co_await KeySession::get_hsm_connections(session)) usable = std::move(*listed);
  std::vector<std::shared_ptr<HsmConnection>> unreached;
  for (auto& holder : holders) {
    const bool reached = holder->healthy_now() && std::any_of(usable.begin(), usable.end(), [&](const auto& one) {
                           return one->hsm_info() == holder->hsm_info();
                         });
    if (!reached) unreached.push_back(std::move(holder));
  }
  co_return unreached;
}

asio::awaitable<void> leave_for_later(std::shared_ptr<KeySession> session, HsmKey key,
                                      std::vector<std::shared_ptr<HsmConnection>> unreached) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr) co_return;
  auto host = session->provider_connection_arc();
  if (!host) co_return;
  const auto made = (*persistent)->made();
  // Out of reach while the stop goes on (it closes the links) is no fault
  // of the HSM's: told at DEBUG. Nothing failed here to carry a mark of its
  // own, so the stop under way answers.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const bool stopped = support::caused_by_stop(KeyNotDeleted{"the HSM could not be reached"}, executor);
  for (auto& holder : unreached) {
    log::log(stopped ? log::Level::Debug : log::Level::Error, kCreationTarget,
             "UX000: Unable to delete key({}) on {}: the HSM could not be reached. It is deleted once the HSM is "
             "back while this process runs; else delete it by hand on that HSM alone (on the others its handle "
             "may name a live key).",
             handle_with_hex(key.handle()), holder->to_string());
    LeftKey left{key.handle(), holder, made ? made->hash : std::nullopt, std::nullopt};
    co_await remove_when_reached(*host, std::move(left));
  }
}

asio::awaitable<std::expected<void, KeyAvailabilityShortfall>> check_synchronize_key_result(
    std::shared_ptr<KeySession> session, HsmKey key, std::vector<std::shared_ptr<HsmConnection>> holders) {
  if (is_key_availability_met(key)) co_return std::expected<void, KeyAvailabilityShortfall>{};
  const std::string description = key.debug_string();
  log::error(kCreationTarget, "KS000: Unable to synchronize key({}) to cluster during creation, deleting key.",
             description);
  const std::size_t held = holders.size();
  auto unreached = co_await unreached_holders(session, std::move(holders));
  // With no holder in reach the deletion would only find the key nowhere.
  if (unreached.size() < held || held == 0) {
    auto deleted = co_await remove_unclaimed_key(session, key);
    if (!deleted) {
      log::error(kCreationTarget,
                 "UX000: Unable to delete key({}) because of {}. Please delete it by hand on the HSMs that hold it "
                 "alone (on the others its handle may name a live key).",
                 description, deleted.error().to_string());
    }
  }
  co_await leave_for_later(session, key, std::move(unreached));
  co_return std::unexpected(KeyAvailabilityShortfall{description, kMinimumKeyAvailability});
}

asio::awaitable<std::expected<void, KeyNotDeleted>> delete_key_on(std::shared_ptr<HsmConnection> connection,
                                                                  std::uint64_t handle) {
  auto not_deleted = [](std::string reason, bool reached, bool stopped = false) {
    return std::unexpected(KeyNotDeleted{std::move(reason), reached, stopped});
  };
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return not_deleted(session_handle.error().to_string(), false,
                          support::caused_by_stop(session_handle.error(), executor));
  }
  auto request = wire::delete_object::create_delete_object_request(*session_handle, handle);
  if (!request) co_return not_deleted(request.error().to_string(), true);
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) {
    // An HSM that refused answered: that is no stop's doing.
    const bool refused = hsm_refusal(response.error()).has_value();
    co_return not_deleted(response.error().to_string(), refused,
                          !refused && support::caused_by_stop(response.error(), executor));
  }
  if (auto deleted = wire::delete_object::get_delete_object_response(*response); !deleted) {
    co_return not_deleted(deleted.error().to_string(), true);
  }
  co_return std::expected<void, KeyNotDeleted>{};
}

asio::awaitable<Discarded> discard_created_key(CreatedKey created, std::weak_ptr<KeyHost> host,
                                               std::optional<KeyHash> hash) {
  const std::uint64_t handle = created.handle;
  auto deleted = co_await delete_key_on(created.connection, handle);
  if (deleted) {
    log::info(kCreationTarget, "Deleted key {} on {}: the creation did not complete", handle_with_hex(handle),
              created.connection->to_string());
    co_return Discarded::Removed;
  }
  // A session key goes with its session, whatever became of its deletion:
  // nobody is to delete it by hand.
  if (is_ephemeral_handle(handle)) {
    log::debug(kCreationTarget, "Session key {} on {} was not deleted ({}): it goes with its session",
               handle_with_hex(handle), created.connection->to_string(), deleted.error().reason);
    co_return Discarded::Kept;
  }
  // What the stop made fail is no fault of the HSM's: told at DEBUG.
  const log::Level level = deleted.error().stopped ? log::Level::Debug : log::Level::Error;
  if (!deleted.error().reached && !host.expired()) {
    log::log(level, kCreationTarget,
             "UX000: Unable to delete key({}) on {}: the HSM could not be reached ({}). It is deleted once the HSM is "
             "back while this process runs; else delete it by hand on that HSM alone (on the others its handle may "
             "name a live key).",
             handle_with_hex(handle), created.connection->to_string(), deleted.error().reason);
    LeftKey left{handle, created.connection, std::move(hash), std::nullopt};
    co_await remove_when_reached(std::move(host), std::move(left));
    co_return Discarded::LeftUntilReached;
  }
  log::log(level, kCreationTarget,
           "UX000: Unable to delete key({}) on {} because of {}. Please delete it by hand on that HSM alone (on the "
           "others its handle may name a live key).",
           handle_with_hex(handle), created.connection->to_string(), deleted.error().reason);
  co_return Discarded::Kept;
}

asio::awaitable<Discarded> discard_replicated_key(std::uint64_t handle, std::shared_ptr<HsmConnection> origin,
                                                  const ReplicationOutcome& outcome, std::weak_ptr<KeyHost> host) {
  std::vector<std::shared_ptr<HsmConnection>> holders = outcome.holders;
  // Its own HSM holds it whatever replication could read of it.
  if (std::find(holders.begin(), holders.end(), origin) == holders.end()) holders.push_back(std::move(origin));
  std::vector<asio::awaitable<Discarded>> deletions;
  for (auto& holder : holders) {
    deletions.push_back(discard_created_key(CreatedKey{handle, std::move(holder)}, host, outcome.hash));
  }
  auto deleted = co_await join_all(std::move(deletions));
  co_return std::accumulate(deleted.begin(), deleted.end(), Discarded::Removed,
                            [](Discarded all, Discarded one) { return std::max(all, one); });
}

asio::awaitable<support::AsyncMutexGuard> take_creation_turn(KeyRegistry& registry) {
  if (auto free = registry.creation_gate.try_lock()) co_return std::move(*free);
  log::debug(kCreationTarget, "Key creation waits for the one under way to be copied to the cluster");
  auto turn = co_await registry.creation_gate.lock();
  co_return turn;
}

namespace {

// Leaves out the HSMs a creating request of the call was cut off on.
void leave_out_cut_offs(std::vector<std::shared_ptr<HsmConnection>>& connections, const CreationAttempts* attempts) {
  if (attempts == nullptr) return;
  std::erase_if(connections, [&](const auto& connection) { return attempts->excludes(connection->hsm_info()); });
}

// The HSM keys are made on, usable again, is owed copies of keys this
// process made while it could not take them (a call's, cut off there, made
// elsewhere), or the listing found it lacking keys the others hold: they go
// to it now, and the choice waits for them, at most the creation's connect
// wait, rather than leave it for the next HSM and come back once they are
// copied. Copies held back for a back-off are not waited for.
asio::awaitable<void> until_its_copies_end(KeyHost& host, const link::HsmInfo& current,
                                           const std::vector<std::shared_ptr<HsmConnection>>& usable) {
  const auto there =
      std::find_if(usable.begin(), usable.end(), [&](const auto& one) { return one->hsm_info() == current; });
  if (there == usable.end()) co_return;
  auto& registry = host.key_registry();
  const std::string name = repair_name(**there);
  // Subscribed before the first look: a copy's end after it wakes the wait.
  auto changes = registry.cluster_repair.changes();
  const auto deadline = std::chrono::steady_clock::now() + registry.settings.connect_wait_for_creation;
  while (registry.cluster_repair.barred_by_copies_in_hand(name)) {
    log::debug(kCreationTarget, "Key creation waits for the copies to HSM {}, which makes the keys", name);
    auto changed = co_await support::with_deadline(changes.changed(), deadline);
    if (!changed || !*changed) co_return;
  }
}

}  // namespace

asio::awaitable<CreationChoice> creating_connection(std::shared_ptr<KeySession> session,
                                                    std::shared_ptr<const CreationAttempts> attempts) {
  auto usable = co_await KeySession::get_hsm_connections(session);
  if (!usable) co_return std::unexpected(usable.error());
  leave_out_cut_offs(*usable, attempts.get());
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  // Made on one HSM while another is just connecting again (back from an
  // outage), the key would miss the two-HSM rule: the connects are waited
  // for while their HSMs answer them.
  const auto& settings = (*host)->key_registry().settings;
  if (usable->size() < kMinimumKeyAvailability && !settings.disable_key_availability_check) {
    auto more = co_await (*host)->usable_once_connects_end(kMinimumKeyAvailability, settings.connect_wait_for_creation);
    leave_out_cut_offs(more, attempts.get());
    if (more.size() > usable->size()) usable = std::move(more);
  }
  // The HSM keys are made on, its link just lost and connecting again while
  // it answers (its links dropped), is waited for too: every process would
  // otherwise leave it for the next HSM and come back once it is whole, two
  // moves a drop. A call cut off there makes its key elsewhere, and the
  // process's keys are still made there.
  const auto current = (*host)->key_registry().creating_hsm.current();
  const bool cut_off_on_current = current && attempts && attempts->excludes(*current);
  const auto holds_current = [&](const std::vector<std::shared_ptr<HsmConnection>>& connections) {
    return std::any_of(connections.begin(), connections.end(),
                       [&](const auto& one) { return one->hsm_info() == *current; });
  };
  if (current && !cut_off_on_current && !holds_current(*usable)) {
    auto more = co_await (*host)->usable_once_connect_to_ends(*current, settings.connect_wait_for_creation);
    leave_out_cut_offs(more, attempts.get());
    if (holds_current(more)) usable = std::move(more);
  }
  auto listed = co_await list_before_creating(*host, std::move(*usable));
  leave_out_cut_offs(listed, attempts.get());
  // After the listing: what it found the HSM lacking is among the copies.
  if (current && !cut_off_on_current) co_await until_its_copies_end(**host, *current, listed);
  // A call whose pairs met other keys at three attempts in a row on the HSM
  // keys are made on makes its next attempt where those keys are, for itself
  // alone: that HSM gives numbers the others have given (back before the
  // others found it whole, it lacks their newest keys, which this process's
  // own could not tell), and the others are coming back to it. Should they
  // be back already, that attempt meets their keys in turn, and the one after
  // it is made on the HSM keys are made on again.
  if (const auto clashes = attempts ? attempts->clashes_in_a_row(kClashesBeforeTheAttemptWhereTheyAre) : std::nullopt;
      clashes && current && clashes->origin == *current) {
    std::vector<std::shared_ptr<HsmConnection>> holders;
    for (const auto& one : listed) {
      if (std::find(clashes->others.begin(), clashes->others.end(), one->hsm_info()) != clashes->others.end())
        holders.push_back(one);
    }
    if (!holders.empty()) {
      auto chosen = (*host)->choose_creating_connection(holders, ChoiceFor::ThisCallAfterClashes);
      if (chosen) co_return chosen;
    }
  }
  auto chosen = (*host)->choose_creating_connection(
      listed, cut_off_on_current && !holds_current(listed) ? ChoiceFor::ThisCallAlone : ChoiceFor::EveryCall);
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return chosen;
}

asio::awaitable<CreationChoice> creating_connection_for_key(std::shared_ptr<KeySession> session, HsmKey key,
                                                            std::shared_ptr<const CreationAttempts> attempts) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr) {
    // A session key lives on its HSM alone: once cut off there, nothing else
    // can make the key from it.
    auto own = co_await KeySession::get_hsm_connection_for_key(std::move(session), key);
    if (own && attempts && attempts->excludes((*own)->hsm_info())) {
      co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
    }
    co_return own;
  }
  auto holders = co_await KeySession::get_hsm_connections_for_persistent_key(session, *persistent);
  if (!holders) co_return std::unexpected(holders.error());
  leave_out_cut_offs(*holders, attempts.get());
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  if (auto usable = co_await KeySession::get_hsm_connections(session)) {
    co_await list_before_creating(*host, std::move(*usable));
  }
  auto chosen = (*host)->choose_creating_connection(*holders);
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return chosen;
}

namespace {

// Tells the choice of a clash. A copy this process owes an HSM that the clash
// shows holding another key under the handle bars nothing there (it numbered
// past the key), so the HSM where the others make their keys is never passed
// over for what this process owes it.
void judge_clash(KeyHost& host, const link::HsmInfo& origin, std::uint64_t handle,
                 const std::vector<std::shared_ptr<HsmConnection>>& others) {
  auto& registry = host.key_registry();
  // The origin's keep-alives, weighed against the cluster's others.
  const auto members = host.member_connections_now();
  KeepAlivesShow shown_there = KeepAlivesShow::Nothing;
  for (const auto& member : members) {
    if (member->hsm_info() == origin) shown_there = read_keep_alives(*member, members).show();
  }
  const auto judged = registry.creating_hsm.clash(origin, handle, creation_candidates(registry, others),
                                                  registry.creation_pace.shows_lateness(origin, shown_there),
                                                  registry.creation_pace.answers_late(origin));
  if (judged.rejoin) registry.creation_pace.forget(*judged.rejoin);
  if (judged.follow) registry.creation_pace.confirm(origin);
}

}  // namespace

asio::awaitable<bool> note_creation_outcome(std::shared_ptr<KeySession> session, link::HsmInfo origin,
                                            std::uint64_t handle, std::vector<const ReplicationOutcome*> outcomes) {
  auto host = session->provider_connection_arc();
  if (!host) co_return false;
  std::vector<std::shared_ptr<HsmConnection>> others;
  for (const auto* outcome : outcomes) {
    for (const auto& other : outcome->other_keys) {
      if (std::none_of(others.begin(), others.end(),
                       [&](const auto& one) { return one->hsm_info() == other->hsm_info(); }))
        others.push_back(other);
    }
  }
  auto& registry = (*host)->key_registry();
  if (others.empty()) {
    registry.creating_hsm.made(origin, handle);
    co_return false;
  }
  judge_clash(**host, origin, handle, others);
  co_return true;
}

asio::awaitable<void> note_clash(std::shared_ptr<KeyHost> host, link::HsmInfo origin, std::uint64_t handle,
                                 std::vector<std::shared_ptr<HsmConnection>> others) {
  auto& registry = host->key_registry();
  if (others.empty()) {
    registry.creating_hsm.made(origin, handle);
    co_return;
  }
  judge_clash(*host, origin, handle, others);
  co_await mend_after_clash(std::move(host));
}

asio::awaitable<void> mend_after_clash(std::shared_ptr<KeyHost> host) {
  // The HSM that made the key, or those that hold the other, may lack keys
  // the cluster holds: the keys on the HSMs are listed, and copied where
  // they are missing.
  co_await mend_cluster(std::move(host), "a key made met another under its handle");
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
