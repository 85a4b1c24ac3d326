#pragma once
// The bridge by which a host thread runs an operation itself: the operation's
// coroutine runs on an executor of the calling thread (`HostExecutor`), which
// the thread drives while it waits. Every step of the operation then runs on
// the host thread, and a completion from elsewhere (a reply the link's reader
// took from the socket) wakes it once; nothing is posted to a runtime worker
// to run the operation and nothing is handed back. What the operation starts
// on the runtime (child tasks, links, timers) stays there: the executor
// answers the runtime's io_context as its execution context, so I/O objects
// and task strands made from it belong to the runtime.
//
// Each thread has one loop, reused across its calls and kept for another
// thread when it ends (a loop is never freed: a completion may still reach a
// loop after its call returned, and is then handed to the runtime instead).
//
// While it waits, the thread may read for itself what it waits for: an
// operation offers the loop a `HostLead` (a link's reading), and the loop,
// instead of sleeping on its futex, lets the lead sleep on the link's socket
// and on a wake-up descriptor (the loop's own, or one the link keeps for
// whichever loop leads it, written by the loop's wakers while the loop sleeps
// there), reading and routing whatever arrives
// until the loop has something to run. A reply read that way reaches its own
// waiter without another thread's wake-up.

#include "support/async/asio_alias.hpp"
#include "support/async/block_on.hpp"
#include "support/async/host_lead.hpp"
#include "support/cluster_context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/detail/executor_function.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillon::support {

namespace detail {
class HostLoop;
}

// Runs what it is given on the host thread that drives its loop: at once when
// that thread asks and may (a dispatch), else queued for the loop, waking the
// thread when it sleeps. Fits inside an `any_io_executor` without a heap
// block, and copies of it count nothing.
class HostExecutor {
 public:
  HostExecutor(detail::HostLoop* loop, asio::io_context* runtime, bool never = false) noexcept
      : loop_(loop), runtime_(runtime), never_(never) {}

  template <class F>
  void execute(F&& f) const {
    if constexpr (std::is_same_v<std::decay_t<F>, asio::detail::executor_function>) {
      submit(std::move(f));
    } else {
      submit(asio::detail::executor_function(std::forward<F>(f), std::allocator<void>()));
    }
  }

  // The runtime's context: services, I/O objects and strands made from this
  // executor are the runtime's.
  asio::io_context& query(asio::execution::context_t) const noexcept { return *runtime_; }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return never_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                  : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }

  HostExecutor require(asio::execution::blocking_t::never_t) const noexcept { return {loop_, runtime_, true}; }
  HostExecutor require(asio::execution::blocking_t::possibly_t) const noexcept { return {loop_, runtime_, false}; }
  // The driving thread waits for its operation's end, not for counted work.
  HostExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const noexcept { return *this; }
  HostExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const noexcept { return *this; }
  HostExecutor prefer(asio::execution::relationship_t::fork_t) const noexcept { return *this; }
  HostExecutor prefer(asio::execution::relationship_t::continuation_t) const noexcept { return *this; }

  asio::io_context::executor_type runtime_executor() const noexcept { return runtime_->get_executor(); }
  detail::HostLoop* loop() const noexcept { return loop_; }
  // Whether the calling thread drives this executor's loop.
  bool driven_here() const noexcept;

  friend bool operator==(const HostExecutor& a, const HostExecutor& b) noexcept {
    return a.loop_ == b.loop_ && a.runtime_ == b.runtime_ && a.never_ == b.never_;
  }
  friend bool operator!=(const HostExecutor& a, const HostExecutor& b) noexcept { return !(a == b); }

 private:
  void submit(asio::detail::executor_function fn) const;

  detail::HostLoop* loop_;
  asio::io_context* runtime_;
  bool never_;
};

// What a thread's loop counted since the thread's first call; for tests.
struct HostLoopCounts {
  // Times the driving thread went to sleep, and was woken, waiting for its
  // operation (on its futex, or in a lead's poll).
  std::uint64_t sleeps = 0;
  // Reads the driving thread made itself, leading, that brought bytes.
  std::uint64_t reads_led = 0;
  // Functions queued from other threads while it drove the loop.
  std::uint64_t from_other_threads = 0;
  // Functions that reached the loop while nobody drove it, run on the
  // runtime instead.
  std::uint64_t handed_to_runtime = 0;
  // Functions run by the driving thread.
  std::uint64_t run_here = 0;
};
HostLoopCounts host_loop_counts_of_this_thread();

// In a forked child, on its only thread: the loops of the parent's threads
// are left as they are (a parent's thread may have been inside one's lock),
// and this thread's next call takes a new one.
void start_host_loops_anew_in_child() noexcept;

namespace detail {

// Where the operation leaves its outcome: on the driving thread itself, or,
// when the operation is destroyed before it ends (its runtime ended), from
// whichever thread destroyed it, which then wakes the driver.
template <class T>
struct HostOutcome {
  std::optional<std::expected<TaskOutput<T>, JoinError>> outcome;
  std::atomic<bool> ended{false};
};

// True while this thread drives a loop.
bool driving_a_host_loop() noexcept;

// Ends `state` (its outcome already stored, or none) and wakes the thread
// driving `loop` when that is another thread.
void end_host_outcome(std::atomic<bool>& ended, HostLoop* loop) noexcept;

template <class T>
class HostFulfil {
 public:
  HostFulfil(HostOutcome<T>* state, HostLoop* loop) : state_(state), loop_(loop) {}
  HostFulfil(HostFulfil&& other) noexcept : state_(std::exchange(other.state_, nullptr)), loop_(other.loop_) {}
  HostFulfil(const HostFulfil&) = delete;
  HostFulfil& operator=(const HostFulfil&) = delete;
  HostFulfil& operator=(HostFulfil&&) = delete;
  ~HostFulfil() {
    if (state_) end_host_outcome(state_->ended, loop_);
  }
  void set(std::expected<TaskOutput<T>, JoinError> outcome) {
    auto* state = std::exchange(state_, nullptr);
    state->outcome.emplace(std::move(outcome));
    end_host_outcome(state->ended, loop_);
  }

 private:
  HostOutcome<T>* state_;
  HostLoop* loop_;
};

// The calling thread's loop, driven for as long as the object lives: its
// functions run on this thread, with Asio's per-thread caches of freed frames
// and handlers in place.
class HostDrive {
 public:
  explicit HostDrive(asio::io_context& runtime);
  ~HostDrive();
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;

  HostExecutor executor() const noexcept { return HostExecutor(loop_, runtime_); }
  HostLoop* loop() const noexcept { return loop_; }
  // Runs the loop's functions until `ended` holds, sleeping while there is
  // nothing to run.
  void run_until(const std::atomic<bool>& ended);

 private:
  HostLoop* loop_;
  asio::io_context* runtime_;
  // Asio's per-thread context, pushed for the drive (host_loop.cpp).
  alignas(void*) unsigned char call_stack_[3 * sizeof(void*)];
};

// Spawns the task on `ex` (an executor of the drive, or one carrying the
// caller's cluster context over it).
void spawn_on_host(const asio::any_io_executor& ex, asio::awaitable<void> body);

}  // namespace detail

// Runs `task` on the calling host thread, which drives it until it ends (see
// above). Must not be called on a runtime worker. A thread already driving a
// loop (a call made from inside an operation) waits through `block_on`.
template <class T>
std::expected<detail::TaskOutput<T>, BlockOnError> block_on_here(asio::io_context& runtime, asio::awaitable<T> task) {
  if (on_runtime_thread()) return std::unexpected(BlockOnError{BlockOnError::Kind::OnRuntimeThread, nullptr});
  if (detail::driving_a_host_loop()) return block_on(runtime.get_executor(), std::move(task));
  detail::HostOutcome<T> state;
  {
    detail::HostDrive drive(runtime);
    asio::any_io_executor ex = drive.executor();
    detail::spawn_on_host(ex, detail::run_and_fulfil<T>(std::move(task), detail::HostFulfil<T>(&state, drive.loop())));
    drive.run_until(state.ended);
  }
  if (!state.outcome) {
    return std::unexpected(
        BlockOnError{BlockOnError::Kind::TaskFailed,
                     std::make_exception_ptr(std::runtime_error("the runtime ended before the bridged task"))});
  }
  if (!*state.outcome)
    return std::unexpected(BlockOnError{BlockOnError::Kind::TaskFailed, state.outcome->error().exception});
  return std::move(**state.outcome);
}

}  // namespace quillon::support
