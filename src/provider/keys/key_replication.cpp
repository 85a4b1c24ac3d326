#include "provider/keys/key_replication.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_operation_tracking.hpp"
#include "provider/keys/masked_object.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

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

// `pace`, when given, is told how long the HSM took to answer.
asio::awaitable<std::optional<AvailabilityTracker>> insert_into_connection(
    AvailabilityTracker tracker, std::shared_ptr<PersistentHsmKey> key,
    std::shared_ptr<const support::SecretVec> masked_object, CreationPace* pace) {
  auto session_handle = co_await tracker.connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::nullopt;
  log::trace(kReplicationTarget, "Inserting Masked key {} into {}", key->handle(),
             tracker.connection->hsm_info().debug_string());
  const PaceTimer timer;
  auto inserted = co_await MaskedObjectInserter::insert_masked_object(tracker.connection, *session_handle,
                                                                      key->handle(), masked_object);
  if (!inserted) co_return std::nullopt;
  if (pace) timer.answered(*pace, tracker.connection->hsm_info());
  log::trace(kReplicationTarget, "Masked key {} inserted into {}", key->handle(),
             tracker.connection->hsm_info().debug_string());
  tracker.available = true;
  co_return tracker;
}

asio::awaitable<void> send_key_push_to_connection(std::shared_ptr<UpdateServerKeyCache> cache,
                                                  std::shared_ptr<HsmConnection> connection, std::uint64_t handle,
                                                  std::vector<std::uint32_t> node_ids, std::uint8_t mgmt_opcode,
                                                  CreationPace* pace) {
  log::trace(kReplicationTarget, "Sending key {} to {}", handle, connection->hsm_info().debug_string());
  const PaceTimer timer;
  auto pushed = co_await cache->add_key_to_server_cache(connection, handle, std::move(node_ids), mgmt_opcode);
  if (pace && pushed) timer.answered(*pace, connection->hsm_info());
  if (pushed) {
    log::trace(kReplicationTarget, "Successfully inserted key {} in {} key cache.", handle,
               connection->hsm_info().debug_string());
  } else {
    // A message the stop cut off is no fault of the HSM's: told at DEBUG.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const bool stopped = support::caused_by_stop(pushed.error(), executor);
    log::log(stopped ? log::Level::Debug : log::Level::Warn, kReplicationTarget,
             "KS001: Cannot replicate new key {} to connection {} due to error {}", handle,
             connection->hsm_info().debug_string(), pushed.error().to_string());
  }
}

// How many times one HSM is given the copy. It is given it again only once it
// answered that it holds nothing under the handle (the key another process
// made there meanwhile removed again, say): the handle being one, a copy can
// never make the key twice on an HSM.
constexpr int kCopyRounds = 3;

// Where an HSM that did not take the copy stands with the new key.
enum class Standing { Holder, AnotherKey, Missing };

// Asks `tracker`'s HSM what it holds under the handle, and gives it the copy
// again while it holds nothing there. It holds the new key only when it
// gives `made`, the new key's hash; with `made` unknown, any key it holds is
// taken for another.
asio::awaitable<Standing> settle(AvailabilityTracker tracker, std::shared_ptr<PersistentHsmKey> key,
                                 std::shared_ptr<const support::SecretVec> masked,
                                 std::shared_ptr<const std::optional<KeyHash>> made) {
  const std::uint64_t handle = key->handle();
  for (int round = 1;; ++round) {
    auto held = co_await held_under_handle(tracker.connection, handle);
    if (held.hash) {
      if (*made && *held.hash == **made) co_return Standing::Holder;
      // A clash, which the creation settles and reports: no fault of the HSM
      // named, which holds the other key rightly.
      log::info(kReplicationTarget, "KS002: Cannot replicate new key {}: HSM {} holds another key under its handle",
                handle_with_hex(handle), tracker.connection->to_string());
      co_return Standing::AnotherKey;
    }
    if (!held.nothing || !masked || round == kCopyRounds) co_return Standing::Missing;
    log::debug(kReplicationTarget, "HSM {} holds nothing under the handle of new key {}: copying it there again",
               tracker.connection->to_string(), handle_with_hex(handle));
    auto inserted = co_await insert_into_connection(tracker, key, masked, nullptr);
    if (inserted) co_return Standing::Holder;
  }
}

// The hash the HSMs give for the new key: `origin`'s, or, when its HSM
// cannot say, that of the first HSM that took the copy.
asio::awaitable<std::optional<KeyHash>> made_key_hash(std::optional<KeyHash> from_origin,
                                                      const std::vector<AvailabilityTracker>& available,
                                                      std::shared_ptr<HsmConnection> origin, std::uint64_t handle) {
  if (from_origin) co_return from_origin;
  for (const auto& tracker : available) {
    if (tracker.connection == origin) continue;
    auto held = co_await held_under_handle(tracker.connection, handle);
    co_return std::move(held.hash);
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<KeyHash>> origin_hash(std::shared_ptr<HsmConnection> origin, std::uint64_t handle,
                                                    CreationPace* pace) {
  if (!origin) co_return std::nullopt;
  const PaceTimer timer;
  auto held = co_await held_under_handle(origin, handle);
  if (pace && held.hash) timer.answered(*pace, origin->hsm_info());
  co_return std::move(held.hash);
}

// What a round of copies did: the HSMs that took the copy, and those left
// without it.
struct CopyRound {
  std::vector<AvailabilityTracker> took;
  std::vector<AvailabilityTracker> refused;
};

asio::awaitable<CopyRound> copy_to(std::vector<AvailabilityTracker> trackers, std::shared_ptr<PersistentHsmKey> key,
                                   std::shared_ptr<const support::SecretVec> masked, CreationPace* pace) {
  CopyRound round;
  if (!masked) {
    round.refused = std::move(trackers);
    co_return round;
  }
  log::trace(kReplicationTarget, "Replicating to {} connections", trackers.size());
  std::vector<asio::awaitable<std::optional<AvailabilityTracker>>> inserts;
  for (const auto& tracker : trackers) inserts.push_back(insert_into_connection(tracker, key, masked, pace));
  auto outcomes = co_await join_all(std::move(inserts));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      round.took.push_back(std::move(*outcomes[i]));
    } else {
      round.refused.push_back(std::move(trackers[i]));
    }
  }
  co_return round;
}

}  // namespace

// The copies of a new key that go on beside the call that made it.
struct CopiesBeside {
  std::shared_ptr<PersistentHsmKey> key;
  std::vector<AvailabilityTracker> late;
  std::shared_ptr<const support::SecretVec> masked;
  std::shared_ptr<const std::optional<KeyHash>> made;
  // The nodes that held the key when the call ended.
  std::vector<std::uint32_t> node_ids;
  std::uint8_t mgmt_opcode = 0;
  std::shared_ptr<UpdateServerKeyCache> cache;
  // The HSM that made the key, when known.
  std::optional<link::HsmInfo> origin;
};

namespace {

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
  ReplicationOutcome outcome;
  outcome.reachable = connections.size();
  if (origin && std::none_of(connections.begin(), connections.end(),
                             [&](const auto& connection) { return connection->hsm_info() == origin->hsm_info(); })) {
    ++outcome.reachable;
  }
  std::vector<asio::awaitable<AvailabilityTracker>> reads;
  for (auto& connection : connections) reads.push_back(availability_of(std::move(connection), key));
  std::vector<AvailabilityTracker> available;
  std::vector<AvailabilityTracker> remaining;
  auto read = co_await join_all(std::move(reads));
  for (auto& tracker : read) {
    (tracker.available ? available : remaining).push_back(std::move(tracker));
  }
  // An HSM that answers late is copied to last, and beside the call when the
  // key reaches enough HSMs without it (creating_hsm.hpp).
  auto host = session->provider_connection_arc();
  CreationPace* pace = host ? &(*host)->key_registry().creation_pace : nullptr;
  std::vector<AvailabilityTracker> late;
  if (host) {
    std::vector<AvailabilityTracker> prompt;
    for (auto& tracker : remaining) {
      (keeps_pace(*tracker.connection, pace) ? prompt : late).push_back(std::move(tracker));
    }
    remaining = std::move(prompt);
  }
  // What the key's own HSM gives as its hash is asked beside the copies: it
  // is what tells this key from another under the same handle, here and
  // whenever the key's holders are looked for again.
  auto origin_ask =
      support::create_child_task_on_cluster(co_await asio::this_coro::executor, origin_hash(origin, handle, pace));
  struct StopAsk {
    support::JoinHandle<std::optional<KeyHash>>& ask;
    ~StopAsk() { ask.abort(); }
  } stop_ask{origin_ask};

  std::shared_ptr<const support::SecretVec> masked;
  if (const auto& cloning_object = key->cloning_object()) {
    masked = std::make_shared<const support::SecretVec>(*cloning_object);
  }
  auto round = co_await copy_to(std::move(remaining), key, masked, pace);
  std::vector<AvailabilityTracker> missing = std::move(round.refused);
  for (auto& tracker : round.took) available.push_back(std::move(tracker));
  auto joined = co_await origin_ask.join();
  std::optional<KeyHash> from_origin;
  if (joined) from_origin = std::move(*joined);
  // The late HSMs wait for the call only when the key needs them.
  const bool late_beside = masked && available.size() >= kMinimumKeyAvailability;
  if (!late.empty() && !late_beside) {
    auto late_round = co_await copy_to(std::move(late), key, masked, pace);
    late.clear();
    for (auto& tracker : late_round.took) available.push_back(std::move(tracker));
    for (auto& tracker : late_round.refused) missing.push_back(std::move(tracker));
  }
  auto hash = co_await made_key_hash(std::move(from_origin), available, origin, handle);
  outcome.hash = std::move(hash);

  // Only an HSM left without the copy can hold another key under the
  // handle; the common road, where every HSM took it, asks nothing more.
  auto made = std::make_shared<const std::optional<KeyHash>>(outcome.hash);
  if (!missing.empty()) {
    std::vector<asio::awaitable<Standing>> settles;
    for (const auto& tracker : missing) settles.push_back(settle(tracker, key, masked, made));
    auto standings = co_await join_all(std::move(settles));
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (standings[i] == Standing::Holder) {
        missing[i].available = true;
        available.push_back(std::move(missing[i]));
      } else if (standings[i] == Standing::AnotherKey) {
        outcome.other_keys.push_back(missing[i].connection);
      }
    }
  }
  key->set_made(PersistentHsmKey::MadeKey{outcome.hash});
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
    pushes.push_back(send_key_push_to_connection(cache, tracker.connection, handle, node_ids, mgmt_opcode, pace));
  }
  co_await join_all(std::move(pushes));
  key->update_available_nodes(node_ids);
  // The HSMs of the cluster the key missed, but for those it is copied to
  // beside the call: owed a copy once its creator keeps it.
  if (host) {
    const auto reached = [&](const HsmConnection& member) {
      const auto same = [&](const auto& one) { return one.connection->hsm_info() == member.hsm_info(); };
      return (origin && origin->hsm_info() == member.hsm_info()) ||
             std::any_of(available.begin(), available.end(), same) || std::any_of(late.begin(), late.end(), same);
    };
    for (auto& member : (*host)->member_connections_now()) {
      if (!reached(*member)) outcome.missing.push_back(std::move(member));
    }
  }
  outcome.owed = OwedCopy{handle, outcome.hash.value_or(KeyHash{}), node_ids, mgmt_opcode, key};
  if (!late.empty()) {
    std::optional<link::HsmInfo> made_on;
    if (origin) made_on = origin->hsm_info();
    outcome.beside = std::make_shared<CopiesBeside>(
        CopiesBeside{key, std::move(late), masked, made, std::move(node_ids), mgmt_opcode, cache, std::move(made_on)});
  }
  co_return outcome;
}

// One late HSM's copy, beside the call: once it holds the key, it is told in
// its key cache which nodes hold it, and the key records it.
asio::awaitable<void> copy_one_beside(std::weak_ptr<KeyHost> weak_host, std::shared_ptr<CopiesBeside> copies,
                                      AvailabilityTracker tracker) {
  const std::uint64_t handle = copies->key->handle();
  auto host = weak_host.lock();
  CreationPace* pace = host ? &host->key_registry().creation_pace : nullptr;
  auto inserted = co_await insert_into_connection(tracker, copies->key, copies->masked, pace);
  bool holds = inserted.has_value();
  Standing standing = Standing::Holder;
  if (!holds) {
    standing = co_await settle(tracker, copies->key, copies->masked, copies->made);
    holds = standing == Standing::Holder;
  }
  if (!holds) {
    log::debug(kReplicationTarget, "New key {} could not be copied to HSM {}, which answered late",
               handle_with_hex(handle), tracker.connection->to_string());
    if (!host) co_return;
    // Left without it, the HSM is owed it. One that holds another key under
    // its handle numbered it too: a clash, told to the creating choice as a
    // clash within the call is (this process may be the one making its keys
    // apart from the others), and the copy is owed all the same, as the
    // other key may be a creation its maker removes again.
    if (standing == Standing::AnotherKey && copies->origin) {
      std::vector<std::shared_ptr<HsmConnection>> others;
      others.push_back(tracker.connection);
      co_await note_clash(host, *copies->origin, handle, std::move(others));
    }
    if (standing != Standing::Holder && *copies->made) {
      std::vector<std::shared_ptr<HsmConnection>> missing;
      missing.push_back(tracker.connection);
      OwedCopy owed{handle, **copies->made, copies->node_ids, copies->mgmt_opcode, copies->key};
      co_await owe_copies(host, std::move(missing), std::move(owed));
    }
    co_return;
  }
  auto node_ids = copies->node_ids;
  if (tracker.node_id) {
    copies->key->update_available_nodes({*tracker.node_id});
    node_ids.push_back(*tracker.node_id);
  }
  co_await send_key_push_to_connection(copies->cache, tracker.connection, handle, std::move(node_ids),
                                       copies->mgmt_opcode, pace);
  log::debug(kReplicationTarget, "New key {} copied to HSM {} beside the call that made it", handle_with_hex(handle),
             tracker.connection->to_string());
}

asio::awaitable<void> copy_beside(std::weak_ptr<KeyHost> host, std::shared_ptr<CopiesBeside> copies,
                                  support::WatchSender<bool> running) {
  std::vector<asio::awaitable<void>> each;
  for (const auto& tracker : copies->late) each.push_back(copy_one_beside(host, copies, tracker));
  co_await join_all(std::move(each));
  if (auto live = host.lock()) {
    auto& registry = live->key_registry();
    std::lock_guard lock(registry.copies_beside_mutex);
    registry.copies_beside.erase(copies->key->handle());
  }
  // Dropping `running` ends the waits of a deletion.
  (void)running;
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

asio::awaitable<void> start_copies_beside(std::shared_ptr<KeySession> session, const ReplicationOutcome& outcome) {
  auto host = session->provider_connection_arc();
  if (!host) co_return;
  // Owed, a copy is checked by the key's hash: with none read, it cannot be.
  if (outcome.owed && !outcome.owed->hash.empty() && !outcome.missing.empty()) {
    co_await owe_copies(*host, outcome.missing, *outcome.owed);
  }
  if (!outcome.beside) co_return;
  auto [running, watched] = support::make_watch<bool>(true);
  {
    auto& registry = (*host)->key_registry();
    std::lock_guard lock(registry.copies_beside_mutex);
    registry.copies_beside.insert_or_assign(outcome.beside->key->handle(), std::move(watched));
  }
  log::debug(kReplicationTarget, "New key {} is copied to {} HSM(s) that answer late beside the call that made it",
             handle_with_hex(outcome.beside->key->handle()), outcome.beside->late.size());
  auto executor = co_await asio::this_coro::executor;
  auto copies = copy_beside(*host, outcome.beside, std::move(running));
  // The task runs on its own; a deletion of the key waits for it.
  support::create_child_task_on_cluster(executor, std::move(copies));
}

asio::awaitable<void> await_copies_beside(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                          std::string_view before) {
  auto& repair = host->key_registry().cluster_repair;
  if (repair.copying(handle)) {
    log::debug(kReplicationTarget, "Key {} waits for its copies to HSMs that lacked it before {}",
               handle_with_hex(handle), before);
    co_await repair.await_under_way(handle);
  }
  std::optional<support::WatchReceiver<bool>> copies;
  {
    auto& registry = host->key_registry();
    std::lock_guard lock(registry.copies_beside_mutex);
    if (auto found = registry.copies_beside.find(handle); found != registry.copies_beside.end()) {
      copies.emplace(found->second);
    }
  }
  if (!copies) co_return;
  log::debug(kReplicationTarget, "Key {} waits for its copies to HSMs that answer late before {}",
             handle_with_hex(handle), before);
  for (;;) {
    const bool changed = co_await copies->changed();
    if (!changed) break;
  }
}

asio::awaitable<HeldUnderHandle> held_under_handle(std::shared_ptr<HsmConnection> connection, std::uint64_t handle) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return HeldUnderHandle{};
  auto hash = co_await get_single_key_hash_for_handle(handle, std::move(connection), *session_handle);
  if (hash) co_return HeldUnderHandle{std::move(*hash), false};
  co_return HeldUnderHandle{std::nullopt, holds_nothing_there(hash.error())};
}

std::string ReplicationOutcome::other_keys_text() const {
  std::string text;
  for (const auto& hsm : other_keys) {
    if (!text.empty()) text += ", ";
    text += hsm->to_string();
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
