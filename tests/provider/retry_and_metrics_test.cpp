// Which outcomes of a request call for a retry, and the metrics' time queues.

#include "provider/hsm_connection_metrics.hpp"
#include "provider/retry_decision.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/refusal.hpp"

#include <gtest/gtest.h>

namespace quillon::provider {
namespace {

using E = HsmConnectionError;
using quillon::testing::LogCapture;
using namespace std::chrono_literals;

// Rows built through this helper differ in nothing but the header's status, so a different
// decision between two of them can only come from that number.
wire::HsmResponse response_with_status(std::uint32_t status) {
  wire::korv_msg_fixed header{};
  header.status = status;
  return wire::HsmResponse(header, {1, 2, 3});
}

TEST(ShouldRetry, OnlyABusyHsmOrALostConnection) {
  const wire::FirmwareError busy(wire::FirmwareErrorKind::Throttled);
  const wire::FirmwareError other(wire::FirmwareErrorKind::FunctionFailed);
  struct Row {
    std::string what;
    std::expected<wire::HsmResponse, E> outcome;
    std::optional<RetryReason> decision;
    std::string log;  // debug line, if any
  };
  // A row that succeeded or that calls for a retry expects silence. Each failure that is not to be
  // repeated expects exactly one debug line carrying the error's own text.
  const std::vector<Row> rows = {
      {"success", response_with_status(0), std::nullopt, ""},
      {"busy status", response_with_status(187), RetryReason::Throttled, ""},
      {"other status", response_with_status(130), std::nullopt,
       "Request will not be retried due to firmware error: " +
           quillon::testing::refusal_text(wire::from_u32_to_firmware_error(130))},
      {"disconnected", std::unexpected(E::Disconnected{}), RetryReason::ConnectionLost, ""},
      {"busy server error", std::unexpected(E::ServerResponseError{busy}), RetryReason::Throttled, ""},
      {"other server error", std::unexpected(E::ServerResponseError{other}), std::nullopt,
       "Request will not be retried due to connection error: Received error from the server. Error: " +
           other.to_string()},
      {"connecting", std::unexpected(E::ConnectingInProgress{}), std::nullopt,
       "Request will not be retried due to connection error: HSM is in the middle of connecting"},
      // Retryable by its answers, but not a case for repeating the request here.
      {"failed to send", std::unexpected(E::FailedToSend{"x"}), std::nullopt,
       "Request will not be retried due to connection error: Failed to send request to the HSM. x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture capture;
    EXPECT_EQ(should_retry(row.outcome), row.decision);
    std::vector<quillon::testing::CapturedEvent> events;
    for (const auto& event : capture.events()) {
      // Other components may log during the call, so lines under other targets are dropped before
      // counting.
      if (event.target == kRetryTarget) events.push_back(event);
    }
    if (row.log.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      // Fatal on purpose: the next two lines index events[0], which an empty vector does not have.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::Debug);
      EXPECT_EQ(events[0].message, row.log);
    }
  }
  // A response kept in secret memory is judged by the same header.
  EXPECT_EQ(should_retry(response_with_status(187).into_secret_response()), RetryReason::Throttled);
}

TEST(TimestampedDataQueue, ExpiresOnlyPointsStrictlyBeforeTheCutoff) {
  const auto t0 = std::chrono::steady_clock::now();
  TimestampedDataQueue queue;
  for (auto offset : {0s, 1s, 2s}) queue.add_data_point(t0 + offset);

  LogCapture capture;
  queue.expire_data_points(t0 - 1s);  // earlier than every point
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(capture.count("Datapoint expired"), 0u);

  // With the cutoff at t0 + 1s the point at t0 goes, while those at t0 + 1s and t0 + 2s stay,
  // which leaves two points and one log line.
  queue.expire_data_points(t0 + 1s);  // the point at the cutoff stays
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(capture.count("Datapoint expired"), 1u);

  // The capture keeps adding up over the whole test: one line from the previous call and two from
  // this one make three.
  queue.expire_data_points(t0 + 10s);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(capture.count("Datapoint expired"), 3u);
}

TEST(HsmConnectionMetrics, CountsOutcomesAndRequestsInFlight) {
  HsmConnectionMetrics metrics;
  metrics.add_error();
  metrics.add_success();
  metrics.add_success();
  EXPECT_EQ(metrics.error_count(), 1u);
  EXPECT_EQ(metrics.success_count(), 2u);
  {
    // Each PendingRequest counts itself in the metrics while it lives. The inner braces end both
    // lives, which is what takes the number from 2 back to 0 below.
    link::e2e::PendingRequest one(metrics);
    link::e2e::PendingRequest two(metrics);
    EXPECT_EQ(metrics.pending_requests(), 2u);
  }
  EXPECT_EQ(metrics.pending_requests(), 0u);
  // The cutoff lies one second ahead because a point at the cutoff itself would stay. With plain
  // now() a point recorded on the same clock tick could survive and make the counts below depend
  // on timing.
  metrics.expire_operation_metrics(std::chrono::steady_clock::now() + 1s);
  EXPECT_EQ(metrics.error_count(), 0u);
  EXPECT_EQ(metrics.success_count(), 0u);
}

}  // namespace
}  // namespace quillon::provider
