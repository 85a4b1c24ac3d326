#include "sdk/types/timeout_merge.hpp"

namespace quillon::sdk {

TimeoutConfig MergeTimeoutConfig::merge_iter(ItemIter<StoredType> entries) {
  std::optional<TimeoutConfig> result;
  while (const StoredType* entry = entries.next()) {
    if (!entry->is_set()) {
      result = TimeoutConfig::disabled();
      continue;
    }
    const TimeoutConfig& older = *entry->get();
    if (!result) {
      result = older;
    } else if (result->has_any_set()) {
      auto fill = [](CanDisable<Duration>& mine, const CanDisable<Duration>& theirs) {
        if (mine.is_unset()) mine = theirs;
      };
      fill(result->connect_timeout, older.connect_timeout);
      fill(result->read_timeout, older.read_timeout);
      fill(result->operation_timeout, older.operation_timeout);
      fill(result->operation_attempt_timeout, older.operation_attempt_timeout);
    }
  }
  return result.value_or(TimeoutConfig::disabled());
}

}  // namespace quillon::sdk
