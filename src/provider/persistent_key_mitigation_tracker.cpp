/*
 * Keeps one Notify per pair of key handle and node id in a nested map guarded by one lock. A
 * waiter obtains its copy from track or try_track, with_tracked_node signals it, and forget or
 * forget_key drops the entry. Changes take the lock exclusively, lookups share it.
 */
#include "provider/persistent_key_mitigation_tracker.hpp"

#include <mutex>

namespace quillon::provider {

support::Notify PersistentKeyMitigationTracker::track(std::uint64_t key_handle, std::uint32_t node_id) {
  std::unique_lock lock(mutex_);
  // Creates the entry if absent; a repeated call returns a copy of the same Notify.
  return by_key_[key_handle][node_id];
}

std::optional<support::Notify> PersistentKeyMitigationTracker::try_track(std::uint64_t key_handle,
                                                                         std::uint32_t node_id) {
  std::unique_lock lock(mutex_);
  auto [entry, inserted] = by_key_[key_handle].try_emplace(node_id);
  // Already tracked: the existing entry is left untouched.
  if (!inserted) return std::nullopt;
  return entry->second;
}

void PersistentKeyMitigationTracker::forget(std::uint64_t key_handle, std::uint32_t node_id) {
  std::unique_lock lock(mutex_);
  auto key = by_key_.find(key_handle);
  if (key == by_key_.end()) return;
  key->second.erase(node_id);
  // Dropping the emptied inner map keeps KeyNotTracked distinct from NodeNotTracked.
  if (key->second.empty()) by_key_.erase(key);
}

void PersistentKeyMitigationTracker::forget_key(std::uint64_t key_handle) {
  std::unique_lock lock(mutex_);
  by_key_.erase(key_handle);
}

bool PersistentKeyMitigationTracker::is_tracked(std::uint64_t key_handle, std::uint32_t node_id) const {
  std::shared_lock lock(mutex_);
  auto key = by_key_.find(key_handle);
  return key != by_key_.end() && key->second.contains(node_id);
}

PersistentKeyMitigationTracker::Lookup PersistentKeyMitigationTracker::with_tracked_node(
    std::uint64_t key_handle, std::uint32_t node_id, const std::function<void(support::Notify&)>& fn) const {
  std::shared_lock lock(mutex_);
  auto key = by_key_.find(key_handle);
  if (key == by_key_.end()) return Lookup::KeyNotTracked;
  auto node = key->second.find(node_id);
  if (node == key->second.end()) return Lookup::NodeNotTracked;
  // Notify shares its state between copies: waking this copy wakes the waiter.
  support::Notify notifier = node->second;
  // Runs under the shared lock, so fn must not call track or forget.
  fn(notifier);
  return Lookup::Found;
}

}  // namespace quillon::provider
