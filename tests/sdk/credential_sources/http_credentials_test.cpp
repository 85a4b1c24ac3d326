// One GET for a credentials document against the web fake: what is sent,
// how answers become credentials or errors, and which answers are retried.
// Back-offs pass on the manual clock.

#include "sdk/credential_sources/http_credentials.hpp"

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/types/date_time.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::http_credential_provider {
namespace {

using Kind = config::CredentialsError::Kind;

std::string cause_of(const config::CredentialsError& e) {
  return e.source() ? display_string(*e.source()) : std::string();
}

class HttpCredentialsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }

  HttpCredentialProvider provider(bool with_sleep = true) const {
    auto ctx = config::ProviderConfig::init(clock_.time_source(),
                                            with_sleep ? std::optional(clock_.sleep_impl()) : std::nullopt)
                   .with_env(config::Env::from_map({}))
                   .with_fs(config::Fs::from_map({}));
    return Builder().configure(ctx).build("TestProvider", fake_->base_url() + "/", "/creds/x?role=a%20b");
  }
  void reply_always(std::uint16_t status, std::string body) {
    fake_->set_responder([status, body](const webfake::RecordedRequest&) {
      webfake::Reply r;
      r.status = status;
      r.body = body;
      return std::optional(r);
    });
  }
  // Lets each back-off pass on the manual clock.
  config::CredentialsResult finish(std::future<config::CredentialsResult> pending, std::size_t retries) {
    for (std::size_t i = 1; i <= retries; ++i) {
      EXPECT_TRUE(logs_.wait_for_prefix_count("delaying for", i));
      EXPECT_TRUE(clock_.wait_for_sleepers(1));
      clock_.advance(Duration::from_secs(30));
    }
    return pending.get();
  }
  std::string document() const {
    return fmt::format(
        R"({{"Code":"Success","AccessKeyId":"AK","SecretAccessKey":"sk","Token":"st","Expiration":"{}"}})",
        DateTime::from(clock_.now() + std::chrono::hours(1)).to_string());
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  ManualClock clock_;
  testing::LogCapture logs_{log::Level::Debug};
  fixture::Loop loop_;
};

TEST_F(HttpCredentialsTest, FailingAnswersAndTheirRetries) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    bool with_sleep;
    std::size_t attempts;
    Kind kind;
    std::string cause;  // prefix of the cause's text
  };
  const std::vector<Case> cases = {
      {"404", 404, "", true, 1, Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(404)"},
      {"500 every time", 500, "", true, 3, Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(500)"},
      {"unreadable 2xx", 200, "not json", true, 3, Kind::Unhandled, ""},
      {"coded error", 200, R"({"Code":"Expired","Message":"the role is gone"})", true, 1, Kind::ProviderError,
       "failed to load credentials [Expired]: the role is gone"},
      {"no sleep, no retry", 500, "", false, 1, Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    const std::size_t before = fake_->requests().size();
    reply_always(c.status, c.body);
    const auto p = provider(c.with_sleep);
    auto got = finish(loop_.spawn(p.credentials(std::nullopt)), c.attempts - 1);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_TRUE(cause_of(got.error()).starts_with(c.cause)) << cause_of(got.error());
    EXPECT_EQ(fake_->requests().size() - before, c.attempts);
  }
}

TEST_F(HttpCredentialsTest, TheRequestAndTheCredentials) {
  struct Case {
    std::optional<std::string> authorization;
  };
  for (const auto& c : {Case{std::nullopt}, Case{""}, Case{"Bearer abc"}}) {
    SCOPED_TRACE(c.authorization.value_or("(none)"));
    reply_always(200, document());
    std::optional<http::HeaderValue> auth;
    if (c.authorization) auth = http::header_value(*c.authorization).value();
    auto got = loop_.spawn(provider().credentials(std::move(auth))).get();
    ASSERT_TRUE(got.has_value()) << display_string(got.error());
    EXPECT_EQ(got->provider_name(), "TestProvider");
    EXPECT_EQ(got->secret_access_key(), "sk");
    EXPECT_EQ(got->session_token(), "st");
    EXPECT_EQ(*got->expires_after(), clock_.now() + std::chrono::hours(1));
    const auto sent = fake_->requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/creds/x?role=a%20b");
    EXPECT_EQ(*sent.header("accept"), "application/json");
    const std::string* header = sent.header("authorization");
    ASSERT_EQ(header != nullptr, c.authorization.has_value());
    if (header) {
      EXPECT_EQ(*header, *c.authorization);
    }
  }
}

}  // namespace
}  // namespace quillon::sdk::http_credential_provider
