#pragma once
// An asynchronous mutual-exclusion lock that grants in arrival order. Waiting
// suspends the coroutine, never the thread; release hands the lock straight
// to the first waiter, so no later arrival can overtake it.

#include "support/async/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quillon::support {

namespace detail {
struct AsyncMutexState {
  std::mutex mutex;
  bool locked = false;
  WaitQueue waiters;

  void unlock() {
    Wakeups wake;
    {
      std::lock_guard guard(mutex);
      if (waiters.empty()) {
        locked = false;
      } else {
        wake.push_back(waiters.pop_front());  // ownership passes on, `locked` stays set
      }
    }
    complete_all(wake);
  }
};
}  // namespace detail

class AsyncMutexGuard {
 public:
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : state_(std::move(other.state_)) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  // Releases the lock before the guard's end.
  void unlock() {
    if (auto s = std::exchange(state_, nullptr)) s->unlock();
  }

 private:
  friend class AsyncMutex;
  explicit AsyncMutexGuard(std::shared_ptr<detail::AsyncMutexState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::AsyncMutexState> state_;
};

class AsyncMutex {
 public:
  AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

  asio::awaitable<AsyncMutexGuard> lock() {
    auto state = state_;
    co_await detail::park(state, state->mutex, state->waiters, 0, &take_if_free, state.get());
    co_return AsyncMutexGuard(state);
  }

  // The lock when it is free and nobody waits, else nothing.
  std::optional<AsyncMutexGuard> try_lock() {
    std::lock_guard guard(state_->mutex);
    if (state_->locked || !state_->waiters.empty()) return std::nullopt;
    state_->locked = true;
    return AsyncMutexGuard(state_);
  }

 private:
  static bool take_if_free(void* context) {
    auto& state = *static_cast<detail::AsyncMutexState*>(context);
    if (state.locked || !state.waiters.empty()) return false;
    state.locked = true;
    return true;
  }

  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace quillon::support
