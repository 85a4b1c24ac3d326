#pragma once
// Throttling of one simulated HSM, set from tests while it runs: the next
// requests that match are answered "busy" (status 187, RET_HSM_BUSY) by the
// device core instead of being carried out. Inside the end-to-end channel the
// busy status is the decrypted reply's, as an HSM that cannot queue a
// command reports it.

#include "simulator/base/faults.hpp"

#include <cstddef>
#include <mutex>
#include <vector>

namespace quillon::simulator {

struct Header;

class ThrottlePlan {
 public:
  // The next `times` requests matching `match` are answered busy.
  void throttle(Match match, std::size_t times);
  void clear();
  // How many requests have been answered busy so far.
  std::size_t throttled() const;

  // Consulted by the device core once per request; consumes one use.
  bool take(const Header& request);

 private:
  struct Rule {
    Match match;
    std::size_t times;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::size_t throttled_ = 0;
};

}  // namespace quillon::simulator
