#include "link/keep_alive_metrics.hpp"

#include "link/request_error.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillon::link {
namespace {

TEST(KeepAliveMetrics, ConcurrentIncrementsAreNotLostAndResetClears) {
  KeepAliveMetrics metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 1000; ++n) metrics.increment_keepalive_retry_count();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(metrics.keepalive_retry_count(), 8000u);
  metrics.reset_keepalive_retry_count();
  EXPECT_EQ(metrics.keepalive_retry_count(), 0u);
  metrics.increment_keepalive_retry_count();
  metrics.update_keepalive_metrics();
  EXPECT_EQ(metrics.keepalive_retry_count(), 0u);
}

TEST(KeepAliveError, ShowsTheUnderlyingTextAndAnswers) {
  KeepAliveError from_request(core::box_error(RequestError(RequestError::SendFailure{"x"})));
  EXPECT_EQ(from_request.to_string(), "Internal error occurred. Error: Failed to send request to the Server. Error: x");
  EXPECT_TRUE(from_request.retryable());
  EXPECT_EQ(from_request.source()->debug_string(), "SendFailure(\"x\")");

  KeepAliveError from_text(std::string("Unexpected message type 7"));
  EXPECT_EQ(from_text.to_string(), "Internal error occurred. Error: Unexpected message type 7");
  EXPECT_EQ(from_text.source(), nullptr);
}

}  // namespace
}  // namespace quillon::link
