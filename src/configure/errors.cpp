#include "configure/errors.hpp"

#include "error/variant_error_bodies.hpp"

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

// The compiled bodies of the error types declared in the header.
template struct quillon::core::ErrorBodies<quillon::configure::ConfigValueError>;
template struct quillon::core::ErrorBodies<quillon::configure::ConfigReadWriteError>;
template struct quillon::core::ErrorBodies<quillon::configure::ClusterApiError>;
template struct quillon::core::ErrorBodies<quillon::configure::DescribeClustersError>;
