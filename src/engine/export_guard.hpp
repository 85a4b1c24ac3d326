#pragma once
// The boundary of every exported function: entry and outcome are logged under
// the export's own name, and any fault inside (an exception from our code or
// a library) becomes the export's failure value instead of reaching the host.

#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace quillon::engine {

namespace detail {
// What the export running on this thread was told of its failure: the
// failure value it returns carries no reason, so a callback whose failure is
// the process's exit alone (no start-up then) says so here.
struct ExportFailureNote {
  bool exit_alone = false;
};
// Read through support::caused_by_stop.
inline bool stop_marked(const ExportFailureNote& note) {
  return note.exit_alone;
}
constinit inline thread_local ExportFailureNote t_export_failure{};
}  // namespace detail

// Told by a callback whose failure is the process's exit, before it returns
// its failure value from run_export's body.
inline void note_export_failed_for_exit() noexcept {
  detail::t_export_failure.exit_alone = true;
}

template <class R>
std::string describe_result(R value) {
  if constexpr (std::is_pointer_v<R>) {
    return value == nullptr ? std::string("NULL") : fmt::format("{}", static_cast<const void*>(value));
  } else {
    return fmt::format("{}", value);
  }
}

enum class FailureEvent { Logged, None };

// Runs `body` as the export `name`. A result equal to `failure` is logged as
// the export's failure, unless `failure_event` is None (finish_engine reports
// nothing of its own); at DEBUG, naming the exit, when the body failed for the
// process's exit (note_export_failed_for_exit).
template <class R, class Body>
R run_export(std::string_view name, std::string_view target, R failure, Body&& body,
             FailureEvent failure_event = FailureEvent::Logged) noexcept {
  try {
    log::debug(target, "{} is invoked", name);
    // Cleared at each entry: an earlier export on this thread may have been
    // told so and then thrown.
    detail::t_export_failure = {};
    R result = body();
    const detail::ExportFailureNote note = detail::t_export_failure;
    if (result != failure) {
      log::debug(target, "{} completed and succeeded", name);
    } else if (failure_event == FailureEvent::Logged) {
      if (support::caused_by_stop(note)) {
        log::debug(target, "{} failed, returning {}: the process is exiting", name, describe_result(result));
      } else {
        log::error(target, "{} failed, returning {}", name, describe_result(result));
      }
    }
    return result;
  } catch (...) {
    try {
      log::error(target, "{} panicked, returning {}", name, describe_result(failure));
    } catch (...) {
      // Logging itself failed; the failure value still goes back to the host.
    }
    return failure;
  }
}

}  // namespace quillon::engine
