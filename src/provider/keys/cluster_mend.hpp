#pragma once
// Keys found missing on an HSM of the cluster, copied there by whichever
// process finds them missing.
//
// A copy owed to an HSM is its maker's to make (owed_copies.hpp), but a maker
// may end before the HSM is back (a provisioning job of short-lived
// processes makes one key a process), and no other process knows of the key.
// An HSM that lacks keys the others hold numbers its next keys into theirs,
// so every key it makes meets another under its handle on the others, and
// every use of a missing key finds nothing there. So whichever process sees an
// HSM lacking keys has the keys listed on the usable HSMs, by the HSMs' own
// listing, and copies each key an HSM lacks there, beside the calls and a few
// at a time (`kMendAtOnce`). It lists before its first creation and before a
// creation that finds the usable HSMs changed since the last listing (an HSM
// back, a link connected anew: `list_before_creating`, which waits for the
// listing, not the copies), and when a use or a binding of a key finds no key
// under its handle on a usable HSM, a copy meets another key, or a clash shows
// an HSM numbering behind (`mend_cluster`, which waits for nothing).
//
// What is copied, and how:
// - A key two HSMs or more list under its handle and the HSM lacks. One on a
//   single HSM is a new key still being copied, or one its creator removes
//   again (it missed the two-HSM rule): a copy would keep it alive. The
//   holders' hashes must agree: two that differ hold two keys under one
//   number, a clash their creators settle.
// - Read from a holder as its masked copy, inserted under the handle (the HSM
//   refuses a handle that is taken, so never over another key), and checked
//   by the holders' hash; the HSM's key cache is told the nodes that hold it.
// - An HSM that holds another key under the handle by the time the copy
//   comes, or a deleted one (the insert refused with nothing readable
//   there), is tried again after `KeySettings::mend_pause`, `kMendRefusals`
//   times in all (the other key may be a creation under way that removes it
//   again); then the key is named once at WARN and left off that HSM, which
//   holds something under its number and so numbers past it. A key no holder
//   gives its masked copy of (another user's key) is named once at WARN too,
//   and the HSM still lacks it.
// Each key is named at WARN at most once in a process.
//
// While its copies are not in, an HSM `lacks` keys: it makes no key of this
// process's (creating_hsm.hpp), and every process that lists finds it so
// alike; once they are, creation goes back to it. A deletion of a key by this
// process waits for a copy of it under way (`await_under_way`), so that none
// lands after it.

#include "core/attribute.hpp"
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
class KeyHost;

inline constexpr std::string_view kMendTarget = "quillon_provider::qv1::session::key_management::mend";

inline constexpr std::size_t kMendAtOnce = 4;
inline constexpr int kMendRefusals = 3;
// How many keys a process names at WARN at most.
inline constexpr std::size_t kMendWarnedKept = std::size_t{1} << 16;

// One key an HSM lacks: its handle and the HSMs that listed it
// (address:port).
struct MendGap {
  std::uint64_t handle = 0;
  std::vector<std::string> holders;
  // How often the HSM held another key, or a deleted one, under the handle.
  int refusals = 0;
  std::chrono::steady_clock::time_point not_before{};
};

// What a listing saw: each HSM listed (address:port) and the handles it
// holds; the HSMs that could not be listed are not in it.
using KeyListing = std::map<std::string, std::vector<std::uint64_t>>;

// The keys each HSM of `listing` lacks: those at least two others list, and
// that it does not; session keys are left out.
std::map<std::string, std::vector<MendGap>> gaps_in(const KeyListing& listing);

class ClusterMend {
 public:
  ClusterMend();

  // Whether the last listing showed `hsm` (address:port) lacking keys the
  // others hold that are not copied to it yet.
  bool lacks(const std::string& hsm) const;
  // Whether a copy of the key under `handle` to `hsm` was given up for good
  // (it holds another key or a deleted one there, or no holder gave it).
  bool given_up(const std::string& hsm, std::uint64_t handle) const;
  // Whether a copy of the key under `handle` is under way, and until none is.
  bool copying(std::uint64_t handle) const;
  boost::asio::awaitable<void> await_under_way(std::uint64_t handle);

  // --- What the listing and the copies do (cluster_mend.cpp)

  // The usable HSMs of a listing, each by its name and its link's serial.
  using View = std::vector<std::pair<std::string, std::uint64_t>>;
  // A listing is wanted: true when none runs, which the caller then starts.
  // `urgent`: a creation waits for it, and no pause comes before it.
  bool want_listing(bool urgent);
  // The listing's turn begins: how long to wait first (0 when urgent or past
  // the pause), and the listing's number.
  std::pair<std::chrono::nanoseconds, std::uint64_t> begin_listing(std::chrono::nanoseconds pause);
  // A listing of `view` saw `listing`; returns the HSMs now found to lack
  // nothing (for the creating choice) and whether the copies must be
  // started. `more`: another listing is wanted after it.
  struct Listed {
    std::vector<std::string> whole;
    bool start_copies = false;
    bool more = false;
  };
  Listed end_listing(View view, const KeyListing& listing);
  // The view of the last listing, and how many listings ended.
  View listed_view() const;
  std::uint64_t listings_ended() const;
  // Until a listing numbered `number` or later ended; false once nothing can
  // end any more.
  boost::asio::awaitable<bool> await_listing(std::uint64_t number);
  // The number the next listing gets.
  std::uint64_t next_listing() const;

  // The next copies to make, at most `count` over every HSM, now under way:
  // each with its HSM's name.
  std::vector<std::pair<std::string, MendGap>> take(std::size_t count, std::chrono::steady_clock::time_point now);
  // When the earliest copy held back may be tried; none when none is.
  std::optional<std::chrono::steady_clock::time_point> next_held_back() const;
  // How a copy ended.
  enum class End {
    Copied,     // inserted and checked
    There,      // the HSM held the key already
    Held,       // another key or a deleted one there: tried later
    HeldStill,  // the same, for the last time: the key stays off the HSM
    NoSource,   // no holder gave its masked copy: the HSM lacks it still
    Again,      // no answer, or nothing to check: at the next listing
  };
  // A copy ended; returns, for an HSM whose copies are all in, its closing
  // figures (to be logged), and whether its name is now found whole.
  struct Closed {
    std::size_t copied = 0;
    std::size_t there = 0;
    std::size_t not_copied = 0;
    std::chrono::nanoseconds took{};
    bool whole = false;
  };
  std::optional<Closed> settle(const std::string& hsm, MendGap gap, End end);
  // Ends the copies when none is left: true then.
  bool finish_copies_if_done();
  // True the first time `hsm` and `handle` are named (to be warned of), up
  // to `kMendWarnedKept` names.
  bool first_warning(const std::string& hsm, std::uint64_t handle);

 private:
  struct Hsm {
    std::deque<MendGap> pending;
    std::vector<MendGap> held_back;  // after a refusal, not before their time
    std::unordered_set<std::uint64_t> under_way;
    // The keys the last listing found it lacking that are not settled.
    std::unordered_set<std::uint64_t> open;
    // Handles it holds another key or a deleted one under, for good.
    std::unordered_set<std::uint64_t> held_otherwise;
    // Handles whose copy no holder gave: not tried again.
    std::unordered_set<std::uint64_t> no_source;
    Closed tally;
    std::optional<std::chrono::steady_clock::time_point> began;
  };
  bool under_way(std::uint64_t handle) const;  // under the mutex

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Hsm> hsms_;                              // under the mutex
  View listed_view_;                                                       // under the mutex
  bool listing_ = false;                                                   // under the mutex
  bool listing_again_ = false;                                             // under the mutex
  bool urgent_ = false;                                                    // under the mutex
  std::uint64_t listings_begun_ = 0;                                       // under the mutex
  std::uint64_t listings_ended_ = 0;                                       // under the mutex
  std::optional<std::chrono::steady_clock::time_point> last_listing_end_;  // under the mutex
  bool copying_ = false;                                                   // under the mutex
  std::set<std::pair<std::string, std::uint64_t>> warned_;                 // under the mutex
  // Bumped at each listing's end and each copy's end.
  support::WatchSender<std::uint64_t> changed_;
  std::uint64_t changes_ = 0;  // under the mutex
};

// "address:port", as the mend names an HSM.
std::string mend_name(const HsmConnection& connection);

// The creation road, before it chooses: when `usable` (each by its link) are
// not the HSMs of the last listing, lists the keys on them and waits for that
// listing (not its copies), at most `KeySettings::listing_wait`. HSMs of the
// cluster still connecting then (back at once with the ones just seen back)
// are waited for first while they answer their connects: a listing without
// them cannot tell which keys the others lack. Returns the usable HSMs the
// creation chooses among, `usable` or more.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> list_before_creating(
    std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable);

// Something showed that an HSM lacks a key the others hold (`why`, for the
// log): the keys are listed on the usable HSMs and copied where missing,
// beside the calls; returns at once. A request while a listing runs is
// served by one more after it; listings follow each other no sooner than
// `KeySettings::mend_pause` apart.
boost::asio::awaitable<void> mend_cluster(std::shared_ptr<KeyHost> host, std::string_view why);

// A use or a binding of the key under `handle` found no key under its handle
// on `missing` (HSMs by their names, address:port) while another HSM holds
// it: unless its copy there was given up, the keys are listed and copied
// where missing (`mend_cluster`). Returns at once.
boost::asio::awaitable<void> mend_where_missing(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                                std::vector<std::string> missing);

// The handles of every key the HSM lists to the logged-in user's search
// (find objects, page by page), of those that match `matching` (none: every
// key the user may see); none when it could not be asked.
boost::asio::awaitable<std::optional<std::vector<std::uint64_t>>> list_key_handles_on(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> matching = {});

}  // namespace quillon::provider
