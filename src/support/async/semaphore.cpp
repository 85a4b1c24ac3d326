/*
 * Keeps a permit count and a queue of waiters under one mutex: returned permits go to the queue
 * from its head, and a newcomer takes directly only when nobody waits.
 */
#include "support/async/semaphore.hpp"

namespace quillon::support {

namespace detail {

// With 3 available and waiters asking 2, 2 and 1, the first leaves 1 and the second ends the loop,
// though the third would fit.
void SemaphoreState::grant_head(Wakeups& wake) {
  while (!waiters.empty()) {
    const auto want = static_cast<std::size_t>(waiters.front().kind());
    if (want > available) break;
    available -= want;
    wake.push_back(waiters.pop_front());
  }
}

void SemaphoreState::add(std::size_t n) {
  Wakeups wake;
  {
    std::lock_guard lock(mutex);
    available += n;
    grant_head(wake);
  }
  // Completed after the lock is released, so nothing this runs meets the mutex still held here.
  complete_all(wake);
}

}  // namespace detail

struct Semaphore::Ask {
  detail::SemaphoreState* state;
  std::size_t n;
};

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->available = permits;
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  if (!state_->waiters.empty() || state_->available < n) return std::nullopt;
  state_->available -= n;
  return SemaphorePermit(state_, n);
}

asio::awaitable<SemaphorePermit> Semaphore::acquire(std::size_t n) {
  auto state = state_;
  // Lives in the coroutine frame, so the pointer given to `park` stays valid while suspended.
  Ask ask{state.get(), n};
  co_await detail::park(state, state->mutex, state->waiters, static_cast<int>(n), &take_if_free, &ask,
                        &grant_after_cancel);
  // The count was already lowered, by `take_if_free` or `grant_head`; the permit only records it.
  co_return SemaphorePermit(std::move(state), n);
}

bool Semaphore::take_if_free(void* context) {
  auto& [state, n] = *static_cast<Ask*>(context);
  if (!state->waiters.empty() || state->available < n) return false;
  state->available -= n;
  return true;
}

void Semaphore::grant_after_cancel(void* owner, detail::Wakeups& wake) {
  static_cast<detail::SemaphoreState*>(owner)->grant_head(wake);
}

}  // namespace quillon::support
