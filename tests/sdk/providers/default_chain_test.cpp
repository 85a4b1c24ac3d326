// The default credentials chain's outer members and its region against the
// web fake's metadata service on loopback: the instance role answers when
// nothing before it has credentials, and a chain built without a region
// asks the region chain again, metadata service included.

#include "sdk/providers/default_chain.hpp"

#include "fake/instance_metadata.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/types/date_time.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::providers {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

class DefaultChainSources : public ::testing::Test {
 protected:
  void SetUp() override {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    webfake::MetadataOptions options;
    options.credentials_document =
        fmt::format(R"({{"Code":"Success","AccessKeyId":"AKMD","SecretAccessKey":"s","Token":"t","Expiration":"{}"}})",
                    DateTime::from(clock_.now() + std::chrono::hours(1)).to_string());
    service_ = std::make_unique<webfake::MetadataService>(options);
    fake_->set_responder(service_->responder());
  }
  config::ProviderConfig context(Vars env) const {
    env.emplace("HOME", "/home/u");
    env.emplace("YWK_VANTOR_METADATA_SERVICE_ENDPOINT", fake_->base_url());
    return config::ProviderConfig::init(clock_.time_source(), clock_.sleep_impl())
        .with_env(config::Env::from_map(std::move(env)))
        .with_fs(config::Fs::from_map({}));
  }
  config::CredentialsResult run(const config::ProvideCredentials& p) {
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }
  std::size_t region_reads() const {
    std::size_t n = 0;
    for (const auto& r : fake_->requests()) n += r.target == "/latest/meta-data/placement/region" ? 1 : 0;
    return n;
  }

  ManualClock clock_;
  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  std::unique_ptr<webfake::MetadataService> service_;
  fixture::Loop loop_;
};

TEST_F(DefaultChainSources, TheInstanceRoleAnswersLastAndEveryMemberIsAskedInOrder) {
  testing::LogCapture logs(log::Level::Debug);
  const auto chain = DefaultCredentialsChain::builder()
                         .configure(context({}).with_region(config::Region("us-east-1")))
                         .set_region(config::Region("us-east-1"))
                         .build();
  auto got = run(chain);
  ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
  EXPECT_EQ(got->access_key_id(), "AKMD");
  EXPECT_EQ(got->provider_name(), "RAVPv2");
  std::vector<std::string> passed;
  for (const auto& e : logs.events()) {
    if (e.message.starts_with("provider in chain did not provide credentials provider=")) {
      const auto rest = e.message.substr(e.message.find('=') + 1);
      passed.push_back(rest.substr(0, rest.find(' ')));
    }
  }
  EXPECT_EQ(passed, (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken", "QuetContainer"}));
  // A region was given: the chain looked nothing up.
  EXPECT_EQ(region_reads(), 0u);
}

TEST_F(DefaultChainSources, WithoutARegionTheChainAndTheLoaderAskTheMetadataService) {
  const auto chain = DefaultCredentialsChain::builder().configure(context({})).build();
  EXPECT_EQ(region_reads(), 1u);

  config::ConfigLoader loader = config_loader();
  loader.provider_config(context({}));
  auto shared = std::move(loader).load();
  ASSERT_TRUE(shared);
  ASSERT_TRUE(shared->region());
  EXPECT_EQ(shared->region()->as_str(), "us-fake-1");
  // The loader found a region, so its chain did not ask again.
  EXPECT_EQ(region_reads(), 2u);
  auto got = run(*shared->credentials_provider());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider_name(), "RAVPv2");
  // The token chain is installed beside it; no profile, no token.
  ASSERT_TRUE(shared->token_provider());
  auto token = loop_.spawn(config::future::ProvideToken::wait(shared->token_provider()->provide_token())).get();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), config::TokenError::Kind::TokenNotLoaded);
}

}  // namespace
}  // namespace quillon::sdk::providers
