#pragma once
// Spawning tasks on the runtime: `create_child_task_on_cluster` (the one way
// every layer starts a task; the child inherits the spawning task's cluster
// context) with its join handle, and `create_abort_on_drop_future` whose
// handle stops the task when destroyed.
//
// Every task runs on a strand over the runtime's executor: its own, or one it
// shares with tasks that must never run at the same time (the reader and the
// writer of one link share their stream's strand). Cancellation
// is emitted on that strand too, so it never races the task's own steps on
// another worker thread. A stopped task stops at its next suspension point:
// its pending operation completes with operation_aborted and the coroutine
// unwinds, releasing what it holds.
//
// Handles may outlive their runtime: when the runtime's io_context is
// destroyed, every task state still alive lets go of what refers to it, and
// the handles' later `abort` does nothing (`join` must not be awaited then).

#include "log/log.hpp"
#include "support/async/task_strand.hpp"
#include "support/async/wait_queue.hpp"
#include "support/cluster_context.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::support {

// Why a task has no output: it was stopped, or it ended with an exception.
struct JoinError {
  enum class Kind { Cancelled, Failed };
  Kind kind;
  std::exception_ptr exception;
  bool is_cancelled() const noexcept { return kind == Kind::Cancelled; }
};

namespace detail {

template <class T>
using TaskOutput = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// What a task's state holds whatever its output. Everything in it that
// refers to the runtime's io_context (the strand, the spawn's cancellation
// handler in `signal`, the joiners parked on that context) is let go when
// the context ends, so that a handle may outlive its runtime.
struct TaskStateBase {
  std::mutex mutex;
  WaitQueue joiners;
  asio::cancellation_signal signal;
  std::optional<TaskStrand> strand;  // empty once the runtime ended
  bool ended = false;                // the output (or why there is none) is in

  explicit TaskStateBase(TaskStrand s) : strand(std::move(s)) {}
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;
  virtual ~TaskStateBase() = default;

  // Records why the task has no output, unless it already ended.
  virtual void fail(JoinError error) = 0;

  // Called while the io_context shuts down (nothing of it runs any more).
  void release_runtime() noexcept;

  // Under `mutex`: whether the task has ended (`context` is the state).
  static bool has_ended(void* context) noexcept { return static_cast<const TaskStateBase*>(context)->ended; }
};

// Spawns `body` on `strand`, or on a copy of the calling task's cluster
// context over it, with `state` tracked by the runtime and stopped through
// its signal; an exception or a stop that ends `body` early fails `state`.
// Compiled once: every task of every output type shares this spawn.
void spawn_task(TaskStrand&& strand, std::shared_ptr<TaskStateBase> state, asio::awaitable<void> body);
// The strand of the task behind `ex`, none when `ex` is no task's.
std::optional<TaskStrand> task_strand_of(const asio::any_io_executor& ex);
// As spawn_task, on the executor `ex` of a running task (its strand and its
// cluster context), which the child shares.
void spawn_task_beside(TaskStrand&& strand, const asio::any_io_executor& ex, std::shared_ptr<TaskStateBase> state,
                       asio::awaitable<void> body);

// Why a task that ended with `e` has no output: stopped, or failed.
JoinError join_error_from(std::exception_ptr e);

// Waits until the task of `state` has ended.
asio::awaitable<void> wait_ended(std::shared_ptr<TaskStateBase> state);

// As wait_ended, for a join: throws operation_aborted when the joining
// coroutine was cancelled, also when the task ended meanwhile (its output
// then stays for the next join).
asio::awaitable<void> wait_to_join(std::shared_ptr<TaskStateBase> state);

template <class T>
struct TaskState : TaskStateBase {
  std::optional<std::expected<TaskOutput<T>, JoinError>> result;

  using TaskStateBase::TaskStateBase;

  void finish(std::expected<TaskOutput<T>, JoinError> outcome) {
    Wakeups wake;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      result.emplace(std::move(outcome));
      ended = true;
      wake = joiners.take_all();
    }
    complete_all(wake);
  }
  void fail(JoinError error) override { finish(std::unexpected(std::move(error))); }
};

template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    state->finish(std::monostate{});
  } else {
    state->finish(co_await std::move(task));
  }
}

}  // namespace detail

// Awaits or stops a spawned task. Destroying the handle detaches the task;
// it runs on to its end.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;

  // The task's output (moved out: join once), or why there is none. A
  // cancelled join leaves the output for the next one.
  asio::awaitable<std::expected<detail::TaskOutput<T>, JoinError>> join() {
    auto state = state_;
    auto ended = detail::wait_to_join(state);
    co_await std::move(ended);
    std::lock_guard lock(state->mutex);
    co_return std::move(*state->result);
  }

  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->ended;
  }

  // Waits until the task has ended, leaving its output for `join`. The
  // operation holds the task's state, not the handle.
  asio::awaitable<void> finished() const { return detail::wait_ended(state_); }

  // Asks the task to stop at its next suspension point; returns at once.
  // Once the runtime has ended there is nothing left to stop.
  void abort() const {
    if (!state_) return;
    std::optional<TaskStrand> strand;
    {
      std::lock_guard lock(state_->mutex);
      strand = state_->strand;
    }
    if (strand) asio::post(*strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
  }

  // Whether this handle refers to a task (a default-made or moved-from one
  // does not).
  bool owns_task() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend JoinHandle<U> create_child_task_on_strand(TaskStrand, asio::awaitable<U>);
  template <class U>
  friend JoinHandle<U> create_child_task_beside(const asio::any_io_executor&, asio::awaitable<U>);
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `task` on `strand` itself, which other tasks may share: none of
// them ever runs at the same time as another. Otherwise as
// create_child_task_on_cluster.
template <class T>
JoinHandle<T> create_child_task_on_strand(TaskStrand strand, asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  auto body = detail::run_task<T>(state, std::move(task));
  detail::spawn_task(std::move(strand), state, std::move(body));
  return JoinHandle<T>(std::move(state));
}

// Spawns `task` on the runtime behind `ex` (pass the runtime's executor, or
// `co_await asio::this_coro::executor` from inside a task), on a strand of
// its own. When the calling thread is running a task that carries a cluster
// context, the child gets a copy of it, fixed at this moment; otherwise it is
// spawned plain.
template <class T>
JoinHandle<T> create_child_task_on_cluster(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  return create_child_task_on_strand(make_task_strand(ex), std::move(task));
}

// Spawns `task` beside the task behind `ex` (`co_await asio::this_coro::executor`
// from inside it): on its strand and with its cluster context, so the child
// never runs at the same time as its spawner, starts at once when spawned
// from that strand and costs no strand or context of its own. Where `ex` is
// no task's, as create_child_task_on_cluster.
template <class T>
JoinHandle<T> create_child_task_beside(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  auto strand = detail::task_strand_of(ex);
  if (!strand) return create_child_task_on_cluster(ex, std::move(task));
  auto state = std::make_shared<detail::TaskState<T>>(*strand);
  auto body = detail::run_task<T>(state, std::move(task));
  detail::spawn_task_beside(std::move(*strand), ex, state, std::move(body));
  return JoinHandle<T>(std::move(state));
}

// Stops its task when destroyed (and only then).
class AbortOnDropHandle {
 public:
  AbortOnDropHandle() = default;
  explicit AbortOnDropHandle(JoinHandle<void> task) : task_(std::move(task)) {}
  AbortOnDropHandle(AbortOnDropHandle&& other) noexcept : task_(std::exchange(other.task_, std::nullopt)) {}
  AbortOnDropHandle& operator=(AbortOnDropHandle&& other) noexcept {
    if (this != &other) {
      abort();
      task_ = std::exchange(other.task_, std::nullopt);
    }
    return *this;
  }
  AbortOnDropHandle(const AbortOnDropHandle&) = delete;
  AbortOnDropHandle& operator=(const AbortOnDropHandle&) = delete;
  ~AbortOnDropHandle() { abort(); }

  bool is_finished() const { return !task_ || task_->is_finished(); }
  // Waits until the task has ended (at once without one).
  asio::awaitable<void> finished() const { return task_ ? task_->finished() : JoinHandle<void>().finished(); }

 private:
  void abort() noexcept {
    if (!task_ || !task_->owns_task()) return;
    try {
      log::debug("quillon_utils::future_extensions", "Aborting future on drop");
      task_->abort();
    } catch (...) {
      // A handle's end cannot fail; a task that could not be told to stop
      // runs on to its end.
    }
    task_.reset();
  }

  std::optional<JoinHandle<void>> task_;
};

// Spawns `task` detached (its output is dropped) on `strand`, as
// create_child_task_on_strand, and returns the handle that stops it.
template <class T>
AbortOnDropHandle create_abort_on_drop_future(TaskStrand strand, asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    return AbortOnDropHandle(create_child_task_on_strand(std::move(strand), std::move(task)));
  } else {
    auto discard = [](asio::awaitable<T> t) -> asio::awaitable<void> { (void)co_await std::move(t); };
    return AbortOnDropHandle(create_child_task_on_strand(std::move(strand), discard(std::move(task))));
  }
}

// Spawns `task` detached on a strand of its own, through
// create_child_task_on_cluster, and returns the handle that stops it.
template <class T>
AbortOnDropHandle create_abort_on_drop_future(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  return create_abort_on_drop_future(make_task_strand(ex), std::move(task));
}

}  // namespace quillon::support
