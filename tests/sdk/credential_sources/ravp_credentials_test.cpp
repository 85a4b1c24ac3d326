// The instance role's credentials from the web fake's metadata service:
// the role lookup, the switch, not-loaded answers a chain passes over, the
// fall-back to the last credentials and the stretched expiry.

#include "sdk/credential_sources/ravp_credentials.hpp"

#include "fake/instance_metadata.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/types/date_time.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::ravp {
namespace {

using Kind = config::CredentialsError::Kind;
using Env = std::map<std::string, std::string, std::less<>>;

std::string document(std::string_view expiration, std::string_view code = "Success") {
  return fmt::format(
      R"({{"Code":"{}","Message":"m","AccessKeyId":"AKID","SecretAccessKey":"s","Token":"t","Expiration":"{}"}})", code,
      expiration);
}

std::string chain_of(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

class RavpCredentialsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }

  RavpCredentialsProvider provider(std::string doc, Env env = {}, std::optional<std::string> profile = {}) {
    webfake::MetadataOptions options;
    options.credentials_document = std::move(doc);
    service_ = std::make_unique<webfake::MetadataService>(options);
    fake_->set_responder(service_->responder());
    env.emplace("YWK_VANTOR_METADATA_SERVICE_ENDPOINT", fake_->base_url());
    auto config = config::ProviderConfig::init(clock_.time_source(), clock_.sleep_impl())
                      .with_env(config::Env::from_map(std::move(env)))
                      .with_fs(config::Fs::from_map({}));
    RavpCredentialsProvider::Builder b;
    b.configure(config).client(Client::Builder()
                                   .configure(config)
                                   .connect_timeout(Duration::from_secs(600))
                                   .read_timeout(Duration::from_secs(600))
                                   .operation_timeout(Duration::from_secs(600))
                                   .operation_attempt_timeout(Duration::from_secs(600))
                                   .build());
    if (profile) b.profile(*profile);
    return b.build();
  }
  config::CredentialsResult load(const RavpCredentialsProvider& p) {
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }
  std::string in(std::int64_t secs) const {
    return DateTime::from(clock_.now() + std::chrono::seconds(secs)).to_string();
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  std::unique_ptr<webfake::MetadataService> service_;
  ManualClock clock_;
  testing::LogCapture logs_{log::Level::Debug};
  fixture::Loop loop_;
};

TEST_F(RavpCredentialsTest, TheInstanceRoleIsLookedUpAndItsCredentialsRead) {
  auto p = provider(document(in(3600)));
  auto c = load(p);
  ASSERT_TRUE(c.has_value()) << chain_of(c.error());
  EXPECT_EQ(c->provider_name(), "RAVPv2");
  EXPECT_EQ(c->session_token(), "t");
  EXPECT_EQ(*c->expires_after(), clock_.now() + std::chrono::seconds(3600));
  const auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].target, "/latest/meta-data/wexa/security-credentials/");
  EXPECT_EQ(seen[2].target, "/latest/meta-data/wexa/security-credentials/fake-role");

  // With a role named, the listing is not asked.
  fake_ = webfake::WebFake::start({.tls = false});
  ASSERT_TRUE(load(provider(document(in(3600)), {}, "fake-role")).has_value());
  EXPECT_EQ(fake_->requests().size(), 2u);
}

TEST_F(RavpCredentialsTest, ExpiredCredentialsAreStretchedByTenToFifteenMinutes) {
  auto c = load(provider(document(in(-5))));
  ASSERT_TRUE(c.has_value());
  const auto ahead = *c->expires_after() - clock_.now();
  EXPECT_GE(ahead, std::chrono::seconds(600));
  EXPECT_LE(ahead, std::chrono::seconds(900));
  EXPECT_EQ(logs_.count("Attempting credential expiration extension due to a credential service availability issue. "
                        "A refresh of these credentials will be attempted again within the next " +
                        fmt::format("{:.2f}", std::chrono::duration<double>(ahead).count() / 60.0) + " minutes."),
            1u);

  auto fresh = load(provider(document(in(1))));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh->expires_after(), clock_.now() + std::chrono::seconds(1));
}

TEST_F(RavpCredentialsTest, AFailureFallsBackToTheLastCredentialsOnlyWhileTheyAreGood) {
  auto p = provider(document(in(1800)));
  auto first = load(p);
  ASSERT_TRUE(first.has_value());
  webfake::Reply refused;
  refused.status = 403;
  fake_->push_reply(refused);
  auto second = load(p);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(p.fallback_on_interrupt(), *first);

  clock_.advance(Duration::from_secs(1800));
  fake_->push_reply(refused);
  auto expired = load(p);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().kind(), Kind::ProviderError);
}

TEST_F(RavpCredentialsTest, HowFailuresAreClassed) {
  struct Case {
    Env env;
    std::optional<webfake::Reply> listing;
    std::string doc;
    Kind kind;
    std::string chain_part;
    std::size_t requests;
  } cases[] = {
      {{{"YWK_VANTOR_METADATA_DISABLED", "TRUE"}}, {}, document(in(60)), Kind::CredentialsNotLoaded, "", 0},
      {{},
       webfake::Reply{404, {}, "", webfake::Fault::None, {}},
       "",
       Kind::CredentialsNotLoaded,
       "received 404 from RAVP",
       2},
      {{},
       {},
       document(in(60), "AssumeRoleUnauthorizedAccess"),
       Kind::InvalidConfiguration,
       "Incorrect RAVP/WEXA configuration: [AssumeRoleUnauthorizedAccess] m. Hint: Does this role have a trust "
       "relationship with VANTOR?",
       3},
      {{}, {}, document(in(60), "Nope"), Kind::ProviderError, "Error retrieving credentials from RAVP: Nope m", 3},
      {{}, {}, "{}", Kind::Unhandled, "Expected field `AccessKeyId`", 3},
  };
  for (auto& c : cases) {
    fake_ = webfake::WebFake::start({.tls = false});
    auto p = provider(c.doc, c.env);
    // The token request comes first; a scripted answer replaces the listing.
    if (c.listing) {
      fake_->push_reply(webfake::Reply{200, {{"x-ywk-vantor-metadata-token-ttl-seconds", "60"}}, "tok", {}, {}});
      fake_->push_reply(*c.listing);
    }
    auto r = load(p);
    ASSERT_FALSE(r.has_value()) << c.chain_part;
    EXPECT_EQ(r.error().kind(), c.kind) << chain_of(r.error());
    EXPECT_NE(chain_of(r.error()).find(c.chain_part), std::string::npos) << chain_of(r.error());
    EXPECT_EQ(fake_->requests().size(), c.requests) << c.chain_part;
  }
  // Only "true" switches the service off.
  fake_ = webfake::WebFake::start({.tls = false});
  EXPECT_TRUE(load(provider(document(in(60)), {{"YWK_VANTOR_METADATA_DISABLED", "1"}})).has_value());
}

TEST_F(RavpCredentialsTest, AnAbsentServiceIsNotLoaded) {
  auto p = provider(document(in(60)));
  fake_.reset();
  auto r = load(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::CredentialsNotLoaded);
  EXPECT_NE(chain_of(r.error()).find("could not communicate with RAVP"), std::string::npos) << chain_of(r.error());
}

}  // namespace
}  // namespace quillon::sdk::ravp
