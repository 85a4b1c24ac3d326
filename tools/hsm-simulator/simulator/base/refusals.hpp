#pragma once
// Refusals of one simulated HSM's device core, set from tests while it runs:
// the next requests that match are answered with a given status instead of
// being carried out, inside the end-to-end channel too (where the link's
// fault plan only sees the channel's own records). The core also counts
// what it was asked, so tests can tell that a command never reached an HSM.

#include "simulator/base/faults.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quillon::simulator {

struct Header;

class RefusalPlan {
 public:
  // The next `times` requests matching `match` (all of them when absent)
  // are answered with `status`.
  void refuse(Match match, std::uint32_t status, std::optional<std::size_t> times = 1);
  void clear();
  // How many requests matching `match` the core has seen, refused or not.
  std::size_t seen(Match match) const;
  // Forgets the requests seen so far, and the memory that held them.
  void forget_seen();

  // Consulted by the device core once per request; consumes one use.
  std::optional<std::uint32_t> take(const Header& request);

 private:
  struct Rule {
    Match match;
    std::uint32_t status;
    std::optional<std::size_t> times;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Match> seen_;  // the message type and opcode of every request
};

}  // namespace quillon::simulator
