/*
 * Each operation changes the permit and the waiter queue under one mutex, and completes the
 * waiters it took out only after unlocking.
 */
#include "support/async/notify.hpp"

#include <mutex>
#include <utility>

namespace quillon::support {

struct Notify::State {
  std::mutex mutex;
  bool permit = false;
  detail::WaitQueue waiters;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify_one(Resume resume) {
  detail::Wakeups wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      state_->permit = true;
    } else {
      wake.push_back(state_->waiters.pop_front());
    }
  }
  // With `Resume::Here` a waiter may run right here and call back into this notifier, which would
  // lock the mutex again.
  detail::complete_all(wake, {}, resume);
}

void Notify::notify_waiters() {
  detail::Wakeups wake;
  {
    std::lock_guard lock(state_->mutex);
    wake = state_->waiters.take_all();
  }
  detail::complete_all(wake);
}

bool Notify::try_notified() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->permit, false);
}

asio::awaitable<void> Notify::notified() {
  // Keeps the mutex and queue alive while parked, even if the Notify is destroyed.
  auto state = state_;
  co_await detail::park(state, state->mutex, state->waiters, 0, &take_permit, state.get());
}

// Takes no lock, so the caller must hold the mutex; a true answer has already used up the permit.
bool Notify::take_permit(void* context) {
  return std::exchange(static_cast<State*>(context)->permit, false);
}

}  // namespace quillon::support
