#pragma once
// Retry partitions and the process-wide state kept per partition: the token
// bucket that bounds retries and the adaptive client rate limiter. Every
// client of the process that names the same partition shares them.

#include "sdk/types/config_bag.hpp"
#include "sdk/types/cow_str.hpp"
#include "sdk/types/debug.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quillon::sdk::orchestrator {

struct RetryPartition {
  using Storer = StoreReplace<RetryPartition>;
  std::string name;
  friend bool operator==(const RetryPartition&, const RetryPartition&) = default;
  friend auto operator<=>(const RetryPartition& a, const RetryPartition& b) { return a.name <=> b.name; }
  void debug(Formatter& f) const { f.debug_struct("RetryPartition").field("name", name).finish(); }
};

// One value per key, for the whole process. The lock covers the lookup and
// the insert only: the value is copied out (values are shared handles).
template <class K, class V>
class StaticPartitionMap {
 public:
  template <class Init>
  V get_or_init(K key, Init&& init) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(std::move(key), init()).first;
    return it->second;
  }
  // Forgets every partition: for tests, which must not share quotas.
  void reset() {
    std::lock_guard lock(mutex_);
    map_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<K, V> map_;
};

}  // namespace quillon::sdk::orchestrator
