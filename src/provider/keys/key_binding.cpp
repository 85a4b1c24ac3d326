#include "provider/keys/key_binding.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/placement/creation_pace.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <utility>

namespace quillon::provider {

using core::GetObjectAttributesError;
using core::PublicHalfOutcome;

std::optional<PublicHalfBinding::Record> PublicHalfBinding::record(std::uint64_t serial) const {
  std::shared_lock lock(mutex_);
  auto it = records_.find(serial);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void PublicHalfBinding::enter(const std::vector<std::pair<std::uint64_t, Record>>& asked,
                              const std::vector<std::uint64_t>& live) {
  std::unique_lock lock(mutex_);
  std::erase_if(records_, [&](const auto& entry) { return std::ranges::find(live, entry.first) == live.end(); });
  for (const auto& [serial, answer] : asked) {
    PublicHalfBinding::Record record = answer;
    if (record.outcome == PublicHalfOutcome::Unreadable) {
      auto before = records_.find(serial);
      const bool again = before != records_.end() && before->second.outcome == PublicHalfOutcome::Unreadable;
      record.unreadable_run = again ? before->second.unreadable_run + 1 : 1;
    }
    records_.insert_or_assign(serial, record);
    if (!record.node) continue;
    const auto known = std::ranges::find(matched_nodes_, *record.node);
    if (record.outcome == PublicHalfOutcome::Matches) {
      if (known == matched_nodes_.end()) matched_nodes_.push_back(*record.node);
    } else if (record.outcome != PublicHalfOutcome::Unreadable && known != matched_nodes_.end()) {
      // An HSM that could not answer keeps its standing; one that answered
      // with another key, or none, holds no copy of this one any more.
      matched_nodes_.erase(known);
    }
  }
}

std::size_t PublicHalfBinding::matched_nodes() const {
  std::shared_lock lock(mutex_);
  return matched_nodes_.size();
}

std::vector<std::uint32_t> PublicHalfBinding::matched_node_ids() const {
  std::shared_lock lock(mutex_);
  return matched_nodes_;
}

bool PublicHalfBinding::drop_unverified(std::uint64_t serial, std::string detail) {
  std::unique_lock lock(mutex_);
  auto it = records_.find(serial);
  if (it == records_.end() || it->second.outcome != PublicHalfOutcome::Matches) return false;
  it->second.outcome = PublicHalfOutcome::Differs;
  it->second.detail = std::move(detail);
  if (it->second.node) std::erase(matched_nodes_, *it->second.node);
  return true;
}

namespace {

bool due_for_check(const PublicHalfBinding::Record* record, std::chrono::nanoseconds back_off,
                   std::chrono::steady_clock::time_point now) {
  if (record == nullptr) return true;
  if (record->outcome != PublicHalfOutcome::Unreadable) return false;
  // 1, 2, 4, ... 64 times the back-off for answers late or unreadable in a row.
  const unsigned doublings = std::min(std::max(record->unreadable_run, 1u), 7u) - 1;
  const auto wait = back_off * (1u << doublings);
  return now - record->asked_at >= wait;
}

}  // namespace

bool bound_check_due(const std::optional<PublicHalfBinding::Record>& record, std::chrono::nanoseconds back_off,
                     std::chrono::steady_clock::time_point now) {
  return due_for_check(record ? &*record : nullptr, back_off, now);
}

std::size_t PublicHalfBinding::sight_holders(std::span<const std::uint64_t> serials, std::span<HolderSight> sights,
                                             std::chrono::nanoseconds back_off,
                                             std::chrono::steady_clock::time_point now) const {
  std::shared_lock lock(mutex_);
  for (std::size_t i = 0; i < serials.size() && i < sights.size(); ++i) {
    const Record* record = nullptr;
    if (serials[i] != 0) {
      auto it = records_.find(serials[i]);
      if (it != records_.end()) record = &it->second;
    }
    sights[i].due = due_for_check(record, back_off, now);
    sights[i].serves = record != nullptr && record->outcome == PublicHalfOutcome::Matches;
  }
  return matched_nodes_.size();
}

bool serves_bound_key(const PublicHalfBinding& binding, const HsmConnection& connection) {
  const std::uint64_t serial = connection.live_serial();
  if (serial == 0) return false;
  auto record = binding.record(serial);
  return record && record->outcome == PublicHalfOutcome::Matches;
}

namespace {

struct AskedHolder {
  std::uint64_t serial = 0;
  PublicHalfBinding::Record record;
  HolderCheck check;
};

asio::awaitable<AskedHolder> ask_holder(std::shared_ptr<PublicHalfBinding> binding, std::uint64_t handle,
                                        std::shared_ptr<HsmConnection> connection, std::chrono::nanoseconds limit) {
  AskedHolder asked;
  // Read first: what the HSM shows is entered for the live connection it may
  // have been asked over, never for a later one.
  asked.serial = connection->live_serial();
  asked.record.node = co_await connection->get_node_id();
  asked.check.node = asked.record.node;
  asked.check.check.hsm = connection->to_string();
  asked.check.hsm_name = repair_name(*connection);
  auto set = [&](PublicHalfOutcome outcome, std::string detail) {
    asked.record.outcome = outcome;
    asked.record.detail = detail;
    asked.check.check.outcome = outcome;
    asked.check.check.detail = std::move(detail);
  };
  asked.record.asked_at = std::chrono::steady_clock::now();
  const auto deadline = asked.record.asked_at + limit;
  auto reading = get_all_key_attributes_if_held(connection, handle);
  auto read = co_await support::with_deadline(std::move(reading), deadline);
  if (!read) {
    set(PublicHalfOutcome::Unreadable, "no answer within the time limit");
  } else if (!*read) {
    set(PublicHalfOutcome::Unreadable, read->error().to_string());
  } else if (!**read) {
    set(PublicHalfOutcome::Absent, "no key under the handle");
  } else {
    const auto& expected = binding->public_half();
    auto half = core::public_half_from_attributes(***read, core::public_half_key_type(expected));
    if (!half) {
      set(PublicHalfOutcome::Unreadable, std::move(half).error());
    } else if (auto difference = core::public_half_difference(expected, *half)) {
      set(PublicHalfOutcome::Differs, std::move(*difference));
    } else {
      set(PublicHalfOutcome::Matches, {});
      asked.check.half = std::move(*half);
    }
  }
  co_return asked;
}

std::vector<std::uint64_t> live_serials(const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  std::vector<std::uint64_t> serials;
  serials.reserve(connections.size());
  for (const auto& connection : connections) serials.push_back(connection->live_serial());
  return serials;
}

// HSMs that hold no key under the handle while others hold the bound one
// lack it: it is copied there (cluster_repair.hpp).
asio::awaitable<void> mend_if_absent(std::weak_ptr<KeyHost> weak_host, std::uint64_t handle,
                                     const std::vector<HolderCheck>& checks) {
  const bool matched = std::any_of(checks.begin(), checks.end(), [](const HolderCheck& held) {
    return held.check.outcome == PublicHalfOutcome::Matches;
  });
  if (!matched) co_return;
  std::vector<std::string> missing;
  for (const auto& held : checks) {
    if (held.check.outcome == PublicHalfOutcome::Absent) missing.push_back(held.hsm_name);
  }
  if (missing.empty()) co_return;
  co_await mend_where_missing(weak_host.lock(), handle, std::move(missing));
}

// An HSM that holds another key under the handle while others hold the
// bound one is left out. What it holds there is most often a key no call
// got, made for a creating request cut off as that HSM went (the others gave
// its number to the key made again in its place): the repair looks at it and
// copies the bound key there in its place when it is (cluster_repair.hpp);
// one it cannot tell apart is named at WARN by the repair.
asio::awaitable<void> note_other_keys(std::weak_ptr<KeyHost> weak_host, std::uint64_t handle,
                                      std::vector<HolderCheck> checks, bool others_match) {
  if (!others_match) co_return;
  std::vector<std::string> holders;
  std::vector<std::string> others;
  for (const auto& held : checks) {
    if (held.check.outcome == PublicHalfOutcome::Matches) holders.push_back(held.hsm_name);
    if (held.check.outcome != PublicHalfOutcome::Differs) continue;
    others.push_back(held.hsm_name);
    log::info(kKeyBindingTarget,
              "HSM {} holds another key under handle {} than the other HSMs ({}); the key is not used there, and "
              "the key there is looked at",
              held.check.hsm, handle, held.check.detail);
  }
  if (others.empty()) co_return;
  co_await mend_held_otherwise(weak_host.lock(), handle, std::move(holders), std::move(others));
}

// The HSMs that count for the rule (distinct nodes seen to match, the ones
// away included), and among `connections` how many may serve the key now
// and how many were never asked. Every use of the key passes here.
// What the binding showed of the candidates, read once: the matched nodes,
// the candidates with a matched link and those due a check, and each one's
// sight in their order. A cluster's few HSMs fit without an allocation.
struct HolderTally {
  std::size_t nodes = 0;
  std::size_t links = 0;
  std::size_t unasked = 0;
  boost::container::small_vector<PublicHalfBinding::HolderSight, 4> sights;
};

HolderTally tally_bound_holders(const PublicHalfBinding& binding,
                                const std::vector<std::shared_ptr<HsmConnection>>& connections,
                                std::chrono::nanoseconds back_off) {
  HolderTally tally;
  boost::container::small_vector<std::uint64_t, 4> serials;
  serials.reserve(connections.size());
  for (const auto& connection : connections) serials.push_back(connection->live_serial());
  tally.sights.resize(connections.size());
  tally.nodes =
      binding.sight_holders(std::span<const std::uint64_t>(serials.data(), serials.size()),
                            std::span<PublicHalfBinding::HolderSight>(tally.sights.data(), tally.sights.size()),
                            back_off, std::chrono::steady_clock::now());
  for (const PublicHalfBinding::HolderSight& sight : tally.sights) {
    if (sight.due) {
      ++tally.unasked;
    } else if (sight.serves) {
      ++tally.links;
    }
  }
  return tally;
}

// Releases the key's background check when the task ends, or when it is
// dropped before it ever ran.
class BoundCheckClaim {
 public:
  explicit BoundCheckClaim(std::shared_ptr<PublicHalfBinding> binding) : binding_(std::move(binding)) {}
  BoundCheckClaim(BoundCheckClaim&& other) noexcept : binding_(std::move(other.binding_)) {}
  BoundCheckClaim& operator=(BoundCheckClaim&&) = delete;
  ~BoundCheckClaim() {
    if (binding_) binding_->release_check();
  }
  const std::shared_ptr<PublicHalfBinding>& binding() const { return binding_; }

 private:
  std::shared_ptr<PublicHalfBinding> binding_;
};

asio::awaitable<void> check_new_bound_holders(BoundCheckClaim claim, std::uint64_t handle,
                                              std::vector<std::shared_ptr<HsmConnection>> connections,
                                              std::vector<std::uint64_t> live, std::chrono::nanoseconds limit,
                                              std::size_t again) {
  const std::size_t asked = connections.size() - again;
  auto checks =
      co_await check_bound_key_holders(claim.binding(), handle, std::move(connections), std::move(live), limit);
  // No host here (the use's path reads none): the key's next binding, or
  // the repair's look at the numbers, books the copy.
  co_await note_other_keys({}, handle, checks, true);
  if (asked != 0) log::debug(kKeyBindingTarget, "Key {} asked on {} HSMs that joined or reconnected", handle, asked);
  if (again != 0) {
    log::debug(kKeyBindingTarget, "Key {} asked again on {} HSMs whose answer was late or unreadable", handle, again);
  }
}

// The HSMs a binding left to ask beside its call, as they answered late:
// asked once the key's copies to such HSMs are done (a copy still on its way
// would show no key), over the connections still usable then.
asio::awaitable<void> check_late_bound_holders(BoundCheckClaim claim, std::weak_ptr<KeyHost> host, std::uint64_t handle,
                                               std::vector<std::shared_ptr<HsmConnection>> late,
                                               std::chrono::nanoseconds limit) {
  std::vector<std::shared_ptr<HsmConnection>> usable;
  {
    auto live_host = host.lock();
    if (!live_host) co_return;
    co_await await_copies_beside(live_host, handle, "they are asked for its public half");
    usable = co_await live_host->get_hsm_connections();
  }
  auto live = live_serials(usable);
  std::erase_if(late, [&](const std::shared_ptr<HsmConnection>& connection) {
    return std::ranges::find(live, connection->live_serial()) == live.end();
  });
  if (late.empty()) co_return;
  log::debug(kKeyBindingTarget, "Key {} asked beside its binding on {} HSMs that answer late", handle, late.size());
  auto checks = co_await check_bound_key_holders(claim.binding(), handle, std::move(late), std::move(live), limit);
  co_await note_other_keys(host, handle, checks, true);
  co_await mend_if_absent(host, handle, checks);
}

}  // namespace

asio::awaitable<std::vector<HolderCheck>> check_bound_key_holders(
    std::shared_ptr<PublicHalfBinding> binding, std::uint64_t handle,
    std::vector<std::shared_ptr<HsmConnection>> connections, std::vector<std::uint64_t> live,
    std::chrono::nanoseconds limit) {
  std::vector<asio::awaitable<AskedHolder>> asks;
  asks.reserve(connections.size());
  for (auto& connection : connections) asks.push_back(ask_holder(binding, handle, std::move(connection), limit));
  auto answers = co_await join_all(std::move(asks));
  std::vector<std::pair<std::uint64_t, PublicHalfBinding::Record>> records;
  std::vector<HolderCheck> checks;
  records.reserve(answers.size());
  checks.reserve(answers.size());
  for (auto& answer : answers) {
    if (answer.record.outcome != PublicHalfOutcome::Matches) {
      // Said once at INFO for as long as the HSM goes on showing the same.
      auto before = answer.serial == 0 ? std::nullopt : binding->record(answer.serial);
      const bool told = before && before->outcome == answer.record.outcome && before->detail == answer.record.detail;
      const std::string& hsm = answer.check.check.hsm;
      const std::string& why = answer.check.check.detail;
      if (told) {
        log::debug(kKeyBindingTarget, "Key {} on {}: {}", handle, hsm, why);
      } else if (answer.record.outcome == PublicHalfOutcome::Unreadable) {
        log::info(kKeyBindingTarget,
                  "HSM {} is left out of the holders of key {}: {}; it is asked again at a later use of the key", hsm,
                  handle, why);
      } else {
        log::info(kKeyBindingTarget, "HSM {} is left out of the holders of key {}: {}", hsm, handle, why);
      }
    }
    if (answer.serial != 0) records.emplace_back(answer.serial, answer.record);
    checks.push_back(std::move(answer.check));
  }
  binding->enter(records, live);
  co_return checks;
}

std::shared_ptr<PublicHalfBinding> shared_public_half_binding(KeyRegistry& registry, std::uint64_t handle,
                                                              core::PublicHalf half) {
  std::shared_ptr<PublicHalfBinding> found;
  std::shared_ptr<PublicHalfBinding> let_go;
  std::lock_guard lock(registry.public_half_bindings_mutex);
  // The places of bindings nothing holds any more go, now and then: each
  // weak link keeps only the binding's count, made apart from it.
  if (++registry.binds_since_sweep >= registry.bindings_sweep_after) {
    for (auto it = registry.public_half_bindings.begin(); it != registry.public_half_bindings.end();) {
      std::erase_if(it->second, [](const auto& binding) { return binding.expired(); });
      it = it->second.empty() ? registry.public_half_bindings.erase(it) : std::next(it);
    }
    registry.binds_since_sweep = 0;
    registry.bindings_sweep_after = std::max(KeyRegistry::kBindingSweepSlack, registry.public_half_bindings.size());
  }
  auto& bindings = registry.public_half_bindings[handle];
  std::erase_if(bindings, [](const auto& binding) { return binding.expired(); });
  for (const auto& weak : bindings) {
    auto binding = weak.lock();
    if (binding && binding->public_half() == half) {
      found = std::move(binding);
      break;
    }
  }
  if (!found) {
    found.reset(new PublicHalfBinding(std::move(half)));
    bindings.push_back(found);
  }
  auto& recent = registry.recent_bindings;
  std::erase(recent, found);
  recent.push_back(found);
  if (recent.size() > KeyRegistry::kRecentBindings) {
    // Released once the lock is: it may be the binding's last holder.
    let_go = std::move(recent.front());
    recent.erase(recent.begin());
  }
  return found;
}

asio::awaitable<std::expected<core::BoundKey, GetObjectAttributesError>> bind_public_half(
    std::shared_ptr<KeySession> session, HsmKey key, core::PublicHalf half) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr) {
    co_return std::unexpected(
        GetObjectAttributesError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  const std::uint64_t handle = (*persistent)->handle();
  auto host = session->provider_connection_arc();
  if (!host)
    co_return std::unexpected(GetObjectAttributesError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  const auto limit = (*host)->key_registry().settings.availability_refresh_time_limit;
  auto binding = shared_public_half_binding((*host)->key_registry(), handle, std::move(half));
  std::weak_ptr<KeyHost> weak_host = *host;
  host->reset();
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) {
    co_return std::unexpected(GetObjectAttributesError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  }
  auto live = live_serials(*connections);
  // Every HSM connected now is asked again, also one the binding saw hold the
  // half over the same connection: a key is bound again after a failure, and
  // only asking finds an HSM that can no longer answer (its end-to-end replies
  // no longer open, say), which must then stop signing with the key. What the
  // binding saw of the others (away, silent) still counts for the rule.
  // One the balancer finds late is asked beside the call while another
  // answers promptly, as a new key's copy to it goes on beside (a late HSM
  // holds no creation at its pace); it serves the key once it has matched.
  std::vector<std::shared_ptr<HsmConnection>> prompt;
  std::vector<std::shared_ptr<HsmConnection>> late;
  {
    const auto pace_of = weak_host.lock();
    const CreationPace* pace = pace_of ? &pace_of->key_registry().creation_pace : nullptr;
    for (auto& connection : *connections)
      (keeps_pace(*connection, pace) ? prompt : late).push_back(std::move(connection));
  }
  if (prompt.empty()) prompt.swap(late);
  if (!late.empty() && binding->try_claim_check()) {
    auto executor = co_await asio::this_coro::executor;
    auto beside = check_late_bound_holders(BoundCheckClaim(binding), weak_host, handle, std::move(late), limit);
    support::create_child_task_on_cluster(executor, std::move(beside));
  }
  auto checks = co_await check_bound_key_holders(binding, handle, std::move(prompt), std::move(live), limit);

  core::BoundKey bound;
  for (auto& held : checks) {
    if (held.check.outcome == PublicHalfOutcome::Matches && !bound.public_half)
      bound.public_half = std::move(held.half);
    bound.checks.push_back(held.check);
  }
  co_await note_other_keys(weak_host, handle, checks, bound.public_half.has_value());
  co_await mend_if_absent(weak_host, handle, checks);
  if (bound.public_half) {
    // For the key's debug form only: routing and the rule go by the binding.
    auto ids = binding->matched_node_ids();
    std::set<std::uint32_t> nodes(ids.begin(), ids.end());
    bound.key = HsmKey(std::make_shared<PersistentHsmKey>(handle, std::move(nodes), std::nullopt, binding)).clone_box();
  }
  co_return bound;
}

namespace {

bool bound_holders_meet_rule(const HolderTally& tally, const KeySettings& settings) {
  return tally.links > 0 && (settings.disable_key_availability_check || tally.nodes >= kMinimumKeyAvailability);
}

}  // namespace

namespace {

// The handle from a tally of `connections`, the check of the HSMs due one
// started beside.
std::optional<std::uint64_t> handle_from_tally(const PersistentHsmKey& key, const HolderTally& tally,
                                               const std::vector<std::shared_ptr<HsmConnection>>& connections,
                                               const KeySettings& settings, const asio::any_io_executor& executor) {
  const std::shared_ptr<PublicHalfBinding>& binding = key.binding();
  if (!bound_holders_meet_rule(tally, settings)) return std::nullopt;
  // The key goes on on the HSMs known to hold it; one that joined or
  // reconnected, or whose last answer was late or unreadable and is past its
  // back-off, is asked beside, and serves once it has matched.
  if (tally.unasked != 0 && binding->try_claim_check()) {
    BoundCheckClaim claim(binding);
    std::vector<std::shared_ptr<HsmConnection>> unasked;
    std::size_t again = 0;
    for (const auto& connection : connections) {
      const std::uint64_t serial = connection->live_serial();
      if (serial == 0) continue;
      auto record = binding->record(serial);
      if (!bound_check_due(record, settings.bound_key_recheck_back_off)) continue;
      if (record) ++again;
      unasked.push_back(connection);
    }
    support::create_child_task_on_cluster(
        executor, check_new_bound_holders(std::move(claim), key.handle(), std::move(unasked), live_serials(connections),
                                          settings.availability_refresh_time_limit, again));
  }
  return key.handle();
}

}  // namespace

std::optional<std::uint64_t> bound_key_handle_now(const PersistentHsmKey& key,
                                                  const std::vector<std::shared_ptr<HsmConnection>>& connections,
                                                  const KeySettings& settings, const asio::any_io_executor& executor) {
  const HolderTally tally = tally_bound_holders(*key.binding(), connections, settings.bound_key_recheck_back_off);
  return handle_from_tally(key, tally, connections, settings, executor);
}

std::optional<std::uint64_t> bound_key_handle_and_holders_now(const PersistentHsmKey& key,
                                                              std::vector<std::shared_ptr<HsmConnection>>& connections,
                                                              const KeySettings& settings,
                                                              const asio::any_io_executor& executor) {
  const HolderTally tally = tally_bound_holders(*key.binding(), connections, settings.bound_key_recheck_back_off);
  auto handle = handle_from_tally(key, tally, connections, settings, executor);
  if (!handle) return handle;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!tally.sights[i].serves) continue;
    if (kept != i) connections[kept] = std::move(connections[i]);
    ++kept;
  }
  connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(kept), connections.end());
  return handle;
}

namespace {

// Ends the binding's ask when the ask's task ends, however it ends, or when
// it is dropped before it ever ran.
class AskEnd {
 public:
  AskEnd(std::shared_ptr<PublicHalfBinding> binding, std::uint64_t id) : binding_(std::move(binding)), id_(id) {}
  AskEnd(AskEnd&& other) noexcept : binding_(std::move(other.binding_)), id_(other.id_) {}
  AskEnd& operator=(AskEnd&&) = delete;
  ~AskEnd() {
    if (binding_) binding_->end_ask(id_);
  }
  const std::shared_ptr<PublicHalfBinding>& binding() const { return binding_; }

 private:
  std::shared_ptr<PublicHalfBinding> binding_;
  std::uint64_t id_;
};

// One ask of the key's holders: each usable HSM not seen to hold it (not
// asked yet, or showing no key, another key or nothing readable when asked)
// is asked again. Its two lines are the ask's, once each however many callers
// await it.
asio::awaitable<bool> ask_bound_key_holders(AskEnd end, std::uint64_t handle,
                                            std::vector<std::shared_ptr<HsmConnection>> connections,
                                            KeySettings settings) {
  const std::shared_ptr<PublicHalfBinding>& binding = end.binding();
  log::info(kAvailabilityTarget, "Updating Key {} availability information from all nodes", handle);
  std::vector<std::shared_ptr<HsmConnection>> asked;
  for (const auto& connection : connections) {
    if (!serves_bound_key(*binding, *connection)) asked.push_back(connection);
  }
  co_await check_bound_key_holders(binding, handle, std::move(asked), live_serials(connections),
                                   settings.availability_refresh_time_limit);
  const HolderTally tally = tally_bound_holders(*binding, connections, settings.bound_key_recheck_back_off);
  log::info(kAvailabilityTarget, "Key {}, Availability: {} HSMs hold the key with its bound public half", handle,
            tally.nodes);
  co_return true;
}

// Awaits the ask under way, or one made now with `connections`.
asio::awaitable<void> join_or_start_bound_ask(std::shared_ptr<PersistentHsmKey> key,
                                              std::vector<std::shared_ptr<HsmConnection>> connections,
                                              KeySettings settings) {
  const std::shared_ptr<PublicHalfBinding> binding = key->binding();
  const std::uint64_t handle = key->handle();
  auto [ask, started] = binding->join_or_start_ask(
      [&](std::uint64_t id) { return ask_bound_key_holders(AskEnd(binding, id), handle, connections, settings); });
  if (!started) log::debug(kAvailabilityTarget, "Key {} awaits the ask of its holders under way", handle);
  co_await ask.get();
}

}  // namespace

asio::awaitable<std::optional<std::uint64_t>> get_bound_key_handle(
    std::shared_ptr<PersistentHsmKey> key, std::vector<std::shared_ptr<HsmConnection>> connections,
    KeySettings settings) {
  // Too few HSMs are known to hold the key: the usable ones not seen to hold
  // it are asked again before the key is refused.
  co_await join_or_start_bound_ask(key, connections, settings);
  const HolderTally tally = tally_bound_holders(*key->binding(), connections, settings.bound_key_recheck_back_off);
  if (settings.disable_key_availability_check || tally.nodes >= kMinimumKeyAvailability) co_return key->handle();
  co_return std::nullopt;
}

asio::awaitable<void> ask_due_bound_key_holders(std::shared_ptr<PersistentHsmKey> key,
                                                std::vector<std::shared_ptr<HsmConnection>> connections,
                                                KeySettings settings) {
  const PublicHalfBinding& binding = *key->binding();
  const bool due = std::ranges::any_of(connections, [&](const std::shared_ptr<HsmConnection>& connection) {
    const std::uint64_t serial = connection->live_serial();
    return serial != 0 && !serves_bound_key(binding, *connection) &&
           bound_check_due(binding.record(serial), settings.bound_key_recheck_back_off);
  });
  if (!due) co_return;
  co_await join_or_start_bound_ask(std::move(key), std::move(connections), std::move(settings));
}

asio::awaitable<core::UnverifiedSigner> drop_unverified_signer(std::shared_ptr<KeySession> session, HsmKey key) {
  core::UnverifiedSigner dropped;
  const auto* persistent = key.persistent();
  if (persistent == nullptr || !(*persistent)->binding()) co_return dropped;
  const std::shared_ptr<PublicHalfBinding> binding = (*persistent)->binding();
  const std::uint64_t handle = (*persistent)->handle();
  const std::shared_ptr<HsmConnection> signer = session->last_signer(handle);
  if (signer) {
    dropped.hsm = signer->to_string();
    if (binding->drop_unverified(signer->live_serial(),
                                 "a signature it made with the key does not verify against the key's public half")) {
      log::warn(kKeyBindingTarget,
                "A signature HSM {} made with key {} does not verify against the key's public half: the HSM no "
                "longer signs with the key until it reconnects",
                dropped.hsm, handle);
    }
  }
  auto host = session->provider_connection_arc();
  if (!host) co_return dropped;
  const KeySettings settings = (*host)->key_registry().settings;
  host->reset();
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return dropped;
  // The others that served the key may hold what the signer held: each is
  // asked again before the key signs once more.
  std::vector<std::shared_ptr<HsmConnection>> others;
  for (const auto& connection : *connections) {
    if (connection != signer && serves_bound_key(*binding, *connection)) others.push_back(connection);
  }
  auto checks = co_await check_bound_key_holders(binding, handle, std::move(others), live_serials(*connections),
                                                 settings.availability_refresh_time_limit);
  const HolderTally tally = tally_bound_holders(*binding, *connections, settings.bound_key_recheck_back_off);
  dropped.others_hold_key = bound_holders_meet_rule(tally, settings);
  if (dropped.others_hold_key) co_return dropped;
  for (const auto& held : checks) {
    if (held.check.outcome == PublicHalfOutcome::Matches) continue;
    if (!dropped.others.empty()) dropped.others += "; ";
    dropped.others += held.check.hsm + ": " + held.check.detail;
  }
  if (dropped.others.empty()) {
    dropped.others = fmt::format("{} HSMs are seen to hold it, and {} may use it now", tally.nodes, tally.links);
  }
  co_return dropped;
}

}  // namespace quillon::provider
