#include "support/async/wait_queue.hpp"

namespace quillon::support::detail {

void ParkInitiation::start(Waiter waiter, asio::cancellation_slot slot) {
  std::unique_lock lock(*mutex_);
  if (ready_(context_)) {
    lock.unlock();
    waiter.complete();
    return;
  }
  const std::uint64_t id = queue_->next_id();
  waiter.set_id(id);
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<void>(owner_), mutex = mutex_, queue = queue_, id,
                 on_cancel = on_cancel_](asio::cancellation_type type) {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) == asio::cancellation_type::none) {
        return;
      }
      // The mutex and queue belong to the owner: reached only while it lives.
      auto strong = weak.lock();
      if (!strong) return;
      Wakeups released;
      std::optional<Waiter> cancelled;
      {
        std::lock_guard guard(*mutex);
        cancelled = queue->take(id);
        if (cancelled && on_cancel) on_cancel(strong.get(), released);
      }
      if (cancelled) cancelled->complete(asio::error::operation_aborted);
      complete_all(released);
    });
  }
  queue_->push(std::move(waiter));
}

asio::awaitable<CancellationCheck> CancellationCheck::of_this_coroutine() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const bool honoured = co_await asio::this_coro::throw_if_cancelled();
  co_return CancellationCheck(state, honoured);
}

}  // namespace quillon::support::detail
