#pragma once
// Replication of a new key. A persistent key is inserted, as the masked
// object captured when it was created, into every usable HSM that lacks it;
// every HSM that then holds it is told in its key cache which nodes hold it,
// and the key records those nodes. A session key stays on its HSM: it is
// tracked with its session, and its HSM is told the key operation is done.
// Replication never fails its caller; what it could not do shows in the
// key's recorded nodes and in the log.
//
// A handle is an HSM's own number: an HSM that was away while another made a
// key may later give that number to a new key of its own, another process
// may make its own key under the same number on another HSM at the same
// moment, and an HSM may hold another key under the number a new key got.
// Such an HSM refuses the copy, and every request naming the handle would
// reach its key in place of the new one (a lookup by handle finds it as a
// holder). So the key's own HSM is asked for the key's hash beside the
// copies, and an HSM that did not take the copy is asked for the hash of
// what it holds under the handle: one giving the new key's hash holds it
// after all; one holding nothing there (another process's key under the
// handle was removed meanwhile) is given the copy again; one holding
// another key is reported: the new key is then not announced to the key
// caches nor recorded on any node, and its creator removes it from the HSMs
// that hold it (`ReplicationOutcome`). The hash stays with the key object
// (`PersistentHsmKey::set_made`), so a later search for its holders counts
// only HSMs that hold this key.

#include "provider/key_attributes.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/server_key_cache.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kReplicationTarget = "quillon_provider::qv1::session::key_management::synchronizer";

// The copies of a new persistent key to HSMs that answer late
// (creating_hsm.hpp), which the key reaches enough HSMs without: they go on
// beside the call once its creator keeps the key (`start_copies_beside`), so
// that no such HSM holds the call, and the creation turn, at its pace; never
// for a key its creator removes again. Each HSM that takes its copy is told
// in its key cache which nodes hold the key, and the key records it.
struct CopiesBeside;

// What replication saw of a new persistent key (a session key's is empty):
// the connections of the HSMs that hold it (its own and those that took the
// copy), those of the HSMs that hold another key under its handle,
// how many HSMs it could reach (the usable ones and the key's own), and the
// key's hash as its HSMs give it, when one could be read.
struct ReplicationOutcome {
  std::vector<std::shared_ptr<HsmConnection>> holders;
  std::vector<std::shared_ptr<HsmConnection>> other_keys;
  std::size_t reachable = 0;
  std::optional<std::vector<std::uint8_t>> hash;
  // The copies to go on beside the call, if any.
  std::shared_ptr<CopiesBeside> beside;
  // The HSMs of the cluster the key missed (neither holding it nor another
  // key under its handle), but for those it is copied to beside the call, and
  // what each of them is owed (cluster_repair.hpp) once its creator keeps the
  // key.
  std::vector<std::shared_ptr<HsmConnection>> missing;
  std::optional<OwedCopy> owed;

  bool handle_taken() const { return !other_keys.empty(); }
  // "127.0.0.2:2223, 127.0.0.3:2223"
  std::string other_keys_text() const;
};

// What an HSM holds under a key's handle: a key's hash; nothing (it answered
// that it holds no key there); or unknown (it could not be asked, or its
// answer said nothing of the handle).
struct HeldUnderHandle {
  std::optional<KeyHash> hash;
  bool nothing = false;
};
boost::asio::awaitable<HeldUnderHandle> held_under_handle(std::shared_ptr<HsmConnection> connection,
                                                          std::uint64_t handle);

// Starts what goes on beside the call once its creator keeps the key:
// `outcome`'s copies to HSMs that answer late, and the copies owed to those
// it missed (cluster_repair.hpp). Returns at once.
boost::asio::awaitable<void> start_copies_beside(std::shared_ptr<KeySession> session,
                                                 const ReplicationOutcome& outcome);
// Until the copies of the key under `handle` going on beside the call that
// made it, and those owed to an HSM under way, have ended: a deletion waits
// for them, so that none lands after it, and a binding, so that a copy still
// on its way shows no missing key.
// `before` says what waits, for the log.
boost::asio::awaitable<void> await_copies_beside(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                                 std::string_view before);

class SynchronizeKey {
 public:
  virtual ~SynchronizeKey() = default;
  // `origin`, when given, is the HSM that made the key: the one whose key the
  // others' are compared with.
  virtual boost::asio::awaitable<ReplicationOutcome> try_synchronize_key_to_cluster(
      HsmKey key, std::uint8_t mgmt_opcode, std::shared_ptr<HsmConnection> origin = nullptr) = 0;
  // Both keys side by side, each as a generated key; their outcomes in the
  // same order.
  virtual boost::asio::awaitable<std::pair<ReplicationOutcome, ReplicationOutcome>> try_synchronize_key_pair_to_cluster(
      HsmKey first, HsmKey second, std::shared_ptr<HsmConnection> origin = nullptr);
};

class ProviderKeySynchronizer final : public SynchronizeKey {
 public:
  explicit ProviderKeySynchronizer(std::weak_ptr<KeySession> session, std::shared_ptr<UpdateServerKeyCache> cache =
                                                                          std::make_shared<UpdateServerKeyCacheImpl>())
      : session_(std::move(session)), cache_(std::move(cache)) {}

  boost::asio::awaitable<ReplicationOutcome> try_synchronize_key_to_cluster(
      HsmKey key, std::uint8_t mgmt_opcode, std::shared_ptr<HsmConnection> origin = nullptr) override;

 private:
  std::weak_ptr<KeySession> session_;
  std::shared_ptr<UpdateServerKeyCache> cache_;
};

}  // namespace quillon::provider
