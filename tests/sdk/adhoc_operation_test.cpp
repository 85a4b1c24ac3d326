// Operations built at run time, end to end against the web fake: the
// default plugins with the manual clock laid over them, retries of server
// errors, a single attempt without retries, and connection poisoning.

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/orchestrator_support.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;
using Op = Operation<std::string, std::string, ServiceFault>;

std::expected<std::string, OrchestratorError<ServiceFault>> read_reply(const http::Response& response) {
  if (!response.status().is_success()) {
    return std::unexpected(OrchestratorError<ServiceFault>::operation(ServiceFault(response.status().as_u16())));
  }
  return std::string(response.body().bytes().value_or(""));
}

std::string chain_of(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

webfake::Reply reply(std::uint16_t status, std::string body) {
  webfake::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class AdHocOperationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }
  ~AdHocOperationTest() override { token_buckets().reset(); }

  // What a service client adds over the defaults: the status-code
  // classifier, and here the manual clock instead of the runtime's timer.
  StaticRuntimePlugin manual_time() {
    RuntimeComponentsBuilder b = RuntimeComponentsBuilder("test client")
                                     .with_retry_classifier(SharedRetryClassifier::make(HttpStatusCodeClassifier()));
    b.set_sleep_impl(clock_.sleep_impl()).set_time_source(clock_.time_source());
    return StaticRuntimePlugin().with_runtime_components(std::move(b));
  }
  OperationBuilder<std::string, std::string, ServiceFault> builder() {
    return OperationBuilder<std::string, std::string, ServiceFault>()
        .service_name(::testing::UnitTest::GetInstance()->current_test_info()->name())
        .operation_name("Fetch")
        .serializer([](std::string path) -> std::expected<http::Request, BoxError> {
          return http::Request(SdkBody::empty(), http::Uri::parse(path).value());
        })
        .deserializer(read_reply)
        .endpoint_url(fake_->base_url())
        .no_auth()
        .interceptor(ConnectionPoisoningInterceptor())
        .runtime_plugin(manual_time());
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start();
  ManualClock clock_;
  testing::LogCapture logs_{log::Level::Debug};
  Loop loop_;
};

TEST_F(AdHocOperationTest, RetriesAServerErrorOnAFreshConnection) {
  fake_->push_reply(reply(503, "busy"));
  fake_->push_reply(reply(200, "ready"));
  RetryConfig retry;
  retry.max_attempts = 3;
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);
  retry.use_static_exponential_base = true;
  const Op op = builder().standard_retry(retry).build();
  auto pending = loop_.spawn(op.invoke("/thing"));
  ASSERT_TRUE(logs_.wait_for_count("delaying for 1s", 1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(Duration::from_secs(1));
  auto r = pending.get();
  ASSERT_TRUE(r.has_value()) << chain_of(r.error());
  EXPECT_EQ(*r, "ready");
  const auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/thing");
  // The 503's connection was poisoned, so the retry opened another.
  EXPECT_NE(seen[0].connection_id, seen[1].connection_id);
}

TEST_F(AdHocOperationTest, WithoutRetriesOneAttemptDecidesAndTheServiceErrorKeepsItsType) {
  fake_->push_reply(reply(503, "busy"));
  const Op op = builder().standard_retry(RetryConfig{}).no_retry().build();
  auto r = loop_.spawn(op.invoke("/once")).get();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().as_service_error(), nullptr);
  EXPECT_EQ(r.error().as_service_error()->status(), 503);
  EXPECT_EQ(r.error().raw_response()->status().as_u16(), 503);
  EXPECT_EQ(fake_->requests().size(), 1u);
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
