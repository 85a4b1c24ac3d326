#pragma once
// The process's exit, as the library that holds us tells it from an exit
// handler. That handler may run on a thread stopped anywhere, by the signal
// whose handler exits: it only sets a mark, with no lock and no wake-up. Work
// that must not go on once the process exits (a connect that would build TLS
// state from what the exit frees) looks at the mark, or races an operation
// against `exit_noticed`, which looks at it from the runtime.
//
// The stop, and the one question asked of it. The stop is the process's exit
// or a runtime's wind-down (the engine finishing: every request still
// waiting on a link fails, every later one is refused). What fails for the
// stop's sake is no fault of an HSM's: it is told at DEBUG, never counted
// against an HSM and never tried again. Whether a failure is the stop's is
// asked of `caused_by_stop` alone, wherever it is asked, so that the rule is
// written once:
//
// - A failure type whose value can say it (a lost link the wind-down failed,
//   a connect the exit gave up, a start-up refused at exit) declares
//   `bool stop_marked(const F&)` beside itself, found by argument-dependent
//   look-up; that is the only reader of the value it looks at.
// - Asked where the failure happened, on the runtime (`caused_by_stop(f,
//   executor)`), the stop being under way there answers as well: a request
//   refused after the wind-down began, or a handshake whose link the stop cut,
//   carries no mark of its own. A type without a mark is judged by that alone.
// - Asked away from the runtime (a host thread's export, an operation's
//   mapped failure), only the value answers: the process exiting does not
//   make a host's own refusal the exit's.
//
// Support is the lowest layer that sees both marks (the exit's here, the
// runtime's on its execution context), and every layer above reaches it, so
// the link, the provider and the engine ask the same function.

#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <concepts>
#include <functional>

namespace quillon::support {

// Set once and for all; safe from an exit or signal handler.
void note_process_exit() noexcept;
bool process_exiting() noexcept;

// How often `exit_noticed` looks: the delay between the mark and an
// operation raced against it ending.
inline constexpr std::chrono::milliseconds kExitPollInterval{20};

// Completes once `exiting` holds (the process's mark unless a test passes
// its own), looking every `poll`. Cancelled, it ends with operation_aborted,
// as a timer does.
asio::awaitable<void> exit_noticed(std::function<bool()> exiting = process_exiting,
                                   std::chrono::nanoseconds poll = kExitPollInterval);

// Marks the wind-down of the runtime behind `executor` as begun, for good:
// called by the wind-down before it fails anything.
void note_runtime_stop(const asio::any_io_executor& executor);

namespace detail {
// The runtime behind `executor` winds down, or the process exits.
bool stop_under_way(const asio::any_io_executor& executor);
}  // namespace detail

// A failure whose value says whether the stop made it.
template <class Failure>
concept StopMarked = requires(const Failure& failure) {
  { stop_marked(failure) } -> std::same_as<bool>;
};

// Whether the stop caused `failure`, asked where it failed: its value says
// so, or the stop is under way on the runtime behind `executor`.
template <class Failure>
bool caused_by_stop(const Failure& failure, const asio::any_io_executor& executor) {
  if constexpr (StopMarked<Failure>) {
    if (stop_marked(failure)) return true;
  }
  return detail::stop_under_way(executor);
}

// Whether the stop caused `failure`, asked away from where it failed: its
// value alone says.
template <StopMarked Failure>
bool caused_by_stop(const Failure& failure) {
  return stop_marked(failure);
}

}  // namespace quillon::support
