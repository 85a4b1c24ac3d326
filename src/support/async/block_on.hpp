#pragma once
// The blocking bridge for host threads: runs an awaitable as a task on the
// runtime and waits for its outcome on the calling thread.

#include "support/async/task.hpp"
#include "support/async/wait_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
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

// The host thread's sleep on a bridge's word while it holds `asleep`, and
// the wake-up of that sleep (block_on.cpp).
void bridge_sleep(std::atomic<std::uint32_t>& word, std::uint32_t asleep) noexcept;
void bridge_wake(std::atomic<std::uint32_t>& word) noexcept;

// Where a bridged task leaves its outcome for the host thread that waits on
// it: one wake-up, made only when the host is asleep, and no allocation
// beyond the state's own. A word the two sides change atomically, not a
// mutex and a condition variable: a thread woken from a condition variable
// takes the mutex back as if contended, and its unlock is one more system
// call per signature. (A standard atomic wait would spin and yield first:
// system calls too.) Shared by the waiter and the task's `BridgeFulfil`, so
// whichever lets go last frees it, never while the other still touches it.
template <class T>
class BridgeState {
 public:
  using Outcome = std::expected<TaskOutput<T>, JoinError>;

  // At most one of `set` and `abandon`, once.
  void set(Outcome outcome) {
    outcome_.emplace(std::move(outcome));
    end();
  }
  void abandon() { end(); }

  // Waits until the task has ended; nothing when it was destroyed first.
  std::optional<Outcome> wait() {
    std::uint32_t seen = kRunning;
    if (word_.compare_exchange_strong(seen, kAsleep, std::memory_order_acquire)) {
      do {
        bridge_sleep(word_, kAsleep);
      } while (word_.load(std::memory_order_acquire) != kEnded);
    }
    return std::move(outcome_);
  }

 private:
  static constexpr std::uint32_t kRunning = 0;
  static constexpr std::uint32_t kAsleep = 1;
  static constexpr std::uint32_t kEnded = 2;

  // The outcome is written before the word says so; the waker still holds
  // its share of the state while it wakes the host.
  void end() {
    if (word_.exchange(kEnded, std::memory_order_acq_rel) == kAsleep) bridge_wake(word_);
  }

  std::atomic<std::uint32_t> word_{kRunning};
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
// thread, from whichever thread finished it: no joiner task is woken first.
// `Fulfil` takes the outcome with `set` (BridgeFulfil, or the host loop's own).
template <class T, class Fulfil>
asio::awaitable<void> run_and_fulfil(asio::awaitable<T> task, Fulfil fulfil) {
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
