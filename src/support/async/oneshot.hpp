#pragma once
// A one-shot reply channel: one value from one sender to one receiver. A
// sender destroyed without sending makes the receiver's wait end with
// `OneshotError::SenderDropped`; a send after the receiver is gone hands the
// value back.

#include "support/async/wait_queue.hpp"

#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/this_coro.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::support {

enum class OneshotError { SenderDropped };

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitQueue receivers;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { release(); }

  // Consumes the sender. Returns the value back when the receiver is gone.
  std::optional<T> send(T value, Resume resume = Resume::Later) && {
    auto state = std::move(state_);
    if (!state) return std::optional<T>(std::move(value));
    detail::Wakeups wake;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return std::optional<T>(std::move(value));
      state->value.emplace(std::move(value));
      wake = state->receivers.take_all();
    }
    detail::complete_all(wake, {}, resume);
    return std::nullopt;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      wake = state_->receivers.take_all();
    }
    detail::complete_all(wake);
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { release(); }

  // The value, or SenderDropped. The value can be taken once; a cancelled
  // receive does not take it.
  asio::awaitable<std::expected<T, OneshotError>> recv() {
    auto state = state_;
    if (!state) co_return std::unexpected(OneshotError::SenderDropped);
    const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
    const bool honoured = co_await asio::this_coro::throw_if_cancelled();
    const detail::CancellationCheck cancellation(cancel_state, honoured);
    co_await ready();
    // Cancelled while the wake-up was on its way: the value stays for
    // `try_recv` or the next receive.
    cancellation.throw_if_cancelled();
    co_return take(*state);
  }

  // Completes once the value was sent or the sender is gone, taking nothing
  // (`try_recv` then takes it); throws operation_aborted when cancelled. A
  // deferred operation: a coroutine awaits it without a frame of its own.
  auto ready() const {
    std::shared_ptr<detail::OneshotState<T>> state = state_;
    if (!state) {
      // Nothing will ever be sent: ready at once.
      state = std::make_shared<detail::OneshotState<T>>();
      state->sender_alive = false;
    }
    auto* s = state.get();
    return detail::park(std::move(state), s->mutex, s->receivers, 0, &sent_or_dropped, s);
  }

  // Without waiting: the value when it has been sent, else nothing.
  std::optional<std::expected<T, OneshotError>> try_recv() {
    if (!state_) return std::unexpected(OneshotError::SenderDropped);
    std::lock_guard lock(state_->mutex);
    if (!state_->value && state_->sender_alive) return std::nullopt;
    return take_locked(*state_);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  static bool sent_or_dropped(void* context) {
    const auto& s = *static_cast<const detail::OneshotState<T>*>(context);
    return s.value.has_value() || !s.sender_alive;
  }

  static std::expected<T, OneshotError> take(detail::OneshotState<T>& s) {
    std::lock_guard lock(s.mutex);
    return take_locked(s);
  }
  static std::expected<T, OneshotError> take_locked(detail::OneshotState<T>& s) {
    if (!s.value) return std::unexpected(OneshotError::SenderDropped);
    std::expected<T, OneshotError> out(std::move(*s.value));
    s.value.reset();
    return out;
  }
  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The state comes from the runtime thread's cache of freed blocks, so a
// request/reply exchange (one channel each) does not reach the heap in the
// steady state; off a runtime thread it is an ordinary allocation.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::allocate_shared<detail::OneshotState<T>>(asio::recycling_allocator<detail::OneshotState<T>>());
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quillon::support
