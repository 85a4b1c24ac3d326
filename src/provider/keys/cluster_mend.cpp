/*
 * Finds keys that some HSMs of a cluster hold and others lack, and copies them over as masked
 * objects. A listing task reads the key handles of the usable HSMs, end_listing turns the
 * differences into a queue for each HSM, and a copy task takes batches from those queues and
 * settles each gap with its outcome. ClusterMend keeps the state that both tasks and their callers
 * share under one mutex; its flags allow one listing task and one copy task at a time, and its
 * watch wakes waiters after each listing and each settled gap. Both tasks hold the host weakly
 * while they sleep, so they end once it is gone.
 */
#include "provider/keys/cluster_mend.hpp"

#include "log/log.hpp"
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

using MendClock = std::chrono::steady_clock;

// Inverts the listing into handle to holders, then walks the HSMs again to see who is absent. With
// A listing 5 and 7, B listing 5 and C listing nothing, C gets a gap for 5 with holders A and B; 7
// is nobody's gap, since only A holds it.
std::map<std::string, std::vector<MendGap>> gaps_in(const KeyListing& listing) {
  // Who lists each key, in the listing's order of the HSMs.
  std::map<std::uint64_t, std::vector<std::string>> listed_by;
  for (const auto& [hsm, handles] : listing) {
    for (const auto handle : handles) {
      if (!is_ephemeral_handle(handle)) listed_by[handle].push_back(hsm);
    }
  }
  std::map<std::string, std::vector<MendGap>> gaps;
  for (const auto& [hsm, handles] : listing) {
    // Made even when nothing is lacking: end_listing walks this map, and an HSM without an entry
    // could not be found whole.
    auto& lacking = gaps[hsm];
    for (const auto& [handle, holders] : listed_by) {
      // A key on a single HSM is not spread: copy_gap needs two holders whose hashes agree.
      if (holders.size() < 2 || std::find(holders.begin(), holders.end(), hsm) != holders.end()) continue;
      lacking.push_back(MendGap{handle, holders});
    }
  }
  return gaps;
}

ClusterMend::ClusterMend() : changed_(support::make_watch<std::uint64_t>(0).first) {}

// An HSM that no listing has covered counts as lacking nothing.
bool ClusterMend::lacks(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  return found != hsms_.end() && !found->second.open.empty();
}

// True once a copy has ended as HeldStill or NoSource. Nothing here takes a handle out of those
// two sets, so such a gap is not queued again.
bool ClusterMend::given_up(const std::string& hsm, std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  return found != hsms_.end() &&
         (found->second.held_otherwise.contains(handle) || found->second.no_source.contains(handle));
}

// Reads hsms_ without locking; the caller must already hold mutex_.
bool ClusterMend::under_way(std::uint64_t handle) const {
  return std::any_of(hsms_.begin(), hsms_.end(),
                     [&](const auto& entry) { return entry.second.under_way.contains(handle); });
}

bool ClusterMend::copying(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  return under_way(handle);
}

// Returns once no HSM has a copy of this key under way, or once the watch reports no further
// changes. A gap still queued does not count as under way.
asio::awaitable<void> ClusterMend::await_under_way(std::uint64_t handle) {
  for (;;) {
    // Subscribed before the state is read, so that a settle between the check and the wait still
    // wakes this loop. The lock ends with its block and is not held across the wait.
    auto changes = changed_.subscribe();
    {
      std::lock_guard lock(mutex_);
      if (!under_way(handle)) co_return;
    }
    const bool changed = co_await changes.changed();
    if (!changed) co_return;
  }
}

// True tells the caller to start the listing task. While one runs, the wish is only noted and that
// task makes another round, so many wishes during one round cost one more listing.
bool ClusterMend::want_listing(bool urgent) {
  std::lock_guard lock(mutex_);
  urgent_ = urgent_ || urgent;
  if (listing_) {
    listing_again_ = true;
    return false;
  }
  listing_ = true;
  return true;
}

// Gives the time to wait before listing and the listing's number. With a pause of 10 s and the
// last listing ended 4 s ago the wait is 6 s; an urgent wish or the very first listing waits 0.
std::pair<std::chrono::nanoseconds, std::uint64_t> ClusterMend::begin_listing(std::chrono::nanoseconds pause) {
  std::lock_guard lock(mutex_);
  // Cleared as the round begins, so a wish that comes during the wait or the listing itself leads
  // to another round.
  listing_again_ = false;
  std::chrono::nanoseconds wait{0};
  if (!urgent_ && last_listing_end_) {
    const auto since = MendClock::now() - *last_listing_end_;
    if (since < pause) wait = pause - since;
  }
  urgent_ = false;
  return {wait, ++listings_begun_};
}

// Brings each listed HSM's queues in line with what the listing shows, then tells the caller which
// HSMs are whole, whether to start the copy task and whether to list once more. HSMs absent from
// the listing keep their state untouched.
ClusterMend::Listed ClusterMend::end_listing(View view, const KeyListing& listing) {
  Listed listed;
  const auto gaps = gaps_in(listing);
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, lacking] : gaps) {
      Hsm& hsm = hsms_[name];
      const bool was_lacking = !hsm.open.empty();
      std::unordered_set<std::uint64_t> open;
      for (const auto& gap : lacking) {
        // A number the HSM holds for something else cannot be filled, so it does not keep the HSM
        // from being whole. A gap without a source stays open, though it is not queued below.
        if (!hsm.held_otherwise.contains(gap.handle)) open.insert(gap.handle);
      }
      // What others copied there meanwhile, or removed from the cluster, is
      // no longer to do.
      std::erase_if(hsm.pending, [&](const MendGap& gap) { return !open.contains(gap.handle); });
      std::erase_if(hsm.held_back, [&](const MendGap& gap) { return !open.contains(gap.handle); });
      for (const auto& gap : lacking) {
        // Keeps each handle at most once among an HSM's pending, held back and under way gaps;
        // otherwise two listings in a row would queue the same copy twice.
        if (!open.contains(gap.handle) || hsm.no_source.contains(gap.handle) || hsm.under_way.contains(gap.handle))
          continue;
        const auto same = [&](const MendGap& one) { return one.handle == gap.handle; };
        if (std::any_of(hsm.pending.begin(), hsm.pending.end(), same) ||
            std::any_of(hsm.held_back.begin(), hsm.held_back.end(), same))
          continue;
        hsm.pending.push_back(gap);
      }
      hsm.open = std::move(open);
      if (hsm.open.empty()) {
        listed.whole.push_back(name);
      } else if (!was_lacking) {
        hsm.tally = Closed{};
        hsm.began = MendClock::now();
      }
    }
    listed_view_ = std::move(view);
    last_listing_end_ = MendClock::now();
    ++listings_ended_;
    const bool work = std::any_of(hsms_.begin(), hsms_.end(), [](const auto& entry) {
      return !entry.second.pending.empty() || !entry.second.held_back.empty();
    });
    // Held back gaps count as work too. The flag stays set until finish_copies_if_done clears it,
    // so a second copy task is not started beside the first.
    if (work && !copying_) {
      copying_ = true;
      listed.start_copies = true;
    }
    listed.more = listing_again_;
    // With another round wanted, listing_ stays set: the same task goes on, and want_listing keeps
    // turning new tasks away.
    if (!listing_again_) listing_ = false;
    changes = ++changes_;
  }
  // Sent after the lock is released, as the waiters take the same mutex when they wake.
  changed_.send(changes);
  return listed;
}

ClusterMend::View ClusterMend::listed_view() const {
  std::lock_guard lock(mutex_);
  return listed_view_;
}

std::uint64_t ClusterMend::listings_ended() const {
  std::lock_guard lock(mutex_);
  return listings_ended_;
}

// The number of the first listing yet to begin. With three begun and two ended it gives 4, not 3:
// the third may have read the HSMs before the caller's moment.
std::uint64_t ClusterMend::next_listing() const {
  std::lock_guard lock(mutex_);
  return listings_begun_ + 1;
}

// Listings run one after another, so the count of ended ones reaches a number just when the
// listing of that number ends. False means the watch gave out first.
asio::awaitable<bool> ClusterMend::await_listing(std::uint64_t number) {
  for (;;) {
    auto changes = changed_.subscribe();
    {
      std::lock_guard lock(mutex_);
      if (listings_ended_ >= number) co_return true;
    }
    const bool changed = co_await changes.changed();
    if (!changed) co_return false;
  }
}

// Takes up to `count` gaps and marks them under way; the caller must settle each one, or its HSM
// never closes. If the first HSM has three pending gaps and the second has one, a count of 4 takes
// first, second, first, first.
std::vector<std::pair<std::string, MendGap>> ClusterMend::take(std::size_t count, MendClock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, MendGap>> batch;
  // Round the HSMs, one copy of each in turn, so that one HSM's many copies
  // hold no other's back.
  for (bool took = true; took && batch.size() < count;) {
    took = false;
    for (auto& [name, hsm] : hsms_) {
      if (batch.size() == count) break;
      auto due = std::find_if(hsm.held_back.begin(), hsm.held_back.end(),
                              [&](const MendGap& gap) { return gap.not_before <= now; });
      MendGap gap;
      // A held back gap that is due goes ahead of new ones, so a long pending queue does not delay
      // its next try.
      if (due != hsm.held_back.end()) {
        gap = std::move(*due);
        hsm.held_back.erase(due);
      } else if (!hsm.pending.empty()) {
        gap = std::move(hsm.pending.front());
        hsm.pending.pop_front();
      } else {
        continue;
      }
      hsm.under_way.insert(gap.handle);
      batch.emplace_back(name, std::move(gap));
      took = true;
    }
  }
  return batch;
}

// The earliest retry time over all HSMs, possibly already past; empty when nothing is held back.
std::optional<MendClock::time_point> ClusterMend::next_held_back() const {
  std::lock_guard lock(mutex_);
  std::optional<MendClock::time_point> next;
  for (const auto& [name, hsm] : hsms_) {
    for (const auto& gap : hsm.held_back) {
      if (!next || gap.not_before < *next) next = gap.not_before;
    }
  }
  return next;
}

// Books the outcome of a gap from take. Returns the HSM's tally when this was the last of its
// queued and running gaps, and nothing otherwise.
std::optional<ClusterMend::Closed> ClusterMend::settle(const std::string& name, MendGap gap, End end) {
  std::optional<Closed> closed;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    Hsm& hsm = hsms_[name];
    hsm.under_way.erase(gap.handle);
    switch (end) {
      case End::Copied:
        ++hsm.tally.copied;
        hsm.open.erase(gap.handle);
        break;
      case End::There:
        ++hsm.tally.there;
        hsm.open.erase(gap.handle);
        break;
      // Not tallied yet, as the gap comes back through take once its not_before has passed.
      case End::Held: hsm.held_back.push_back(std::move(gap)); break;
      case End::HeldStill:
        // It holds something under the number: it numbers past it.
        ++hsm.tally.not_copied;
        hsm.held_otherwise.insert(gap.handle);
        hsm.open.erase(gap.handle);
        break;
      case End::NoSource:
        ++hsm.tally.not_copied;
        // Remains in open, so the HSM is still lacking and cannot be reported whole, but later
        // listings pass the gap over.
        hsm.no_source.insert(gap.handle);
        break;
      // The gap stays open but leaves the queues; the next listing that still shows it missing
      // queues it again.
      case End::Again: ++hsm.tally.not_copied; break;
    }
    if (hsm.began && hsm.pending.empty() && hsm.held_back.empty() && hsm.under_way.empty()) {
      closed = hsm.tally;
      closed->took = MendClock::now() - *hsm.began;
      closed->whole = hsm.open.empty();
      hsm.began.reset();
      hsm.tally = Closed{};
    }
    changes = ++changes_;
  }
  changed_.send(changes);
  return closed;
}

// The check and the clearing share one lock. Work that end_listing adds is either seen here, and
// the task goes on, or finds copying_ cleared and starts a new task.
bool ClusterMend::finish_copies_if_done() {
  std::lock_guard lock(mutex_);
  const bool work = std::any_of(hsms_.begin(), hsms_.end(), [](const auto& entry) {
    return !entry.second.pending.empty() || !entry.second.held_back.empty() || !entry.second.under_way.empty();
  });
  if (work) return false;
  copying_ = false;
  return true;
}

// True the first time a pair is seen. Once kMendWarnedKept pairs are stored the set stops growing,
// and a pair not in it gives true each time.
bool ClusterMend::first_warning(const std::string& hsm, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  if (warned_.size() >= kMendWarnedKept) return !warned_.contains({hsm, handle});
  return warned_.emplace(hsm, handle).second;
}

// The name by which listings, gaps, views and usable_named match an HSM, so all of them must build
// it here.
std::string mend_name(const HsmConnection& connection) {
  return connection.hsm_info().address() + ":" + std::to_string(connection.hsm_info().port());
}

// Reads the handles page by page, each request starting at the count read so far. With a capacity
// of 100 and 240 keys the starts are 0, 100 and 200, and the page of 40 ends it; with exactly 200
// keys an empty third page does. A failure discards the pages already read, because a partial list
// would make present keys look missing.
asio::awaitable<std::optional<std::vector<std::uint64_t>>> list_key_handles_on(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> matching) {
  std::vector<std::uint64_t> handles;
  for (;;) {
    // Fetched anew for each page rather than kept over the whole listing.
    auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
    if (!session_handle) co_return std::nullopt;
    auto request = wire::find_objects::create_find_objects_from_index_request(
        *session_handle, static_cast<std::uint32_t>(handles.size()), matching, {}, std::nullopt);
    if (!request) co_return std::nullopt;
    auto [packet, capacity] = std::move(*request);
    auto response = co_await connection->send_to_cryptographic_e2e(std::move(packet));
    if (!response) co_return std::nullopt;
    auto page = wire::find_objects::process_find_objects_response(std::move(*response), capacity);
    if (!page) co_return std::nullopt;
    const bool last = page->size() < capacity;
    handles.insert(handles.end(), page->begin(), page->end());
    if (last) co_return handles;
  }
}

namespace {

using End = ClusterMend::End;

struct GapEnd {
  // The default outcome promises nothing: the gap stays open for a later listing.
  End end = End::Again;
  std::string why;
};

// Null when the HSM is not among the usable ones at the moment.
std::shared_ptr<HsmConnection> usable_named(const std::vector<std::shared_ptr<HsmConnection>>& usable,
                                            const std::string& name) {
  for (const auto& connection : usable) {
    if (mend_name(*connection) == name) return connection;
  }
  return nullptr;
}

// Copies the key of `gap` to `to` from the HSMs that list it.
asio::awaitable<GapEnd> copy_gap(std::vector<std::shared_ptr<HsmConnection>> usable, std::shared_ptr<HsmConnection> to,
                                 MendGap gap) {
  const std::uint64_t handle = gap.handle;
  std::vector<std::shared_ptr<HsmConnection>> holders;
  for (const auto& name : gap.holders) {
    if (auto holder = usable_named(usable, name)) holders.push_back(std::move(holder));
  }
  // The names come from an earlier listing, so some holders may have dropped out since. The first
  // two usable ones vouch for the key; the others serve only as further sources.
  if (holders.size() < 2) co_return GapEnd{End::Again, "fewer than two of its holders are usable"};
  // The holders agree on the key: its hash, as every copy is checked by.
  std::vector<asio::awaitable<HeldUnderHandle>> reads;
  reads.push_back(held_under_handle(holders[0], handle));
  reads.push_back(held_under_handle(holders[1], handle));
  auto held = co_await join_all(std::move(reads));
  if (!held[0].hash || !held[1].hash) co_return GapEnd{End::Again, "its holders did not give its hash"};
  // Listings compare handles alone, so this is where two different keys under one number come to
  // light. Neither is copied, as nothing tells which is right.
  if (*held[0].hash != *held[1].hash) {
    co_return GapEnd{End::Again, "HSMs " + holders[0]->to_string() + " and " + holders[1]->to_string() +
                                     " hold two keys under its handle"};
  }
  const KeyHash hash = std::move(*held[0].hash);

  std::shared_ptr<const support::SecretVec> masked;
  std::string refused;
  // Tries the holders in turn until one gives its masked copy.
  for (const auto& holder : holders) {
    auto session_handle = co_await holder->get_hsm_cryptographic_session_handle();
    if (!session_handle) continue;
    auto copy = co_await MaskedObjectExtractor::extract_masked_key_object(holder, *session_handle, handle);
    if (copy) {
      masked = std::make_shared<const support::SecretVec>(std::move(*copy));
      break;
    }
    // A holder still usable after its failure refused the copy.
    if (holder->healthy_now()) {
      refused = "HSM " + holder->to_string() + " did not give its masked copy (" + copy.error().to_string() + ")";
    }
  }
  if (!masked) {
    // A refusal by a healthy holder ends the gap for good, whereas holders that merely could not
    // be reached leave it to a later listing.
    if (!refused.empty()) co_return GapEnd{End::NoSource, std::move(refused)};
    co_return GapEnd{End::Again, "no holder could be reached"};
  }

  auto session_handle = co_await to->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return GapEnd{End::Again, "it could not be reached"};
  auto inserted = co_await MaskedObjectInserter::insert_masked_object(to, *session_handle, handle, masked);
  // Read whether or not the insert succeeded: after a failure it tells why, and after a success it
  // is the check of the copy.
  auto there = co_await held_under_handle(to, handle);
  if (!inserted) {
    // The key got there by another way, so the failed insert does no harm.
    if (there.hash && *there.hash == hash) co_return GapEnd{End::There, {}};
    // Another key or a deleted one occupies the number. That may pass, so the gap is tried again
    // after a pause, up to kMendRefusals times.
    if (there.hash) co_return GapEnd{End::Held, "it holds another key under its handle"};
    if (there.nothing) co_return GapEnd{End::Held, "it holds a deleted key under its handle"};
    co_return GapEnd{End::Again, "it did not take the copy (" + inserted.error().to_string() + ")"};
  }
  // Inserted: what it holds now must be the key the holders hold.
  if (!there.hash) co_return GapEnd{End::Again, "its hash could not be read after the copy"};
  if (*there.hash != hash) {
    log::warn(kMendTarget, "KS002: The copy of key {} to HSM {} is another key: it is deleted there again",
              handle_with_hex(handle), to->to_string());
    // Left in place, the wrong key would appear in the next listing under the right handle, and
    // the gap would look closed.
    co_await delete_key_on(to, handle);
    co_return GapEnd{End::Again, "the copy was another key"};
  }
  // The nodes that now hold the key, the target included. A node whose id cannot be read is left
  // out.
  std::vector<std::uint32_t> nodes;
  for (const auto& holder : holders) {
    if (auto node = co_await holder->get_node_id()) nodes.push_back(*node);
  }
  if (auto node = co_await to->get_node_id()) nodes.push_back(*node);
  UpdateServerKeyCacheImpl cache;
  // How the key was made is its maker's to know: the cache hears of it as a
  // key added.
  constexpr std::uint8_t kAddedKeyOpcode = 0;
  auto told = co_await cache.add_key_to_server_cache(to, handle, std::move(nodes), kAddedKeyOpcode);
  if (!told) {
    // A failure here does not undo the copy, which still ends as Copied. When the process is
    // stopping the failure is expected and logged only for debugging.
    const bool stopped = support::caused_by_stop(told.error(), co_await asio::this_coro::executor);
    log::log(stopped ? log::Level::Debug : log::Level::Warn, kMendTarget,
             "KS001: Cannot tell HSM {} of key {} copied to it: {}", to->to_string(), handle_with_hex(handle),
             told.error().to_string());
  }
  co_return GapEnd{End::Copied, {}};
}

// Copies batch after batch until no gap is pending, held back or under way. The strong reference
// to the host lives only inside the inner block, so sleeping between retries does not keep the
// host alive.
asio::awaitable<void> run_copies(std::weak_ptr<KeyHost> weak_host) {
  for (;;) {
    std::optional<MendClock::time_point> wake;
    {
      auto host = weak_host.lock();
      if (!host) co_return;
      auto& mend = host->key_registry().cluster_mend;
      auto batch = mend.take(kMendAtOnce, MendClock::now());
      if (batch.empty()) {
        wake = mend.next_held_back();
        if (!wake) {
          if (mend.finish_copies_if_done()) co_return;
          // New work arrived between take and this check, so it is taken at once.
          continue;
        }
      } else {
        // Asked for again with each batch, since HSMs come and go between batches.
        auto usable = co_await host->get_hsm_connections();
        std::vector<asio::awaitable<GapEnd>> copies;
        std::vector<bool> reached;
        for (const auto& [name, gap] : batch) {
          auto to = usable_named(usable, name);
          // Copies are started only for usable targets, so `ends` can be shorter than `batch`.
          // With three gaps and the second target unusable, `ends` has two entries and the third
          // gap reads ends[1].
          reached.push_back(to != nullptr);
          if (to) copies.push_back(copy_gap(usable, std::move(to), gap));
        }
        auto ends = co_await join_all(std::move(copies));
        const auto pause = host->key_registry().settings.mend_pause;
        for (std::size_t i = 0, copied = 0; i < batch.size(); ++i) {
          auto& [name, gap] = batch[i];
          GapEnd end = reached[i] ? std::move(ends[copied++]) : GapEnd{End::Again, "it is not usable"};
          const std::string key = handle_with_hex(gap.handle);
          // The count travels with the gap through held_back and take. Were kMendRefusals 3, two
          // refusals would be retried and the third would turn into HeldStill.
          if (end.end == End::Held && ++gap.refusals >= kMendRefusals) end.end = End::HeldStill;
          if (end.end == End::Held) gap.not_before = MendClock::now() + pause;
          // Only final outcomes warn, and first_warning is asked only for them, so a passing
          // failure does not use up a key's one warning.
          if ((end.end == End::HeldStill || end.end == End::NoSource) && mend.first_warning(name, gap.handle)) {
            log::warn(kMendTarget, "KS002: Key {} is not copied to HSM {}, which lacks it: {}", key, name, end.why);
          } else if (end.end != End::Copied && end.end != End::There) {
            log::debug(kMendTarget, "Key {} is not copied to HSM {} now: {}", key, name, end.why);
          }
          // The gap is moved away here, so the key's text and the warning have to come before.
          const auto closed = mend.settle(name, std::move(gap), end.end);
          if (!closed) continue;
          log::info(
              kMendTarget,
              "HSM {} lacked keys the other HSMs hold: {} copied to it, {} there already, {} not copied, in {} ms",
              name, closed->copied, closed->there, closed->not_copied,
              std::chrono::duration_cast<std::chrono::milliseconds>(closed->took).count());
          if (closed->whole) {
            for (const auto& connection : usable) {
              if (mend_name(*connection) == name) host->key_registry().creating_hsm.whole(connection->hsm_info());
            }
          }
        }
        continue;
      }
    }
    // Reached only with a retry time set, as the other paths return or loop. Gaps queued during
    // the sleep are taken when it ends, since no second copy task starts meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor, *wake);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Sorted, so the same HSMs in another order compare equal; an HSM whose live_serial has changed
// makes a different view.
ClusterMend::View view_of(const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  ClusterMend::View view;
  for (const auto& connection : connections) view.emplace_back(mend_name(*connection), connection->live_serial());
  std::sort(view.begin(), view.end());
  return view;
}

// Lists until no further round is wanted. It runs only after want_listing has returned true, which
// is what keeps it the only one.
asio::awaitable<void> run_listings(std::weak_ptr<KeyHost> weak_host) {
  for (;;) {
    std::chrono::nanoseconds wait{0};
    {
      auto host = weak_host.lock();
      if (!host) co_return;
      auto& registry = host->key_registry();
      wait = registry.cluster_mend.begin_listing(registry.settings.mend_pause).first;
    }
    if (wait > std::chrono::nanoseconds{0}) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Locked again after the wait, during which the host was not held and may have gone.
    auto host = weak_host.lock();
    if (!host) co_return;
    auto& mend = host->key_registry().cluster_mend;
    const auto began = MendClock::now();
    auto usable = co_await host->get_hsm_connections();
    std::vector<asio::awaitable<std::optional<std::vector<std::uint64_t>>>> lists;
    for (const auto& connection : usable) lists.push_back(list_key_handles_on(connection));
    auto lists_done = co_await join_all(std::move(lists));
    KeyListing listing;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < usable.size(); ++i) {
      // An HSM that could not be listed is left out rather than entered as empty; as empty it
      // would seem to lack every shared key.
      if (!lists_done[i]) continue;
      // The size has to be read before the handles are moved into the listing.
      keys = std::max(keys, lists_done[i]->size());
      listing.emplace(mend_name(*usable[i]), std::move(*lists_done[i]));
    }
    auto listed = mend.end_listing(view_of(usable), listing);
    log::debug(kMendTarget, "Keys listed on {} of {} usable HSMs in {} ms: {} keys at the most on one", listing.size(),
               usable.size(), std::chrono::duration_cast<std::chrono::milliseconds>(MendClock::now() - began).count(),
               keys);
    for (const auto& name : listed.whole) {
      if (auto connection = usable_named(usable, name)) {
        host->key_registry().creating_hsm.whole(connection->hsm_info());
      }
    }
    if (listed.start_copies) {
      // The task takes the host as a weak pointer, so starting it does not prolong the host's
      // life.
      support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_copies(host));
    }
    if (!listed.more) co_return;
  }
}

// Starts a task only when none is running; otherwise the wish joins the running one. An urgent
// wish lets the next round skip its pause.
asio::awaitable<void> start_listing(std::shared_ptr<KeyHost> host, bool urgent) {
  if (!host->key_registry().cluster_mend.want_listing(urgent)) co_return;
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(co_await asio::this_coro::executor, run_listings(host));
}

}  // namespace

// Makes sure, within a time limit, that the keys were listed on the present HSMs before a new one
// is made. Returns the HSMs to create on, which may be more than were passed in. With fewer than
// two there is nothing to compare, and an unchanged view needs no new listing.
asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> list_before_creating(
    std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable) {
  if (!host || usable.size() < 2) co_return usable;
  auto& mend = host->key_registry().cluster_mend;
  if (mend.listed_view() == view_of(usable)) co_return usable;
  const auto members = host->member_connections_now().size();
  if (usable.size() < members) {
    auto more = co_await host->usable_once_connects_end(members, host->key_registry().settings.listing_wait);
    // Taken only if it brings more HSMs, so waiting cannot shrink the caller's set.
    if (more.size() > usable.size()) usable = std::move(more);
    if (mend.listed_view() == view_of(usable)) co_return usable;
  }
  // Read before the listing is started. With three listings begun this gives 4; read after the
  // fourth had begun it would give 5, a listing that may never come.
  const std::uint64_t wanted = mend.next_listing();
  co_await start_listing(host, true);
  const auto deadline = MendClock::now() + host->key_registry().settings.listing_wait;
  auto ended = co_await support::with_deadline(mend.await_listing(wanted), deadline);
  // Running out of time is no error: creation goes ahead, and the listing task carries on by
  // itself.
  if (!ended) {
    log::debug(
        kMendTarget, "The keys on the HSMs were not listed within {} ms: the key is made as they stood before",
        std::chrono::duration_cast<std::chrono::milliseconds>(host->key_registry().settings.listing_wait).count());
  }
  co_return usable;
}

// The names in `missing` only decide whether a listing is worthwhile. The listing then covers all
// usable HSMs and finds the gaps itself, so the handle is not queued directly. HSMs already given
// up for this key are dropped first, or each use of the key would ask for another listing.
asio::awaitable<void> mend_where_missing(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                         std::vector<std::string> missing) {
  if (!host) co_return;
  auto& mend = host->key_registry().cluster_mend;
  std::erase_if(missing, [&](const std::string& hsm) { return mend.given_up(hsm, handle); });
  if (missing.empty()) co_return;
  log::debug(kMendTarget, "Key {} is missing on HSM {}: the keys on the HSMs are listed and copied where missing",
             handle_with_hex(handle), missing.front());
  co_await start_listing(std::move(host), false);
}

// Asks for a listing without urgency, so the pause since the last one holds. The text behind `why`
// must stay valid until the coroutine has started and logged it.
asio::awaitable<void> mend_cluster(std::shared_ptr<KeyHost> host, std::string_view why) {
  if (!host) co_return;
  log::debug(kMendTarget, "The keys on the HSMs are listed and copied where missing: {}", why);
  co_await start_listing(std::move(host), false);
}

}  // namespace quillon::provider
