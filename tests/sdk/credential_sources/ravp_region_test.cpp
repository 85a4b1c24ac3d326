// The instance's region read on the calling thread from the web fake's
// metadata service, as the synchronous region chain asks for it.

#include "sdk/credential_sources/ravp_region.hpp"

#include "fake/instance_metadata.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::ravp::region {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

class RavpRegionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }

  config::ProviderConfig context(std::string endpoint, Env env = {}) const {
    env.emplace("YWK_VANTOR_METADATA_SERVICE_ENDPOINT", std::move(endpoint));
    return config::ProviderConfig::init(clock_.time_source(), clock_.sleep_impl())
        .with_env(config::Env::from_map(std::move(env)))
        .with_fs(config::Fs::from_map({}));
  }
  // One attempt: a refused connection is not retried on the manual clock.
  config::RavpRegionProvider provider(const config::ProviderConfig& ctx) const {
    return Builder()
        .configure(ctx)
        .client(
            Client::Builder().configure(ctx.with_http_client(client::Builder().build_https())).max_attempts(1).build())
        .build();
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  ManualClock clock_;
};

TEST_F(RavpRegionTest, TheServicesAnswerOrNoRegionWithAWarning) {
  struct Case {
    std::string name;
    std::string region;  // served on the region path; empty: the path answers 404
    bool reachable;      // false: nothing listens at the endpoint
    std::optional<std::string> expected;
    std::string warning;  // prefix of the one warning, empty for none
  };
  const std::vector<Case> cases = {
      {"plain", "us-fake-2", true, "us-fake-2", ""},
      {"final line feed kept", "us-fake-2\n", true, "us-fake-2\n", ""},
      {"404", "", true, std::nullopt, "failed to load region from RAVP err=error response from RAVP (code: 404)"},
      {"unreachable", "us-fake-2", false, std::nullopt,
       "failed to load region from RAVP err=failed to load RAVP session token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    webfake::MetadataOptions options;
    options.region = c.region;
    webfake::MetadataService service(options);
    auto responder = service.responder();
    fake_->set_responder([responder, c](const webfake::RecordedRequest& r) -> std::optional<webfake::Reply> {
      if (c.region.empty() && r.target == "/latest/meta-data/placement/region") {
        webfake::Reply missing;
        missing.status = 404;
        return missing;
      }
      return responder(r);
    });
    std::string endpoint = fake_->base_url();
    std::unique_ptr<webfake::WebFake> closed;
    if (!c.reachable) {
      closed = webfake::WebFake::start({.tls = false});
      endpoint = closed->base_url();
      closed.reset();
    }
    testing::LogCapture logs(log::Level::Warn);
    const auto p = provider(context(endpoint));
    EXPECT_EQ(p.region().transform([](const config::Region& r) { return std::string(r.as_str()); }), c.expected);
    if (c.warning.empty()) {
      EXPECT_TRUE(logs.events().empty());
    } else {
      ASSERT_EQ(logs.events().size(), 1u);
      EXPECT_TRUE(logs.events()[0].message.starts_with(c.warning)) << logs.events()[0].message;
    }
  }
}

TEST_F(RavpRegionTest, SwitchedOffSendsNothingAndRepeatedCallsReuseTheToken) {
  webfake::MetadataService service(webfake::MetadataOptions{});
  fake_->set_responder(service.responder());
  const auto off = provider(context(fake_->base_url(), {{"YWK_VANTOR_METADATA_DISABLED", "True"}}));
  EXPECT_FALSE(off.region().has_value());
  EXPECT_TRUE(fake_->requests().empty());

  // The built-in client: its own HTTP client and loop, used call after call.
  const auto on = Builder().configure(context(fake_->base_url())).build();
  EXPECT_EQ(on.region()->as_str(), "us-fake-1");
  EXPECT_EQ(on.region()->as_str(), "us-fake-1");
  EXPECT_EQ(service.tokens_issued(), 1);
  EXPECT_EQ(debug_string(on).find("RavpRegionProvider { client: \"RAVP client truncated for readability\", env: "), 0u);
}

}  // namespace
}  // namespace quillon::sdk::ravp::region
