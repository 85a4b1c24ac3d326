#pragma once
// What the key operations need around them. `KeyHost` is the cluster side
// (the provider connection): its usable connections, the balancer's choice
// and the per-key state it keeps for every session (`KeyRegistry`).
// `KeySession` is the session side: a weak link to the host, the session's
// id and type, and the list of the session keys it created, which its
// clean-up deletes again.

#include "core/session/connection.hpp"
#include "provider/persistent_key_mitigation_tracker.hpp"
#include "provider/placement/creating_hsm.hpp"
#include "provider/placement/creation_pace.hpp"
#include "provider/placement/repair_book.hpp"
#include "provider/session.hpp"
#include "provider/session_id.hpp"
#include "support/async/async_mutex.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class HsmKey;
class EphemeralHsmKey;
class PersistentHsmKey;
class KeyOperationTracker;
class PublicHalfBinding;

// A persistent key must be on at least this many HSMs to be used or kept.
inline constexpr std::size_t kMinimumKeyAvailability = 2;

struct KeySettings {
  // Skips the two-HSM rule when a key is used.
  bool disable_key_availability_check = false;
  // Deletes a new key again when it did not reach two HSMs.
  bool check_key_availability_at_creation = false;
  // How long one background search for a key's holders waits for any one
  // HSM: a silent HSM must not keep every lookup of the key waiting.
  std::chrono::nanoseconds availability_refresh_time_limit = std::chrono::seconds(20);
  // How long a persistent-key mitigation waits for the HSM's answer.
  std::chrono::nanoseconds persistent_mitigation_wait = std::chrono::seconds(20);
  // How long after a late or unreadable answer about a bound key's public
  // half the HSM is asked again, at the key's next use; doubled with each
  // such answer in a row, up to 64 times this.
  std::chrono::nanoseconds bound_key_recheck_back_off = std::chrono::seconds(1);
  // How long a copy owed to an HSM that could not take it waits before it is
  // tried again while the HSM stays connected (cluster_repair.hpp); doubled with
  // each wait in a row, up to 32 times this.
  std::chrono::nanoseconds owed_copy_back_off = std::chrono::seconds(1);
  // How long after a look at a left key's HSM that neither settled the key
  // nor lost the HSM's connection the HSM is looked at again, unless it
  // connects anew first (left_keys.hpp); doubled with each look, up to 64
  // times this.
  std::chrono::nanoseconds left_key_retry_back_off = std::chrono::seconds(1);
  // How long after a listing of the keys on the HSMs the next one waits, when
  // no creation waits for it, and how long a copy of a key found missing
  // waits after the HSM held another key under its handle (cluster_repair.hpp).
  std::chrono::nanoseconds mend_pause = std::chrono::seconds(1);
  // How long a creation waits for the keys to be listed on HSMs that changed
  // since the last listing, before it makes its key as they stood before.
  std::chrono::nanoseconds listing_wait = std::chrono::seconds(2);
  // How long a creation that finds fewer usable HSMs than the two-HSM rule
  // asks waits for the connects under way to the others (an HSM just back),
  // as long as their HSMs answer them, before it makes its key on those it has.
  std::chrono::nanoseconds connect_wait_for_creation = std::chrono::seconds(5);
};

// The per-key state of one cluster, shared by all its sessions.
class KeyRegistry {
 public:
  explicit KeyRegistry(KeySettings key_settings = {}, std::shared_ptr<PersistentKeyMitigationTracker> mitigations =
                                                          std::make_shared<PersistentKeyMitigationTracker>())
      : settings(key_settings), persistent_key_handle_mitigation_tracker(std::move(mitigations)) {}

  KeySettings settings;

  // Session keys by handle, each with the tracker its triple-DES operations
  // share and its mitigation holds alone.
  support::AsyncRwLock operation_trackers_lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<KeyOperationTracker>> operation_trackers;  // under the lock

  // The search for a persistent key's holders in flight, by handle: the
  // receiving end of the node list it will publish.
  std::mutex availability_refreshes_mutex;
  std::unordered_map<std::uint64_t, support::WatchReceiver<std::vector<std::uint32_t>>>
      availability_refreshes;  // under the mutex

  std::shared_ptr<PersistentKeyMitigationTracker> persistent_key_handle_mitigation_tracker;

  // What the HSMs showed of the keys bound to a public half, by handle, one
  // binding per half (key_binding.hpp): a key bound again (looked up anew
  // after a failure, or by another session) goes on from what was seen, so
  // the HSMs seen to hold it count for the two-HSM rule while they are away.
  // Held by the bound key objects, and the last kRecentBindings bound to
  // (a half no HSM holds binds no key, and is asked for again and again) by
  // `recent_bindings` too: a binding goes once none of them holds it, and its
  // place here at the next bind that sweeps (after as many binds as the
  // handles kept at the last sweep, or kBindingSweepSlack).
  static constexpr std::size_t kRecentBindings = 16;
  static constexpr std::size_t kBindingSweepSlack = 16;
  std::mutex public_half_bindings_mutex;
  std::unordered_map<std::uint64_t, std::vector<std::weak_ptr<PublicHalfBinding>>>
      public_half_bindings;                                         // under the mutex
  std::vector<std::shared_ptr<PublicHalfBinding>> recent_bindings;  // under the mutex, the latest last
  std::size_t binds_since_sweep = 0;                                // under the mutex
  std::size_t bindings_sweep_after = kBindingSweepSlack;            // under the mutex

  // One key creation at a time, from its request until the new key is copied
  // to the cluster (key_creation.hpp, `take_creation_turn`): each HSM numbers
  // its own keys, and two made at once on two HSMs get the same number.
  support::AsyncMutex creation_gate;
  // The HSM this provider connection makes its keys on (creating_hsm.hpp),
  // the pace its creations find at each HSM (creation_pace.hpp), and what
  // each HSM of the cluster is to get, of this process's keys that missed it
  // and of the keys found missing there (cluster_repair.hpp).
  CreatingHsm creating_hsm;
  CreationPace creation_pace;
  ClusterRepair cluster_repair;

  // The copies of new keys going on beside the calls that made them, by
  // handle (key_replication.hpp): each ends its watch as it ends, and a
  // deletion of the key waits for that.
  std::mutex copies_beside_mutex;
  std::unordered_map<std::uint64_t, support::WatchReceiver<bool>> copies_beside;  // under the mutex
};

// How the creating choice sees each of `connections`: its pace as creation
// judges it, whether this process owes it copies, and whether the keys listed
// on the HSMs show it lacking keys the others hold.
std::vector<CreationCandidate> creation_candidates(KeyRegistry& registry,
                                                   const std::vector<std::shared_ptr<HsmConnection>>& connections);

class KeyHost {
 public:
  virtual ~KeyHost() = default;
  // The HSM of `candidates` a new key is made on (none for an empty list):
  // the registry's `CreatingHsm` choice, each HSM's pace as creation judges
  // it and the copies owed to it; for one call alone (`ChoiceFor`), the
  // process's keys are still made where they were.
  virtual std::shared_ptr<HsmConnection> choose_creating_connection(
      const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor scope = ChoiceFor::EveryCall);
  // Every HSM of the cluster, usable or not: those a new key is owed to when
  // it missed them. By default the usable ones.
  virtual std::vector<std::shared_ptr<HsmConnection>> member_connections_now() { return usable_connections_now(); }
  // The usable connections in pool order; empty when none turned up.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() = 0;
  // The same, once `wanted` are usable, waiting at most `limit` while fewer
  // are and a connect to another is under way and its HSM answers it (an HSM
  // back from an outage, a link connected anew). By default, no wait.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connects_end(
      std::size_t wanted, std::chrono::nanoseconds limit) {
    (void)wanted;
    (void)limit;
    co_return co_await get_hsm_connections();
  }
  // The same, once `hsm`'s is usable, waiting at most `limit` while a
  // connect to it is under way and it answers it. By default, no wait.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connect_to_ends(
      link::HsmInfo hsm, std::chrono::nanoseconds limit) {
    (void)hsm;
    (void)limit;
    co_return co_await get_hsm_connections();
  }
  // A caller found no usable HSM to take its work, though some may be back:
  // a connect waiting out its back-off tries now rather than at its end. By
  // default nothing.
  virtual void hurry_connects() {}
  // The balancer's choice among `candidates`; none for an empty list.
  virtual boost::asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) = 0;
  virtual KeyRegistry& key_registry() = 0;
  // The same two decided at once, from what the host holds now, for the
  // routes that wait for nothing (a signature's); a host that cannot answers
  // nothing (and so does one with no usable connection now: the road above
  // waits for one), and its callers take the road above.
  virtual std::vector<std::shared_ptr<HsmConnection>> usable_connections_now() { return {}; }
  virtual std::shared_ptr<HsmConnection> choose_hsm_connection_now(
      std::vector<std::shared_ptr<HsmConnection>>& candidates) {
    (void)candidates;
    return nullptr;
  }
};

class KeySession : public std::enable_shared_from_this<KeySession> {
 public:
  static std::shared_ptr<KeySession> create(std::weak_ptr<KeyHost> host, ProviderSessionId id, core::SessionType type) {
    return std::make_shared<KeySession>(Made{}, std::move(host), id, type);
  }

  ProviderSessionId session_id() const { return session_id_; }
  core::SessionType session_type() const { return session_type_; }
  bool is_read_only() const { return session_type_ == core::SessionType::ReadOnly; }

  std::expected<std::shared_ptr<KeyHost>, GetHsmConnectionError> provider_connection_arc() const;
  // Every usable connection, in pool order; never empty (none usable:
  // `HsmDisconnected`).
  static boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
  get_hsm_connections(std::shared_ptr<KeySession> session);
  // The balancer's choice among the holders of a persistent key, or the one
  // HSM of a session key.
  static boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>>
  get_hsm_connection_for_key(std::shared_ptr<KeySession> session, HsmKey key);
  // An HSM that holds both keys (wrapping one key under another).
  static boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>>
  get_hsm_connection_for_keys(std::shared_ptr<KeySession> session, HsmKey first, HsmKey second);
  static boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>>
  get_hsm_connection_for_persistent_key(std::shared_ptr<KeySession> session, std::shared_ptr<PersistentHsmKey> key);
  static boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>>
  get_hsm_connection_for_ephemeral_key(std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key);
  // The usable connections that hold the key, in pool order; may be empty.
  static boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
  get_hsm_connections_for_persistent_key(std::shared_ptr<KeySession> session, std::shared_ptr<PersistentHsmKey> key);
  // The usable connections to the session key's HSM; never empty.
  static boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
  get_hsm_connections_for_ephemeral_key(std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key);

  // The HSM that made this session's last signature with `handle`: a
  // signature that does not verify against its key file is traced to it.
  // Held weakly, and noted without allocating: every signature notes it.
  void note_signer(std::uint64_t handle, const std::shared_ptr<HsmConnection>& connection) {
    std::lock_guard lock(signer_mutex_);
    signer_handle_ = handle;
    signer_ = connection;
  }
  std::shared_ptr<HsmConnection> last_signer(std::uint64_t handle) const {
    std::lock_guard lock(signer_mutex_);
    return signer_handle_ == handle ? signer_.lock() : nullptr;
  }

  // The session keys this session created; appended by replication, drained
  // by the clean-up.
  support::AsyncMutex ephemeral_keys_lock;
  std::vector<std::weak_ptr<EphemeralHsmKey>> ephemeral_keys;  // under the lock
  // The keys a clean-up took off `ephemeral_keys` and is deleting: until
  // their deletes end, a repair of their HSM finds them here.
  std::vector<std::weak_ptr<EphemeralHsmKey>> keys_being_deleted;  // under the lock

 private:
  // Only `create` makes one, object and count in one allocation.
  struct Made {};

 public:
  KeySession(Made, std::weak_ptr<KeyHost> host, ProviderSessionId id, core::SessionType type)
      : host_(std::move(host)), session_id_(id), session_type_(type) {}

 private:
  std::weak_ptr<KeyHost> host_;
  ProviderSessionId session_id_;
  core::SessionType session_type_;
  mutable std::mutex signer_mutex_;
  std::uint64_t signer_handle_ = 0;      // under the mutex
  std::weak_ptr<HsmConnection> signer_;  // under the mutex
};

// A key's reference as the logs name it: its bytes read as one big-endian number.
inline std::string reference_number(const core::Key& key) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : key.key_reference()) value = (value << 8) | byte;
  return std::to_string(value);
}

}  // namespace quillon::provider
