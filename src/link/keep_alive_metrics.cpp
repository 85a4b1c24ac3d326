/*
 * Renders the carried error when there is one, else the text, which the debug form also quotes.
 */
#include "link/keep_alive_metrics.hpp"

namespace quillon::link {

std::string KeepAliveError::to_string() const {
  return "Internal error occurred. Error: " + (error_ ? error_->to_string() : text_);
}

std::string KeepAliveError::debug_string() const {
  return "KeepAliveError(" + (error_ ? error_->debug_string() : core::debug_quote(text_)) + ")";
}

}  // namespace quillon::link
