#pragma once
// Which persistent-key mitigations wait for which HSM: per key handle, per
// node id, the notifier on which the task that sent the mitigation request
// to that HSM waits for its answer. The key layer registers and removes
// entries; a connection's out-of-band task wakes the waiting task when the
// HSM's answer arrives.

#include "support/async/notify.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>

namespace quillon::provider {

class PersistentKeyMitigationTracker {
 public:
  enum class Lookup { Found, KeyNotTracked, NodeNotTracked };

  // The notifier for (key, node), made on first use.
  support::Notify track(std::uint64_t key_handle, std::uint32_t node_id);
  // A new notifier for (key, node), or none when one is already tracked: a
  // mitigation of the key on that node is pending.
  std::optional<support::Notify> try_track(std::uint64_t key_handle, std::uint32_t node_id);
  // Removes the node from the key's entry, and the key once it has none left.
  void forget(std::uint64_t key_handle, std::uint32_t node_id);
  // Drops every node of the key (the key was deleted).
  void forget_key(std::uint64_t key_handle);
  // Whether a mitigation of the key on the node is pending.
  bool is_tracked(std::uint64_t key_handle, std::uint32_t node_id) const;

  // Runs `fn` on the notifier of (key, node) while the entry is held for
  // reading, so a concurrent `forget` waits until `fn` has returned.
  Lookup with_tracked_node(std::uint64_t key_handle, std::uint32_t node_id,
                           const std::function<void(support::Notify&)>& fn) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::uint64_t, std::map<std::uint32_t, support::Notify>> by_key_;
};

}  // namespace quillon::provider
