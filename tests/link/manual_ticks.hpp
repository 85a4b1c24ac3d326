#pragma once
// Keep-alive ticks that a test hands out one at a time: the worker's wait for
// its next tick ends when the test releases one (a tick released early is
// kept), so a test never races the keep-alive period. Once the test lets go
// of its ticks no tick comes any more: the worker waits until it is stopped.
// (Ending the wait at once instead would let the worker spin without ever
// suspending, so the stop posted to its strand would never run.)

#include "link/keep_alive_worker.hpp"
#include "support/async/unbounded_channel.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillon::testing {

class ManualTicks {
 public:
  ManualTicks() {
    auto [tx, rx] = support::make_unbounded_channel<int>();
    released_.emplace(tx);
    state_ = std::make_shared<State>(std::move(rx), std::move(tx));
  }
  link::KeepAliveTickWait wait_until() const {
    return [state = state_](std::chrono::steady_clock::time_point at) { return next(state, at); };
  }
  void release() { released_->send(0); }

  // Waits until the worker has begun waiting for its `count`-th tick; false
  // when `limit` passed first.
  bool wait_until_asked(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    return state_->asked_more.wait_for(lock, limit, [&] { return state_->asked >= count; });
  }

  // The times the worker asked its ticks for, in order.
  std::vector<std::chrono::steady_clock::time_point> asked_for() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked_for;
  }

 private:
  struct State {
    State(support::UnboundedReceiver<int> r, support::UnboundedSender<int> open)
        : released(std::move(r)), keep_open(std::move(open)) {}
    support::UnboundedReceiver<int> released;
    support::UnboundedSender<int> keep_open;  // the channel never ends
    std::mutex mutex;
    std::condition_variable asked_more;
    std::size_t asked = 0;
    std::vector<std::chrono::steady_clock::time_point> asked_for;
  };
  static boost::asio::awaitable<void> next(std::shared_ptr<State> state, std::chrono::steady_clock::time_point at) {
    {
      std::lock_guard lock(state->mutex);
      ++state->asked;
      state->asked_for.push_back(at);
    }
    state->asked_more.notify_all();
    (void)co_await state->released.recv();
  }
  std::optional<support::UnboundedSender<int>> released_;
  std::shared_ptr<State> state_;
};

}  // namespace quillon::testing
