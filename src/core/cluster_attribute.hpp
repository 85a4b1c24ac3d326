#pragma once
// One attribute of a key as the cluster's HSMs hold it.

#include "core/attribute.hpp"

namespace quillon::core {

struct ClusterAttribute {
  // The value the first answering HSM returned.
  ReadAttribute attribute;
  // Fewer HSMs returned exactly this value than answered.
  bool is_inconsistent = false;
  friend bool operator==(const ClusterAttribute&, const ClusterAttribute&) = default;
};

}  // namespace quillon::core
