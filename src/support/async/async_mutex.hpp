#pragma once
// An asynchronous mutual-exclusion lock that grants in arrival order. Waiting
// suspends the coroutine, never the thread; release hands the lock straight
// to the first waiter, so no later arrival can overtake it.

#include "support/async/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::support {

namespace detail {
struct AsyncMutexState {
  std::mutex mutex;
  bool locked = false;
  WaitQueue waiters;

  void unlock();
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

// The members are compiled once (async_mutex.cpp): a coroutine defined in a
// header is compiled again, frame and all, in every source that awaits it.
class AsyncMutex {
 public:
  AsyncMutex();

  asio::awaitable<AsyncMutexGuard> lock();

  // The lock when it is free and nobody waits, else nothing.
  std::optional<AsyncMutexGuard> try_lock();

 private:
  static bool take_if_free(void* context);

  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace quillon::support
