#pragma once
// N threads calling one signing function for a fixed time: signatures per
// second, latency percentiles, and the process's CPU time per signature
// (getrusage over every thread, so it counts the engine's own workers too).

#include "common/figures.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillon::bench {

// One signature; false when it failed (the run then stops and fails).
using SignOnce = std::function<bool()>;

struct LoadResult {
  Figures figures;
  // What the figures were made of, so that runs in several stretches can be
  // added up: the usage between the callers' start and their end, and every
  // signature's latency in microseconds.
  Spent spent;
  std::vector<double> latencies;
  std::size_t signatures = 0;
  bool failed = false;
};

// The caller threads are started, and end, outside what is measured: a
// thread's start-up (the TLS library's per-thread state, its random
// generator's seeding) and its exit are not the signatures' cost.
LoadResult run_signing_load(const SignOnce& sign, std::size_t threads, std::chrono::milliseconds duration);

// For a profiler around a fixed count of signatures: each caller first signs
// `warm_up` times unmeasured (its first signature sets up its thread's state),
// then `at_start` runs while every caller waits to begin, and `at_end` once
// they have all finished and before any has exited.
struct Profiled {
  std::size_t warm_up = 0;
  std::function<void()> at_start;
  std::function<void()> at_end;
};

// The same with a fixed count of signatures per thread instead of a fixed
// time: for passes whose cost per signature is what counts (a tracer slows
// them down by an amount no fixed time could allow for).
LoadResult run_signing_count(const SignOnce& sign, std::size_t threads, std::size_t per_thread,
                             const Profiled& profiled = {});

// Several stretches of one row as one: their usage and latencies added up.
LoadResult combined(std::vector<LoadResult> parts);

}  // namespace quillon::bench
