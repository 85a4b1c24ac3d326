/*
 * Keeps counted busy rules behind one mutex: `take` spends one use of the first matching rule, in
 * the order added, and drops the rule with its last use.
 */
#include "simulator/base/throttle.hpp"

#include "simulator/base/packet.hpp"

#include <algorithm>

namespace quillon::simulator {

void ThrottlePlan::throttle(Match match, std::size_t times) {
  // A stored 0 would wrap to a huge count at the decrement in `take`.
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  rules_.push_back({match, times});
}

void ThrottlePlan::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::size_t ThrottlePlan::throttled() const {
  std::lock_guard lock(mutex_);
  return throttled_;
}

bool ThrottlePlan::take(const Header& request) {
  std::lock_guard lock(mutex_);
  auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.match.matches(request); });
  if (rule == rules_.end()) return false;
  if (--rule->times == 0) rules_.erase(rule);
  ++throttled_;
  return true;
}

}  // namespace quillon::simulator
