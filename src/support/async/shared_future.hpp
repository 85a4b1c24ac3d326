#pragma once
// A future whose result every awaiter receives a copy of. The work starts as
// a task of its own on the first `get` and runs to its end even when that
// first awaiter is cancelled; later awaiters wait for it or get the stored
// result at once.

#include "support/async/task.hpp"
#include "support/async/wait_queue.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillon::support {

template <class T>
class SharedFuture {
 public:
  explicit SharedFuture(asio::awaitable<T> work) : state_(std::make_shared<State>(std::move(work))) {}

  // A future whose result is already known: `get` answers at once, with no
  // task started.
  static SharedFuture ready(T value) {
    SharedFuture future(std::make_shared<State>(std::nullopt));
    future.state_->value.emplace(std::move(value));
    return future;
  }

  // Copies share the same work and result.
  SharedFuture(const SharedFuture&) = default;
  SharedFuture& operator=(const SharedFuture&) = default;

  // A copy of the result (the work's exception is rethrown to every awaiter).
  asio::awaitable<T> get() const {
    auto state = state_;
    std::optional<asio::awaitable<T>> to_start;
    {
      std::lock_guard lock(state->mutex);
      if (state->work) to_start.emplace(std::exchange(state->work, std::nullopt).value());
    }
    if (to_start) {
      auto ex = co_await asio::this_coro::executor;
      create_child_task_on_cluster(ex, run(state, std::move(*to_start)));
    }
    co_await detail::park(state, state->mutex, state->waiters, 0, &settled, state.get());
    std::lock_guard lock(state->mutex);
    if (state->error) std::rethrow_exception(state->error);
    co_return *state->value;
  }

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value() || state_->error != nullptr;
  }

 private:
  struct State {
    explicit State(std::optional<asio::awaitable<T>> w) : work(std::move(w)) {}
    std::mutex mutex;
    std::optional<asio::awaitable<T>> work;
    std::optional<T> value;
    std::exception_ptr error;
    detail::WaitQueue waiters;
  };

  explicit SharedFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static bool settled(void* context) {
    const auto& state = *static_cast<State*>(context);
    return state.value.has_value() || state.error != nullptr;
  }

  static asio::awaitable<void> run(std::shared_ptr<State> state, asio::awaitable<T> work) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(co_await std::move(work));
    } catch (...) {
      error = std::current_exception();
    }
    detail::Wakeups wake;
    {
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->error = error;
      wake = state->waiters.take_all();
    }
    detail::complete_all(wake);
  }

  std::shared_ptr<State> state_;
};

}  // namespace quillon::support
