#pragma once
// The process's exit, as the library that holds us tells it from an exit
// handler. That handler may run on a thread stopped anywhere, by the signal
// whose handler exits: it only sets a mark, with no lock and no wake-up. Work
// that must not go on once the process exits (a connect that would build TLS
// state from what the exit frees) looks at the mark, or races an operation
// against `exit_noticed`, which looks at it from the runtime.

#include "support/async/asio_alias.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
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

}  // namespace quillon::support
