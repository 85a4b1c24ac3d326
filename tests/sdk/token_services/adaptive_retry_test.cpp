// The adaptive retry mode against the web fake on the manual clock: the
// service throttles, the client's rate limiter slows every later request
// (the throttled retry and the next call's first attempt both wait for
// tokens), and after a quiet while it lets requests go at once again.

#include "common/log_capture.hpp"
#include "fake/token_service.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/fake_ca.hpp"
#include "sdk/orchestrator/partition.hpp"
#include "sdk/orchestrator/rate_limiter.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "sdk/test_loop.hpp"
#include "sdk/zorv/zorv.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quillon::sdk::zorv {
namespace {

// Other timers of a call (time-outs, throughput checks) sleep on the same
// clock, so the test moves time only after the event that says the
// limiter's delay has begun counting, never on a count of sleepers.
TEST(AdaptiveRetry, TheRateLimiterSlowsAfterAThrottleAndRecovers) {
  // Limiters and buckets are process-wide: start from none, also when an
  // earlier repetition stopped half-way.
  orchestrator::client_rate_limiters().reset();
  orchestrator::token_buckets().reset();
  client::set_address_policy(client::AddressPolicy::LoopbackOnly);
  fixture::trust_web_fake_ca();
  auto fake = webfake::WebFake::start();
  fake->set_responder(webfake::token_service({}));
  webfake::Reply throttled;
  throttled.status = 400;
  throttled.body =
      "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error></ErrorResponse>";
  fake->push_reply(throttled);

  ManualClock clock;
  testing::LogCapture logs(log::Level::Debug);
  fixture::Loop loop;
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
  auto client = Client::create(b.build());
  ASSERT_TRUE(client.has_value());
  auto call = [&] {
    return loop.spawn(client->assume_role_with_web_identity()
                          .role_arn("arn:fake:role/w")
                          .role_session_name("s")
                          .web_identity_token("jwt")
                          .send());
  };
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

  orchestrator::client_rate_limiters().reset();
  orchestrator::token_buckets().reset();
  // Timers the calls left behind (a dropped body's throughput check) wait on
  // this clock, not on the loop: end them so the loop frees them.
  clock.advance(Duration::from_secs(3600));
}

}  // namespace
}  // namespace quillon::sdk::zorv
