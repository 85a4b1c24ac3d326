#include "figures.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace quillon::bench {

// Weak: a program with a counting allocator replaces it.
[[gnu::weak]] std::uint64_t allocation_count() {
  return 0;
}

Usage Usage::now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {Clock::now(), us(usage.ru_utime) + us(usage.ru_stime), allocation_count(),
          static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

Figures figures_of(const Usage& before, const Usage& after, std::size_t requests, std::vector<double> latencies) {
  Figures out;
  if (requests == 0) return out;
  const double seconds = std::chrono::duration<double>(after.wall - before.wall).count();
  out.requests_per_second = static_cast<double>(requests) / seconds;
  out.cpu_per_request_us = (after.cpu_us - before.cpu_us) / static_cast<double>(requests);
  out.allocations_per_request =
      static_cast<double>(after.allocations - before.allocations) / static_cast<double>(requests);
  out.switches_per_request = static_cast<double>(after.switches - before.switches) / static_cast<double>(requests);
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    out.p50_us = latencies[latencies.size() / 2];
    out.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return out;
}

}  // namespace quillon::bench
