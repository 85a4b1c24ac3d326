#pragma once
// The errors of bringing the engine context up: the start-up's own error and
// the errors of creating a cluster's provider connection.

#include "core/authentication_errors.hpp"
#include "core/error_cases.hpp"
#include "core/open_session_error.hpp"

#include <cstddef>
#include <string>
#include <tuple>

namespace quillon::engine {

// Cases written by hand (their text or answers are computed).
namespace initialization_error_cases {
struct Configuration {
  // The file and what is wrong with it, for the operator; not part of the
  // text, which stays the same whatever went wrong.
  std::string reason;
  static constexpr core::ErrorCase row{"Configuration", "Error when initializing configuration", false, false};
};
// The opening error answers neither cause nor retry; only its text counts.
struct OpenSession {
  using Payload = core::OpenSessionError;
  core::OpenSessionError error;
  static constexpr core::ErrorCase row{"OpenSession", "{}", false, false};
  auto fields() const { return std::tie(error); }
};
}  // namespace initialization_error_cases

}  // namespace quillon::engine

// The error types, from their table.
#include "engine/initialization_error.gen.hpp"

namespace quillon::engine {

// The stop's mark of a start-up: one refused because the process exits
// (`Exiting`). Read through support::caused_by_stop.
bool stop_marked(const InitializationError& error);

// What the operator is told of a failed start-up: the failure line, and for
// a configuration that could not be read the file and what is wrong with it
// on a second line (the start-up fails before logging exists). No trailing
// newline.
std::string start_up_failure_text(const InitializationError& error);

}  // namespace quillon::engine
