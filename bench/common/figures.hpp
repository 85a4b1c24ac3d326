#pragma once
// What every end-to-end benchmark reports for a run: wall time, the
// process's CPU time (getrusage: every thread of the client, none of the
// simulator's), heap allocations, and latency percentiles.

#include <chrono>
#include <cstdint>
#include <vector>

namespace quillon::bench {

using Clock = std::chrono::steady_clock;

// The program's count of heap allocations: every call of the malloc family
// in the process (the TLS library's, Asio's, an engine's, ours), when the
// program links common/counting_allocator.cpp; otherwise 0. In a sanitized
// build the sanitizer owns malloc, and the count falls back to operator new.
std::uint64_t allocation_count();
// The calls of the global operator new alone (the C++ share of the above).
std::uint64_t new_count();
// True when allocation_count() sees every malloc-family call.
bool allocations_cover_malloc();

struct Usage {
  Clock::time_point wall;
  double cpu_us = 0;
  std::uint64_t allocations = 0;
  std::uint64_t new_calls = 0;
  // Context switches of every thread: each is a thread that went to sleep
  // (waiting for work or a lock) or was taken off its CPU. The voluntary
  // ones are the program's own waits; the others are the machine's load.
  std::uint64_t switches = 0;
  std::uint64_t voluntary_switches = 0;
  // The calling thread's own CPU time: what a single-threaded client spends,
  // without the other threads of its process (an engine's idle workers, its
  // keep-alives, work left over from the row before).
  double thread_cpu_us = 0;
  std::uint64_t thread_voluntary_switches = 0;

  static Usage now();
};

// What a stretch of work spent, between two Usage readings; stretches add up.
struct Spent {
  double seconds = 0;
  double cpu_us = 0;
  std::uint64_t allocations = 0;
  std::uint64_t new_calls = 0;
  std::uint64_t switches = 0;
  std::uint64_t voluntary_switches = 0;
  double thread_cpu_us = 0;
  std::uint64_t thread_voluntary_switches = 0;

  static Spent between(const Usage& before, const Usage& after);
  Spent& operator+=(const Spent& other);
};

struct Figures {
  double p50_us = 0;
  double p99_us = 0;
  double cpu_per_request_us = 0;
  double requests_per_second = 0;
  double allocations_per_request = 0;
  double new_per_request = 0;
  double switches_per_request = 0;
  double voluntary_switches_per_request = 0;
  // The measuring thread's own CPU per request (see Usage::thread_cpu_us).
  double thread_cpu_per_request_us = 0;
  // The measuring thread's own voluntary switches per request: how often a
  // single-threaded client slept for its replies, which sets most of its
  // kernel time (a sleep and a wake-up per reply costs more than finding the
  // reply already there).
  double thread_sleeps_per_request = 0;
};

Figures figures_of(const Spent& spent, std::size_t requests, std::vector<double> latencies);
Figures figures_of(const Usage& before, const Usage& after, std::size_t requests, std::vector<double> latencies);

// The median of some values (the mean of the middle two of an even count); 0 when there are none.
double median(std::vector<double> values);

}  // namespace quillon::bench
