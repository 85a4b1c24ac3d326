#include "signing_load.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace quillon::bench {
namespace {

// `threads` callers sign until `stop` is set or each has made `per_thread`
// signatures; `wait` runs on the calling thread once they have all started.
LoadResult run_callers(const SignOnce& sign, std::size_t threads, std::size_t per_thread, const Profiled& profiled,
                       const std::function<void(std::atomic<bool>&)>& wait) {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(threads);
  // Every caller starts at once, after the clock and the CPU count were read,
  // and waits for the others before it exits, so that the readings after
  // them see neither a thread's start nor its end.
  const auto parties = static_cast<std::ptrdiff_t>(threads + 1);
  std::barrier ready(parties);
  std::barrier start(parties);
  std::barrier done(parties);
  std::vector<std::thread> callers;
  callers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      auto& mine = latencies[t];
      mine.reserve(per_thread != 0 ? per_thread : 1 << 16);
      for (std::size_t i = 0; i < profiled.warm_up; ++i)
        if (!sign()) failed = true;
      ready.arrive_and_wait();
      start.arrive_and_wait();
      while (!failed.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed) &&
             (per_thread == 0 || mine.size() < per_thread)) {
        const auto begin = Clock::now();
        if (!sign()) {
          failed = true;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
      done.arrive_and_wait();
    });
  }
  ready.arrive_and_wait();
  if (profiled.at_start) profiled.at_start();
  const Usage before = Usage::now();
  start.arrive_and_wait();
  wait(stop);
  done.arrive_and_wait();
  const Usage after = Usage::now();
  if (profiled.at_end) profiled.at_end();
  for (auto& caller : callers) caller.join();

  LoadResult result;
  for (auto& mine : latencies) result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
  result.signatures = result.latencies.size();
  result.failed = failed.load();
  result.spent = Spent::between(before, after);
  result.figures = figures_of(result.spent, result.signatures, result.latencies);
  return result;
}

}  // namespace

LoadResult run_signing_load(const SignOnce& sign, std::size_t threads, std::chrono::milliseconds duration) {
  return run_callers(sign, threads, 0, Profiled{}, [&](std::atomic<bool>& stop) {
    std::this_thread::sleep_for(duration);  // the measurement's fixed time, not a wait for an event
    stop = true;
  });
}

LoadResult run_signing_count(const SignOnce& sign, std::size_t threads, std::size_t per_thread,
                             const Profiled& profiled) {
  return run_callers(sign, threads, per_thread == 0 ? 1 : per_thread, profiled, [](std::atomic<bool>&) {});
}

LoadResult combined(std::vector<LoadResult> parts) {
  LoadResult out;
  for (auto& part : parts) {
    out.spent += part.spent;
    out.signatures += part.signatures;
    out.failed = out.failed || part.failed;
    out.latencies.insert(out.latencies.end(), part.latencies.begin(), part.latencies.end());
  }
  out.figures = figures_of(out.spent, out.signatures, out.latencies);
  return out;
}

}  // namespace quillon::bench
