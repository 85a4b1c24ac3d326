/*
 * Implements the lock over a shared state: a caller takes the flag when the lock is free or parks
 * in the queue, and unlock() either clears the flag or passes ownership to the first waiter.
 */
#include "support/async/async_mutex.hpp"

namespace quillon::support {

void detail::AsyncMutexState::unlock() {
  Wakeups wake;
  {
    std::lock_guard guard(mutex);
    if (waiters.empty()) {
      locked = false;
    } else {
      wake.push_back(waiters.pop_front());  // ownership passes on, `locked` stays set
    }
  }
  // Runs after the mutex is released, so a resumed waiter can take it again.
  complete_all(wake);
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

asio::awaitable<AsyncMutexGuard> AsyncMutex::lock() {
  // This copy keeps the state alive while the coroutine is parked, even if the AsyncMutex is
  // destroyed.
  auto state = state_;
  co_await detail::park(state, state->mutex, state->waiters, 0, &take_if_free, state.get());
  co_return AsyncMutexGuard(std::move(state));
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  std::lock_guard guard(state_->mutex);
  if (state_->locked || !state_->waiters.empty()) return std::nullopt;
  state_->locked = true;
  return AsyncMutexGuard(state_);
}

// Takes no lock itself, so it must run with the state's mutex held.
bool AsyncMutex::take_if_free(void* context) {
  auto& state = *static_cast<detail::AsyncMutexState*>(context);
  if (state.locked || !state.waiters.empty()) return false;
  state.locked = true;
  return true;
}

}  // namespace quillon::support
