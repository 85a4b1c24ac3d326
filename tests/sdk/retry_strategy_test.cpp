// The retry decision: classifiers and how they combine, the standard
// strategy's attempt limit, token-bucket quota and back-off, and the adaptive
// client rate limiter's arithmetic.

#include "tests/sdk/orchestrator_support.hpp"
#include "tests/sdk/test_components.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;
using OrchErr = interceptors::OrchestratorErr;

// Builds the context as it stands after an attempt. No status means that no response arrived, as
// with a connector failure or a timeout; no error means success with a dummy output.
InterceptorContext outcome(std::optional<std::uint16_t> status, std::optional<OrchErr> error) {
  InterceptorContext ctx(interceptors::Input::erase(std::string("in")));
  if (status) ctx.set_response(http::Response(http::StatusCode::try_from(*status).value(), SdkBody::empty()));
  if (error) {
    ctx.set_output_or_error(std::unexpected(std::move(*error)));
  } else {
    ctx.set_output_or_error(interceptors::Output::erase(std::string("out")));
  }
  return ctx;
}

// Without a kind the fault counts as unmodeled, so a retry has to be justified by something else,
// such as the status.
OrchErr service(std::uint16_t status, std::optional<retry::ErrorKind> kind = std::nullopt) {
  return OrchErr::operation(interceptors::Error::erase(ServiceFault(status, kind)));
}
OrchErr connector(ConnectorError e) {
  return OrchErr::connector(std::move(e));
}
BoxError text(std::string_view t) {
  return box_error(TextError(CowStr(std::string(t))));
}

// The order matters, because a later classifier that has an opinion overrides an earlier one.
std::vector<Tracked<SharedRetryClassifier>> standard_classifiers() {
  return {{"t", SharedRetryClassifier::make(HttpStatusCodeClassifier())},
          {"t", SharedRetryClassifier::make(ModeledAsRetryableClassifier<ServiceFault>())},
          {"t", SharedRetryClassifier::make(TransientErrorClassifier<ServiceFault>())}};
}

TEST(RetryClassifiers, CombineToTheLastOpinion) {
  const auto transient = RetryAction::transient_error();
  struct Case {
    std::string_view what;
    InterceptorContext ctx;
    RetryAction expected;
  };
  // Some rows isolate one classifier. The interceptor error after a 500 carries no service fault,
  // so the response status decides. The modeled fault comes with a 400, which is not a retryable
  // status, so its kind decides. The 404 and the user failure leave all three without an opinion.
  Case cases[] = {
      {"503 with an unmodeled service error", outcome(503, service(503)), transient},
      {"404", outcome(404, service(404)), RetryAction::no_action_indicated()},
      {"a success", outcome(200, std::nullopt), RetryAction::no_action_indicated()},
      {"user connector failure", outcome(std::nullopt, connector(ConnectorError::user(text("u")))),
       RetryAction::no_action_indicated()},
      {"io connector failure", outcome(std::nullopt, connector(ConnectorError::io(text("io")))), transient},
      {"throttled connector failure",
       outcome(std::nullopt, connector(ConnectorError::other(text("o"), retry::ErrorKind::ThrottlingError))),
       RetryAction::retry_indicated({retry::ErrorKind::ThrottlingError, std::nullopt})},
      {"interceptor error after a 500",
       outcome(500, OrchErr::interceptor(
                        InterceptorError(InterceptorError::Kind::ReadAfterDeserialization, "i", text("x")))),
       transient},
      {"attempt timeout", outcome(std::nullopt, OrchErr::timeout(text("t"))), transient},
      {"modeled as retryable", outcome(400, service(400, retry::ErrorKind::ServerError)),
       RetryAction::retry_indicated({retry::ErrorKind::ServerError, std::nullopt})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_classifiers_on_ctx(standard_classifiers(), c.ctx), c.expected) << c.what;
  }
  // The same 503 that the three classifiers call transient gives no action when there is nobody to
  // ask.
  EXPECT_EQ(run_classifiers_on_ctx({}, cases[0].ctx), RetryAction::no_action_indicated());
}

// Answers as told and counts its calls.
class Fixed final : public ClassifyRetry {
 public:
  // The classifier is handed over to the shared wrapper, so the count lives behind a shared
  // pointer that the test can still read afterwards.
  Fixed(RetryAction a, std::shared_ptr<int> calls) : a_(a), calls_(std::move(calls)) {}
  // Const by contract; the count can still change because it is reached through the pointer.
  RetryAction classify_retry(const InterceptorContext&) const override {
    ++*calls_;
    return a_;
  }
  std::string_view name() const override { return "Fixed"; }

 private:
  RetryAction a_;
  std::shared_ptr<int> calls_;
};

// Both classifiers share one counter. Had the run gone on after the refusal, the count would be 2
// and the later transient opinion would have won.
TEST(RetryClassifiers, AForbiddenRetryEndsTheRunAndNamesAreFixed) {
  auto calls = std::make_shared<int>(0);
  std::vector<Tracked<SharedRetryClassifier>> list{
      {"t", SharedRetryClassifier::make(Fixed(RetryAction::retry_forbidden(), calls))},
      {"t", SharedRetryClassifier::make(Fixed(RetryAction::transient_error(), calls))}};
  EXPECT_EQ(run_classifiers_on_ctx(list, outcome(503, service(503))), RetryAction::retry_forbidden());
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(HttpStatusCodeClassifier().name(), "HTTP Status Code");
  EXPECT_EQ(ModeledAsRetryableClassifier<ServiceFault>().name(), "Errors Modeled As Retryable");
  EXPECT_EQ(TransientErrorClassifier<ServiceFault>().name(), "Retryable Forgel Errors");
  EXPECT_EQ(debug_string(HttpStatusCodeClassifier()),
            "HttpStatusCodeClassifier { retryable_status_codes: [500, 502, 503, 504] }");
}

// A server hint on every failure.
class RetryAfter final : public ClassifyRetry {
 public:
  // The 60 seconds lie above the fixture's maximum back-off of 20, so the cap becomes visible.
  RetryAction classify_retry(const InterceptorContext&) const override {
    return RetryAction::retry_indicated({retry::ErrorKind::TransientError, Duration::from_secs(60)});
  }
  std::string_view name() const override { return "RetryAfter"; }
};

class StrategyTest : public ::testing::Test {
 protected:
  // Turning off `with_time` leaves the manual clock out, for the test of what happens without a
  // time source.
  RuntimeComponents components(std::vector<SharedRetryClassifier> classifiers, bool with_time = true) {
    RuntimeComponentsBuilder b = fixture::complete("t");
    for (auto& c : classifiers) b.push_retry_classifier(c);
    if (with_time) b.set_time_source(clock_.time_source());
    return std::move(b).build().value();
  }
  // Copies of a bucket share one count: the tests hand it over by value and then read the effect
  // from their own object.
  ConfigBag bag(TokenBucket bucket, std::uint32_t attempt, std::uint32_t max_attempts = 3,
                retry::RetryMode mode = retry::RetryMode::Standard) {
    ConfigBag cfg;
    RetryConfig retry;
    retry.mode = mode;
    retry.max_attempts = max_attempts;
    retry.initial_backoff = Duration::from_secs(1);
    retry.max_backoff = Duration::from_secs(20);
    // Fixes the random factor, so that delays do not vary between runs.
    retry.use_static_exponential_base = true;
    cfg.interceptor_state().store_put(retry);
    cfg.interceptor_state().store_put(bucket);
    cfg.interceptor_state().store_put(RequestAttempts{attempt});
    cfg.interceptor_state().store_put(RetryPartition{"strategy-test"});
    return cfg;
  }
  // The rate limiters are shared by the whole process and the partition name is the same in every
  // test here, so they are cleared to keep one test's limiter out of the next.
  ~StrategyTest() override { client_rate_limiters().reset(); }
  ManualClock clock_;
};

// Seven permits lie between the two prices. Throttling takes 5 and leaves 2; a transient failure
// needs 10, gets no retry and leaves all 7 in place.
TEST_F(StrategyTest, QuotaDependsOnTheKindOfFailure) {
  const auto rc = components({SharedRetryClassifier::make(TransientErrorClassifier<ServiceFault>())});
  struct Case {
    std::string_view what;
    OrchErr error;
    bool retried;
  };
  Case cases[] = {
      {"throttling costs 5", connector(ConnectorError::other(text("o"), retry::ErrorKind::ThrottlingError)), true},
      {"transient costs 10", connector(ConnectorError::io(text("io"))), false},
  };
  for (const Case& c : cases) {
    TokenBucket bucket(7);
    // This is attempt 1 of 3, so the attempt limit cannot be what refuses the retry.
    ConfigBag cfg = bag(bucket, 1);
    StandardRetryStrategy strategy;  // holds what it takes while it lives
    auto decision = strategy.should_attempt_retry(outcome(std::nullopt, c.error), rc, cfg);
    ASSERT_TRUE(decision.has_value());
    EXPECT_EQ(decision->delay().has_value(), c.retried) << c.what;
    EXPECT_EQ(bucket.available_permits(), c.retried ? 2u : 7u) << c.what;
  }
}

TEST_F(StrategyTest, SuccessReturnsTheHeldQuotaOrAddsOneTokenUpToTheCapacity) {
  const auto rc = components({SharedRetryClassifier::make(TransientErrorClassifier<ServiceFault>())});
  StandardRetryStrategy strategy;
  TokenBucket bucket;
  // Forgetting the permit takes it out for good. Otherwise it would go back to the bucket as soon
  // as the temporary died, and the count would still be 500.
  bucket.try_acquire(1)->forget();
  ASSERT_EQ(bucket.available_permits(), 499u);
  ConfigBag cfg = bag(bucket, 1);
  // Nothing is held yet, so this success pays in one token: 499 becomes 500. The next one finds
  // the bucket full and changes nothing.
  ASSERT_TRUE(strategy.should_attempt_retry(outcome(200, std::nullopt), rc, cfg).value().is_never());
  EXPECT_EQ(bucket.available_permits(), 500u);
  ASSERT_TRUE(strategy.should_attempt_retry(outcome(200, std::nullopt), rc, cfg).value().is_never());
  EXPECT_EQ(bucket.available_permits(), 500u);

  // A retry holds 10; the success after it gives exactly those back.
  ASSERT_TRUE(strategy.should_attempt_retry(outcome(std::nullopt, connector(ConnectorError::io(text("x")))), rc, cfg)
                  .value()
                  .delay());
  EXPECT_EQ(bucket.available_permits(), 490u);
  ASSERT_TRUE(strategy.should_attempt_retry(outcome(200, std::nullopt), rc, cfg).value().is_never());
  EXPECT_EQ(bucket.available_permits(), 500u);
}

// The server asks for 60 seconds and the configured maximum is 20, so the delay is exactly 20.
TEST_F(StrategyTest, AServerHintIsCappedAndNeverJittered) {
  const auto rc = components({SharedRetryClassifier::make(RetryAfter())});
  ConfigBag cfg = bag(TokenBucket(), 1);
  auto decision = StandardRetryStrategy().should_attempt_retry(outcome(503, service(503)), rc, cfg);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->delay(), Duration::from_secs(20));
}

TEST(Backoff, DoublesFromTheInitialDelayUpToTheMaximumThenJitters) {
  const Duration one = Duration::from_secs(1), max = Duration::from_secs(20);
  // The delay for attempt n is the initial delay times 2^(n-1), cut at the maximum: the fifth
  // gives 16, and the sixth would give 32 but is held at 20.
  const std::uint64_t expected[] = {1, 2, 4, 8, 16, 20, 20};
  for (std::uint32_t n = 1; n <= 7; ++n) {
    EXPECT_EQ(calculate_exponential_backoff(1.0, one, max, n), Duration::from_secs(expected[n - 1])) << n;
  }
  // The factor is applied after the cap: half of 20 is 10. Applied before it, the huge power would
  // still be cut to 20.
  EXPECT_EQ(calculate_exponential_backoff(0.5, one, max, 40), Duration::from_secs(10));  // 2^39 overflows
  // The third attempt's 4 seconds times 0.25.
  EXPECT_EQ(calculate_exponential_backoff(0.25, one, max, 3), Duration::from_secs(1));
  // The fraction may be zero but never one, so a jittered delay stays below the full one.
  for (int i = 0; i < 1000; ++i) {
    const double f = fast_random_fraction();
    ASSERT_TRUE(f >= 0.0 && f < 1.0);
  }
}

// Each refusal lacks one of the two conditions: the first has a clock but standard mode, the
// second has adaptive mode but no clock.
TEST_F(StrategyTest, TheRateLimiterExistsOnlyInAdaptiveModeWithAClock) {
  const auto timed = components({});
  const auto untimed = components({}, false);
  EXPECT_FALSE(adaptive_retry_rate_limiter(timed, bag(TokenBucket(), 1)).has_value());
  EXPECT_FALSE(adaptive_retry_rate_limiter(untimed, bag(TokenBucket(), 1, 3, retry::RetryMode::Adaptive)).has_value());
  EXPECT_TRUE(adaptive_retry_rate_limiter(timed, bag(TokenBucket(), 1, 3, retry::RetryMode::Adaptive)).has_value());
}

TEST(ClientRateLimiter, GrantsEverythingUntilTheFirstThrottle) {
  // Times are plain seconds passed in by the caller, so no clock or sleeping is needed.
  ClientRateLimiter limiter(1000.0);
  for (auto purpose : {PermitPurpose::FirstAttempt, PermitPurpose::ThrottledRetry}) {
    // An empty result means the request may go out now; a value is the number of seconds to wait.
    EXPECT_FALSE(limiter.acquire_permission_to_send_a_request(1000.0, purpose).has_value());
  }
  // An update that reports no throttling measures the rate but does not switch the limiter on.
  limiter.update_rate_limiter(1000.2, false);
  EXPECT_FALSE(limiter.acquire_permission_to_send_a_request(1000.3, PermitPurpose::ThrottledRetry).has_value());
  EXPECT_FALSE(limiter.snapshot().throttling_enabled);
}

TEST(ClientRateLimiter, AThrottleCutsTheRateAndLaterRequestsPayAndWait) {
  ClientRateLimiter limiter(1000.0);
  // The calls run from 1000.0 to 1000.38, so they are only counted and no new rate is worked out
  // yet.
  for (int i = 0; i < 20; ++i) limiter.update_rate_limiter(1000.0 + i * 0.02, false);  // one half-second
  limiter.update_rate_limiter(1002.0, true);  // closes the interval: 21 requests over 2 s
  // 21 requests over 2 seconds are 10.5 per second. The new sample weighs 0.8 and the previous
  // rate of 0.5 weighs the rest: 8.4 + 0.1 = 8.5. The long literal is 1 - 0.8 as a double gives
  // it, so the comparison holds to the last digits.
  const double measured = 10.5 * 0.8 + 0.5 * 0.19999999999999996;
  const auto s = limiter.snapshot();
  EXPECT_TRUE(s.throttling_enabled);
  EXPECT_DOUBLE_EQ(s.measured_tx_rate, measured);
  EXPECT_DOUBLE_EQ(s.rate_at_last_throttle, measured);
  // The throttle cuts the rate to 70 percent, here about 5.95 per second, and the capacity follows
  // the same figure.
  EXPECT_DOUBLE_EQ(s.fill_rate, measured * 0.7);
  EXPECT_DOUBLE_EQ(s.max_capacity, measured * 0.7);
  EXPECT_LE(s.current_capacity, s.max_capacity);

  // Read before the next call, which changes it; both expectations below are built on this value.
  const double content = s.current_capacity;
  auto first = limiter.acquire_permission_to_send_a_request(1002.0, PermitPurpose::ThrottledRetry);
  ASSERT_TRUE(first.has_value());
  // A throttled retry costs 10 tokens, and the wait is the time needed to refill what is short.
  // With 1 token in the bucket that would be 9 / 5.95, about 1.5 seconds.
  EXPECT_DOUBLE_EQ(*first, (10.0 - content) / s.fill_rate);
  // The full price is charged at once, so the capacity goes below zero and the next caller
  // inherits the debt.
  EXPECT_DOUBLE_EQ(limiter.snapshot().current_capacity, content - 10.0);
  // The time is the same, so nothing has been refilled. Even a first attempt queues behind the
  // debt and waits longer than the retry before it.
  auto second = limiter.acquire_permission_to_send_a_request(1002.0, PermitPurpose::FirstAttempt);
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(*second, *first);
}

// One request in 100 seconds is 0.01 per second, smoothed to 0.108 and cut to about 0.076. The
// floors of 0.5 for the fill rate and 1 for the capacity take over, so that requests are slowed
// but never stopped altogether.
TEST(ClientRateLimiter, ATinyRateKeepsTheMinimums) {
  ClientRateLimiter limiter(1000.0);
  limiter.update_rate_limiter(1100.0, true);
  const auto s = limiter.snapshot();
  EXPECT_DOUBLE_EQ(s.fill_rate, 0.5);
  EXPECT_DOUBLE_EQ(s.max_capacity, 1.0);
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
