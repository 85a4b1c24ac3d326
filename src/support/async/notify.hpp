#pragma once
// A notifier that keeps one wake-up: `notify_one` wakes the first waiter, or,
// when nobody waits, stores a single permit that the next `notified` takes at
// once. Permits do not accumulate.

#include "support/async/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quillon::support {

class Notify {
 public:
  Notify() : state_(std::make_shared<State>()) {}

  void notify_one() {
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->waiters.empty()) {
        state_->permit = true;
      } else {
        wake.push_back(state_->waiters.pop_front());
      }
    }
    detail::complete_all(wake);
  }

  // Wakes everyone waiting now; stores no permit.
  void notify_waiters() {
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      wake = state_->waiters.take_all();
    }
    detail::complete_all(wake);
  }

  // Takes a stored permit without waiting; false when none is stored.
  bool try_notified() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->permit, false);
  }

  asio::awaitable<void> notified() {
    auto state = state_;
    co_await detail::park(state, state->mutex, state->waiters, 0, &take_permit, state.get());
  }

 private:
  struct State {
    std::mutex mutex;
    bool permit = false;
    detail::WaitQueue waiters;
  };
  static bool take_permit(void* context) { return std::exchange(static_cast<State*>(context)->permit, false); }
  std::shared_ptr<State> state_;
};

}  // namespace quillon::support
