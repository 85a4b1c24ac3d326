#include "provider/keys/cluster_repair.hpp"

#include "log/log.hpp"
#include "provider/connect_watch.hpp"
#include "provider/creation_attempts.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/keys/server_key_cache.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"
#include "wire/key_mgmt/find.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace quillon::provider {

using RepairClock = std::chrono::steady_clock;
using End = ClusterRepair::End;

// --- The listing of one HSM ----------------------------------------------------

namespace {

// One page of the user's search from `index` on: its handles and how many
// the HSM found from there.
asio::awaitable<std::optional<wire::find_objects::FoundObjects>> search_page(std::shared_ptr<HsmConnection> connection,
                                                                             std::vector<core::Attribute> matching,
                                                                             std::uint32_t index) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::nullopt;
  auto request =
      wire::find_objects::create_find_objects_from_index_request(*session_handle, index, matching, {}, std::nullopt);
  if (!request) co_return std::nullopt;
  auto [packet, capacity] = std::move(*request);
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(packet));
  if (!response) co_return std::nullopt;
  auto page = wire::find_objects::process_find_objects_page(std::move(*response), capacity);
  if (!page) co_return std::nullopt;
  co_return std::move(*page);
}

// How many pages of one HSM's listing are asked for at once, once its first
// page said how many keys it found. Each round waits for the latest HSM's
// answers: with one HSM 300 ms late, 30,000 keys read 8 pages at a time took
// four rounds past the first page, 1.2 s more than the first page alone; 32
// (35,200 keys) read them in one.
constexpr std::size_t kPagesAtOnce = 32;
constexpr std::uint32_t kPage = static_cast<std::uint32_t>(wire::find_objects::kDefaultMaxCount);

// The rest of a listing whose first page is `first`.
asio::awaitable<std::optional<std::vector<std::uint64_t>>> rest_of_listing(std::shared_ptr<HsmConnection> connection,
                                                                           std::vector<core::Attribute> matching,
                                                                           wire::find_objects::FoundObjects first) {
  std::vector<std::uint64_t> handles = std::move(first.handles);
  if (handles.size() < kPage) co_return handles;
  // The pages the first one announced, side by side; then page by page on,
  // as keys may have come meanwhile.
  std::uint32_t next = kPage;
  while (next < first.found) {
    std::vector<asio::awaitable<std::optional<wire::find_objects::FoundObjects>>> pages;
    std::vector<std::uint32_t> starts;
    for (std::size_t i = 0; i < kPagesAtOnce && next < first.found; ++i, next += kPage) {
      pages.push_back(search_page(connection, matching, next));
      starts.push_back(next);
    }
    auto got = co_await join_all(std::move(pages));
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!got[i]) co_return std::nullopt;
      // A page that holds other than what its index reached (keys deleted
      // meanwhile): read on from here one page at a time.
      if (handles.size() != starts[i]) co_return std::nullopt;
      handles.insert(handles.end(), got[i]->handles.begin(), got[i]->handles.end());
      if (got[i]->handles.size() < kPage) co_return handles;
    }
  }
  for (;;) {
    auto page = co_await search_page(connection, matching, static_cast<std::uint32_t>(handles.size()));
    if (!page) co_return std::nullopt;
    handles.insert(handles.end(), page->handles.begin(), page->handles.end());
    if (page->handles.size() < kPage) co_return handles;
  }
}

}  // namespace

asio::awaitable<std::optional<std::vector<std::uint64_t>>> list_key_handles_on(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> matching) {
  auto first = co_await search_page(connection, matching, 0);
  if (!first) co_return std::nullopt;
  auto all = co_await rest_of_listing(connection, matching, std::move(*first));
  if (all) co_return all;
  // The pages moved under the reads side by side: page by page from the start.
  std::vector<std::uint64_t> handles;
  for (;;) {
    auto page = co_await search_page(connection, matching, static_cast<std::uint32_t>(handles.size()));
    if (!page) co_return std::nullopt;
    handles.insert(handles.end(), page->handles.begin(), page->handles.end());
    if (page->handles.size() < kPage) co_return handles;
  }
}

// --- One copy --------------------------------------------------------------------

namespace {

struct GapEnd {
  End end = End::Again;
  std::string why;
  // The stop cut off a holder that might have given the copy.
  bool stopped = false;
  // The copy went in, its hash not read back (`RepairGap::inserted_unread`).
  bool inserted_unread = false;
};

std::shared_ptr<HsmConnection> usable_named(const std::vector<std::shared_ptr<HsmConnection>>& usable,
                                            const std::string& name) {
  for (const auto& connection : usable) {
    if (repair_name(*connection) == name) return connection;
  }
  return nullptr;
}

// The busiest HSM last: the one this process makes its keys on answers each
// of its creations' requests, and a copy read from it waits behind them.
void creating_last(std::vector<std::shared_ptr<HsmConnection>>& holders, const KeyRegistry& registry) {
  const auto creating = registry.creating_hsm.current();
  if (!creating) return;
  std::stable_partition(holders.begin(), holders.end(),
                        [&](const auto& holder) { return holder->hsm_info() != *creating; });
}

// The marker in the `Id` of what the HSM holds under `handle`, if any. The
// key may be gone: another process removes a key of its own that met a key
// under its handle.
asio::awaitable<std::optional<CreationMarker>> marker_under(std::shared_ptr<HsmConnection> connection,
                                                            std::uint64_t handle) {
  auto attributes = co_await get_all_key_attributes_if_held(std::move(connection), handle);
  if (!attributes || !*attributes) co_return std::nullopt;
  for (const auto& attribute : **attributes) {
    if (const auto* id = attribute.get<core::AttributeKind::Id>()) co_return CreationMarker::read(*id);
  }
  co_return std::nullopt;
}

// Whether what `to` holds under `handle` (`there`) is a key no call got: it
// carries the marker of a call's attempt, and the cluster holds a key of a
// later attempt of that call (a call makes another attempt only once the one
// before is given up). `holders` hold the key to copy under the handle.
asio::awaitable<bool> is_left_by_a_cut_off(std::shared_ptr<HsmConnection> to, std::uint64_t handle,
                                           std::vector<std::shared_ptr<HsmConnection>> holders,
                                           std::optional<CreationMarker>& there) {
  there = co_await marker_under(to, handle);
  if (!there || holders.empty()) co_return false;
  auto copied = co_await marker_under(holders.front(), handle);
  if (copied && copied->same_call(*there) && copied->attempt > there->attempt) co_return true;
  for (int later = 1; later <= kLaterAttemptsLooked; ++later) {
    if (there->attempt + later > 0xFE) break;
    CreationMarker sibling = *there;
    sibling.attempt = static_cast<std::uint8_t>(there->attempt + later);
    std::vector<core::Attribute> matching{core::Attribute::Id(sibling.bytes())};
    auto found = co_await list_key_handles_on(holders.front(), std::move(matching));
    if (found && !found->empty()) co_return true;
  }
  co_return false;
}

// Removes what `to` holds under `handle` when it is still the key marked
// `there`; true once it is gone.
asio::awaitable<bool> remove_left_key(std::shared_ptr<HsmConnection> to, std::uint64_t handle, CreationMarker there) {
  auto still = co_await marker_under(to, handle);
  if (!still || *still != there) co_return false;
  auto deleted = co_await delete_key_on(to, handle);
  if (!deleted) co_return false;
  log::info(kMendTarget,
            "Deleted key {} on HSM {}: made for a creating request cut off as the HSM went, no call got it, and its "
            "number is another key's on the cluster",
            handle_with_hex(handle), to->to_string());
  co_return true;
}

// The key's masked copy: the key object's while this process holds it, else
// read from a holder. `holders` are asked in their order; a holder that
// refused to give it is named in `refused`, and `stopped` says whether the
// stop cut off one that said nothing.
asio::awaitable<std::shared_ptr<const support::SecretVec>> masked_copy_of(
    const RepairGap& gap, const std::vector<std::shared_ptr<HsmConnection>>& holders, std::string& refused,
    bool& stopped) {
  if (auto key = gap.key.lock(); key && key->cloning_object()) {
    co_return std::make_shared<const support::SecretVec>(*key->cloning_object());
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (const auto& holder : holders) {
    auto session_handle = co_await holder->get_hsm_cryptographic_session_handle();
    if (!session_handle) {
      stopped = stopped || support::caused_by_stop(session_handle.error(), executor);
      continue;
    }
    bool said_no = false;
    auto copy =
        co_await MaskedObjectExtractor::extract_masked_key_object(holder, *session_handle, gap.handle, &said_no);
    if (copy) co_return std::make_shared<const support::SecretVec>(std::move(*copy));
    // A holder that answered refused it; one lost on the way said nothing.
    if (said_no) {
      refused = "HSM " + holder->to_string() + " did not give its masked copy (" + copy.error().to_string() + ")";
    } else {
      stopped = stopped || support::caused_by_stop(copy.error(), executor);
    }
  }
  co_return nullptr;
}

// Whether any of `holders` holds the key hashed `hash` under `handle`.
asio::awaitable<bool> held_by_any(const std::vector<std::shared_ptr<HsmConnection>>& holders, std::uint64_t handle,
                                  const KeyHash& hash) {
  for (const auto& holder : holders) {
    auto held = co_await held_under_handle(holder, handle);
    if (held.hash && *held.hash == hash) co_return true;
  }
  co_return false;
}

// The HSMs to read an owed key from: the usable ones but `to` recorded as
// its holders when it was kept, or any usable one when none was recorded.
std::vector<std::shared_ptr<HsmConnection>> owed_holders(const std::vector<std::shared_ptr<HsmConnection>>& usable,
                                                         const std::shared_ptr<HsmConnection>& to,
                                                         const std::vector<std::optional<std::uint32_t>>& nodes,
                                                         const RepairGap& gap) {
  std::vector<std::shared_ptr<HsmConnection>> holders;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    if (usable[i]->hsm_info() == to->hsm_info()) continue;
    const bool recorded = nodes[i] && std::find(gap.nodes.begin(), gap.nodes.end(), *nodes[i]) != gap.nodes.end();
    if (recorded || gap.nodes.empty()) holders.push_back(usable[i]);
  }
  return holders;
}

// What two holders of a found key agree it is (its hash, as every copy is
// checked by), read before its copy; or how the copy ends without it.
struct Agreed {
  std::vector<std::shared_ptr<HsmConnection>> holders;
  std::optional<KeyHash> hash;
  std::optional<GapEnd> end;
};

asio::awaitable<Agreed> agree_on_found(std::shared_ptr<KeyHost> host,
                                       std::vector<std::shared_ptr<HsmConnection>> usable, RepairGap gap) {
  Agreed agreed;
  for (const auto& name : gap.holders) {
    if (auto holder = usable_named(usable, name)) agreed.holders.push_back(std::move(holder));
  }
  creating_last(agreed.holders, host->key_registry());
  auto& holders = agreed.holders;
  if (holders.size() < 2) {
    agreed.end = GapEnd{End::Again, "fewer than two of its holders are usable"};
    co_return agreed;
  }
  std::vector<asio::awaitable<HeldUnderHandle>> reads;
  reads.push_back(held_under_handle(holders[0], gap.handle));
  reads.push_back(held_under_handle(holders[1], gap.handle));
  auto held = co_await join_all(std::move(reads));
  // A key removed since the listing (deleted, or a clashing pair removed
  // again) is no gap: waiting for it would keep the HSM lacking for good.
  if (held[0].nothing || held[1].nothing) {
    agreed.end = GapEnd{End::Gone, "its holders hold it no more"};
  } else if (!held[0].hash || !held[1].hash) {
    agreed.end = GapEnd{End::Again, "its holders did not give its hash"};
  } else if (*held[0].hash != *held[1].hash) {
    agreed.end = GapEnd{End::Again, "HSMs " + holders[0]->to_string() + " and " + holders[1]->to_string() +
                                        " hold two keys under its handle"};
  } else {
    agreed.hash = std::move(*held[0].hash);
  }
  co_return agreed;
}

// The copy of `gap`'s key is on `to`: this process's key object and the
// HSM's key cache are told the nodes that hold it.
asio::awaitable<GapEnd> tell_of_copy(std::shared_ptr<HsmConnection> to, const RepairGap& gap,
                                     const std::vector<std::shared_ptr<HsmConnection>>& holders) {
  std::vector<std::uint32_t> nodes = gap.nodes;
  if (!gap.owed) {
    for (const auto& holder : holders) {
      if (auto node = co_await holder->get_node_id()) nodes.push_back(*node);
    }
  }
  if (auto node = co_await to->get_node_id()) {
    nodes.push_back(*node);
    if (auto live = gap.key.lock()) live->update_available_nodes({*node});
  }
  UpdateServerKeyCacheImpl cache;
  auto told = co_await cache.add_key_to_server_cache(to, gap.handle, std::move(nodes), gap.mgmt_opcode);
  if (!told) {
    // The key is there; a stop that cut the message off is no HSM's fault.
    const bool stopped = support::caused_by_stop(told.error(), co_await asio::this_coro::executor);
    log::log(stopped ? log::Level::Debug : log::Level::Warn, kMendTarget,
             "KS001: Cannot tell HSM {} of key {} copied to it: {}", to->to_string(), handle_with_hex(gap.handle),
             told.error().to_string());
  }
  co_return GapEnd{End::Copied, {}};
}

// Found on `to` with its hash: there already, or this process's own earlier
// copy whose hash could not be read back then, still to be told.
asio::awaitable<GapEnd> found_there(std::shared_ptr<HsmConnection> to, const RepairGap& gap,
                                    const std::vector<std::shared_ptr<HsmConnection>>& holders) {
  if (!gap.inserted_unread) co_return GapEnd{End::There, {}};
  co_return co_await tell_of_copy(std::move(to), gap, holders);
}

// Copies the key of `gap` to `to`; a found key's with what its holders
// agreed on before (`agreed`).
asio::awaitable<GapEnd> copy_gap(std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable,
                                 std::shared_ptr<HsmConnection> to, RepairGap gap, Agreed agreed) {
  auto& registry = host->key_registry();
  const std::uint64_t handle = gap.handle;
  std::vector<std::shared_ptr<HsmConnection>> holders;
  std::optional<KeyHash> hash = gap.hash;
  if (!gap.owed) {
    if (agreed.end) co_return std::move(*agreed.end);
    holders = std::move(agreed.holders);
    hash = std::move(agreed.hash);
  } else {
    std::vector<asio::awaitable<std::optional<std::uint32_t>>> ids;
    for (const auto& connection : usable) ids.push_back(connection->get_node_id());
    auto nodes = co_await join_all(std::move(ids));
    holders = owed_holders(usable, to, nodes, gap);
    auto live = gap.key.lock();
    if ((!live || !live->cloning_object()) && gap.hash) {
      // Read from a holder only while it holds this key: one that holds
      // another under the handle by now would hand out that other key.
      std::vector<asio::awaitable<HeldUnderHandle>> reads;
      for (const auto& holder : holders) reads.push_back(held_under_handle(holder, handle));
      auto held = co_await join_all(std::move(reads));
      std::vector<std::shared_ptr<HsmConnection>> holding;
      bool unknown = false;
      for (std::size_t i = 0; i < holders.size(); ++i) {
        if (held[i].hash && *held[i].hash == *gap.hash) holding.push_back(holders[i]);
        if (!held[i].hash && !held[i].nothing) unknown = true;
      }
      if (holding.empty() && !unknown && !holders.empty()) {
        auto there = co_await held_under_handle(to, handle);
        if (there.hash && *there.hash == *gap.hash) co_return co_await found_there(to, gap, holders);
        co_return GapEnd{End::Gone, "no HSM holds the key any more"};
      }
      holders = std::move(holding);
    }
  }
  // Ordered again here: the HSM this process makes its keys on may be chosen
  // only after the agreement was read (a process's first creation waits for
  // the listing that found the gap).
  creating_last(holders, registry);
  if (!hash || hash->empty()) co_return GapEnd{End::Again, "its hash is not known"};

  std::string refused;
  bool holder_stopped = false;
  auto masked = co_await masked_copy_of(gap, holders, refused, holder_stopped);
  if (!masked) {
    if (!refused.empty()) co_return GapEnd{End::NoSource, std::move(refused), holder_stopped};
    if (gap.owed && holders.empty()) {
      // Nothing to copy from: gone from the cluster, or out of reach now.
      auto held = co_await held_under_handle(to, handle);
      if (held.hash && *held.hash == *hash) co_return co_await found_there(to, gap, holders);
    }
    co_return GapEnd{End::Again, "no holder could be reached"};
  }

  auto session_handle = co_await to->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return GapEnd{End::Again, "it could not be reached"};
  auto inserted = co_await MaskedObjectInserter::insert_masked_object(to, *session_handle, handle, masked);
  auto there = co_await held_under_handle(to, handle);
  if (!inserted && there.hash && *there.hash != *hash) {
    // Another key under the handle: one a cut-off creating request left,
    // which goes, or another creator's.
    std::optional<CreationMarker> marked;
    const bool left = co_await is_left_by_a_cut_off(to, handle, holders, marked);
    bool removed = false;
    if (left) removed = co_await remove_left_key(to, handle, *marked);
    if (removed) {
      registry.cluster_repair.note_removed(repair_name(*to));
      inserted = co_await MaskedObjectInserter::insert_masked_object(to, *session_handle, handle, masked);
    }
    // Not removed here, it may be gone all the same: its maker removes its
    // own left key once it reaches the HSM again, and its clashing pairs.
    there = co_await held_under_handle(to, handle);
  }
  if (!inserted && there.nothing && !registry.cluster_repair.forgotten(handle)) {
    // Refused, and nothing under the handle now: what held it (a key another
    // process removed again, its cut-off leftover or its clashing pair) went
    // meanwhile. Made again at once while the holders still hold the key, not
    // after the pause a key in the way waits out; a key deleted since, here
    // or by another process, is not stored again.
    if (co_await held_by_any(holders, handle, *hash)) {
      inserted = co_await MaskedObjectInserter::insert_masked_object(to, *session_handle, handle, masked);
      there = co_await held_under_handle(to, handle);
    }
  }
  if (!inserted) {
    if (there.hash && *there.hash == *hash) co_return co_await found_there(to, gap, holders);
    if (there.hash) co_return GapEnd{End::Held, "it holds another key under its handle"};
    if (there.nothing) co_return GapEnd{End::Held, "it holds a deleted key under its handle"};
    co_return GapEnd{End::Again, "it did not take the copy (" + inserted.error().to_string() + ")"};
  }
  // Inserted: what it holds now must be the key the holders hold.
  if (!there.hash) {
    co_return GapEnd{.end = End::Again, .why = "its hash could not be read after the copy", .inserted_unread = true};
  }
  if (*there.hash != *hash) {
    auto deleted = co_await delete_key_on(to, handle);
    if (deleted) {
      log::warn(kMendTarget, "KS002: The copy of key {} to HSM {} is another key: it is deleted there again",
                handle_with_hex(handle), to->to_string());
    } else {
      log::warn(kMendTarget, "KS002: The copy of key {} to HSM {} is another key, which could not be deleted there: {}",
                handle_with_hex(handle), to->to_string(), deleted.error().reason);
    }
    co_return GapEnd{End::Again, "the copy was another key"};
  }
  co_return co_await tell_of_copy(to, gap, holders);
}

// The wait after the `times`-th copy in a row that got no answer: the
// setting, doubled with each, up to 32 times it.
std::chrono::nanoseconds unanswered_back_off(std::chrono::nanoseconds base, int times) {
  return base * (1 << std::clamp(times - 1, 0, 5));
}
constexpr int kLongestBackOff = 6;

std::set<std::string> names_of(const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  std::set<std::string> names;
  for (const auto& connection : connections) names.insert(repair_name(*connection));
  return names;
}

void log_closed(const std::string& name, const ClusterRepair::Closed& closed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(closed.took).count();
  if (closed.removed > 0) {
    log::info(kMendTarget,
              "HSM {} held {} keys no call got, made for creating requests cut off as it went, under numbers other "
              "keys of the cluster have: removed",
              name, closed.removed);
  }
  // Copies of keys found missing that found each one there already tell of
  // no lack (a key whose copies were on their way): only said when something
  // was copied or left out, or this process's own keys were owed.
  const log::Level level = closed.copied + closed.not_copied + closed.owed > 0 ? log::Level::Info : log::Level::Debug;
  log::log(level, kMendTarget,
           "HSM {} lacked keys the other HSMs hold: {} copied to it, {} there already, {} not copied, in {} ms", name,
           closed.copied, closed.there, closed.not_copied, ms);
  if (closed.dropped > 0) {
    log::warn(kMendTarget,
              "KS001: {} keys made while HSM {} lacked them were not copied to it: this process keeps at most {} "
              "such records an HSM",
              closed.dropped, name, kOwedCopiesKept);
  }
}

// Until a connect of the pool is published, the book changes, or `at` has
// come. A watch that is gone waits for `at`.
asio::awaitable<void> next_copier_wake(std::shared_ptr<ConnectWatch::Waiting> waiting,
                                       support::WatchReceiver<std::uint64_t> changes, RepairClock::time_point at) {
  auto booked = [](support::WatchReceiver<std::uint64_t> receiver) -> asio::awaitable<bool> {
    const bool changed = co_await receiver.changed();
    if (!changed) {
      // Nothing can change any more: only the time is waited for.
      asio::steady_timer never(co_await asio::this_coro::executor, RepairClock::time_point::max());
      co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return changed;
  };
  auto connected = [](std::shared_ptr<ConnectWatch::Waiting> watched) -> asio::awaitable<bool> {
    if (watched) {
      const bool changed = co_await ConnectWatch::next_change(std::move(watched));
      if (changed) co_return true;
    }
    asio::steady_timer never(co_await asio::this_coro::executor, RepairClock::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return false;
  };
  auto either = [](asio::awaitable<bool> a, asio::awaitable<bool> b) -> asio::awaitable<bool> {
    co_await support::first_of(std::move(a), std::move(b));
    co_return true;
  };
  co_await support::with_deadline(either(connected(std::move(waiting)), booked(std::move(changes))), at);
}

using Batch = std::vector<std::pair<std::string, RepairGap>>;

// One round of the copier: the copies of a batch whose holders' agreement
// was read before, and beside them the agreement on the next batch's found
// keys. Each has one entry for each copy of its batch.
struct Round {
  std::vector<GapEnd> ends;
  std::vector<Agreed> agreed;
};

asio::awaitable<Round> agree_on_batch(std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable,
                                      Batch batch) {
  std::vector<asio::awaitable<Agreed>> reads;
  std::vector<std::size_t> read;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].second.owed || !usable_named(usable, batch[i].first)) continue;
    reads.push_back(agree_on_found(host, usable, batch[i].second));
    read.push_back(i);
  }
  auto got = co_await join_all(std::move(reads));
  Round round;
  round.agreed.resize(batch.size());
  for (std::size_t j = 0; j < read.size(); ++j) round.agreed[read[j]] = std::move(got[j]);
  co_return round;
}

asio::awaitable<Round> copy_batch(std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable,
                                  Batch batch, std::vector<Agreed> agreed) {
  agreed.resize(batch.size());
  Round round;
  round.ends.resize(batch.size(), GapEnd{End::Again, "it is not usable"});
  for (std::size_t from = 0; from < batch.size(); from += kRepairAtOnce) {
    const std::size_t end = std::min(batch.size(), from + kRepairAtOnce);
    std::vector<asio::awaitable<GapEnd>> copies;
    std::vector<std::size_t> made;
    for (std::size_t i = from; i < end; ++i) {
      auto to = usable_named(usable, batch[i].first);
      if (!to) continue;
      copies.push_back(copy_gap(host, usable, std::move(to), batch[i].second, std::move(agreed[i])));
      made.push_back(i);
    }
    auto ends = co_await join_all(std::move(copies));
    for (std::size_t j = 0; j < made.size(); ++j) round.ends[made[j]] = std::move(ends[j]);
  }
  co_return round;
}

// The copier's work, in batches of `kAgreedAtOnce`: what the holders of each
// batch's found keys agree on is read in one burst while the batch before is
// copied, `kRepairAtOnce` at a time. The HSM this process makes its keys on
// answers a link's requests in order: a burst waits there behind the one key
// generation before it, not each key behind its own, and the copies do not
// wait for it at all. The repair so has at most one burst of hash reads
// queued on an HSM at once.
asio::awaitable<void> run_copies(std::weak_ptr<KeyHost> weak_host) {
  // The batch whose agreement the last round read, and that agreement.
  Batch ahead;
  std::vector<Agreed> ahead_agreed;
  for (;;) {
    std::shared_ptr<ConnectWatch::Waiting> waiting;
    std::optional<support::WatchReceiver<std::uint64_t>> changes;
    RepairClock::time_point wake_at{};
    {
      auto host = weak_host.lock();
      if (!host) co_return;
      auto& registry = host->key_registry();
      auto& repair = registry.cluster_repair;
      // Subscribed before anything is read: a copy owed after the
      // reads wakes the wait.
      changes.emplace(repair.changes());
      auto members = host->member_connections_now();
      for (const auto& member : members) {
        if (const auto& watch = member->connect_watch()) {
          waiting = watch->begin_wait();
          break;
        }
      }
      auto usable = co_await host->get_hsm_connections();
      for (const auto& one : usable) repair.seen_usable(repair_name(*one), one->live_serial());
      const auto usable_names = names_of(usable);
      auto member_names = names_of(members);
      member_names.insert(usable_names.begin(), usable_names.end());
      repair.abandon_all_but(member_names);
      const auto take = [&] {
        auto taken = repair.take(kAgreedAtOnce, RepairClock::now(), usable_names);
        for (const auto& [name, owed] : repair.take_begun()) {
          if (owed > 0) {
            log::info(kMendTarget,
                      "HSM {} is usable again: copying it the {} keys this process made while it lacked them", name,
                      owed);
          }
        }
        return taken;
      };
      Batch batch = std::move(ahead);
      std::vector<Agreed> agreed = std::move(ahead_agreed);
      ahead.clear();
      ahead_agreed.clear();
      if (batch.empty()) {
        batch = take();
        if (!batch.empty()) {
          auto first = co_await agree_on_batch(host, usable, batch);
          agreed = std::move(first.agreed);
        }
      }
      if (!batch.empty()) {
        ahead = take();
        std::vector<asio::awaitable<Round>> both;
        both.push_back(copy_batch(host, usable, batch, std::move(agreed)));
        both.push_back(agree_on_batch(host, usable, ahead));
        auto rounds = co_await join_all(std::move(both));
        ahead_agreed = std::move(rounds[1].agreed);
        auto& ends = rounds[0].ends;
        const KeySettings settings = registry.settings;
        for (std::size_t i = 0; i < batch.size(); ++i) {
          auto& [name, gap] = batch[i];
          GapEnd end = std::move(ends[i]);
          if (end.inserted_unread) gap.inserted_unread = true;
          const std::string key = handle_with_hex(gap.handle);
          std::chrono::nanoseconds back_off{0};
          if (end.end == End::Held) {
            if (++gap.refusals >= kRepairRefusals) {
              end.end = End::HeldStill;
            } else {
              back_off = settings.mend_pause * (1 << (gap.refusals - 1));
            }
          }
          if (end.end == End::Again) {
            back_off = unanswered_back_off(settings.owed_copy_back_off, ++gap.unanswered);
          } else {
            gap.unanswered = 0;
          }
          if ((end.end == End::HeldStill || end.end == End::NoSource) && repair.first_warning(name, gap.handle)) {
            // A holder the stop cut off might have given it: no fault of
            // the key's or of an HSM's, told at DEBUG.
            log::log(end.stopped ? log::Level::Debug : log::Level::Warn, kMendTarget,
                     "KS002: Key {} is not copied to HSM {}, which lacks it: {}", key, name, end.why);
          } else if (end.end != End::Copied && end.end != End::There) {
            log::debug(kMendTarget, "Key {} is not copied to HSM {} now: {}", key, name, end.why);
          }
          const auto closed = repair.settle(name, std::move(gap), end.end, back_off);
          if (!closed) continue;
          log_closed(name, *closed);
          if (closed->whole) {
            if (auto connection = usable_named(usable, name)) registry.creating_hsm.whole(connection->hsm_info());
          }
        }
        continue;
      }
      const auto left = repair.waiting(usable_names);
      if (!left.due && !left.for_others) {
        if (repair.finish_copies_if_done()) co_return;
        continue;
      }
      // Due later, at its time or at a connect; for an HSM not usable now,
      // at its connect, the longest back-off bounding the wait so that an
      // HSM that left the cluster, or a provider let go of, is seen to be.
      wake_at = RepairClock::now() + unanswered_back_off(registry.settings.owed_copy_back_off, kLongestBackOff);
      if (left.due && *left.due < wake_at) wake_at = *left.due;
    }
    co_await next_copier_wake(std::move(waiting), std::move(*changes), wake_at);
  }
}

ClusterRepair::View view_of(const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  ClusterRepair::View view;
  for (const auto& connection : connections) view.emplace_back(repair_name(*connection), connection->live_serial());
  std::sort(view.begin(), view.end());
  return view;
}

// What a listing of the usable HSMs found.
struct Listing {
  KeyListing listing;
  std::size_t most = 0;
  // Every HSM found as many keys as the others: none can lack one the
  // others hold but by holding another in its place (a creation's first
  // listing stops there, with the highest numbers of each, `tops`).
  bool alike = false;
  KeyListing tops;
};

asio::awaitable<Listing> list_usable(std::vector<std::shared_ptr<HsmConnection>> usable, bool first_pages_tell) {
  Listing out;
  std::vector<asio::awaitable<std::optional<wire::find_objects::FoundObjects>>> firsts;
  for (const auto& connection : usable) firsts.push_back(search_page(connection, {}, 0));
  auto pages = co_await join_all(std::move(firsts));
  std::optional<std::uint32_t> found;
  bool alike = !usable.empty();
  for (const auto& page : pages) {
    if (!page || (found && page->found != *found)) alike = false;
    if (page) found = page->found;
  }
  if (first_pages_tell && alike && found && *found > kPage) {
    out.alike = true;
    out.most = *found;
    // The numbers each HSM holds at its top, where what a creating request
    // cut off as it went sits, for `look_at_numbers`.
    const std::uint32_t from = *found > kNumbersLooked ? static_cast<std::uint32_t>(*found - kNumbersLooked) : 0;
    std::vector<asio::awaitable<std::optional<wire::find_objects::FoundObjects>>> tails;
    for (const auto& connection : usable) tails.push_back(search_page(connection, {}, from));
    auto got = co_await join_all(std::move(tails));
    for (std::size_t i = 0; i < usable.size(); ++i) {
      if (got[i]) out.tops.emplace(repair_name(*usable[i]), std::move(got[i]->handles));
    }
    co_return out;
  }
  std::vector<asio::awaitable<std::optional<std::vector<std::uint64_t>>>> rests;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    if (!pages[i]) continue;
    rests.push_back(rest_of_listing(usable[i], {}, std::move(*pages[i])));
    asked.push_back(i);
  }
  auto rest = co_await join_all(std::move(rests));
  for (std::size_t j = 0; j < asked.size(); ++j) {
    auto handles = std::move(rest[j]);
    // Moved under the reads side by side: listed again page by page.
    if (!handles) handles = co_await list_key_handles_on(usable[asked[j]]);
    if (!handles) continue;
    out.most = std::max(out.most, handles->size());
    out.listing.emplace(repair_name(*usable[asked[j]]), std::move(*handles));
  }
  co_return out;
}

// The gaps a first listing showed, of those not known already, that a second
// listing of their HSM confirms.
asio::awaitable<std::map<std::string, std::vector<RepairGap>>> confirmed_gaps(
    ClusterRepair& repair, const std::vector<std::shared_ptr<HsmConnection>>& usable, const KeyListing& listing) {
  std::map<std::string, std::vector<RepairGap>> confirmed;
  auto gaps = gaps_in(listing);
  std::vector<std::pair<std::string, std::vector<RepairGap>>> to_look;
  for (auto& [name, lacking] : gaps) {
    const auto unknown = repair.unknown_gaps(name, lacking);
    if (unknown.empty()) continue;
    std::unordered_set<std::uint64_t> asked(unknown.begin(), unknown.end());
    std::erase_if(lacking, [&](const RepairGap& gap) { return !asked.contains(gap.handle); });
    to_look.emplace_back(name, std::move(lacking));
  }
  std::vector<asio::awaitable<std::optional<std::vector<std::uint64_t>>>> looks;
  std::vector<std::size_t> looked;
  for (std::size_t i = 0; i < to_look.size(); ++i) {
    auto connection = usable_named(usable, to_look[i].first);
    if (!connection) continue;
    looks.push_back(list_key_handles_on(std::move(connection)));
    looked.push_back(i);
  }
  auto again = co_await join_all(std::move(looks));
  for (std::size_t j = 0; j < looked.size(); ++j) {
    if (!again[j]) continue;
    auto& [name, lacking] = to_look[looked[j]];
    std::unordered_set<std::uint64_t> holds(again[j]->begin(), again[j]->end());
    std::erase_if(lacking, [&](const RepairGap& gap) { return holds.contains(gap.handle); });
    if (!lacking.empty()) confirmed.emplace(name, std::move(lacking));
  }
  co_return confirmed;
}

// The numbers of `listing` where what a creating request cut off as an HSM
// went sits: the highest each HSM holds, and those just below the first it
// lacks (it gave them last before it went; the others gave the same numbers
// to the keys made again in their place). Only those two or more HSMs list.
std::set<std::uint64_t> numbers_to_look_at(const KeyListing& listing,
                                           const std::map<std::string, std::vector<RepairGap>>& gaps) {
  std::map<std::uint64_t, std::size_t> listed;
  for (const auto& [name, handles] : listing) {
    for (const auto handle : handles) {
      if (!is_ephemeral_handle(handle)) ++listed[handle];
    }
  }
  std::set<std::uint64_t> look;
  for (const auto& [name, handles] : listing) {
    std::vector<std::uint64_t> own;
    for (const auto handle : handles) {
      if (!is_ephemeral_handle(handle) && listed[handle] >= 2) own.push_back(handle);
    }
    std::sort(own.begin(), own.end());
    const auto window = [&](std::vector<std::uint64_t>::const_iterator end) {
      const auto n = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(kNumbersLooked), end - own.cbegin());
      look.insert(end - n, end);
    };
    window(own.cend());
    if (const auto lacking = gaps.find(name); lacking != gaps.end() && !lacking->second.empty()) {
      std::uint64_t lowest = lacking->second.front().handle;
      for (const auto& gap : lacking->second) lowest = std::min(lowest, gap.handle);
      window(std::lower_bound(own.cbegin(), own.cend(), lowest));
    }
  }
  return look;
}

// Reads what each HSM that lists them holds under `numbers`, and books, for
// an HSM that holds another key than two or more others agree on, the copy
// of theirs (`found_held_otherwise`). True when the copier is to start.
asio::awaitable<bool> look_at_numbers(ClusterRepair& repair, const std::vector<std::shared_ptr<HsmConnection>>& usable,
                                      const KeyListing& listing, std::set<std::uint64_t> numbers) {
  struct Ask {
    std::uint64_t handle;
    std::string name;
  };
  std::vector<Ask> asks;
  std::vector<asio::awaitable<HeldUnderHandle>> reads;
  for (const auto handle : numbers) {
    std::vector<std::string> listers;
    for (const auto& [name, handles] : listing) {
      if (std::binary_search(handles.begin(), handles.end(), handle)) listers.push_back(name);
    }
    std::vector<std::string> unseen;
    for (const auto& name : listers) {
      if (!repair.not_seen_alike(name, {handle}).empty()) unseen.push_back(name);
    }
    if (unseen.empty()) continue;
    for (const auto& name : listers) {
      auto connection = usable_named(usable, name);
      if (!connection) continue;
      asks.push_back(Ask{handle, name});
      reads.push_back(held_under_handle(std::move(connection), handle));
    }
  }
  if (reads.empty()) co_return false;
  auto held = co_await join_all(std::move(reads));
  bool start = false;
  for (std::size_t i = 0; i < asks.size();) {
    std::size_t end = i;
    while (end < asks.size() && asks[end].handle == asks[i].handle) ++end;
    // The hash two or more HSMs agree on is the key's. (A few HSMs: a list,
    // not an ordered map, whose vector comparison GCC 12 misreads at -O2.)
    std::vector<std::pair<KeyHash, std::vector<std::string>>> by_hash;
    for (std::size_t j = i; j < end; ++j) {
      if (!held[j].hash) continue;
      auto same = std::find_if(by_hash.begin(), by_hash.end(), [&](const auto& e) { return e.first == *held[j].hash; });
      if (same == by_hash.end()) same = by_hash.insert(by_hash.end(), {*held[j].hash, {}});
      same->second.push_back(asks[j].name);
    }
    const auto agreed =
        std::find_if(by_hash.begin(), by_hash.end(), [](const auto& e) { return e.second.size() >= 2; });
    if (agreed != by_hash.end()) {
      for (const auto& name : agreed->second) repair.seen_alike(name, asks[i].handle);
      for (const auto& [hash, names] : by_hash) {
        if (hash == agreed->first) continue;
        for (const auto& name : names) {
          RepairGap gap;
          gap.handle = asks[i].handle;
          gap.holders = agreed->second;
          const bool first = repair.found_held_otherwise(name, std::move(gap));
          start = start || first;
        }
      }
    }
    i = end;
  }
  co_return start;
}

asio::awaitable<void> run_listings(std::weak_ptr<KeyHost> weak_host) {
  for (;;) {
    ClusterRepair::Turn turn;
    {
      auto host = weak_host.lock();
      if (!host) co_return;
      auto& registry = host->key_registry();
      turn = registry.cluster_repair.begin_listing(registry.settings.mend_pause);
    }
    if (turn.wait > std::chrono::nanoseconds{0}) {
      asio::steady_timer timer(co_await asio::this_coro::executor, turn.wait);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto host = weak_host.lock();
    if (!host) co_return;
    auto& repair = host->key_registry().cluster_repair;
    const auto began = RepairClock::now();
    auto usable = co_await host->get_hsm_connections();
    auto listed = co_await list_usable(usable, turn.urgent);
    std::map<std::string, std::vector<RepairGap>> gaps;
    bool held_otherwise = false;
    if (!listed.alike) {
      for (auto& [name, handles] : listed.listing) std::sort(handles.begin(), handles.end());
      gaps = co_await confirmed_gaps(repair, usable, listed.listing);
      held_otherwise =
          co_await look_at_numbers(repair, usable, listed.listing, numbers_to_look_at(listed.listing, gaps));
    } else {
      for (auto& [name, handles] : listed.tops) std::sort(handles.begin(), handles.end());
      held_otherwise = co_await look_at_numbers(repair, usable, listed.tops, numbers_to_look_at(listed.tops, {}));
    }
    KeyListing seen = std::move(listed.listing);
    if (listed.alike) {
      for (const auto& connection : usable) seen.emplace(repair_name(*connection), std::vector<std::uint64_t>{});
    }
    const std::size_t count = listed.alike ? usable.size() : seen.size();
    auto ended = repair.end_listing(view_of(usable), listed.alike ? KeyListing{} : seen, std::move(gaps));
    log::debug(kMendTarget, "Keys listed on {} of {} usable HSMs in {} ms: {} keys at the most on one{}", count,
               usable.size(), std::chrono::duration_cast<std::chrono::milliseconds>(RepairClock::now() - began).count(),
               listed.most, listed.alike ? ", as many on each (their first pages said)" : "");
    for (const auto& name : listed.alike ? std::vector<std::string>{} : ended.whole) {
      if (auto connection = usable_named(usable, name)) host->key_registry().creating_hsm.whole(connection->hsm_info());
    }
    if (ended.start_copies || held_otherwise) {
      support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_copies(host));
    }
    if (!ended.more) co_return;
  }
}

asio::awaitable<void> start_listing(std::shared_ptr<KeyHost> host, bool urgent) {
  if (!host->key_registry().cluster_repair.want_listing(urgent)) co_return;
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_listings(host));
}

}  // namespace

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> list_before_creating(
    std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable) {
  if (!host || usable.size() < 2) co_return usable;
  auto& repair = host->key_registry().cluster_repair;
  if (repair.listed_view() == view_of(usable)) co_return usable;
  const auto members = host->member_connections_now().size();
  if (usable.size() < members) {
    auto more = co_await host->usable_once_connects_end(members, host->key_registry().settings.listing_wait);
    if (more.size() > usable.size()) usable = std::move(more);
    if (repair.listed_view() == view_of(usable)) co_return usable;
  }
  const std::uint64_t wanted = repair.next_listing();
  co_await start_listing(host, true);
  const auto limit = host->key_registry().settings.listing_wait;
  const auto deadline = RepairClock::now() + limit;
  auto ended = co_await support::with_deadline(repair.await_listing(wanted), deadline);
  if (!ended) {
    log::info(kMendTarget,
              "The keys on the HSMs were not listed within {} ms: the key is made as they stood before, and the "
              "listing goes on beside it",
              std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  }
  co_return usable;
}

asio::awaitable<void> mend_where_missing(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                         std::vector<std::string> missing) {
  if (!host) co_return;
  auto& repair = host->key_registry().cluster_repair;
  std::erase_if(missing, [&](const std::string& hsm) { return repair.given_up(hsm, handle); });
  if (missing.empty()) co_return;
  log::debug(kMendTarget, "Key {} is missing on HSM {}: the keys on the HSMs are listed and copied where missing",
             handle_with_hex(handle), missing.front());
  co_await start_listing(std::move(host), false);
}

asio::awaitable<void> mend_cluster(std::shared_ptr<KeyHost> host, std::string_view why) {
  if (!host) co_return;
  log::debug(kMendTarget, "The keys on the HSMs are listed and copied where missing: {}", why);
  co_await start_listing(std::move(host), false);
}

asio::awaitable<void> mend_held_otherwise(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                          std::vector<std::string> holders, std::vector<std::string> others) {
  if (!host || holders.size() < 2 || others.empty()) co_return;
  auto& repair = host->key_registry().cluster_repair;
  bool start = false;
  for (const auto& name : others) {
    RepairGap gap;
    gap.handle = handle;
    gap.holders = holders;
    const bool first = repair.found_held_otherwise(name, std::move(gap));
    start = start || first;
  }
  if (!start) co_return;
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_copies(host));
}

asio::awaitable<void> owe_copies(std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> missing,
                                 OwedCopy copy) {
  if (!host || missing.empty()) co_return;
  auto& repair = host->key_registry().cluster_repair;
  bool start = false;
  for (auto& connection : missing) {
    const bool first = repair.owe(repair_name(*connection), copy);
    start = start || first;
  }
  if (!start) co_return;
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_copies(host));
}

}  // namespace quillon::provider
