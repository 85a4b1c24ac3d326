#pragma once
// The boundary of every exported function: entry and outcome are logged under
// the export's own name, and any fault inside (an exception from our code or
// a library) becomes the export's failure value instead of reaching the host.

#include "log/log.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace quillon::engine {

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
// nothing of its own).
template <class R, class Body>
R run_export(std::string_view name, std::string_view target, R failure, Body&& body,
             FailureEvent failure_event = FailureEvent::Logged) noexcept {
  try {
    log::debug(target, "{} is invoked", name);
    R result = body();
    if (result != failure) {
      log::debug(target, "{} completed and succeeded", name);
    } else if (failure_event == FailureEvent::Logged) {
      log::error(target, "{} failed, returning {}", name, describe_result(result));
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
