#include "signing_load.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace quillon::bench {

LoadResult run_signing_load(const SignOnce& sign, std::size_t threads, std::chrono::milliseconds duration) {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(threads);
  // Every caller starts at once, after the clock and the CPU count were read.
  std::barrier start(static_cast<std::ptrdiff_t>(threads + 1));
  std::vector<std::thread> callers;
  callers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      auto& mine = latencies[t];
      mine.reserve(1 << 16);
      start.arrive_and_wait();
      while (!stop.load(std::memory_order_relaxed)) {
        const auto begin = Clock::now();
        if (!sign()) {
          failed = true;
          stop = true;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
  }
  const Usage before = Usage::now();
  start.arrive_and_wait();
  std::this_thread::sleep_for(duration);  // the measurement's fixed time, not a wait for an event
  stop = true;
  for (auto& caller : callers) caller.join();
  const Usage after = Usage::now();

  LoadResult result;
  std::vector<double> all;
  for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  // The count is taken before the vector is moved into the call.
  result.signatures = all.size();
  result.failed = failed.load();
  result.figures = figures_of(before, after, result.signatures, std::move(all));
  return result;
}

}  // namespace quillon::bench
