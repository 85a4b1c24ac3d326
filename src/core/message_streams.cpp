/*
 * Logs the error for the default get_expected_output_length_verified, which calls this before it
 * returns nullopt.
 */
#include "core/message_streams.hpp"

#include "log/log.hpp"

namespace quillon::core {

void report_expected_length_not_implemented(std::string_view calculator) {
  log::error("quillon_core::message_streams", "UX001: get_expected_output_length_verified is not implemented for {}",
             calculator);
}

}  // namespace quillon::core
