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
  void grant(Wakeups& wake);
  bool try_read();
  bool try_write();
  void release(bool was_writer);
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

// The members are compiled once (async_rw_lock.cpp): a coroutine defined in
// a header is compiled again, frame and all, in every source that awaits it.
class AsyncRwLock {
 public:
  AsyncRwLock();

  // A lock free for the asking is taken at once, without parking: the caller
  // goes on in its own turn instead of waiting for a pass of its executor's
  // queue. The order of grants is the same, since it is free only when nobody
  // waits.
  asio::awaitable<AsyncRwLockGuard> read();
  asio::awaitable<AsyncRwLockGuard> write();

 private:
  static bool read_if_free(void* context);
  static bool write_if_free(void* context);
  static void grant_after_cancel(void* owner, detail::Wakeups& wake);

  std::shared_ptr<detail::AsyncRwLockState> state_;
};

}  // namespace quillon::support
