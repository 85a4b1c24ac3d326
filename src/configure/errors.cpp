#include "configure/errors.hpp"

namespace quillon::configure {

std::string CommandLineArgsParsingError::to_string() const {
  std::string text = "Unable to parse command line argument.";
  if (detail_) text += " " + *detail_;
  return text;
}

std::string CommandLineArgsParsingError::debug_string() const {
  return core::format_error_debug("CommandLineArgsParsingError", detail_);
}

}  // namespace quillon::configure
