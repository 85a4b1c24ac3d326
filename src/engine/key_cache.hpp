#pragma once
// The engine's map from a host key's private-number bytes to the HSM key it
// stands for. One map per initialisation of the engine context: a key found
// once is not searched on the HSMs again while the context stays up, unless
// an operation with it failed (the key may have been deleted or changed) or
// a host key with its reference came with another public half, in which case
// its entry is dropped and the key is looked up afresh. Spread over shards so
// that callbacks on many host threads rarely meet on one lock.
//
// Each entry holds the HSM key bound to its public half (the provider uses
// it only on the HSMs seen to hold that half) and the half itself, as the
// HSMs gave it. The private number names the key, but any host key file may
// carry it beside some other public half; every use compares the host key's
// own public half with the entry's, here in memory, so a key file that does
// not match is never signed for with the entry's key. The half is also made
// once into the public key every signature with the entry's key is checked
// against before the host gets it (`check`): the HSMs may hold another key
// under the handle by now, or one may answer wrongly.
//
// An entry lives while someone holds it: the host key objects seen to match
// it (their records, host_key_record.hpp, hold it until the host frees the
// object) and the callbacks using it. One nobody holds stays while it is in
// use: it goes at the first sweep that finds it neither held nor entered or
// found since the sweep before. A sweep runs after every kSweepSlack entries
// made (or as many as half the entries kept at the last sweep, when that is
// more), so a process that makes keys and frees them keeps about kSweepSlack
// to twice that many of them, however many it made, and a search finds an
// entry again as long as any host key object, or a use since the last sweep,
// kept it.

#include "core/key.hpp"
#include "core/public_half.hpp"
#include "provider/keys/signature_check.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillon::engine {

using RsaPublicHalf = core::RsaPublicHalf;
using EcPublicHalf = core::EcPublicHalf;
using PublicHalf = core::PublicHalf;

// A cached HSM key with the public half it was entered with and the private
// number it is cached under; never changed once made, so holders read it
// without a lock, except for the marks the cache keeps: that it let the entry
// go (a host key object that was seen to match it no longer takes it without
// a look-up), and that it was entered or found since the last sweep.
struct CachedKey {
  CachedKey(std::vector<std::uint8_t> number, core::SharedKey hsm_key, PublicHalf half)
      : private_number(std::move(number)), key(std::move(hsm_key)), public_half(std::move(half)), check(public_half) {}

  std::vector<std::uint8_t> private_number;
  core::SharedKey key;
  PublicHalf public_half;
  provider::SignatureCheck check;
  mutable std::atomic<bool> dropped{false};
  mutable std::atomic<bool> used{true};
};
using SharedCachedKey = std::shared_ptr<const CachedKey>;

class KeyCache {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Tells this cache from every other of the process (each initialisation of
  // the engine context, a forked child's included, has one of its own).
  std::uint64_t id() const noexcept { return id_; }

  // How many entries are made from one sweep to the next, at the least: a
  // sweep that kept more than twice as many waits for half of those.
  static constexpr std::size_t kSweepSlack = 8;

  SharedCachedKey find(const Bytes& private_number) const {
    const Shard& shard = shard_for(private_number);
    std::shared_lock lock(shard.mutex);
    // Looked up by a view of the bytes: a hit, every signature after the
    // first, copies nothing.
    auto it = shard.keys.find(as_view(private_number));
    if (it == shard.keys.end()) return nullptr;
    // Written only when it changes: a key in use is found on every call of a
    // host that keeps no records.
    if (!it->second->used.load(std::memory_order_relaxed)) it->second->used.store(true, std::memory_order_relaxed);
    return it->second;
  }

  // Keeps an entry already present (another thread may have found the same
  // key first) and returns the entry that is now cached.
  SharedCachedKey insert(const Bytes& private_number, core::SharedKey key, PublicHalf public_half) {
    return insert(std::make_shared<const CachedKey>(private_number, std::move(key), std::move(public_half)));
  }
  // The same with the entry made by the caller, cached under its own number.
  SharedCachedKey insert(SharedCachedKey entry) {
    {
      Shard& shard = shard_for(entry->private_number);
      std::unique_lock lock(shard.mutex);
      auto it = shard.keys.find(as_view(entry->private_number));
      if (it != shard.keys.end()) {
        it->second->used.store(true, std::memory_order_relaxed);
        return it->second;
      }
      entry->used.store(true, std::memory_order_relaxed);
      shard.keys.emplace(as_text(entry->private_number), entry);
    }
    // Entries are made on a search's or a generation's round trips: a sweep
    // over every entry after a number of them costs each next to nothing.
    if (made_since_sweep_.fetch_add(1, std::memory_order_acq_rel) + 1 >= sweep_after_.load(std::memory_order_acquire))
      sweep();
    return entry;
  }

  // Drops the entry for `private_number` if it still holds `key`; an entry
  // that another thread has meanwhile replaced stays.
  void invalidate(const Bytes& private_number, const core::SharedKey& key) {
    SharedCachedKey gone;
    Shard& shard = shard_for(private_number);
    std::unique_lock lock(shard.mutex);
    auto it = shard.keys.find(as_view(private_number));
    if (it != shard.keys.end() && it->second->key == key) {
      it->second->dropped.store(true, std::memory_order_release);
      gone = std::move(it->second);
      shard.keys.erase(it);
    }
    lock.unlock();
  }
  // Drops `entry` if it is still the one cached under its number; marked as
  // dropped either way, since an operation with its key failed.
  void invalidate(const SharedCachedKey& entry) {
    entry->dropped.store(true, std::memory_order_release);
    SharedCachedKey gone;
    Shard& shard = shard_for(entry->private_number);
    std::unique_lock lock(shard.mutex);
    auto it = shard.keys.find(as_view(entry->private_number));
    if (it != shard.keys.end() && it->second == entry) {
      gone = std::move(it->second);
      shard.keys.erase(it);
    }
    lock.unlock();
  }

  // Lets go of every entry nobody else holds that was neither entered nor
  // found since the last sweep, and clears the mark of the others. Runs on
  // one thread at a time (a caller that finds a sweep under way leaves it).
  // What goes is destroyed once every lock is let go of.
  void sweep() {
    std::unique_lock sweeping(sweep_mutex_, std::try_to_lock);
    if (!sweeping) return;
    made_since_sweep_.store(0, std::memory_order_release);
    std::size_t kept = 0;
    std::vector<SharedCachedKey> gone;
    for (auto& shard : shards_) {
      std::unique_lock lock(shard.mutex);
      for (auto it = shard.keys.begin(); it != shard.keys.end();) {
        // Only this map hands the entry out, under this lock: held by the map
        // alone, nobody can take it meanwhile.
        const bool held = it->second.use_count() > 1;
        const bool used = it->second->used.exchange(false, std::memory_order_relaxed);
        if (held || used) {
          ++kept;
          ++it;
          continue;
        }
        gone.push_back(std::move(it->second));
        it = shard.keys.erase(it);
      }
    }
    sweep_after_.store(std::max(kSweepSlack, kept / 2), std::memory_order_release);
    sweeping.unlock();
    gone.clear();
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (const auto& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      total += shard.keys.size();
    }
    return total;
  }

 private:
  static constexpr std::size_t kShards = 16;
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, SharedCachedKey, ViewHash, std::equal_to<>> keys;
  };

  static std::string_view as_view(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::string as_text(const Bytes& bytes) { return std::string(as_view(bytes)); }
  static std::size_t shard_index(const Bytes& bytes) { return ViewHash{}(as_view(bytes)) % kShards; }
  const Shard& shard_for(const Bytes& bytes) const { return shards_[shard_index(bytes)]; }
  Shard& shard_for(const Bytes& bytes) { return shards_[shard_index(bytes)]; }

  static std::uint64_t next_id() noexcept {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::array<Shard, kShards> shards_;
  const std::uint64_t id_ = next_id();
  std::mutex sweep_mutex_;
  std::atomic<std::size_t> made_since_sweep_{0};
  std::atomic<std::size_t> sweep_after_{kSweepSlack};
};

}  // namespace quillon::engine
