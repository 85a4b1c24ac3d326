#pragma once
// The merge read of the time-out settings: the newest `TimeoutConfig` that
// sets anything decides, older ones fill the fields it leaves unset, and an
// explicitly unset entry in any layer switches every time-out off.

#include "sdk/types/config_bag.hpp"
#include "sdk/types/timeout_config.hpp"

namespace quillon::sdk {

struct MergeTimeoutConfig {
  using Storer = StoreMerge<MergeTimeoutConfig>;
  using StoredType = Value<TimeoutConfig>;
  static TimeoutConfig merge_iter(ItemIter<StoredType> entries);
};

}  // namespace quillon::sdk
