#pragma once
// Keep-alive ticks that a test hands out one at a time: the worker's wait for
// its next tick ends when the test releases one (a tick released early is
// kept), so a test never races the keep-alive period. A tick wakes when it was
// due, or at the time the test names (a host that ran it late), and the
// ticks' time is the latest a tick woke at: as with a timer, a wait for a
// time already past then ends at once. Once the test lets go of its ticks no
// tick comes any more: the worker waits until it is stopped. (Ending the wait
// at once instead would let the worker spin without ever suspending, so the
// stop posted to its strand would never run.)

#include "link/keep_alive_worker.hpp"
#include "support/async/unbounded_channel.hpp"

#include <algorithm>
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
  using TimePoint = std::chrono::steady_clock::time_point;

  ManualTicks() {
    auto [tx, rx] = support::make_unbounded_channel<std::optional<TimePoint>>();
    released_.emplace(tx);
    state_ = std::make_shared<State>(std::move(rx), std::move(tx));
  }
  link::KeepAliveTickWait wait_until() const {
    return [state = state_](std::chrono::steady_clock::time_point at) { return next(state, at); };
  }
  // The next tick wakes when it was due.
  void release() { released_->send(std::nullopt); }
  // The next tick wakes at `woke`, however long after it was due.
  void release_at(TimePoint woke) { released_->send(woke); }

  // Waits until the worker has begun waiting for its `count`-th tick; false
  // when `limit` passed first.
  bool wait_until_asked(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    return state_->asked_more.wait_for(lock, limit, [&] { return state_->asked >= count; });
  }

  // The times the worker asked its ticks for, in order.
  std::vector<TimePoint> asked_for() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked_for;
  }

 private:
  struct State {
    State(support::UnboundedReceiver<std::optional<TimePoint>> r,
          support::UnboundedSender<std::optional<TimePoint>> open)
        : released(std::move(r)), keep_open(std::move(open)) {}
    support::UnboundedReceiver<std::optional<TimePoint>> released;
    support::UnboundedSender<std::optional<TimePoint>> keep_open;  // the channel never ends
    std::mutex mutex;
    std::condition_variable asked_more;
    std::size_t asked = 0;
    std::vector<TimePoint> asked_for;
    std::optional<TimePoint> now;  // the latest time a tick woke at
  };
  static boost::asio::awaitable<TimePoint> next(std::shared_ptr<State> state, TimePoint at) {
    {
      std::lock_guard lock(state->mutex);
      ++state->asked;
      state->asked_for.push_back(at);
      if (state->now && at <= *state->now) {
        state->asked_more.notify_all();
        co_return *state->now;
      }
    }
    state->asked_more.notify_all();
    auto released = co_await state->released.recv();
    const TimePoint woke = released && *released ? std::max(**released, at) : at;
    std::lock_guard lock(state->mutex);
    state->now = std::max(state->now.value_or(woke), woke);
    co_return woke;
  }
  std::optional<support::UnboundedSender<std::optional<TimePoint>>> released_;
  std::shared_ptr<State> state_;
};

}  // namespace quillon::testing
