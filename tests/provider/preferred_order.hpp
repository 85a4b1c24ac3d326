// A test's own choice of HSM: the first of an order it knows among the
// candidates that is not suspected, so that it knows where each request goes.
#pragma once

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"

#include <memory>
#include <vector>

namespace quillon::provider::testing {

// The first of `order` among `candidates` that is not suspected; the first of
// them in `order` when every one is; null when none is among them.
inline std::shared_ptr<HsmConnection> first_unsuspected(const std::vector<std::shared_ptr<HsmConnection>>& order,
                                                        const std::vector<std::shared_ptr<HsmConnection>>& candidates) {
  std::shared_ptr<HsmConnection> suspected;
  for (const auto& preferred : order) {
    for (const auto& candidate : candidates) {
      if (candidate->hsm_info() != preferred->hsm_info()) continue;
      if (!candidate->answer_watch()->suspected()) return candidate;
      if (!suspected) suspected = candidate;
    }
  }
  return suspected;
}

}  // namespace quillon::provider::testing
