#pragma once
// Work that runs at most once and hands its output to the first caller that
// asks for it; every later caller gets no value. Callers are served one at a
// time in arrival order, so a second caller waits until the first one's run
// has finished before it learns there is nothing left.
//
// A run that does not finish (its caller was cancelled while awaiting it)
// does not count: the work stays in place and the next caller runs it from
// the start. Work is therefore given as a factory that makes a fresh
// awaitable for each attempt. (Marking the work as done in that case would let
// later callers take "no value" for "already checked" although no check ever
// completed.)

#include "support/async/async_mutex.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace quillon::support {

template <class T>
class SharableMaybeDone {
 public:
  using Factory = std::move_only_function<asio::awaitable<T>()>;

  explicit SharableMaybeDone(Factory work) : state_(std::make_shared<State>(std::move(work))) {}

  asio::awaitable<std::optional<T>> try_get_output() const {
    auto state = state_;
    AsyncMutexGuard guard = co_await state->lock.lock();
    if (!state->work) co_return std::nullopt;
    // If this await is cancelled the exception leaves `work` in place.
    T output = co_await state->work();
    state->work = nullptr;
    co_return std::optional<T>(std::move(output));
  }

  // True once a run has finished (and its output was handed out).
  bool is_done() const {
    auto guard = state_->lock.try_lock();
    return guard && !state_->work;
  }

 private:
  struct State {
    explicit State(Factory w) : work(std::move(w)) {}
    AsyncMutex lock;
    Factory work;  // guarded by `lock`
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillon::support
