// The adaptive retry mode against the web fake on the manual clock: the
// service throttles, the client's rate limiter slows every later request
// (the throttled retry and the next call's first attempt both wait for
// tokens), and after a quiet while it lets requests go at once again.

#include "fake/token_service.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/partition.hpp"
#include "sdk/orchestrator/rate_limiter.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "sdk/zorv/zorv.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::sdk::zorv {
namespace {

// One zorv client in adaptive retry mode against the web fake's token
// service, on the manual clock.
//
// Other timers of a call (time-outs, throughput checks) sleep on the same
// clock, so the tests move time only after the event that says the
// limiter's delay has begun counting, never on a count of sleepers.
class AdaptiveRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Limiters and buckets are process-wide: start from none, also when an
    // earlier repetition stopped half-way.
    orchestrator::client_rate_limiters().reset();
    orchestrator::token_buckets().reset();
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake = webfake::WebFake::start();
    fake->set_responder(webfake::token_service({}));
    RetryConfig retry;
    retry.mode = retry::RetryMode::Adaptive;
    retry.max_attempts = 3;
    retry.initial_backoff = Duration::from_secs(1);
    retry.max_backoff = Duration::from_secs(20);
    retry.use_static_exponential_base = true;
    config::SdkConfigBuilder b = config::SdkConfig::builder();
    b.region(config::Region("us-east-1"))
        .endpoint_url(fake->base_url())
        .behavior_version(BehaviorVersion::V2025_01_17)
        .retry_config(retry)
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .insert_origin("endpoint_url", config::Origin::shared_programmatic());
    auto created = Client::create(b.build());
    ASSERT_TRUE(created.has_value());
    client.emplace(std::move(*created));
  }
  void TearDown() override {
    orchestrator::client_rate_limiters().reset();
    orchestrator::token_buckets().reset();
    // Timers the calls left behind (a dropped body's throughput check) wait on
    // this clock, not on the loop: end them so the loop frees them.
    clock.advance(Duration::from_secs(3600));
  }

  auto call() {
    return loop.spawn(client->assume_role_with_web_identity()
                          .role_arn("arn:fake:role/w")
                          .role_session_name("s")
                          .web_identity_token("jwt")
                          .send());
  }
  void push_throttle() {
    webfake::Reply throttled;
    throttled.status = 400;
    throttled.body =
        "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error></ErrorResponse>";
    fake->push_reply(throttled);
  }
  orchestrator::ClientRateLimiter limiter() const {
    return orchestrator::client_rate_limiters().get_or_init(orchestrator::RetryPartition{"zorv-us-east-1"},
                                                            [] { return orchestrator::ClientRateLimiter(0); });
  }
  // The wait a request that has just paid its tokens was given: what the
  // bucket lacks at the fill rate.
  double paid_delay() const {
    const auto state = limiter().snapshot();
    return -state.current_capacity / state.fill_rate;
  }
  // Ends that wait: the clock moves on by the delay, rounded up to a
  // millisecond.
  void wait_out(double seconds) const {
    clock.advance(Duration::from_millis(static_cast<std::uint64_t>(std::ceil(seconds * 1000.0))));
  }

  std::unique_ptr<webfake::WebFake> fake;
  ManualClock clock;
  testing::LogCapture logs{log::Level::Debug};
  fixture::Loop loop;
  std::optional<Client> client;
};

TEST_F(AdaptiveRetry, TheRateLimiterSlowsAfterAThrottleAndRecovers) {
  push_throttle();
  const orchestrator::RetryPartition partition{"zorv-us-east-1"};

  // The throttle turns the limiter on at half a request per second: the
  // throttled retry (ten tokens from an empty bucket) waits 20 s.
  auto first = call();
  ASSERT_TRUE(logs.wait_for_prefix_count("rate limiter has requested a", 1));
  ASSERT_TRUE(logs.wait_for_prefix_count("delaying for ", 1));
  auto limiter =
      orchestrator::client_rate_limiters().get_or_init(partition, [] { return orchestrator::ClientRateLimiter(0); });
  EXPECT_TRUE(limiter.snapshot().throttling_enabled);
  EXPECT_DOUBLE_EQ(limiter.snapshot().fill_rate, 0.5);
  clock.advance(Duration::from_secs(20));
  auto r1 = first.get();
  ASSERT_TRUE(r1.has_value()) << display_string(r1.error());
  EXPECT_EQ(fake->requests().size(), 2u);

  // Straight after, even a first attempt has to wait for a token.
  auto second = call();
  ASSERT_TRUE(logs.wait_for_prefix_count("client rate limiter delayed a request", 2));
  ASSERT_TRUE(logs.wait_for_prefix_count("retry strategy has OKed initial request after a ", 1));
  EXPECT_EQ(fake->requests().size(), 2u);
  clock.advance(Duration::from_secs(2));
  ASSERT_TRUE(second.get().has_value());
  EXPECT_EQ(fake->requests().size(), 3u);

  // A quiet minute refills the bucket: the next call goes at once, with no
  // sleep to end.
  clock.advance(Duration::from_secs(60));
  auto third = call();
  ASSERT_EQ(third.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  ASSERT_TRUE(third.get().has_value());
  EXPECT_FALSE(logs.wait_for_prefix_count("client rate limiter delayed a request", 3, std::chrono::seconds(0)));
  EXPECT_EQ(fake->requests().size(), 4u);
}

// A client that has been sending about ten requests a second is
// throttled: its refill rate drops to 70 % of the rate then in force, the
// throttled retry and the requests after it wait for tokens, and a steady
// stream of successful requests grows the refill rate back past the rate it
// had when the service throttled, until no request is held back.
TEST_F(AdaptiveRetry, AThrottleSlowsTheClientAndSuccessesGrowItsRateBack) {
  // Runs one call to its end; when the limiter holds it back, moves the
  // clock by exactly the wait it was given. True when it was held back.
  std::size_t started = 0, held = 0;
  const auto run_one = [&] {
    auto pending = call();
    ++started;
    EXPECT_TRUE(logs.wait_for_prefix_count("retry strategy has OKed initial request", started));
    const bool delayed = logs.wait_for_prefix_count("retry strategy has OKed initial request after a ", held + 1,
                                                    std::chrono::seconds(0));
    if (delayed) {
      ++held;
      wait_out(paid_delay());
    }
    EXPECT_EQ(pending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    auto result = pending.get();
    EXPECT_TRUE(result.has_value()) << display_string(result.error());
    return delayed;
  };

  // Ten requests 100 ms apart: the limiter only measures while it is off.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(run_one());
    clock.advance(Duration::from_millis(100));
  }
  const auto before = limiter().snapshot();
  EXPECT_FALSE(before.throttling_enabled);
  EXPECT_GT(before.measured_tx_rate, 5.0);

  // The throttle: the refill rate becomes 70 % of the measured rate and the
  // retry's ten tokens take over a second to come.
  push_throttle();
  auto throttled = call();
  ++started;
  ASSERT_TRUE(logs.wait_for_prefix_count("rate limiter has requested a", 1));
  ASSERT_TRUE(logs.wait_for_prefix_count("delaying for ", 1));
  const auto cut = limiter().snapshot();
  EXPECT_TRUE(cut.throttling_enabled);
  EXPECT_GT(cut.rate_at_last_throttle, 5.0);
  EXPECT_DOUBLE_EQ(cut.fill_rate, cut.rate_at_last_throttle * 0.7);
  const double retry_wait = paid_delay();
  EXPECT_GT(retry_wait, 1.0);
  EXPECT_EQ(fake->requests().size(), 11u);
  wait_out(retry_wait);
  auto retried = throttled.get();
  ASSERT_TRUE(retried.has_value()) << display_string(retried.error());
  EXPECT_EQ(fake->requests().size(), 12u);

  // The bucket is empty: a request sent straight after waits for its token.
  EXPECT_TRUE(run_one());
  const double slowed = limiter().snapshot().fill_rate;
  EXPECT_LT(slowed, cut.rate_at_last_throttle);

  // Eight requests a second: the first of them are held back; the refill
  // rate climbs and never falls back while they succeed, and the later ones
  // go at once.
  double fill = slowed;
  std::vector<bool> delayed;
  for (int i = 0; i < 30; ++i) {
    clock.advance(Duration::from_millis(125));
    delayed.push_back(run_one());
    const double grown = limiter().snapshot().fill_rate;
    EXPECT_GE(grown, fill) << "request " << i;
    fill = grown;
  }
  EXPECT_TRUE(delayed.front());
  EXPECT_TRUE(std::none_of(delayed.begin() + 10, delayed.end(), [](bool d) { return d; }));
  EXPECT_GT(fill, cut.rate_at_last_throttle);

  // Two requests at the same moment now both go at once.
  EXPECT_FALSE(run_one());
  EXPECT_FALSE(run_one());
  EXPECT_EQ(fake->requests().size(), 13u + 32u);
}

}  // namespace
}  // namespace quillon::sdk::zorv
