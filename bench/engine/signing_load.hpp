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
// The same with a fixed count of signatures per thread instead of a fixed
// time: for passes whose cost per signature is what counts (a tracer slows
// them down by an amount no fixed time could allow for).
LoadResult run_signing_count(const SignOnce& sign, std::size_t threads, std::size_t per_thread);

}  // namespace quillon::bench
