// A whole operation through the orchestrator with the sigv4 scheme and the
// standard interceptors, against the web fake: every attempt is signed so
// that the fake's own check accepts it, and carries the user agent, the
// operation's one invocation id and its attempt number.

#include "fake/request_signature.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "sdk/signing/interceptors.hpp"
#include "sdk/signing/user_agent.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/orchestrator_support.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::signing {
namespace {

using namespace orchestrator::testkit;
using Op = orchestrator::Operation<std::string, std::string, ServiceFault>;

// Runs one operation from serializer to parsed reply against a local fake that answers 503 first
// and then succeeds, so that the retry path is signed as well. The test layer supplies region,
// name and scheme, the components supply credentials, clock and interceptors, and this function
// turns the final response into a result or a fault. The backoff runs on a manual clock: the test
// waits for the sleep, advances the time and only then collects the result. Afterwards it reads
// the requests the fake recorded and checks their signatures and headers.
std::expected<std::string, OrchestratorError<ServiceFault>> read_reply(const http::Response& response) {
  if (!response.status().is_success()) {
    // A status outside the success range becomes an operation error holding the status code. That
    // is what the 503 reply turns into, and the status code classifier then lets the operation try
    // again.
    return std::unexpected(OrchestratorError<ServiceFault>::operation(ServiceFault(response.status().as_u16())));
  }
  // When the body has no bytes to offer, the reply reads as an empty string, not as an error.
  return std::string(response.body().bytes().value_or(""));
}

// Hands out one fixed identity without waiting. The key id and secret must equal the pair given to
// the signature check, and the token must equal the one expected in the security token header.
struct StaticCredentials final : ResolveIdentity {
  void debug(Formatter& f) const override { f.write("StaticCredentials"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return IdentityFuture::ready(
        Identity(config::Credentials("AKIDOP", "operation-secret", "op-token", std::nullopt, "test"), std::nullopt));
  }
};

TEST(SignedOperation, EveryAttemptIsSignedAndCarriesTheStandardHeaders) {
  client::set_address_policy(client::AddressPolicy::LoopbackOnly);
  auto fake = webfake::WebFake::start();
  // Replies are served in the order they are pushed: the 503 goes to the first attempt and "done"
  // to the second.
  webfake::Reply busy;
  busy.status = 503;
  fake->push_reply(busy);
  webfake::Reply ok;
  ok.body = "done";
  fake->push_reply(ok);
  ManualClock clock;
  // The capture has to exist before the operation is spawned, because the test later waits for a
  // line that the retry writes to the log.
  testing::LogCapture logs(log::Level::Debug);
  Loop loop;

  Layer layer("sigv4 client");
  layer.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(SigV4OperationSigningConfig{});
  // Region and name go into the credential scope of the signature, so they must agree with the
  // values passed to the signature check below.
  layer.store_put(config::SigningRegion{"xx-region-1"});
  layer.store_put(config::SigningName{"quillon"});
  // These two values come back in the full user agent header as "api/quillon/2026-01-01".
  layer.store_put(ApiMetadata{"quillon", "2026-01-01"});
  RuntimeComponentsBuilder components =
      RuntimeComponentsBuilder("sigv4 client")
          .with_auth_scheme_option_resolver(
              SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver({AuthSchemeId{kSigV4SchemeId}})))
          .with_auth_scheme(SharedAuthScheme::make(SigV4AuthScheme()))
          .with_identity_cache(orchestrator::IdentityCache::no_cache())
          .with_identity_resolver({kSigV4SchemeId}, SharedIdentityResolver::make(StaticCredentials()))
          .with_retry_classifier(SharedRetryClassifier::make(orchestrator::HttpStatusCodeClassifier()))
          .with_interceptor(interceptors::SharedInterceptor::make(UserAgentInterceptor(config::Env::from_map({}))))
          .with_interceptor(interceptors::SharedInterceptor::make(InvocationIdInterceptor()))
          .with_interceptor(interceptors::SharedInterceptor::make(RequestInfoInterceptor()))
          .with_interceptor(interceptors::SharedInterceptor::make(ServiceClockSkewInterceptor()));
  // Sleep and time both come from the manual clock, so the backoff takes no real second and ends
  // when the test advances the clock.
  components.set_sleep_impl(clock.sleep_impl()).set_time_source(clock.time_source());

  RetryConfig retry;
  // Three attempts are allowed but two are used, so the request information header reads "max=3"
  // on both requests.
  retry.max_attempts = 3;
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);
  // With the static base the first delay is exactly the initial backoff, 1s, which the log text
  // and the clock advance below rely on.
  retry.use_static_exponential_base = true;
  const Op op = orchestrator::OperationBuilder<std::string, std::string, ServiceFault>()
                    .service_name("quillon")
                    .operation_name("DescribeThings")
                    .serializer([](std::string path) -> std::expected<http::Request, BoxError> {
                      // The input string becomes the URI as given, so the query b=2&a=1 is sent
                      // unsorted and the signer has to sort it for the canonical request.
                      return http::Request(SdkBody::from(std::string_view("{\"k\":1}")), http::Uri::parse(path).value(),
                                           http::Method::post());
                    })
                    .deserializer(read_reply)
                    .endpoint_url(fake->base_url())
                    .standard_retry(retry)
                    .runtime_plugin(StaticRuntimePlugin()
                                        .with_config(FrozenLayer(std::move(layer)))
                                        .with_runtime_components(std::move(components)))
                    .build();

  auto pending = loop.spawn(op.invoke("/things?b=2&a=1"));
  // The order matters: first the log shows that a retry was scheduled, then the sleeper is
  // registered, and only then does the clock move, so that this advance is what wakes the retry.
  ASSERT_TRUE(logs.wait_for_count("delaying for 1s", 1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(Duration::from_secs(1));
  auto result = pending.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "done");

  const auto seen = fake->requests();
  // The checks below index the first and second request directly, so a different count must end
  // the test here.
  ASSERT_EQ(seen.size(), 2u);
  const std::string host = fake->base_url().substr(fake->base_url().find("//") + 2);
  const webfake::SignatureCheck check{{{"AKIDOP", "operation-secret"}}, "xx-region-1", "quillon", host};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The check returns a description of the problem, and an empty string means that the signature
    // was accepted.
    EXPECT_EQ(webfake::verify_request_signature(seen[i], check), "") << "attempt " << i + 1;
    ASSERT_NE(seen[i].header("x-oxq-user-agent"), nullptr);
    EXPECT_NE(seen[i].header("x-oxq-user-agent")->find("api/quillon/2026-01-01"), std::string::npos);
    const std::string* auth = seen[i].header("authorization");
    ASSERT_NE(auth, nullptr);
    // The full user agent is signed; the short one, the invocation id and
    // the request information are not.
    EXPECT_NE(auth->find("x-oxq-user-agent"), std::string::npos);
    EXPECT_EQ(auth->find("SignedHeaders=user-agent"), std::string::npos);
    // One search covers both the invocation id and the request information header, since their
    // names share this beginning.
    EXPECT_EQ(auth->find("oxq-sdk"), std::string::npos);
    ASSERT_NE(seen[i].header("x-oxq-security-token"), nullptr);
    EXPECT_EQ(*seen[i].header("x-oxq-security-token"), "op-token");
  }
  ASSERT_NE(seen[0].header("oxq-sdk-invocation-id"), nullptr);
  // The id belongs to the operation, not to the attempt, so a retry repeats it while the attempt
  // number goes up.
  EXPECT_EQ(*seen[0].header("oxq-sdk-invocation-id"), *seen[1].header("oxq-sdk-invocation-id"));
  EXPECT_EQ(*seen[0].header("oxq-sdk-request"), "attempt=1; max=3");
  EXPECT_EQ(*seen[1].header("oxq-sdk-request"), "attempt=2; max=3");
  // The buckets are reached through a free function and outlive this operation, so the retry made
  // here is cleared from them before other tests run.
  orchestrator::token_buckets().reset();
}

}  // namespace
}  // namespace quillon::sdk::signing
