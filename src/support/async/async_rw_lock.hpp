#pragma once
// An asynchronous read-write lock that grants in arrival order: readers share
// the lock, a writer holds it alone, and a reader that arrives while a writer
// waits queues behind that writer (no writer starvation, no overtaking).

#include "support/async/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quillon::support {

namespace detail {
struct AsyncRwLockState {
  static constexpr int kRead = 0;
  static constexpr int kWrite = 1;

  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  WaitQueue waiters;

  // Under the mutex: grants the lock to the waiters at the head of the queue
  // that can have it now.
  void grant(Wakeups& wake) {
    while (!waiters.empty() && !writer) {
      if (waiters.front().kind() == kWrite) {
        if (readers != 0) return;
        writer = true;
        wake.push_back(waiters.pop_front());
        return;
      }
      ++readers;
      wake.push_back(waiters.pop_front());
    }
  }
  bool try_read() {
    std::lock_guard guard(mutex);
    if (writer || !waiters.empty()) return false;
    ++readers;
    return true;
  }
  bool try_write() {
    std::lock_guard guard(mutex);
    if (writer || readers != 0 || !waiters.empty()) return false;
    writer = true;
    return true;
  }
  void release(bool was_writer) {
    Wakeups wake;
    {
      std::lock_guard guard(mutex);
      if (was_writer) {
        writer = false;
      } else {
        --readers;
      }
      grant(wake);
    }
    complete_all(wake);
  }
};
}  // namespace detail

class AsyncRwLockGuard {
 public:
  AsyncRwLockGuard(AsyncRwLockGuard&& other) noexcept : state_(std::move(other.state_)), writer_(other.writer_) {}
  AsyncRwLockGuard& operator=(AsyncRwLockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      state_ = std::move(other.state_);
      writer_ = other.writer_;
    }
    return *this;
  }
  AsyncRwLockGuard(const AsyncRwLockGuard&) = delete;
  AsyncRwLockGuard& operator=(const AsyncRwLockGuard&) = delete;
  ~AsyncRwLockGuard() { unlock(); }

  bool is_writer() const noexcept { return writer_; }
  void unlock() {
    if (auto s = std::exchange(state_, nullptr)) s->release(writer_);
  }

 private:
  friend class AsyncRwLock;
  AsyncRwLockGuard(std::shared_ptr<detail::AsyncRwLockState> s, bool writer) : state_(std::move(s)), writer_(writer) {}
  std::shared_ptr<detail::AsyncRwLockState> state_;
  bool writer_;
};

class AsyncRwLock {
 public:
  AsyncRwLock() : state_(std::make_shared<detail::AsyncRwLockState>()) {}

  // A lock free for the asking is taken at once, without parking: the caller
  // goes on in its own turn instead of waiting for a pass of its executor's
  // queue. The order of grants is the same, since it is free only when nobody
  // waits.
  asio::awaitable<AsyncRwLockGuard> read() {
    auto state = state_;
    if (state->try_read()) co_return AsyncRwLockGuard(state, false);
    co_await detail::park(state, state->mutex, state->waiters, detail::AsyncRwLockState::kRead, &read_if_free,
                          state.get(), &grant_after_cancel);
    co_return AsyncRwLockGuard(state, false);
  }

  asio::awaitable<AsyncRwLockGuard> write() {
    auto state = state_;
    if (state->try_write()) co_return AsyncRwLockGuard(state, true);
    co_await detail::park(state, state->mutex, state->waiters, detail::AsyncRwLockState::kWrite, &write_if_free,
                          state.get(), &grant_after_cancel);
    co_return AsyncRwLockGuard(state, true);
  }

 private:
  static bool read_if_free(void* context) {
    auto& state = *static_cast<detail::AsyncRwLockState*>(context);
    if (state.writer || !state.waiters.empty()) return false;
    ++state.readers;
    return true;
  }
  static bool write_if_free(void* context) {
    auto& state = *static_cast<detail::AsyncRwLockState*>(context);
    if (state.writer || state.readers != 0 || !state.waiters.empty()) return false;
    state.writer = true;
    return true;
  }
  static void grant_after_cancel(void* owner, detail::Wakeups& wake) {
    static_cast<detail::AsyncRwLockState*>(owner)->grant(wake);
  }

  std::shared_ptr<detail::AsyncRwLockState> state_;
};

}  // namespace quillon::support
