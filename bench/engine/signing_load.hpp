#pragma once
// N threads calling one signing function for a fixed time: signatures per
// second, latency percentiles, and the process's CPU time per signature
// (getrusage over every thread, so it counts the engine's own workers too).

#include "common/figures.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace quillon::bench {

// One signature; false when it failed (the run then stops and fails).
using SignOnce = std::function<bool()>;

struct LoadResult {
  Figures figures;
  std::size_t signatures = 0;
  bool failed = false;
};

LoadResult run_signing_load(const SignOnce& sign, std::size_t threads, std::chrono::milliseconds duration);

}  // namespace quillon::bench
