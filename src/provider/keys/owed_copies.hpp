#pragma once
// The copies of new persistent keys owed to an HSM of the cluster that could
// not take them when they were made (it was away, or its copy was lost with
// its link), and the catch-up that makes them once it is back.
//
// An HSM back from an outage lacks every key made meanwhile: it is one HSM
// failure from leaving them on one HSM only, and it numbers its own keys into
// their numbers, so that its keys meet theirs under their handles on the
// others. Each process copies what it made: a record per key (its handle,
// its hash, the nodes that held it, how it was made; while the process holds
// the key object, the object too, for its masked copy), at most
// `kOwedCopiesKept` per HSM; for a key the process no longer holds, the masked
// copy is read from an HSM that has the key. Another process's keys, and
// another user's, are its maker's to copy: a process has no record of them,
// and could not read another user's key.
//
// One catch-up per HSM, from the first record until none is left: it waits
// for the pool to have the HSM usable (its connects, `ConnectWatch`), then
// makes up to `kCatchUpAtOnce` copies side by side, each inserted under the
// key's handle (never over another key: the HSM refuses a handle that is
// taken) and checked by the key's hash; the HSM's key cache is told the key's
// nodes, itself among them. A copy the HSM could not answer is tried at its
// next connect or, while it stays connected, after a back-off
// (`KeySettings::owed_copy_back_off`, doubled with each batch held back in a
// row, up to 32 times); one refused because the HSM holds another key under
// the handle is tried again likewise (the other key may be a creation under
// way, which removes it again), and given up after `kOwedCopyRefusals`. A key deleted meanwhile is forgotten, and its
// deletion waits for a copy of it under way (`await_owed_copies`).
//
// While this process owes an HSM copies, it makes no key there
// (`CreationCandidate::owed`).

#include "provider/key_attributes.hpp"
#include "support/async/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class KeyHost;
class PersistentHsmKey;

inline constexpr std::string_view kCatchUpTarget = "quillon_provider::qv1::session::key_management::catch_up";

inline constexpr std::size_t kOwedCopiesKept = std::size_t{1} << 16;
inline constexpr std::size_t kCatchUpAtOnce = 4;
inline constexpr int kOwedCopyRefusals = 3;

struct OwedCopy {
  std::uint64_t handle = 0;
  KeyHash hash;
  // The nodes that held the key when it was kept.
  std::vector<std::uint32_t> nodes;
  std::uint8_t mgmt_opcode = 0;
  std::weak_ptr<PersistentHsmKey> key;
  // How often the HSM held another key under the handle.
  int refusals = 0;
};

class OwedCopies {
 public:
  OwedCopies();

  // Owes `copy` to `hsm` (address:port); true when no catch-up of it runs,
  // which the caller then starts. Beyond `kOwedCopiesKept` the copy is not
  // kept (warned once per catch-up).
  bool owe(const std::string& hsm, OwedCopy copy);
  // Whether this process owes `hsm` copies, made or still to make.
  bool owes(const std::string& hsm) const;
  // The next copies to make, at most `count`, now under way.
  std::vector<OwedCopy> take(const std::string& hsm, std::size_t count);
  // A batch taken ended: `again` are owed still, at the front.
  void settle(const std::string& hsm, const std::vector<OwedCopy>& batch, std::vector<OwedCopy> again);
  // Ends the catch-up when nothing is owed: true then.
  bool finish_if_done(const std::string& hsm);
  // How many copies are owed and not under way; how many were not kept.
  std::size_t pending(const std::string& hsm) const;
  std::size_t take_dropped(const std::string& hsm);
  // The HSM left the cluster: nothing is owed to it, and its catch-up ends.
  void abandon(const std::string& hsm);
  // The key under `handle` is deleted: nothing of it is owed any more.
  void forget(std::uint64_t handle);
  // Whether a copy of the key under `handle` is under way, and until none is.
  bool copying(std::uint64_t handle) const;
  boost::asio::awaitable<void> await_under_way(std::uint64_t handle);

 private:
  struct Owed {
    std::deque<OwedCopy> pending;
    std::size_t under_way = 0;
    std::size_t dropped = 0;
    bool running = false;
  };
  bool under_way(std::uint64_t handle) const;  // under the mutex

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Owed> hsms_;              // under the mutex
  std::unordered_map<std::uint64_t, std::size_t> handles_;  // under way, under the mutex
  // Handles forgotten while a copy of them was under way.
  std::unordered_set<std::uint64_t> forgotten_;  // under the mutex
  // Bumped each time copies under way end.
  support::WatchSender<std::uint64_t> ended_;
  std::uint64_t ends_ = 0;  // under the mutex
};

// "address:port", as the records name an HSM.
std::string owed_name(const HsmConnection& connection);

// Owes each of `missing` a copy of `copy`'s key and starts the catch-up of
// those not yet caught up; returns at once.
boost::asio::awaitable<void> owe_copies(std::shared_ptr<KeyHost> host,
                                        std::vector<std::shared_ptr<HsmConnection>> missing, OwedCopy copy);

}  // namespace quillon::provider
