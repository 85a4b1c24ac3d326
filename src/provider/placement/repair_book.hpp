#pragma once
// The books of the cluster's repair (keys/cluster_repair.hpp tells the repair
// whole): for each HSM, the keys it is to get, owed by this process or found
// missing by a listing, and what became of each; the listings' turns and what
// they saw. Creation asks them which HSMs may make keys (creating_hsm.hpp:
// owed and lacking); the copier takes its work from them and settles it.

#include "core/attribute.hpp"
#include "provider/key_attributes.hpp"
#include "support/async/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class PersistentHsmKey;

inline constexpr std::size_t kRepairAtOnce = 4;
// How many copies the copier takes at once, reading what the holders of each
// found key agree on in one burst before their copies, `kRepairAtOnce` at a
// time: the most hash reads the repair has queued on one HSM at once.
inline constexpr std::size_t kAgreedAtOnce = 256;
inline constexpr int kRepairRefusals = 3;
// This process's own copies an HSM is owed at the most; the rest are counted.
inline constexpr std::size_t kOwedCopiesKept = std::size_t{1} << 16;
// How many keys a process names at WARN at most.
inline constexpr std::size_t kMendWarnedKept = std::size_t{1} << 16;
// How many later attempts of a call an HSM's unknown key is compared with.
inline constexpr int kLaterAttemptsLooked = 8;
// How many of an HSM's numbers a listing looks at where what a cut-off
// creating request made sits: its highest, and those just below the first it
// lacks; and how many numbers seen to hold alike a process keeps an HSM.
inline constexpr std::size_t kNumbersLooked = 16;
inline constexpr std::size_t kSeenAlikeKept = 256;

// A key this process made that an HSM of the cluster missed.
struct OwedCopy {
  std::uint64_t handle = 0;
  KeyHash hash;
  // The nodes that held the key when it was kept.
  std::vector<std::uint32_t> nodes;
  std::uint8_t mgmt_opcode = 0;
  std::weak_ptr<PersistentHsmKey> key;
};

// One key an HSM is to get.
struct RepairGap {
  std::uint64_t handle = 0;
  // This process made it (owed); else a listing found it.
  bool owed = false;
  // The key's hash: an owed key's own; a found key's is read from its
  // holders at the copy.
  std::optional<KeyHash> hash;
  // A found key's holders, by name (address:port).
  std::vector<std::string> holders;
  // An owed key's nodes when it was kept, how it was made, and the key
  // object while the process holds it.
  std::vector<std::uint32_t> nodes;
  std::uint8_t mgmt_opcode = 0;
  std::weak_ptr<PersistentHsmKey> key;
  // How often the HSM held another key, or a deleted one, under the handle;
  // and copies in a row that got no answer.
  int refusals = 0;
  int unanswered = 0;
  // The HSM holds nothing under the handle, as far as is known: it numbers
  // into the key.
  bool bars = true;
  // The HSM lists the handle, holding another key under it
  // (`found_held_otherwise`): its listing the handle settles nothing.
  bool otherwise = false;
  // This process's copy went in, but its hash could not be read back: found
  // there by a later try, it is that copy, whose nodes are still to be told.
  bool inserted_unread = false;
  std::chrono::steady_clock::time_point not_before{};
};

// What a listing saw: each HSM listed (address:port) and the handles it
// holds; the HSMs that could not be listed are not in it.
using KeyListing = std::map<std::string, std::vector<std::uint64_t>>;

// The keys each HSM of `listing` lacks: those at least two others list, and
// that it does not; session keys are left out.
std::map<std::string, std::vector<RepairGap>> gaps_in(const KeyListing& listing);

class ClusterRepair {
 public:
  ClusterRepair();

  // --- What creation and the other key operations ask

  // Whether this process owes `hsm` (address:port) copies of keys it holds
  // nothing under the handle of.
  bool owes(const std::string& hsm) const;
  // Whether the last listing showed `hsm` lacking keys the others hold that
  // it holds nothing under the handle of, and that are not copied to it yet.
  bool lacks(const std::string& hsm) const;
  // Whether either keeps creation off `hsm` while every copy that does is to
  // be made or under way, none held back for a back-off nor lacking a
  // source: they end at the copier's next rounds.
  bool barred_by_copies_in_hand(const std::string& hsm) const;
  // Whether a copy of the key under `handle` to `hsm` was given up for good
  // (it holds another key or a deleted one there, or no holder gave it).
  bool given_up(const std::string& hsm, std::uint64_t handle) const;
  // Whether a copy of the key under `handle` is under way, and until none is.
  bool copying(std::uint64_t handle) const;
  boost::asio::awaitable<void> await_under_way(std::uint64_t handle);
  // The key under `handle` is deleted: nothing of it is copied any more, and
  // a copy under way is not tried again.
  void forget(std::uint64_t handle);
  // Whether this process deleted the key under `handle` while a copy of it
  // was under way.
  bool forgotten(std::uint64_t handle) const;
  // Each change of the book (a listing's end, a copy's end, a copy owed),
  // for the copier to wait on.
  support::WatchReceiver<std::uint64_t> changes();

  // --- This process's keys an HSM missed

  // Owes `copy` to `hsm`; true when no copier runs, which the caller then
  // starts. Beyond `kOwedCopiesKept` the copy is not kept (counted, and
  // warned of once the HSM's copies are done).
  bool owe(const std::string& hsm, OwedCopy copy);

  // `hsm` holds another key under `gap.handle` than `gap.holders` hold (a
  // binding or a listing's look at the numbers showed it): the copy is
  // booked, and the copier finds whether what the HSM holds there is a key
  // no call got (made for a creating request cut off as the HSM went), which
  // goes. True when no copier runs, which the caller then starts.
  bool found_held_otherwise(const std::string& hsm, RepairGap gap);
  // Of `handles` that `hsm` and others list alike, those whose keys this
  // process has not seen to agree there yet (a listing's look at the numbers
  // an HSM that went holds at its top: what a creating request its going cut
  // off made is there); `seen_alike` notes those that agreed.
  std::vector<std::uint64_t> not_seen_alike(const std::string& hsm, const std::vector<std::uint64_t>& handles) const;
  void seen_alike(const std::string& hsm, std::uint64_t handle);

  // --- The listings

  // The usable HSMs of a listing, each by its name and its link's serial.
  using View = std::vector<std::pair<std::string, std::uint64_t>>;
  // A listing is wanted: true when none runs, which the caller then starts.
  // `urgent`: a creation waits for it, and no pause comes before it.
  bool want_listing(bool urgent);
  // The listing's turn begins: how long to wait first (0 when urgent or past
  // the pause), the listing's number, and whether a creation waits for it.
  struct Turn {
    std::chrono::nanoseconds wait{};
    std::uint64_t number = 0;
    bool urgent = false;
  };
  Turn begin_listing(std::chrono::nanoseconds pause);
  // Of the handles `listing` shows `hsm` lacking, those not copied, under way
  // or given up already there: what a second look confirms.
  std::vector<std::uint64_t> unknown_gaps(const std::string& hsm, const std::vector<RepairGap>& gaps) const;
  // A listing of `view` saw `listing` and confirmed `gaps` (by HSM); returns
  // the HSMs now found to lack nothing (for the creating choice) and whether
  // the copier must be started. `more`: another listing is wanted after it.
  struct Listed {
    std::vector<std::string> whole;
    bool start_copies = false;
    bool more = false;
  };
  Listed end_listing(View view, const KeyListing& listing, std::map<std::string, std::vector<RepairGap>> gaps);
  // The view of the last listing, and how many listings ended.
  View listed_view() const;
  std::uint64_t listings_ended() const;
  // Until a listing numbered `number` or later ended; false once nothing can
  // end any more.
  boost::asio::awaitable<bool> await_listing(std::uint64_t number);
  // The number the next listing gets.
  std::uint64_t next_listing() const;

  // --- The copier

  // The next copies to make, at most `count` over the HSMs `usable` names,
  // now under way: each with its HSM's name.
  std::vector<std::pair<std::string, RepairGap>> take(std::size_t count, std::chrono::steady_clock::time_point now,
                                                      const std::set<std::string>& usable);
  // The HSMs whose copies the last `take` began, each with how many of this
  // process's own keys it is to get (for the line that says so).
  std::vector<std::pair<std::string, std::size_t>> take_begun();
  // The copier sees HSM `name` usable on its live connection `serial`: one
  // whose copies began on an earlier connection went and came back meanwhile,
  // and the `take` after tells its return again.
  void seen_usable(const std::string& name, std::uint64_t serial);
  // Whether any copy waits: for an HSM of `usable`, due at `now` or later
  // (the earliest such time), or for another HSM.
  struct Waiting {
    std::optional<std::chrono::steady_clock::time_point> due;
    bool for_others = false;
  };
  Waiting waiting(const std::set<std::string>& usable) const;
  // Drops every copy owed to HSMs not in `members` (they left the cluster).
  void abandon_all_but(const std::set<std::string>& members);
  // How a copy ended.
  enum class End {
    Copied,     // inserted and checked
    There,      // the HSM held the key already
    Held,       // another key or a deleted one there: tried later
    HeldStill,  // the same, for the last time: the key stays off the HSM
    NoSource,   // no holder gave its masked copy: not tried again
    Again,      // no answer, or nothing to check: tried again later
    Gone,       // the key is no more on the cluster: nothing to copy
  };
  // A copy ended; returns, for an HSM whose copies are all settled, its
  // closing figures (to be logged), and whether its name is now found whole.
  struct Closed {
    std::size_t copied = 0;
    std::size_t there = 0;
    std::size_t not_copied = 0;
    std::size_t owed = 0;     // of them, this process's own keys
    std::size_t removed = 0;  // keys no call got, removed to make room
    std::size_t dropped = 0;  // owed copies not kept
    std::chrono::nanoseconds took{};
    bool whole = false;
  };
  std::optional<Closed> settle(const std::string& hsm, RepairGap gap, End end,
                               std::chrono::nanoseconds back_off = std::chrono::nanoseconds{0});
  // A key no call got was removed from `hsm` to make room for a copy.
  void note_removed(const std::string& hsm);
  // Ends the copier when no copy is left: true then.
  bool finish_copies_if_done();
  // True the first time `hsm` and `handle` are named (to be warned of), up
  // to `kMendWarnedKept` names.
  bool first_warning(const std::string& hsm, std::uint64_t handle);

 private:
  struct Hsm {
    std::deque<RepairGap> pending;
    std::vector<RepairGap> held_back;                   // not before their time
    std::unordered_map<std::uint64_t, bool> under_way;  // handle -> an owed copy
    // Every handle the HSM is to get (pending, held back or under way), and
    // whether it bars creation and is owed.
    struct Mark {
      bool owed = false;
      bool bars = true;
    };
    // The marks with their counts kept as they change: a copy booked and a
    // creation's look at the HSMs cost the same beside 60,000 owed copies as
    // beside none (counted mark by mark, 30,000 copies booked took 3.2 s).
    class Marks {
     public:
      bool contains(std::uint64_t handle) const { return map_.contains(handle); }
      void set(std::uint64_t handle, Mark mark) {
        erase(handle);
        count(mark, true);
        map_.emplace(handle, mark);
      }
      void set_owed(std::uint64_t handle) {
        const auto found = map_.find(handle);
        if (found == map_.end()) return;
        count(found->second, false);
        found->second.owed = true;
        count(found->second, true);
      }
      void erase(std::uint64_t handle) {
        const auto found = map_.find(handle);
        if (found == map_.end()) return;
        count(found->second, false);
        map_.erase(found);
      }
      template <typename Drop>
      void erase_if(Drop drop) {
        for (auto it = map_.begin(); it != map_.end();) {
          if (drop(it->first)) {
            count(it->second, false);
            it = map_.erase(it);
          } else {
            ++it;
          }
        }
      }
      std::size_t owed() const { return owed_; }
      // Marks that bar creation: of owed copies, of keys a listing found.
      std::size_t barring_owed() const { return barring_owed_; }
      std::size_t barring_found() const { return barring_found_; }

     private:
      void count(Mark mark, bool in) {
        const auto step = [in](std::size_t& n) { n = in ? n + 1 : n - 1; };
        if (mark.owed) step(owed_);
        if (mark.bars) step(mark.owed ? barring_owed_ : barring_found_);
      }
      std::unordered_map<std::uint64_t, Mark> map_;
      std::size_t owed_ = 0;
      std::size_t barring_owed_ = 0;
      std::size_t barring_found_ = 0;
    };
    Marks marks;
    // Handles it holds another key or a deleted one under, for good.
    std::unordered_set<std::uint64_t> held_otherwise;
    // Handles whose copy no holder gave: not tried again.
    std::unordered_set<std::uint64_t> no_source;
    // Handles whose key this HSM and another were seen to hold alike, the
    // latest `kSeenAlikeKept`.
    std::deque<std::uint64_t> alike;
    Closed tally;
    std::optional<std::chrono::steady_clock::time_point> began;
    bool announced = false;
    // The live connection (`HsmConnection::live_serial`) the copier last saw
    // it usable on.
    std::uint64_t serial = 0;
    std::size_t dropped = 0;
  };
  bool book_owed(const std::string& hsm, OwedCopy copy);
  bool under_way(std::uint64_t handle) const;     // under the mutex
  void add(Hsm& hsm, RepairGap gap);              // under the mutex
  std::optional<Closed> close_if_done(Hsm& hsm);  // under the mutex
  bool work_left() const;                         // under the mutex

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Hsm> hsms_;                              // under the mutex
  std::vector<std::pair<std::string, std::size_t>> begun_;                 // under the mutex
  View listed_view_;                                                       // under the mutex
  bool listing_ = false;                                                   // under the mutex
  bool listing_again_ = false;                                             // under the mutex
  bool urgent_ = false;                                                    // under the mutex
  std::uint64_t listings_begun_ = 0;                                       // under the mutex
  std::uint64_t listings_ended_ = 0;                                       // under the mutex
  std::optional<std::chrono::steady_clock::time_point> last_listing_end_;  // under the mutex
  bool copying_ = false;                                                   // under the mutex
  std::set<std::pair<std::string, std::uint64_t>> warned_;                 // under the mutex
  std::unordered_set<std::uint64_t> forgotten_;                            // under the mutex
  // Bumped at each listing's end and each copy's end.
  support::WatchSender<std::uint64_t> changed_;
  std::uint64_t changes_ = 0;  // under the mutex
};

// "address:port", as the repair names an HSM.
std::string repair_name(const HsmConnection& connection);

}  // namespace quillon::provider
