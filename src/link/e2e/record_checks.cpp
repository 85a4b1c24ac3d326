/*
 * Two stateless checks: one turns any record type but application data into a Disconnected error,
 * the other judges a reply header by its status and message type and only answers yes or no.
 */
#include "link/e2e/record_checks.hpp"

#include "log/log.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>

namespace quillon::link::e2e {

namespace {
// The connection's target, not the link's: users filter these lines by it.
constexpr std::string_view kRecordChecksTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_internal";

bool is_command_reply(std::uint8_t msg_type) {
  return msg_type == 0x56 || msg_type == 0x57 || msg_type == 0x58;
}
}  // namespace

std::expected<void, E2eEncryptionError> tls_packet_should_contain_application_data(std::uint8_t record_type) {
  if (record_type == kRecordApplicationData) return {};
  log::error(kChannelTarget, "Found non application record during encryption.");
  // The type is printed as a number, so an alert record reads "type: 21".
  return std::unexpected(E2eEncryptionError::Disconnected{fmt::format(
      "Expected application data record: APPLICATION_DATA, Instead found record of type: {}.", record_type)});
}

bool has_korv_server_error(const wire::korv_msg_fixed& header) {
  // Unsigned, so 0xFFFFFFFF is looked up as 4294967295, not as -1.
  const std::uint32_t status = header.status;
  // Which statuses count is the codes' table (wire/hsm_codes.def).
  const auto value = wire::HSMReturnValue::from_i64(status);
  // This comes before the message type check, so an unknown status is logged for replies of any
  // type.
  if (!value) {
    log::warn(kRecordChecksTarget, "Failed to match {} to an HSMReturnValue. Failing open.", status);
    return false;
  }
  return value->counts_against_health() && is_command_reply(header.msg_type);
}

}  // namespace quillon::link::e2e
