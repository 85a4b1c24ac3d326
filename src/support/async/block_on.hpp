#pragma once
// The blocking bridge for host threads: runs an awaitable as a task on the
// runtime and waits for its outcome on the calling thread.

#include "support/async/task.hpp"
#include "support/async/wait_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quillon::support {

struct BlockOnError {
  enum class Kind {
    // Called on a runtime worker: waiting there could starve the runtime
    // of the thread the task needs.
    OnRuntimeThread,
    // The task ended with an exception or was stopped, or the runtime was
    // destroyed before it ended.
    TaskFailed,
  };
  Kind kind;
  std::exception_ptr exception;
};

// True on threads that run the runtime's work (set by Runtime's workers).
bool on_runtime_thread() noexcept;

namespace detail {
void set_runtime_thread(bool value) noexcept;
}

namespace detail {

// Where a bridged task leaves its outcome for the host thread that waits on
// it: one wake-up, and no allocation beyond the state's own. (An atomic
// wait would spin and yield first: system calls the waiter does not need.)
// Shared by the waiter and the task's `BridgeFulfil`, so whichever lets go
// last frees it, never while the other still touches it.
template <class T>
class BridgeState {
 public:
  using Outcome = std::expected<TaskOutput<T>, JoinError>;

  void set(Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_.emplace(std::move(outcome));
      ended_ = true;
    }
    ended_cv_.notify_one();
  }
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_one();
  }

  // Waits until the task has ended; nothing when it was destroyed first.
  std::optional<Outcome> wait() {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return ended_; });
    return std::move(outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::optional<Outcome> outcome_;
};

// The task's side, a parameter of its coroutine: destroyed unfulfilled (the
// runtime ended before the task, started or not), it wakes the waiter with
// nothing.
template <class T>
class BridgeFulfil {
 public:
  explicit BridgeFulfil(std::shared_ptr<BridgeState<T>> state) : state_(std::move(state)) {}
  BridgeFulfil(BridgeFulfil&& other) noexcept : state_(std::move(other.state_)) {}
  BridgeFulfil(const BridgeFulfil&) = delete;
  BridgeFulfil& operator=(const BridgeFulfil&) = delete;
  BridgeFulfil& operator=(BridgeFulfil&&) = delete;
  ~BridgeFulfil() {
    if (state_) state_->abandon();
  }

  void set(typename BridgeState<T>::Outcome outcome) {
    auto state = std::move(state_);
    state->set(std::move(outcome));
  }

 private:
  std::shared_ptr<BridgeState<T>> state_;
};

// Runs the bridged task and hands its outcome straight to the waiting host
// thread, from the worker that finished it: no joiner task is woken first.
template <class T>
asio::awaitable<void> run_and_fulfil(asio::awaitable<T> task, BridgeFulfil<T> fulfil) {
  std::optional<typename BridgeState<T>::Outcome> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.emplace(std::monostate{});
    } else {
      T value = co_await std::move(task);
      outcome.emplace(std::move(value));
    }
  } catch (...) {
    outcome.emplace(std::unexpected(join_error_from(std::current_exception())));
  }
  fulfil.set(std::move(*outcome));
}
}  // namespace detail

// Spawns `task` through create_child_task_on_cluster (so it carries the
// caller's cluster context, when the caller installed one) and blocks until
// it ends.
template <class T>
std::expected<detail::TaskOutput<T>, BlockOnError> block_on(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  if (on_runtime_thread()) return std::unexpected(BlockOnError{BlockOnError::Kind::OnRuntimeThread, nullptr});
  auto state = std::make_shared<detail::BridgeState<T>>();
  // Only the task holds the fulfilling side: when the runtime ends before the
  // task, the task is destroyed with it and the wait reports that.
  create_child_task_on_cluster(ex, detail::run_and_fulfil<T>(std::move(task), detail::BridgeFulfil<T>(state)));
  auto outcome = state->wait();
  if (!outcome) {
    return std::unexpected(
        BlockOnError{BlockOnError::Kind::TaskFailed,
                     std::make_exception_ptr(std::runtime_error("the runtime ended before the bridged task"))});
  }
  if (!*outcome) return std::unexpected(BlockOnError{BlockOnError::Kind::TaskFailed, outcome->error().exception});
  return std::move(**outcome);
}

}  // namespace quillon::support
