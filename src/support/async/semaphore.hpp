#pragma once
// A counting semaphore whose permits are taken several at a time. A take
// either gets all it asks for or waits (first in, first out: a large request
// at the head is not overtaken by smaller ones behind it); `try_acquire`
// never waits. A held group is released when dropped, or forgotten: its
// permits then leave the semaphore for good, and only `add_permits` grows
// the total again.

#include "support/async/wait_queue.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::support {

namespace detail {
struct SemaphoreState {
  std::mutex mutex;
  std::size_t available = 0;
  WaitQueue waiters;  // each waiter's kind is the count it asks for

  // Under the lock: hands permits to the waiters at the head that fit.
  void grant_head(Wakeups& wake);
  void add(std::size_t n);
};
}  // namespace detail

class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& other) noexcept
      : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit() { release(); }

  std::size_t count() const noexcept { return count_; }
  // Gives the permits back now.
  void release() {
    if (auto s = std::exchange(state_, nullptr); s && count_ > 0) s->add(std::exchange(count_, 0));
  }
  // Drops the permits without giving them back.
  void forget() noexcept {
    state_.reset();
    count_ = 0;
  }

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> s, std::size_t n) : state_(std::move(s)), count_(n) {}
  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_;
};

// Compiled once (semaphore.cpp), not in every source that waits.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  std::size_t available_permits() const;
  void add_permits(std::size_t n) { state_->add(n); }

  // All `n` permits at once, or nothing (also when others already wait).
  std::optional<SemaphorePermit> try_acquire(std::size_t n);

  // Waits until `n` permits can be taken together. A cancelled wait takes
  // nothing, and the waiters behind it may then fit.
  asio::awaitable<SemaphorePermit> acquire(std::size_t n);

 private:
  struct Ask;
  static bool take_if_free(void* context);
  static void grant_after_cancel(void* owner, detail::Wakeups& wake);

  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace quillon::support
