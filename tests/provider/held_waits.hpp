#pragma once
// A waiting caller's waits (connection_selection.hpp), each held until the
// test lets it go, and a count of what other threads did that a test waits
// for.

#include "provider/connection_pool.hpp"
#include "provider/connection_selection.hpp"
#include "support/async/future_retry.hpp"
#include "support/async/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quillon::provider::testing {

// Counts what other threads did; the test waits for a count.
class Count {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
  }
  int now() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A pool's tuning whose link connects make `retries` retries, each back-off
// between them counted in `back_offs` as it begins and lasting a day: only a
// pass that ends a back-off makes a connect under way try again.
inline std::function<void(ConnectionPoolSettings&)> connects_backing_off_a_day(std::uint32_t retries,
                                                                               Count& back_offs) {
  return [retries, &back_offs](ConnectionPoolSettings& settings) {
    auto& link = settings.timings.connect.link;
    link.connect_retries = retries;
    link.retry_sleep = [&back_offs](std::chrono::nanoseconds) {
      back_offs.add();
      return support::steady_sleep(std::chrono::hours(24));
    };
  };
}

// The waits between a caller's tries and, past them, its windows of waiting
// for a connect under way, each counted as it begins and held until the test
// lets it go.
struct HeldWaits {
  Count tries;
  support::Notify go;
  Count windows;
  support::Notify go_on;
  // Lets the tries go, each once it began, up to the `count`-th.
  void let_tries_go(int count) {
    for (; released < count; ++released) {
      if (!tries.wait_for(released + 1)) return;
      go.notify_one();
    }
  }
  int released = 0;
  ConnectionSelectionSettings settings() {
    const ConnectionSelectionSettings defaults;
    return {.sleep = [this, delay = defaults.delay](std::chrono::nanoseconds wait) -> boost::asio::awaitable<void> {
      const bool a_try = wait == delay;
      (a_try ? tries : windows).add();
      support::Notify& gate = a_try ? go : go_on;
      auto notified = gate.notified();
      co_await std::move(notified);
    }};
  }
};

}  // namespace quillon::provider::testing
