#pragma once
// What every end-to-end benchmark reports for a run: wall time, the
// process's CPU time (getrusage: every thread of the client, none of the
// simulator's), heap allocations, and latency percentiles.

#include <chrono>
#include <cstdint>
#include <vector>

namespace quillon::bench {

using Clock = std::chrono::steady_clock;

// The program's count of heap allocations. A program that counts them
// (with its own operator new) defines this; otherwise it answers 0.
std::uint64_t allocation_count();

struct Usage {
  Clock::time_point wall;
  double cpu_us = 0;
  std::uint64_t allocations = 0;
  // Context switches of every thread: each is a thread that went to sleep
  // (waiting for work or a lock) or was taken off its CPU.
  std::uint64_t switches = 0;

  static Usage now();
};

struct Figures {
  double p50_us = 0;
  double p99_us = 0;
  double cpu_per_request_us = 0;
  double requests_per_second = 0;
  double allocations_per_request = 0;
  double switches_per_request = 0;
};

Figures figures_of(const Usage& before, const Usage& after, std::size_t requests, std::vector<double> latencies);

}  // namespace quillon::bench
