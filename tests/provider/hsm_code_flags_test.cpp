// What each HSM code makes the client do, for every code of the HSM's code
// families, at each place that acts on it: the resend decision, the
// certificate store's and the client data's reading of a busy answer, and
// the count against the HSM's health. The expectations are the behaviour,
// not the table: a wrong row in wire/hsm_codes.def or
// wire/firmware_error_kinds.def fails here.

#include "link/e2e/record_checks.hpp"
#include "provider/cert_store_ops.hpp"
#include "provider/client_data.hpp"
#include "provider/retry_decision.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/refusal.hpp"
#include "wire/firmware_error.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::provider {
namespace {

using quillon::testing::LogCapture;
using quillon::testing::refusal_debug;

wire::HsmResponse reply_with_status(std::uint32_t status, std::uint8_t msg_type = 0x57) {
  wire::korv_msg_fixed header{};
  header.status = status;
  header.msg_type = msg_type;
  return wire::HsmResponse(header, {1, 2, 3});
}

// Every code of the four families and of the host library, with the codes
// around them that no family names.
std::vector<std::uint32_t> codes_to_try() {
  std::vector<std::uint32_t> codes;
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
      {0, 0x800}, {0x30000000, 0x30000100}, {0x40000000, 0x40000400}, {0x44400000, 0x44400100}};
  for (const auto& [first, end] : ranges) {
    for (std::uint32_t code = first; code < end; ++code) codes.push_back(code);
  }
  return codes;
}

TEST(HsmCodeFlags, OnlyTheBusyAnswerIsSentAgainAndReportedAsThrottled) {
  LogCapture capture;  // the unmapped codes' error lines
  const std::string throttled = "Device(Throttled)";
  for (const std::uint32_t code : codes_to_try()) {
    SCOPED_TRACE(code);
    const bool busy = code == wire::codes::RET_HSM_BUSY;
    const std::optional<RetryReason> resend = busy ? std::optional(RetryReason::Throttled) : std::nullopt;
    // As the status of a reply.
    EXPECT_EQ(should_retry(std::expected<wire::HsmResponse, HsmConnectionError>(reply_with_status(code))), resend);
    EXPECT_EQ(refusal_debug(certificate_operations::process_destroy_certificate_response(reply_with_status(code))) ==
                  throttled,
              busy);

    auto folded = wire::from_u32_to_firmware_error(code);
    if (folded) {
      EXPECT_FALSE(busy);
      continue;
    }
    const wire::FirmwareError& error = folded.error();
    // As the firmware error a send path reports.
    EXPECT_EQ(should_retry(HsmConnectionError(HsmConnectionError::ServerResponseError{error})), resend);
    EXPECT_EQ(firmware_error_to_get_client_data_error(error).debug_string() == throttled, busy);
  }
}

TEST(HsmCodeFlags, EveryReturnValueButSuccessResultSizeAndBusyCountsAgainstTheHsm) {
  LogCapture capture;  // the warnings of statuses that are no return value
  const std::uint32_t not_counted[] = {wire::codes::RET_OK, wire::codes::RET_RESULT_SIZE, wire::codes::RET_HSM_BUSY};
  for (const std::uint32_t code : codes_to_try()) {
    SCOPED_TRACE(code);
    const bool return_value = wire::HSMReturnValue::from_i64(code).has_value();
    const bool counts =
        return_value && std::find(std::begin(not_counted), std::end(not_counted), code) == std::end(not_counted);
    EXPECT_EQ(link::e2e::has_korv_server_error(reply_with_status(code).header()), counts);
    // Outside the command replies nothing counts.
    EXPECT_FALSE(link::e2e::has_korv_server_error(reply_with_status(code, 0x59).header()));
  }
  // Success codes other than RET_OK count as any return value does.
  EXPECT_TRUE(link::e2e::has_korv_server_error(reply_with_status(wire::codes::RET_AUTH_SUCCESS).header()));
}

}  // namespace
}  // namespace quillon::provider
