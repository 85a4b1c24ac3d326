#include "signing_load.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace quillon::bench {
namespace {

// `threads` callers sign until `stop` is set or each has made `per_thread`
// signatures; `wait` runs on the calling thread once they have all started.
LoadResult run_callers(const SignOnce& sign, std::size_t threads, std::size_t per_thread,
                       const std::function<void(std::atomic<bool>&)>& wait) {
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
      mine.reserve(per_thread != 0 ? per_thread : 1 << 16);
      start.arrive_and_wait();
      while (!stop.load(std::memory_order_relaxed) && (per_thread == 0 || mine.size() < per_thread)) {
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
  wait(stop);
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

}  // namespace

LoadResult run_signing_load(const SignOnce& sign, std::size_t threads, std::chrono::milliseconds duration) {
  return run_callers(sign, threads, 0, [&](std::atomic<bool>& stop) {
    std::this_thread::sleep_for(duration);  // the measurement's fixed time, not a wait for an event
    stop = true;
  });
}

LoadResult run_signing_count(const SignOnce& sign, std::size_t threads, std::size_t per_thread) {
  return run_callers(sign, threads, per_thread == 0 ? 1 : per_thread, [](std::atomic<bool>&) {});
}

}  // namespace quillon::bench
