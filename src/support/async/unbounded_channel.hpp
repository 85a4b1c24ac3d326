#pragma once
// An unbounded multi-producer, single-consumer channel. Sending never waits;
// it fails once the receiver is gone. Receiving waits for a value and ends
// (no value) only when every sender is gone *and* everything sent before has
// been delivered: closing never drops buffered values.

#include "support/async/ring_queue.hpp"
#include "support/async/wait_queue.hpp"

#include <boost/asio/this_coro.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::support {

template <class T>
class UnboundedSender;
template <class T>
class UnboundedReceiver;

namespace detail {
template <class T>
struct UnboundedChannelState {
  std::mutex mutex;
  RingQueue<T> values;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitQueue receivers;  // at most the one receiver

  Wakeups wake_receiver() { return receivers.take_all(); }
};
}  // namespace detail

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel();

template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  UnboundedSender& operator=(const UnboundedSender& other) {
    if (this != &other) *this = UnboundedSender(other);
    return *this;
  }
  UnboundedSender(UnboundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedSender& operator=(UnboundedSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues the value. Returns it back when the receiver is gone.
  std::optional<T> send(T value, Resume resume = Resume::Later) {
    if (!state_) return std::optional<T>(std::move(value));
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::optional<T>(std::move(value));
      state_->values.push_back(std::move(value));
      wake = state_->wake_receiver();
    }
    detail::complete_all(wake, {}, resume);
    return std::nullopt;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Gives up this sender early (as destroying it would).
  void close() { release(); }

 private:
  friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel<T>();
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->wake_receiver();
    }
    detail::complete_all(wake);
    state_.reset();
  }

  std::shared_ptr<detail::UnboundedChannelState<T>> state_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  UnboundedReceiver(UnboundedReceiver&& other) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UnboundedReceiver() { release(); }

  // The next value; no value once every sender is gone and the buffer is
  // drained. Only one receive may be pending at a time. A cancelled receive
  // takes nothing: the value is left for the next one.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
    const bool honoured = co_await asio::this_coro::throw_if_cancelled();
    const detail::CancellationCheck cancellation(cancel_state, honoured);
    for (;;) {
      if (auto value = try_recv_locked(*state)) co_return value;
      {
        std::lock_guard lock(state->mutex);
        if (state->values.empty() && state->senders == 0) co_return std::nullopt;
      }
      co_await ready();
      // Cancelled while the wake-up was on its way: the value stays queued.
      cancellation.throw_if_cancelled();
    }
  }

  // Completes once a value is buffered or every sender is gone, taking
  // nothing (`try_recv` then takes it; none there means the channel has
  // ended); throws operation_aborted when cancelled. A deferred operation: a
  // coroutine awaits it without a frame of its own. Requires a receiver
  // that was not moved from.
  auto ready() const {
    auto* s = state_.get();
    return detail::park(state_, s->mutex, s->receivers, 0, &buffered_or_ended, s);
  }

  // A value when one is buffered, without waiting.
  std::optional<T> try_recv() { return state_ ? try_recv_locked(*state_) : std::nullopt; }

  // Refuses further sends; values already buffered can still be received.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

 private:
  friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel<T>();
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedChannelState<T>> state) : state_(std::move(state)) {}

  static bool buffered_or_ended(void* context) {
    const auto& s = *static_cast<const detail::UnboundedChannelState<T>*>(context);
    return !s.values.empty() || s.senders == 0;
  }

  static std::optional<T> try_recv_locked(detail::UnboundedChannelState<T>& state) {
    std::lock_guard lock(state.mutex);
    if (state.values.empty()) return std::nullopt;
    return std::optional<T>(state.values.pop_front());
  }

  void release() {
    if (!state_) return;
    detail::RingQueue<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->values);
    }
    state_.reset();
  }

  std::shared_ptr<detail::UnboundedChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::UnboundedChannelState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace quillon::support
