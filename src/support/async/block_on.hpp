#pragma once
// The blocking bridge for host threads: runs an awaitable as a task on the
// runtime and waits for its outcome on the calling thread.

#include "support/async/task.hpp"
#include "support/async/wait_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <optional>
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
template <class T>
using BridgePromise = std::promise<std::expected<TaskOutput<T>, JoinError>>;

// Runs the bridged task and hands its outcome straight to the waiting host
// thread, from the worker that finished it: no joiner task is woken first.
template <class T>
asio::awaitable<void> run_and_fulfil(asio::awaitable<T> task, std::shared_ptr<BridgePromise<T>> promise) {
  std::optional<std::expected<TaskOutput<T>, JoinError>> outcome;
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
  promise->set_value(std::move(*outcome));
}
}  // namespace detail

// Spawns `task` through create_child_task_on_cluster (so it carries the
// caller's cluster context, when the caller installed one) and blocks until
// it ends.
template <class T>
std::expected<detail::TaskOutput<T>, BlockOnError> block_on(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  using Out = detail::TaskOutput<T>;
  if (on_runtime_thread()) return std::unexpected(BlockOnError{BlockOnError::Kind::OnRuntimeThread, nullptr});
  auto promise = std::make_shared<detail::BridgePromise<T>>();
  auto future = promise->get_future();
  // Only the task holds the promise: when the runtime ends before the task,
  // the task is destroyed with it and the future reports that.
  create_child_task_on_cluster(ex, detail::run_and_fulfil<T>(std::move(task), std::move(promise)));
  std::expected<Out, JoinError> outcome = std::unexpected(JoinError{JoinError::Kind::Failed, nullptr});
  try {
    outcome = future.get();
  } catch (...) {
    // The runtime was destroyed with the task still pending.
    return std::unexpected(BlockOnError{BlockOnError::Kind::TaskFailed, std::current_exception()});
  }
  if (!outcome) return std::unexpected(BlockOnError{BlockOnError::Kind::TaskFailed, outcome.error().exception});
  return std::move(*outcome);
}

}  // namespace quillon::support
