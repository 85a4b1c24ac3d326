/*
 * Decides for each request whether a refusal rule applies, and logs the request either way. Rules
 * are tried in the order added and the first match wins; one mutex guards both rules and log.
 */
#include "simulator/base/refusals.hpp"

#include "simulator/base/packet.hpp"

#include <algorithm>

namespace quillon::simulator {

void RefusalPlan::refuse(Match match, std::uint32_t status, std::optional<std::size_t> times) {
  // An absent count does not equal 0 and passes; a stored 0 would wrap at the decrement in `take`.
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  rules_.push_back({match, status, times});
}

void RefusalPlan::forget_seen() {
  std::lock_guard lock(mutex_);
  // Swapping with an empty vector gives up the buffer, which `clear` would keep.
  std::vector<Match>().swap(seen_);
}

void RefusalPlan::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::size_t RefusalPlan::seen(Match match) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const Match& request) {
    return (!match.msg_type || match.msg_type == request.msg_type) && (!match.opcode || match.opcode == request.opcode);
  }));
}

std::optional<std::uint32_t> RefusalPlan::take(const Header& request) {
  std::lock_guard lock(mutex_);
  seen_.push_back({request.msg_type, request.opcode});
  auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.match.matches(request); });
  if (rule == rules_.end()) return std::nullopt;
  const std::uint32_t status = rule->status;
  // A rule without a count is never used up and stays until `clear`.
  if (rule->times && --*rule->times == 0) rules_.erase(rule);
  return status;
}

}  // namespace quillon::simulator
