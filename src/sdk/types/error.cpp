/*
 * Renders errors as text, alone or with their chain of sources, by passing one Formatter through
 * the virtual `display` and `debug` methods.
 */
#include "sdk/types/error.hpp"

namespace quillon::sdk {

std::string display_string(const Error& error) {
  std::string out;
  Formatter f(out);
  error.display(f);
  return out;
}

void write_err(Formatter& f, const Error& error) {
  error.display(f);
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    f.write(": ");
    cause->display(f);
  }
}

void DisplayErrorContext::display(Formatter& f) const {
  write_err(f, error_);
  f.write(" (");
  // Only the outer error's debug form is written, giving `outer: cause (debug of outer)`.
  error_.debug(f);
  f.write(")");
}

std::string DisplayErrorContext::to_string() const {
  std::string out;
  Formatter f(out);
  display(f);
  return out;
}

}  // namespace quillon::sdk
