#pragma once
// A persistent key bound to the public half its user holds (the public key
// of a host's key file). A request names a key by its handle alone, and an
// HSM may hold another key under that handle (a key deleted and another put
// under its handle, an HSM restored from another backup), whose signatures
// would not verify against the user's certificate. A bound key is used only
// on the HSMs seen to hold a key with the bound half under its handle, each
// seen over the live connection the key is used on: an HSM that joins the
// cluster or reconnects is asked again before it serves the key.
//
// Only the HSMs seen to match count for the two-HSM rule: one that holds
// another key under the handle keeps no copy of this one. As a key's recorded
// holders do, an HSM seen to match goes on counting while it is away (down,
// reconnecting, silent, its check over a new connection still pending, or its
// answer to a check late or unreadable): the
// rule asks where the key is kept, not where it can be used this moment; the
// check limits only which HSMs sign. One seen since to hold another key or
// none under the handle no longer counts. What was seen is kept by the
// provider connection for the handle and half, not by one key object: a key
// looked up and bound again while HSMs are away counts them still.
//
// An HSM whose answer was late or unreadable is asked again at the key's next
// use once a back-off has passed (`KeySettings::bound_key_recheck_back_off`,
// doubled with each such answer in a row), beside the use as a newly seen one
// is. An HSM whose signature with the key did not verify against the bound
// half (the engine checks every signature) is left out as one holding another
// key: until it reconnects, or until the rule fails and every HSM is asked.

#include "core/get_attribute_error.hpp"
#include "core/public_half.hpp"
#include "core/session/search_families.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "support/async/shared_future.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kKeyBindingTarget = "quillon_provider::qv1::session::key_management::key_binding";

class PublicHalfBinding {
 public:
  explicit PublicHalfBinding(core::PublicHalf half) : half_(std::move(half)) {}
  PublicHalfBinding(const PublicHalfBinding&) = delete;
  PublicHalfBinding& operator=(const PublicHalfBinding&) = delete;

  const core::PublicHalf& public_half() const { return half_; }

  // What one HSM showed over one live connection.
  struct Record {
    core::PublicHalfOutcome outcome = core::PublicHalfOutcome::Unreadable;
    std::optional<std::uint32_t> node;
    // When it was asked, and how many answers in a row were late or
    // unreadable (this one included); for the back-off of the next ask.
    std::chrono::steady_clock::time_point asked_at{};
    unsigned unreadable_run = 0;
    // Why it does not serve the key, as the last INFO line said.
    std::string detail;
  };
  // The record of the live connection `serial` (`HsmConnection::live_serial`);
  // none when that one was never asked.
  std::optional<Record> record(std::uint64_t serial) const;
  // Enters what was asked, and forgets the records of every live connection
  // not among `live`: one that is gone never comes back under its number.
  void enter(const std::vector<std::pair<std::uint64_t, Record>>& asked, const std::vector<std::uint64_t>& live);
  // How many HSMs (distinct nodes) were seen to hold the bound half, and have
  // not been seen since to hold another key or none under the handle.
  std::size_t matched_nodes() const;
  // What a route reads of the HSMs of `serials` (`HsmConnection::live_serial`,
  // 0 for one with no live connection), into `sights` in their order, under
  // one hold of the lock: whether each is due a check at `now`
  // (`bound_check_due`) and whether it serves the half. Answers
  // `matched_nodes()` as read under that hold.
  struct HolderSight {
    bool due = false;
    bool serves = false;
  };
  std::size_t sight_holders(std::span<const std::uint64_t> serials, std::span<HolderSight> sights,
                            std::chrono::nanoseconds back_off, std::chrono::steady_clock::time_point now) const;
  // Their node ids.
  std::vector<std::uint32_t> matched_node_ids() const;
  // The live connection `serial` made a signature that does not verify
  // against the half: it holds no copy of this key, as far as its users can
  // tell. False when it did not serve the key (another use dropped it first).
  bool drop_unverified(std::uint64_t serial, std::string detail);

  // The one check of newly seen connections that runs beside the key's uses;
  // false while another holds it.
  bool try_claim_check() { return !checking_.exchange(true, std::memory_order_acq_rel); }
  void release_check() { checking_.store(false, std::memory_order_release); }

  // The ask of the key's holders under way (get_bound_key_handle), which every
  // caller that would ask meanwhile awaits instead of asking again: when none
  // is, the one `make(id)` makes, with true; the ask calls `end_ask(id)` when
  // it ends or is dropped unrun.
  template <class Make>
  std::pair<support::SharedFuture<bool>, bool> join_or_start_ask(Make make) {
    std::lock_guard lock(ask_mutex_);
    if (ask_) return {*ask_, false};
    const std::uint64_t id = ++asks_made_;
    ask_.emplace(make(id));
    ask_id_.store(id, std::memory_order_release);
    return {*ask_, true};
  }
  // The ask `id` ended: the next caller that asks makes a new one. An ask
  // never stored (its making failed, under the lock) is no ask under way, and
  // takes no lock.
  void end_ask(std::uint64_t id) {
    if (ask_id_.load(std::memory_order_acquire) != id) return;
    std::lock_guard lock(ask_mutex_);
    if (ask_id_.load(std::memory_order_relaxed) != id) return;
    ask_.reset();
    ask_id_.store(0, std::memory_order_relaxed);
    asks_ended_.fetch_add(1, std::memory_order_acq_rel);
  }
  // How many asks have ended.
  std::uint64_t asks_ended() const { return asks_ended_.load(std::memory_order_acquire); }

 private:
  const core::PublicHalf half_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, Record> records_;  // under the mutex
  std::vector<std::uint32_t> matched_nodes_;           // under the mutex
  std::atomic<bool> checking_{false};
  std::mutex ask_mutex_;
  std::optional<support::SharedFuture<bool>> ask_;  // under `ask_mutex_`
  std::uint64_t asks_made_ = 0;                     // under `ask_mutex_`
  // The id of the ask under way (0: none), written under `ask_mutex_`.
  std::atomic<std::uint64_t> ask_id_{0};
  std::atomic<std::uint64_t> asks_ended_{0};
};

// Whether `connection` serves the bound key now: asked over its live
// connection, it showed a key with the bound half under the handle.
bool serves_bound_key(const PublicHalfBinding& binding, const HsmConnection& connection);

// Whether a connection with `record` (none: never asked) is to be asked at
// the key's next use (`now`): never asked, or its late or unreadable answer
// is older than the back-off, doubled for each such answer in a row before
// it, up to 64 times.
bool bound_check_due(const std::optional<PublicHalfBinding::Record>& record, std::chrono::nanoseconds back_off,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// What one HSM showed, with the half it gave when it gave one.
struct HolderCheck {
  core::PublicHalfCheck check;
  std::optional<std::uint32_t> node;
  std::optional<core::PublicHalf> half;
  // The HSM asked, as "address:port".
  std::string hsm_name;
};

// Asks each of `connections`, side by side, one request each and each within
// `limit`, for the public half of the key it holds under `handle`, and enters
// what each showed in `binding` (keeping the records of the `live` serials).
boost::asio::awaitable<std::vector<HolderCheck>> check_bound_key_holders(
    std::shared_ptr<PublicHalfBinding> binding, std::uint64_t handle,
    std::vector<std::shared_ptr<HsmConnection>> connections, std::vector<std::uint64_t> live,
    std::chrono::nanoseconds limit);

// The HSM that made `session`'s last signature with the bound `key`, whose
// signature does not verify against the bound half, left out of the key's
// holders (a warning names it); the other usable HSMs that served the key
// asked again, each within `availability_refresh_time_limit`.
boost::asio::awaitable<core::UnverifiedSigner> drop_unverified_signer(std::shared_ptr<KeySession> session, HsmKey key);

// The binding of `handle` to `half` that `registry` keeps, made on first use:
// every key object bound to it shares what the HSMs showed, for as long as
// one of them lives or it is among the registry's latest bound to.
std::shared_ptr<PublicHalfBinding> shared_public_half_binding(KeyRegistry& registry, std::uint64_t handle,
                                                              core::PublicHalf half);

// A new key object for `key`'s handle, bound to `half`, with every usable HSM
// asked that was not seen, over its live connection, to hold the half (the
// binding is the provider connection's, shared_public_half_binding); its key
// is none when no usable HSM holds a key with that half.
boost::asio::awaitable<std::expected<core::BoundKey, core::GetObjectAttributesError>> bind_public_half(
    std::shared_ptr<KeySession> session, HsmKey key, core::PublicHalf half);

// The handle for a request on a bound key, given the usable `connections`,
// decided in memory while the HSMs seen to match meet the two-HSM rule (an
// HSM not asked yet is then asked beside, on `executor`, and serves the key
// once it has matched); none when they do not.
std::optional<std::uint64_t> bound_key_handle_now(const PersistentHsmKey& key,
                                                  const std::vector<std::shared_ptr<HsmConnection>>& connections,
                                                  const KeySettings& settings,
                                                  const boost::asio::any_io_executor& executor);
// The same for a route that picks among the holders: with a handle,
// `connections` is left holding those that serve the key (`serves_bound_key`),
// in their order, from the one reading the handle was decided by.
std::optional<std::uint64_t> bound_key_handle_and_holders_now(const PersistentHsmKey& key,
                                                              std::vector<std::shared_ptr<HsmConnection>>& connections,
                                                              const KeySettings& settings,
                                                              const boost::asio::any_io_executor& executor);
// When they do not: every usable HSM not seen to match is asked again, and
// the handle comes when the rule is then met (or turned off), none otherwise.
// One ask at a time: a caller that comes while one is under way awaits it
// and asks nothing itself.
boost::asio::awaitable<std::optional<std::uint64_t>> get_bound_key_handle(
    std::shared_ptr<PersistentHsmKey> key, std::vector<std::shared_ptr<HsmConnection>> connections,
    KeySettings settings);
// For a route that found no HSM serving the key among the ones it may use
// (a signature's other holder): the same ask, or the one under way, but only
// when a usable HSM not seen to serve it is due a check (`bound_check_due`:
// never asked over its live connection, or its late or unreadable answer past
// the back-off); nothing when every one was asked and answered, so that no
// state asks at every signature.
boost::asio::awaitable<void> ask_due_bound_key_holders(std::shared_ptr<PersistentHsmKey> key,
                                                       std::vector<std::shared_ptr<HsmConnection>> connections,
                                                       KeySettings settings);

}  // namespace quillon::provider
