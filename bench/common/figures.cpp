/*
 * Samples the clock, the kernel's usage counters and the allocation counters, and turns the
 * difference of two such samples into per-request figures. Usage::now takes a sample,
 * Spent::between subtracts two, += joins separate stretches, and figures_of divides the result by
 * the request count. The samples must be passed oldest first, because the unsigned counts would
 * wrap below zero. The thread fields compare only when both samples were taken on the same thread.
 */
#include "figures.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace quillon::bench {

// Weak: a program with a counting allocator replaces them.
[[gnu::weak]] std::uint64_t allocation_count() {
  return 0;
}
[[gnu::weak]] std::uint64_t new_count() {
  return 0;
}
[[gnu::weak]] bool allocations_cover_malloc() {
  return false;
}

Usage Usage::now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  rusage own{};
  getrusage(RUSAGE_THREAD, &own);
  // Seconds and microseconds become one figure: 2 s and 500 us give 2000500.
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  // Filled by position, so the order must follow the fields of Usage; two neighbours of the same
  // type could be swapped without a compile error.
  return {Clock::now(),
          us(usage.ru_utime) + us(usage.ru_stime),
          allocation_count(),
          new_count(),
          static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw),
          static_cast<std::uint64_t>(usage.ru_nvcsw),
          us(own.ru_utime) + us(own.ru_stime),
          static_cast<std::uint64_t>(own.ru_nvcsw)};
}

Spent Spent::between(const Usage& before, const Usage& after) {
  return {std::chrono::duration<double>(after.wall - before.wall).count(),
          after.cpu_us - before.cpu_us,
          after.allocations - before.allocations,
          after.new_calls - before.new_calls,
          after.switches - before.switches,
          after.voluntary_switches - before.voluntary_switches,
          after.thread_cpu_us - before.thread_cpu_us,
          after.thread_voluntary_switches - before.thread_voluntary_switches};
}

Spent& Spent::operator+=(const Spent& other) {
  seconds += other.seconds;
  cpu_us += other.cpu_us;
  allocations += other.allocations;
  new_calls += other.new_calls;
  switches += other.switches;
  voluntary_switches += other.voluntary_switches;
  thread_cpu_us += other.thread_cpu_us;
  thread_voluntary_switches += other.thread_voluntary_switches;
  return *this;
}

Figures figures_of(const Spent& spent, std::size_t requests, std::vector<double> latencies) {
  Figures out;
  // Without requests there is nothing to divide by, so every figure stays 0.
  if (requests == 0) return out;
  const auto n = static_cast<double>(requests);
  out.requests_per_second = spent.seconds > 0 ? n / spent.seconds : 0;
  out.cpu_per_request_us = spent.cpu_us / n;
  out.allocations_per_request = static_cast<double>(spent.allocations) / n;
  out.new_per_request = static_cast<double>(spent.new_calls) / n;
  out.switches_per_request = static_cast<double>(spent.switches) / n;
  out.voluntary_switches_per_request = static_cast<double>(spent.voluntary_switches) / n;
  out.thread_cpu_per_request_us = spent.thread_cpu_us / n;
  out.thread_sleeps_per_request = static_cast<double>(spent.thread_voluntary_switches) / n;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    // For an even count this is the upper of the middle two, not their mean as in median(): 4
    // samples give index 2.
    out.p50_us = latencies[latencies.size() / 2];
    // Integer arithmetic on the sorted samples: 200 of them give index 198, a single one gives
    // index 0.
    out.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return out;
}

Figures figures_of(const Usage& before, const Usage& after, std::size_t requests, std::vector<double> latencies) {
  return figures_of(Spent::between(before, after), requests, std::move(latencies));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace quillon::bench
