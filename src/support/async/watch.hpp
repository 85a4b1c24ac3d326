#pragma once
// A latest-value channel: one sender publishes values, any number of
// receivers read the latest and wait for the next change. Intermediate values
// may be skipped; the latest is never lost.

#include "support/async/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace quillon::support {

namespace detail {
template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  WaitQueue waiters;
  explicit WatchState(T initial) : value(std::move(initial)) {}
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { release(); }

  // Publishes `value` and wakes every waiting receiver.
  void send(T value) {
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      wake = state_->waiters.take_all();
    }
    detail::complete_all(wake);
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  WatchReceiver<T> subscribe() const;

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      wake = state_->waiters.take_all();
    }
    detail::complete_all(wake);
    state_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) *this = WatchReceiver(other);
    return *this;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~WatchReceiver() { release(); }

  // The latest value; marks it seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Waits until a value newer than the last one seen is published. False when
  // the sender is gone and nothing newer will come. A cancelled wait does not
  // mark the change seen.
  asio::awaitable<bool> changed() {
    auto state = state_;
    const auto cancellation = co_await detail::CancellationCheck::of_this_coroutine();
    co_await detail::park(state, state->mutex, state->waiters, 0, &newer_or_ended, this);
    cancellation.throw_if_cancelled();
    std::lock_guard lock(state->mutex);
    if (state->version == seen_) co_return false;
    seen_ = state->version;
    co_return true;
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  // Under the state's mutex; `context` is the receiver.
  static bool newer_or_ended(void* context) {
    const auto& receiver = *static_cast<const WatchReceiver*>(context);
    return receiver.state_->version != receiver.seen_ || !receiver.state_->sender_alive;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t version;
  {
    std::lock_guard lock(state_->mutex);
    version = state_->version;
  }
  return WatchReceiver<T>(state_, version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> receiver(state, 0);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace quillon::support
