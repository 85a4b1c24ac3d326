#include "support/async/wait_queue.hpp"

namespace quillon::support::detail {

Waiter::Waiter(Waiter&& other) noexcept : id_(other.id_), kind_(other.kind_) {
  take_from(other);
}

Waiter& Waiter::operator=(Waiter&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = other.id_;
    kind_ = other.kind_;
    take_from(other);
  }
  return *this;
}

Waiter::~Waiter() {
  reset();
}

void Waiter::complete(boost::system::error_code ec, Resume resume) {
  if (const Ops* ops = std::exchange(ops_, nullptr)) ops->complete(storage_, ec, resume);
}

void Waiter::take_from(Waiter& other) noexcept {
  if (const Ops* ops = std::exchange(other.ops_, nullptr)) {
    ops->move(other.storage_, storage_);
    ops_ = ops;
  }
}

void Waiter::reset() noexcept {
  if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
}

void WaitQueue::push(Waiter w) {
  waiters_.push_back(std::move(w));
}

Waiter WaitQueue::pop_front() {
  Waiter w = std::move(waiters_.front());
  waiters_.erase(waiters_.begin());
  return w;
}

std::optional<Waiter> WaitQueue::take(std::uint64_t id) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->id() == id) {
      Waiter w = std::move(*it);
      waiters_.erase(it);
      return w;
    }
  }
  return std::nullopt;
}

Wakeups WaitQueue::take_all() {
  Wakeups all(std::make_move_iterator(waiters_.begin()), std::make_move_iterator(waiters_.end()));
  waiters_.clear();
  return all;
}

void complete_all(Wakeups& waiters, boost::system::error_code ec, Resume resume) {
  for (auto& w : waiters) w.complete(ec, resume);
  waiters.clear();
}

namespace {
// How many coroutines this thread resumed on its own stack because their park
// was ready at once; past the limit they go through their executor again, so
// a loop of ready parks cannot grow the stack without end.
thread_local int t_ready_parks_resumed_here = 0;
constexpr int kReadyParksResumedHereLimit = 8;

class ResumedHere {
 public:
  ResumedHere() noexcept { ++t_ready_parks_resumed_here; }
  ~ResumedHere() { --t_ready_parks_resumed_here; }
  ResumedHere(const ResumedHere&) = delete;
  ResumedHere& operator=(const ResumedHere&) = delete;
};
}  // namespace

void ParkInitiation::start(Waiter waiter, asio::cancellation_slot slot) {
  std::unique_lock lock(*mutex_);
  if (ready_(context_)) {
    lock.unlock();
    // Nothing to wait for: the coroutine goes on here when this thread runs
    // its strand (it is the coroutine's own step that parks, so it does,
    // unless a host thread parks). A post would queue it behind the reactor
    // and cost the runtime a poll without waiting. Nothing of this call is
    // touched after the completion, which may end the coroutine.
    if (t_ready_parks_resumed_here < kReadyParksResumedHereLimit) {
      const ResumedHere nested;
      waiter.complete({}, Resume::Here);
    } else {
      waiter.complete();
    }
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
