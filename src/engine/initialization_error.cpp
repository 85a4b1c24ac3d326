// The compiled bodies of the error types declared in initialization_error.hpp,
// and the start-up failure's text for the operator.

#include "engine/initialization_error.hpp"

#include "engine/initialization_error.gen.inc"
#include "error/variant_error_bodies.hpp"

namespace quillon::engine {

bool stop_marked(const InitializationError& error) {
  return error.is<InitializationError::Exiting>();
}

std::string start_up_failure_text(const InitializationError& error) {
  std::string text = "Failed to initialize OpenSSL engine, Internal Error: " + error.to_string();
  if (const auto* configuration = error.get_if<InitializationError::Configuration>();
      configuration != nullptr && !configuration->reason.empty()) {
    text += '\n';
    text += configuration->reason;
  }
  return text;
}

}  // namespace quillon::engine
