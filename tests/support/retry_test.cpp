/*
 * Checks the back-off calculation and the coroutine that retries a failing operation. The retry
 * tests script a list of errors and pass it to retry, which drives run_retry on its own io_context
 * until it finishes and hands back an Outcome with the result, the delays asked for and the number
 * of calls. Delays are recorded rather than waited for, so the tests take no real time. Log texts
 * are checked through a LogCapture that is set up before the retry starts.
 */
#include "support/retry.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/async/future_retry.hpp"
#include "tests/common/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillon::support {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ExponentialDurationGenerator, DoublesUpToTheMaximum) {
  constexpr auto kMax = nanoseconds::max();
  struct Case {
    std::uint32_t attempt;
    nanoseconds base, max, expect;
  };
  // The delay is base times 2^attempt, capped at max: 1s at attempt 2 gives 4s, and attempt 4
  // would give 16s but stops at 8s. The factor itself saturates at 2^32 - 1, so attempt 31 gives
  // 2147483648ns while 32 and 100 both give 4294967295ns. A base above max is cut even at attempt
  // 0, and the row with kMax as base must not overflow.
  const Case cases[] = {
      {0, 1s, 8s, 1s},
      {1, 1s, 8s, 2s},
      {2, 1s, 8s, 4s},
      {3, 1s, 8s, 8s},
      {4, 1s, 8s, 8s},
      {40, 1s, 8s, 8s},
      {0, 5s, 2s, 2s},
      {3, 0s, 8s, 0s},
      {31, 1ns, kMax, 2147483648ns},
      {32, 1ns, kMax, 4294967295ns},
      {100, 1ns, kMax, 4294967295ns},
      {63, 1s, kMax, 4294967295s},
      {1, 1500ms, 8s, 3s},
      {62, kMax, kMax, kMax},
      {2, 3ns, 12ns, 12ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exponential_duration_generator(c.attempt, c.base, c.max), c.expect)
        << c.attempt << " " << c.base.count() << " " << c.max.count();
  }
}

namespace retry_error {
// Both flags are true for the two errors the tests expect to be retried and false for Denied,
// which ends the retrying. The second string is what to_string() returns and what the log lines
// quote.
struct Busy {
  static constexpr core::ErrorCase row{"Busy", "HSM busy", true, true};
};
struct TimedOut {
  static constexpr core::ErrorCase row{"TimedOut", "HSM timed out", true, true};
};
struct Denied {
  static constexpr core::ErrorCase row{"Denied", "Access denied", false, false};
};
}  // namespace retry_error
class RetryError
    : public core::VariantError<RetryError, retry_error::Busy, retry_error::TimedOut, retry_error::Denied> {
 public:
  using VariantError::VariantError;
};

struct Outcome {
  // The starting value makes a run that never assigns a result fail its comparison with a telling
  // text.
  std::expected<int, std::string> result = std::unexpected("not run");
  std::vector<nanoseconds> sleeps;
  int attempts = 0;
};

using GiveUp = std::function<std::string(RetryError)>;

// This fixed text differs from the "converted: " prefix in run_retry, so a result shows which of
// the two callbacks produced it.
std::string plain_give_up(RetryError) {
  return "gave up";
}

// The operation fails with the given errors in turn, then succeeds with 7.
asio::awaitable<void> run_retry(Outcome& out, std::vector<RetryError> failures, std::uint32_t max_retries,
                                GiveUp give_up) {
  // The lambdas below hold next, failures and out by reference. That works because this
  // coroutine's frame stays alive until the awaited retry has finished.
  std::size_t next = 0;
  out.result = co_await future_exponential_retry(
      max_retries, 1s, 8s, "connect", std::move(give_up), [](RetryError e) { return "converted: " + e.to_string(); },
      [&]() -> asio::awaitable<std::expected<int, RetryError>> {
        ++out.attempts;
        // Each call uses up one error, so a run that ends in success counts failures.size() + 1
        // attempts.
        if (next < failures.size()) co_return std::unexpected(failures[next++]);
        co_return 7;
      },
      [&](nanoseconds d) -> asio::awaitable<void> {
        out.sleeps.push_back(d);
        co_return;
      });
}

Outcome retry(std::vector<RetryError> failures, std::uint32_t max_retries, GiveUp give_up = plain_give_up) {
  asio::io_context io;
  Outcome out;
  asio::co_spawn(io, run_retry(out, std::move(failures), max_retries, std::move(give_up)), asio::detached);
  // The coroutine writes to the local out through a reference, so it has to run to its end here,
  // before out is returned.
  io.run();
  return out;
}

TEST(FutureExponentialRetry, RetriesRetryableErrorsWithBackOff) {
  testing::LogCapture capture;
  RetryError busy{retry_error::Busy{}};
  auto out = retry({busy, busy}, 3);
  EXPECT_EQ(out.result, 7);
  EXPECT_EQ(out.attempts, 3);
  // Two failures mean two delays, 1s << 0 and 1s << 1; the third call succeeds and is followed by
  // none. The log counts from 0, hence 0/3 and 1/3.
  EXPECT_EQ(out.sleeps, (std::vector<nanoseconds>{1s, 2s}));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Receive error: HSM busy. For Operation connect. Going to retry. Attempts 0/3"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Receive error: HSM busy. For Operation connect. Going to retry. Attempts 1/3"));
}

TEST(FutureExponentialRetry, GivesUpAfterTheLastRetry) {
  testing::LogCapture capture;
  RetryError busy{retry_error::Busy{}};
  // Three retries come on top of the first call, so four errors are needed to run out. The last
  // failure is not followed by a delay, which leaves 1s, 2s and 4s.
  auto out = retry({busy, busy, busy, busy}, 3);
  EXPECT_EQ(out.result, std::unexpected(std::string("gave up")));
  EXPECT_EQ(out.attempts, 4);
  EXPECT_EQ(out.sleeps, (std::vector<nanoseconds>{1s, 2s, 4s}));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Operation connect failed after 3 retries with error: HSM busy"));
}

TEST(FutureExponentialRetry, GivesUpWithAnErrorBuiltFromTheLastAttempts) {
  testing::LogCapture capture;
  RetryError busy{retry_error::Busy{}};
  RetryError timed_out{retry_error::TimedOut{}};
  auto naming = [](RetryError last) { return "gave up on: " + last.to_string(); };
  // With 2 retries the third error is the final one. The second check swaps the kinds, so neither
  // a fixed text nor the first error could satisfy both.
  EXPECT_EQ(retry({busy, busy, timed_out}, 2, naming).result,
            std::unexpected(std::string("gave up on: HSM timed out")));
  EXPECT_EQ(retry({timed_out, timed_out, busy}, 2, naming).result,
            std::unexpected(std::string("gave up on: HSM busy")));
}

TEST(FutureExponentialRetry, ReturnsANonRetryableErrorAtOnce) {
  testing::LogCapture capture;
  auto out = retry({RetryError{retry_error::Denied{}}}, 3);
  EXPECT_EQ(out.result, std::unexpected(std::string("converted: Access denied")));
  EXPECT_EQ(out.attempts, 1);
  EXPECT_TRUE(out.sleeps.empty());
  EXPECT_TRUE(capture.contains(
      log::Level::Error, "Received non-retryable error: Access denied. For Operation connect. Not going to retry."));
  // The check above has already found one event, so this loop cannot pass merely by being empty.
  for (const auto& e : capture.events()) EXPECT_EQ(e.target, "quillon_utils::retry");
}

}  // namespace
}  // namespace quillon::support
