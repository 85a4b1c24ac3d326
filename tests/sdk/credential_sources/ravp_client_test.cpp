// The instance metadata client against the web fake's metadata service on
// loopback: the session token and its cache, the endpoint settings, retries
// and how failures are classed. Time runs on the manual clock.

#include "sdk/credential_sources/ravp_client.hpp"

#include "fake/instance_metadata.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::ravp {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

webfake::Reply reply(std::uint16_t status, std::string body, std::vector<std::pair<std::string, std::string>> h = {}) {
  webfake::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(h);
  return r;
}

webfake::Reply token_reply(std::string ttl = "21600", std::string body = "tok") {
  return reply(200, std::move(body), {{std::string(kTtlHeader), std::move(ttl)}});
}

class RavpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }

  config::ProviderConfig provider(Env env) const {
    return config::ProviderConfig::init(clock_.time_source(), clock_.sleep_impl())
        .with_env(config::Env::from_map(std::move(env)))
        .with_fs(config::Fs::from_map({}));
  }
  // The service's own endpoint variable; time-outs that the busy test
  // machine cannot hit by accident.
  Client client(Env env = {}) const {
    env.emplace("YWK_VANTOR_METADATA_SERVICE_ENDPOINT", fake_->base_url());
    return Client::Builder()
        .configure(provider(std::move(env)))
        .connect_timeout(Duration::from_secs(600))
        .read_timeout(Duration::from_secs(600))
        .operation_timeout(Duration::from_secs(600))
        .operation_attempt_timeout(Duration::from_secs(600))
        .build();
  }
  // Lets each back-off before a retry pass on the manual clock.
  template <class T>
  T finish_after_retries(std::future<T> pending, std::size_t retries) {
    for (std::size_t i = 1; i <= retries; ++i) {
      EXPECT_TRUE(logs_.wait_for_prefix_count("delaying for", i));
      // The back-off and the operation's time-out.
      EXPECT_TRUE(clock_.wait_for_sleepers(2));
      clock_.advance(Duration::from_secs(8));
    }
    return pending.get();
  }
  std::expected<SensitiveString, RavpError> get(const Client& c, std::string path) {
    return loop_.spawn(c.get(std::move(path))).get();
  }
  std::vector<webfake::RecordedRequest> token_requests() const {
    std::vector<webfake::RecordedRequest> out;
    for (auto& r : fake_->requests()) {
      if (r.target == "/latest/api/token") out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  ManualClock clock_;
  testing::LogCapture logs_{log::Level::Debug};
  fixture::Loop loop_;
};

TEST_F(RavpClientTest, ReadsCarryOneCachedTokenUntilItNearsExpiry) {
  webfake::MetadataOptions options;
  options.ttl = "600";
  webfake::MetadataService service(options);
  fake_->set_responder(service.responder());
  const Client c = client();

  auto region = get(c, "/latest/meta-data/placement/region");
  ASSERT_TRUE(region.has_value()) << display_string(region.error());
  EXPECT_EQ(region->view(), "us-fake-1");
  EXPECT_EQ(debug_string(*region).find("us-fake-1"), std::string::npos);
  clock_.advance(Duration::from_secs(479));
  ASSERT_TRUE(get(c, "/latest/meta-data/placement/region").has_value());
  EXPECT_EQ(service.tokens_issued(), 1);
  // 120 seconds before its expiry the token is fetched again.
  clock_.advance(Duration::from_secs(1));
  ASSERT_TRUE(get(c, "/latest/meta-data/placement/region").has_value());
  EXPECT_EQ(service.tokens_issued(), 2);

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(*requests[0].header(kTtlHeader), "21600");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(*requests[1].header(kTokenHeader), "fake-session-token-1");
  EXPECT_EQ(*requests[4].header(kTokenHeader), "fake-session-token-2");
}

TEST_F(RavpClientTest, ARefusedTokenIsDroppedAndTheRetryFetchesANewOne) {
  webfake::MetadataService service(webfake::MetadataOptions{});
  fake_->set_responder(service.responder());
  const Client c = client();
  ASSERT_TRUE(get(c, "/latest/meta-data/placement/region").has_value());
  service.revoke_tokens();

  auto r = finish_after_retries(loop_.spawn(c.get("/latest/meta-data/placement/region")), 1);
  ASSERT_TRUE(r.has_value()) << display_string(r.error());
  EXPECT_EQ(service.tokens_issued(), 2);
  EXPECT_EQ(*fake_->requests().back().header(kTokenHeader), "fake-session-token-2");
}

TEST_F(RavpClientTest, TokenAnswersThatAreRefused) {
  struct Case {
    webfake::Reply answer;
    std::string token_error;
  } cases[] = {
      {token_reply("+60"), ""},
      {token_reply("60", ""), ""},
      {token_reply("-1"), "the returned TTL was invalid"},
      {token_reply(""), "the returned TTL was invalid"},
      {token_reply("1.5"), "the returned TTL was invalid"},
      {token_reply("18446744073709551616"), "the returned TTL was invalid"},
      {reply(200, "tok"), "token response did not contain a TTL header"},
      {token_reply("60", "tok\n"), "invalid token"},
      {reply(403, ""), "request forbidden: RAVP is disabled or the caller has insufficient permissions."},
      {reply(400, ""), "invalid request parameters. This indicates an SDK bug."},
  };
  for (auto& c : cases) {
    fake_ = webfake::WebFake::start({.tls = false});
    fake_->push_reply(c.answer);
    fake_->push_reply(reply(200, "body"));
    auto r = get(client(), "/x");
    if (c.token_error.empty()) {
      ASSERT_TRUE(r.has_value()) << display_string(r.error());
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.token_error;
    EXPECT_EQ(r.error().kind(), RavpError::Kind::FailedToLoadToken);
    EXPECT_EQ(display_string(r.error()), "failed to load RAVP session token");
    EXPECT_FALSE(r.error().token_unreachable());
    std::string chain;
    Formatter f(chain);
    write_err(f, r.error());
    EXPECT_NE(chain.find(c.token_error), std::string::npos) << chain;
    // The read itself was never sent.
    EXPECT_EQ(fake_->requests().size(), 1u) << c.token_error;
  }
}

// The service may grant any lifetime a 64-bit count holds; one past what the
// clock can express keeps the token for as long as the clock goes.
TEST_F(RavpClientTest, TokenLifetimesBeyondTheClockKeepTheTokenCached) {
  for (std::string ttl : {"100000000000", "9223372037", "18446744073709551615"}) {
    fake_ = webfake::WebFake::start({.tls = false});
    fake_->push_reply(token_reply(ttl));
    fake_->push_reply(reply(200, "one"));
    fake_->push_reply(reply(200, "two"));
    const Client c = client();
    auto first = get(c, "/x");
    ASSERT_TRUE(first.has_value()) << ttl << ": " << display_string(first.error());
    clock_.advance(Duration::from_secs(3600));
    auto second = get(c, "/x");
    ASSERT_TRUE(second.has_value()) << ttl << ": " << display_string(second.error());
    EXPECT_EQ(second->view(), "two") << ttl;
    EXPECT_EQ(token_requests().size(), 1u) << ttl;
  }
}

TEST_F(RavpClientTest, FailingReadsAreClassed) {
  fake_->push_reply(token_reply());
  fake_->push_reply(reply(404, "missing"));
  auto missing = get(client(), "/404");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), RavpError::Kind::ErrorResponse);
  EXPECT_EQ(missing.error().status(), 404);
  EXPECT_EQ(display_string(missing.error()).rfind("error response from RAVP (code: 404). ", 0), 0u);
  EXPECT_EQ(fake_->requests().size(), 2u);

  fake_->push_reply(token_reply());
  fake_->push_reply(reply(200, std::string("\xff\xfe", 2)));
  auto garbled = get(client(), "/utf8");
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error().kind(), RavpError::Kind::Unexpected);
  EXPECT_EQ(display_string(garbled.error()), "an unexpected error occurred communicating with RAVP");
  EXPECT_EQ(fake_->requests().size(), 4u);
}

TEST_F(RavpClientTest, ServerErrorsAreRetriedUpToFourAttempts) {
  for (int answered_ok : {1, 0}) {
    fake_->push_reply(token_reply());
    for (int i = 0; i < 3 + (answered_ok ? 0 : 1); ++i) fake_->push_reply(reply(503, "busy"));
    if (answered_ok) fake_->push_reply(reply(200, "fine"));
    logs_.clear();
    auto r = finish_after_retries(loop_.spawn(client().get("/flaky")), 3);
    if (answered_ok) {
      ASSERT_TRUE(r.has_value()) << display_string(r.error());
      EXPECT_EQ(r->view(), "fine");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().status(), 503);
    }
  }
}

TEST_F(RavpClientTest, EndpointSettings) {
  // The service's endpoint variable wins; the mode is then never read.
  fake_->push_reply(token_reply());
  fake_->push_reply(reply(200, "ok"));
  ASSERT_TRUE(get(client({{"YWK_VANTOR_METADATA_SERVICE_ENDPOINT_MODE", "ipv5"}}), "/x").has_value());

  for (std::string bad : {"ipv5", " ipv6"}) {
    const Client c =
        Client::Builder().configure(provider({{"YWK_VANTOR_METADATA_SERVICE_ENDPOINT_MODE", bad}})).build();
    auto r = get(c, "/x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), RavpError::Kind::Unexpected) << display_string(r.error());
    std::string chain;
    Formatter f(chain);
    write_err(f, r.error());
    EXPECT_NE(
        chain.find("failed to build RAVP client: invalid endpoint mode: `" + bad + "` is not a valid endpoint mode"),
        std::string::npos)
        << chain;
  }
  EXPECT_EQ(fake_->requests().size(), 2u);

  for (std::string_view text : {"IPv6", "ipv6", "IPV6"}) EXPECT_EQ(parse_endpoint_mode(text), EndpointMode::IpV6);
  EXPECT_EQ(parse_endpoint_mode("ipV4"), EndpointMode::IpV4);
}

TEST_F(RavpClientTest, AnUnreachableServiceFailsTheTokenLoadAsUnreachable) {
  const std::string url = fake_->base_url();
  fake_.reset();
  const Client c = Client::Builder().configure(provider({{"YWK_VANTOR_METADATA_SERVICE_ENDPOINT", url}})).build();
  auto r = get(c, "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), RavpError::Kind::FailedToLoadToken);
  EXPECT_TRUE(r.error().token_unreachable());
}

}  // namespace
}  // namespace quillon::sdk::ravp
