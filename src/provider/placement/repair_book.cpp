/*
 * Works out which keys each HSM is short of and keeps, behind one mutex, the state of copying them
 * there. A gap enters by `owe`, `found_held_otherwise` or `end_listing`, waits in `pending`, goes
 * with `take` to `under_way` and comes back through `settle`, which ends it or puts it in
 * `held_back` for a later `take`. `marks` keeps its handle all that while, and `owes` and `lacks`
 * read its counts. `listing_` and `copying_` let one listing and one copier be started at a time.
 * Booked copies, settled copies and ended listings are sent on `changed_` once the mutex is
 * released.
 */
#include "provider/placement/repair_book.hpp"

#include "provider/hsm_connection.hpp"
#include "provider/object_handle.hpp"

#include <algorithm>

namespace quillon::provider {

using RepairClock = std::chrono::steady_clock;
using End = ClusterRepair::End;

// Inverts the listing to holders by handle, then goes through the HSMs again. With A listing 5 and
// 7, B listing 5 and C listing nothing, only C gets a gap: 5, with holders A and B. Key 7 has a
// single holder and is no gap anywhere. Each HSM listed gets an entry, an empty one if it lacks
// nothing, and its gaps ascend by handle.
std::map<std::string, std::vector<RepairGap>> gaps_in(const KeyListing& listing) {
  // Who lists each key, in the listing's order of the HSMs.
  std::map<std::uint64_t, std::vector<std::string>> listed_by;
  for (const auto& [hsm, handles] : listing) {
    for (const auto handle : handles) {
      if (!is_ephemeral_handle(handle)) listed_by[handle].push_back(hsm);
    }
  }
  std::map<std::string, std::vector<RepairGap>> gaps;
  for (const auto& [hsm, handles] : listing) {
    auto& lacking = gaps[hsm];
    for (const auto& [handle, holders] : listed_by) {
      if (holders.size() < 2 || std::find(holders.begin(), holders.end(), hsm) != holders.end()) continue;
      RepairGap gap;
      gap.handle = handle;
      gap.holders = holders;
      lacking.push_back(std::move(gap));
    }
  }
  return gaps;
}

// --- The book ----------------------------------------------------------------

ClusterRepair::ClusterRepair() : changed_(support::make_watch<std::uint64_t>(0).first) {}

// Looks the HSM up with `find`, so that asking about a name not in the books answers false and
// adds no entry.
bool ClusterRepair::owes(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return false;
  return found->second.marks.barring_owed() > 0;
}

bool ClusterRepair::barred_by_copies_in_hand(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return false;
  const Hsm& book = found->second;
  // A key without a source has no copy to wait for, so the bar would not end with the copier's
  // work; and with no barring mark there is no bar to speak of.
  if (!book.no_source.empty() || book.marks.barring_owed() + book.marks.barring_found() == 0) return false;
  // Held-back gaps that no longer bar, as `settle` leaves them after `End::Held`, do not count:
  // waiting for them keeps creation off nothing.
  return std::none_of(book.held_back.begin(), book.held_back.end(), [](const RepairGap& gap) { return gap.bars; });
}

bool ClusterRepair::lacks(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return false;
  // A key no holder gives is lacking still: the HSM holds nothing under its
  // number.
  return !found->second.no_source.empty() || found->second.marks.barring_found() > 0;
}

bool ClusterRepair::given_up(const std::string& hsm, std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  return found != hsms_.end() &&
         (found->second.held_otherwise.contains(handle) || found->second.no_source.contains(handle));
}

// Looks through all the HSMs, as one key may be on its way to several at once. The caller holds
// `mutex_`.
bool ClusterRepair::under_way(std::uint64_t handle) const {
  return std::any_of(hsms_.begin(), hsms_.end(),
                     [&](const auto& entry) { return entry.second.under_way.contains(handle); });
}

bool ClusterRepair::copying(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  return under_way(handle);
}

asio::awaitable<void> ClusterRepair::await_under_way(std::uint64_t handle) {
  for (;;) {
    // Subscribed before the look at the books: a copy that ends between the look and the wait
    // still wakes this loop. Subscribing after the look could miss the last change and wait on.
    auto changes = changed_.subscribe();
    {
      // The lock ends with this block, so the mutex is not held across the `co_await`.
      std::lock_guard lock(mutex_);
      if (!under_way(handle)) co_return;
    }
    const bool changed = co_await changes.changed();
    if (!changed) co_return;
  }
}

void ClusterRepair::forget(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  // A gap under way is out of the queues and in the copier's hands, so it cannot be dropped here.
  // The note makes `settle` end it where it would otherwise hold it back for another try.
  if (under_way(handle)) forgotten_.insert(handle);
  for (auto& [name, hsm] : hsms_) {
    const auto same = [&](const RepairGap& gap) { return gap.handle == handle; };
    std::erase_if(hsm.pending, same);
    std::erase_if(hsm.held_back, same);
    // While a copy is under way its mark stays, and `settle` erases it; until then the HSM may
    // still count as barred.
    if (!hsm.under_way.contains(handle)) hsm.marks.erase(handle);
  }
}

bool ClusterRepair::forgotten(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  return forgotten_.contains(handle);
}

support::WatchReceiver<std::uint64_t> ClusterRepair::changes() {
  return changed_.subscribe();
}

// The caller holds `mutex_` and has checked that the handle has no mark yet; that keeps a handle
// from being queued twice for one HSM.
void ClusterRepair::add(Hsm& hsm, RepairGap gap) {
  // The first gap after a quiet time opens a new round of figures. The tally is cleared here too
  // because `abandon_all_but` ends a round without clearing it.
  if (!hsm.began) {
    hsm.tally = Closed{};
    hsm.began = RepairClock::now();
  }
  hsm.marks.set(gap.handle, Hsm::Mark{gap.owed, gap.bars});
  hsm.pending.push_back(std::move(gap));
}

bool ClusterRepair::owe(const std::string& name, OwedCopy copy) {
  const bool start = book_owed(name, std::move(copy));
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    changes = ++changes_;
  }
  // Sent after the change is in the books and the mutex is free, so whoever wakes finds the new
  // state. `book_owed` takes the mutex itself, which is why the number is bumped in a lock of its
  // own.
  changed_.send(changes);
  return start;
}

bool ClusterRepair::book_owed(const std::string& name, OwedCopy copy) {
  std::lock_guard lock(mutex_);
  Hsm& hsm = hsms_[name];
  // A handle owed anew is wanted again. Left in `forgotten_`, its copy would be ended by `settle`
  // at the first `Held` or `Again` and never retried.
  forgotten_.erase(copy.handle);
  if (hsm.marks.contains(copy.handle)) {
    // Found by a listing already: the copy is this process's now, with the
    // key's own hash and object.
    hsm.marks.set_owed(copy.handle);
    for (auto* queue : {&hsm.pending}) {
      for (auto& gap : *queue) {
        if (gap.handle != copy.handle) continue;
        gap.owed = true;
        gap.hash = copy.hash;
        gap.nodes = copy.nodes;
        gap.mgmt_opcode = copy.mgmt_opcode;
        gap.key = copy.key;
      }
    }
  } else {
    // The count takes in owed copies pending, held back and under way. Past the limit only
    // `dropped` grows, which `close_if_done` hands out with the round's figures.
    if (hsm.marks.owed() >= kOwedCopiesKept) {
      ++hsm.dropped;
    } else {
      RepairGap gap;
      gap.handle = copy.handle;
      gap.owed = true;
      gap.hash = std::move(copy.hash);
      gap.nodes = std::move(copy.nodes);
      gap.mgmt_opcode = copy.mgmt_opcode;
      gap.key = std::move(copy.key);
      add(hsm, std::move(gap));
    }
  }
  if (copying_) return false;
  // Set under the same lock that found it false, so of two callers booking at once only one is
  // told to start the copier. `finish_copies_if_done` clears it.
  copying_ = true;
  return true;
}

bool ClusterRepair::found_held_otherwise(const std::string& name, RepairGap gap) {
  bool start = false;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    Hsm& hsm = hsms_[name];
    // Already booked or given up: nothing changes, so no change is sent either.
    if (hsm.marks.contains(gap.handle) || hsm.held_otherwise.contains(gap.handle) || hsm.no_source.contains(gap.handle))
      return false;
    gap.owed = false;
    // The HSM has something under this number, so creation there does not run into the gap.
    // `otherwise` below keeps `end_listing` from taking the HSM's listing of the handle for a
    // finished copy.
    gap.bars = false;
    gap.otherwise = true;
    add(hsm, std::move(gap));
    if (!copying_) {
      copying_ = true;
      start = true;
    }
    changes = ++changes_;
  }
  changed_.send(changes);
  return start;
}

// Keeps the order of `handles`. For an HSM not in the books all of them come back. The search of
// `alike` is linear, over `kSeenAlikeKept` entries at most.
std::vector<std::uint64_t> ClusterRepair::not_seen_alike(const std::string& name,
                                                         const std::vector<std::uint64_t>& handles) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(name);
  std::vector<std::uint64_t> out;
  for (const auto handle : handles) {
    if (found != hsms_.end()) {
      const Hsm& hsm = found->second;
      if (hsm.marks.contains(handle) || hsm.held_otherwise.contains(handle) ||
          std::find(hsm.alike.begin(), hsm.alike.end(), handle) != hsm.alike.end())
        continue;
    }
    out.push_back(handle);
  }
  return out;
}

void ClusterRepair::seen_alike(const std::string& name, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto& alike = hsms_[name].alike;
  alike.push_back(handle);
  // The oldest goes first: noting a 257th handle drops the first, which `not_seen_alike` then
  // reports again, at the cost of one more comparison.
  if (alike.size() > kSeenAlikeKept) alike.pop_front();
}

bool ClusterRepair::want_listing(bool urgent) {
  std::lock_guard lock(mutex_);
  // Urgency adds up and stays until `begin_listing` takes it, so a later request that is not
  // urgent cannot cancel it.
  urgent_ = urgent_ || urgent;
  if (listing_) {
    // The running listing may have passed what this request is about. `end_listing` reports the
    // wish as `more` and leaves `listing_` set, so the same runner goes round again.
    listing_again_ = true;
    return false;
  }
  listing_ = true;
  return true;
}

ClusterRepair::Turn ClusterRepair::begin_listing(std::chrono::nanoseconds pause) {
  std::lock_guard lock(mutex_);
  // Requests made up to here are served by this listing; one that comes later sets the flag again
  // and gets another.
  listing_again_ = false;
  Turn turn;
  // With a pause of 10 s and the last listing ended 4 s ago, the wait is 6 s. The first listing
  // has no earlier end to count from and does not wait.
  if (!urgent_ && last_listing_end_) {
    const auto since = RepairClock::now() - *last_listing_end_;
    if (since < pause) turn.wait = pause - since;
  }
  turn.urgent = urgent_;
  urgent_ = false;
  turn.number = ++listings_begun_;
  return turn;
}

std::vector<std::uint64_t> ClusterRepair::unknown_gaps(const std::string& name,
                                                       const std::vector<RepairGap>& gaps) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> unknown;
  const auto found = hsms_.find(name);
  for (const auto& gap : gaps) {
    if (found != hsms_.end()) {
      const Hsm& hsm = found->second;
      if (hsm.marks.contains(gap.handle) || hsm.held_otherwise.contains(gap.handle) ||
          hsm.no_source.contains(gap.handle))
        continue;
    }
    unknown.push_back(gap.handle);
  }
  return unknown;
}

ClusterRepair::Listed ClusterRepair::end_listing(View view, const KeyListing& listing,
                                                 std::map<std::string, std::vector<RepairGap>> gaps) {
  Listed listed;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    // Gathered over the whole listing before any HSM is judged, since a key's only holder may come
    // later in the loop than the HSM that lacks it.
    std::unordered_set<std::uint64_t> anywhere;
    for (const auto& [name, handles] : listing) anywhere.insert(handles.begin(), handles.end());
    for (const auto& [name, handles] : listing) {
      Hsm& hsm = hsms_[name];
      // What the HSM lists now it holds: copied there meanwhile by another
      // process, or the key removed from the cluster.
      std::unordered_set<std::uint64_t> holds(handles.begin(), handles.end());
      std::erase_if(hsm.no_source,
                    [&](std::uint64_t handle) { return holds.contains(handle) || !anywhere.contains(handle); });
      // An owed copy is not settled by being listed: the copier still has to end it through
      // `settle`. Gaps under way are in neither queue and are left alone here.
      const auto settled = [&](const RepairGap& gap) {
        return !gap.owed && !gap.otherwise && holds.contains(gap.handle);
      };
      // Marks go first, while the gaps are still in the queue to give their handles; a mark left
      // behind would go on barring the HSM with no copy to clear it.
      for (const auto& gap : hsm.pending) {
        if (settled(gap)) hsm.marks.erase(gap.handle);
      }
      std::erase_if(hsm.pending, settled);
      for (const auto& gap : hsm.held_back) {
        if (settled(gap)) hsm.marks.erase(gap.handle);
      }
      std::erase_if(hsm.held_back, settled);
      auto confirmed = gaps.find(name);
      if (confirmed != gaps.end()) {
        for (auto& gap : confirmed->second) {
          // Checked again although `unknown_gaps` filtered them: a copy may have been booked or
          // given up between that call and this lock.
          if (hsm.marks.contains(gap.handle) || hsm.held_otherwise.contains(gap.handle) ||
              hsm.no_source.contains(gap.handle))
            continue;
          add(hsm, std::move(gap));
        }
      }
      // Judged after the new gaps are in. Owed copies are not looked at, so an HSM can be whole
      // here while `owes` is still true for it.
      const bool lacking = !hsm.no_source.empty() || hsm.marks.barring_found() > 0;
      if (!lacking) listed.whole.push_back(name);
    }
    listed_view_ = std::move(view);
    last_listing_end_ = RepairClock::now();
    ++listings_ended_;
    if (work_left() && !copying_) {
      copying_ = true;
      listed.start_copies = true;
    }
    listed.more = listing_again_;
    // Decided under the same lock as `want_listing`: a request either comes before and is told in
    // `more`, or comes after, finds `listing_` false and starts a listing itself.
    if (!listing_again_) listing_ = false;
    changes = ++changes_;
  }
  changed_.send(changes);
  return listed;
}

ClusterRepair::View ClusterRepair::listed_view() const {
  std::lock_guard lock(mutex_);
  return listed_view_;
}

std::uint64_t ClusterRepair::listings_ended() const {
  std::lock_guard lock(mutex_);
  return listings_ended_;
}

// The number of a listing not yet begun. With 3 begun and 2 ended this gives 4, so `await_listing`
// sits through the end of listing 3, which may have looked too early, and returns at the end of 4.
std::uint64_t ClusterRepair::next_listing() const {
  std::lock_guard lock(mutex_);
  return listings_begun_ + 1;
}

asio::awaitable<bool> ClusterRepair::await_listing(std::uint64_t number) {
  for (;;) {
    auto changes = changed_.subscribe();
    {
      std::lock_guard lock(mutex_);
      // Counting ends is enough to compare with a number, as listings run one after another and so
      // end in the order they began.
      if (listings_ended_ >= number) co_return true;
    }
    const bool changed = co_await changes.changed();
    if (!changed) co_return false;
  }
}

std::vector<std::pair<std::string, RepairGap>> ClusterRepair::take(std::size_t count, RepairClock::time_point now,
                                                                   const std::set<std::string>& usable) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, RepairGap>> batch;
  // Round the HSMs, one copy of each in turn, so that one HSM's many copies
  // hold no other's back; this process's own first, as it alone knows them.
  for (bool took = true; took && batch.size() < count;) {
    took = false;
    for (auto& [name, hsm] : hsms_) {
      if (batch.size() == count) break;
      if (!usable.contains(name)) continue;
      // Told once a round, even when all its copies are still held back.
      if (!hsm.announced && (!hsm.pending.empty() || !hsm.held_back.empty())) {
        hsm.announced = true;
        begun_.emplace_back(name, hsm.marks.owed());
      }
      // Held-back copies whose time has come go before pending ones, then owed pending ones, then
      // the rest.
      auto due = std::find_if(hsm.held_back.begin(), hsm.held_back.end(),
                              [&](const RepairGap& gap) { return gap.not_before <= now; });
      RepairGap gap;
      if (due != hsm.held_back.end()) {
        gap = std::move(*due);
        hsm.held_back.erase(due);
      } else if (!hsm.pending.empty()) {
        auto owed = std::find_if(hsm.pending.begin(), hsm.pending.end(), [](const RepairGap& g) { return g.owed; });
        if (owed == hsm.pending.end()) owed = hsm.pending.begin();
        gap = std::move(*owed);
        hsm.pending.erase(owed);
      } else {
        continue;
      }
      // From here the gap exists only in the batch, and each one must come back through `settle`:
      // until then `work_left` stays true and the HSM's round cannot close.
      hsm.under_way.emplace(gap.handle, gap.owed);
      batch.emplace_back(name, std::move(gap));
      took = true;
    }
  }
  return batch;
}

void ClusterRepair::seen_usable(const std::string& name, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(name);
  if (found == hsms_.end()) return;
  Hsm& hsm = found->second;
  // 0 means not seen before. Going from 0 to 7 changes nothing; going from 7 to 9 is a return, and
  // the next `take` announces the HSM again.
  if (hsm.serial != serial && hsm.serial != 0) hsm.announced = false;
  hsm.serial = serial;
}

std::vector<std::pair<std::string, std::size_t>> ClusterRepair::take_begun() {
  std::lock_guard lock(mutex_);
  // Empties the list as it hands it over, so each beginning is told once.
  return std::exchange(begun_, {});
}

ClusterRepair::Waiting ClusterRepair::waiting(const std::set<std::string>& usable) const {
  std::lock_guard lock(mutex_);
  Waiting waiting;
  for (const auto& [name, hsm] : hsms_) {
    if (hsm.pending.empty() && hsm.held_back.empty()) continue;
    if (!usable.contains(name)) {
      waiting.for_others = true;
      continue;
    }
    // The clock's zero point stands for "due now"; the back-off times below do not replace it.
    if (!hsm.pending.empty()) waiting.due = RepairClock::time_point{};
    for (const auto& gap : hsm.held_back) {
      if (!waiting.due || gap.not_before < *waiting.due) waiting.due = gap.not_before;
    }
  }
  return waiting;
}

void ClusterRepair::abandon_all_but(const std::set<std::string>& members) {
  std::lock_guard lock(mutex_);
  for (auto& [name, hsm] : hsms_) {
    if (members.contains(name)) continue;
    hsm.pending.clear();
    hsm.held_back.clear();
    // Copies under way keep their marks, as `settle` is still to come for them.
    hsm.marks.erase_if([&](std::uint64_t handle) { return !hsm.under_way.contains(handle); });
    // Without a beginning `close_if_done` returns nothing, so the last copy under way to an HSM
    // that left brings no closing figures, unless a new copy opened a round meanwhile.
    hsm.began.reset();
  }
}

// Copies under way count as work, since `settle` may put them back into `held_back`. The caller
// holds `mutex_`.
bool ClusterRepair::work_left() const {
  return std::any_of(hsms_.begin(), hsms_.end(), [](const auto& entry) {
    return !entry.second.pending.empty() || !entry.second.held_back.empty() || !entry.second.under_way.empty();
  });
}

std::optional<ClusterRepair::Closed> ClusterRepair::close_if_done(Hsm& hsm) {
  if (!hsm.began || !hsm.pending.empty() || !hsm.held_back.empty() || !hsm.under_way.empty()) return std::nullopt;
  Closed closed = hsm.tally;
  closed.took = RepairClock::now() - *hsm.began;
  // Handles in `held_otherwise` do not spoil this: the HSM numbers past them. A key without a
  // source does.
  closed.whole = hsm.no_source.empty() && hsm.marks.barring_owed() == 0 && hsm.marks.barring_found() == 0;
  closed.dropped = std::exchange(hsm.dropped, 0);
  hsm.announced = false;
  hsm.began.reset();
  hsm.tally = Closed{};
  return closed;
}

std::optional<ClusterRepair::Closed> ClusterRepair::settle(const std::string& name, RepairGap gap, End end,
                                                           std::chrono::nanoseconds back_off) {
  std::optional<Closed> closed;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    Hsm& hsm = hsms_[name];
    // Taken out first, so that `under_way` below asks about the other HSMs only. If the key was
    // deleted while on its way to A and B, A's end leaves the note in `forgotten_` and B's end
    // removes it.
    hsm.under_way.erase(gap.handle);
    const bool forgotten = forgotten_.contains(gap.handle);
    if (forgotten && !under_way(gap.handle)) forgotten_.erase(gap.handle);
    // Runs for a copy that will not be tried again, whatever came of it. It reads `gap`, so it
    // must come before any move of it.
    const auto done = [&] {
      if (gap.owed) ++hsm.tally.owed;
      hsm.marks.erase(gap.handle);
    };
    switch (end) {
      case End::Copied:
        ++hsm.tally.copied;
        done();
        break;
      case End::There:
        ++hsm.tally.there;
        done();
        break;
      case End::Held:
      case End::Again:
        if (forgotten) {
          done();
          break;
        }
        gap.not_before = RepairClock::now() + back_off;
        // Something sits under the number, so it no longer keeps creation off. For an owed gap,
        // setting the mark anew takes `barring_owed` from 1 to 0 and leaves `owed` at 1. `Again`
        // leaves `bars` as it was.
        if (end == End::Held) gap.bars = false;
        hsm.marks.set(gap.handle, Hsm::Mark{gap.owed, gap.bars});
        hsm.held_back.push_back(std::move(gap));
        break;
      case End::HeldStill:
        // It holds something under the number: it numbers past it.
        ++hsm.tally.not_copied;
        // Remembered so that later listings do not book the handle again.
        hsm.held_otherwise.insert(gap.handle);
        done();
        break;
      case End::NoSource:
        ++hsm.tally.not_copied;
        // The mark goes but the lack stays: `lacks` reads this set, until `end_listing` sees the
        // key on the HSM or on none listed.
        hsm.no_source.insert(gap.handle);
        done();
        break;
      case End::Gone:
        ++hsm.tally.not_copied;
        done();
        break;
    }
    // Only after the switch, which may have put the gap back into `held_back` and so kept the
    // round open.
    closed = close_if_done(hsm);
    changes = ++changes_;
  }
  changed_.send(changes);
  return closed;
}

void ClusterRepair::note_removed(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Counts for the round now open, so it has to come before the `settle` that closes it; the next
  // `add` would clear a later one.
  ++hsms_[name].tally.removed;
}

bool ClusterRepair::finish_copies_if_done() {
  std::lock_guard lock(mutex_);
  // Looked at and cleared under one lock: a copy booked before keeps the copier going, and one
  // booked after finds `copying_` false and has its caller start a new one.
  if (work_left()) return false;
  copying_ = false;
  return true;
}

bool ClusterRepair::first_warning(const std::string& hsm, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  if (warned_.size() >= kMendWarnedKept) return !warned_.contains({hsm, handle});
  return warned_.emplace(hsm, handle).second;
}

std::string repair_name(const HsmConnection& connection) {
  return connection.hsm_info().address() + ":" + std::to_string(connection.hsm_info().port());
}

}  // namespace quillon::provider
