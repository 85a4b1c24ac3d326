/*
 * Implements the read-write lock as a reader count, a writer flag and one queue. Callers first try
 * to take the lock at once and otherwise park; releases and cancelled waits both go through
 * grant(), which updates the counts on behalf of the waiters it wakes.
 */
#include "support/async/async_rw_lock.hpp"

namespace quillon::support {

namespace detail {

// With the lock free and the queue read, read, write, read, the first two are granted and readers
// becomes 2; the writer then stops the loop, and the last reader stays behind it.
void AsyncRwLockState::grant(Wakeups& wake) {
  while (!waiters.empty() && !writer) {
    if (waiters.front().kind() == kWrite) {
      if (readers != 0) return;
      writer = true;
      wake.push_back(waiters.pop_front());
      return;
    }
    // Counted before the waiter resumes, so nobody can see the lock as free in between.
    ++readers;
    wake.push_back(waiters.pop_front());
  }
}

bool AsyncRwLockState::try_read() {
  std::lock_guard guard(mutex);
  // Refusing while anyone waits keeps a new reader from passing a queued writer.
  if (writer || !waiters.empty()) return false;
  ++readers;
  return true;
}

bool AsyncRwLockState::try_write() {
  std::lock_guard guard(mutex);
  if (writer || readers != 0 || !waiters.empty()) return false;
  writer = true;
  return true;
}

void AsyncRwLockState::release(bool was_writer) {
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
  // Outside the mutex, so a resumed waiter can lock it again.
  complete_all(wake);
}

}  // namespace detail

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<detail::AsyncRwLockState>()) {}

asio::awaitable<AsyncRwLockGuard> AsyncRwLock::read() {
  auto state = state_;
  if (state->try_read()) co_return AsyncRwLockGuard(std::move(state), false);
  co_await detail::park(state, state->mutex, state->waiters, detail::AsyncRwLockState::kRead, &read_if_free,
                        state.get(), &grant_after_cancel);
  // No counting here: the share was already taken on this coroutine's behalf, and the guard only
  // gives it back.
  co_return AsyncRwLockGuard(std::move(state), false);
}

asio::awaitable<AsyncRwLockGuard> AsyncRwLock::write() {
  auto state = state_;
  if (state->try_write()) co_return AsyncRwLockGuard(std::move(state), true);
  co_await detail::park(state, state->mutex, state->waiters, detail::AsyncRwLockState::kWrite, &write_if_free,
                        state.get(), &grant_after_cancel);
  co_return AsyncRwLockGuard(std::move(state), true);
}

bool AsyncRwLock::read_if_free(void* context) {
  auto& state = *static_cast<detail::AsyncRwLockState*>(context);
  if (state.writer || !state.waiters.empty()) return false;
  ++state.readers;
  return true;
}

bool AsyncRwLock::write_if_free(void* context) {
  auto& state = *static_cast<detail::AsyncRwLockState*>(context);
  if (state.writer || state.readers != 0 || !state.waiters.empty()) return false;
  state.writer = true;
  return true;
}

// A cancelled wait may have been what blocked the queue. If a reader holds the lock and the writer
// at the head gives up, the readers behind it can enter now, without waiting for a release.
void AsyncRwLock::grant_after_cancel(void* owner, detail::Wakeups& wake) {
  static_cast<detail::AsyncRwLockState*>(owner)->grant(wake);
}

}  // namespace quillon::support
