// The profile-file, web identity and default credentials sources, against
// local inputs and the web fake's token service.

#include "fake/token_service.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/providers/default_chain.hpp"
#include "sdk/providers/web_identity.hpp"
#include "sdk/providers/zorv_util.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/provider_support.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quillon::sdk::providers {
namespace {

using fixture::cause_text;
using testing::LogCapture;
using Vars = std::map<std::string, std::string, std::less<>>;

constexpr char kSourcesConfigFile[] = "/home/u/.ywk/config";
constexpr char kTokenFile[] = "/var/run/token";

class ProfileSources : public ::testing::Test {
 protected:
  void SetUp() override {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake_ = webfake::WebFake::start();
    host_ = fake_->base_url().substr(fake_->base_url().find("//") + 2);
    webfake::TokenServiceOptions o;
    o.signature = {{{"AKBASE", "base-secret"}, {"ASIAFAKE", "fake-secret-access-key"}}, "us-east-1", "zorv", host_};
    fake_->set_responder(webfake::token_service(o));
  }
  config::ProviderConfig context(Vars env, std::map<std::string, std::string, std::less<>> files = {}) {
    env.emplace("HOME", "/home/u");
    env.emplace("YWK_ENDPOINT_URL", fake_->base_url());
    env.emplace("YWK_VANTOR_METADATA_DISABLED", "true");
    return config::ProviderConfig::init(clock_.time_source(), default_async_sleep())
        .with_env(config::Env::from_map(std::move(env)))
        .with_fs(config::Fs::from_map(std::move(files)))
        .with_region(config::Region("us-east-1"));
  }
  config::CredentialsResult run(const config::ProvideCredentials& p) {
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }
  std::vector<std::map<std::string, std::string>> forms() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& r : fake_->requests()) out.push_back(webfake::parse_form(r.body));
    return out;
  }

  ManualClock clock_{SystemTime(std::chrono::milliseconds(1'700'000'000'123))};
  std::unique_ptr<webfake::WebFake> fake_;
  std::string host_;
  fixture::Loop loop_;
};

TEST_F(ProfileSources, RoleChainSignsEachStepWithThePreviousCredentials) {
  LogCapture logs(log::Level::Info);
  const auto provider = ProfileCredentialsBuilder()
                            .configure(context({{"YWK_PROFILE", "A"}},
                                               {{kSourcesConfigFile,
                                                 "[profile A]\nrole_arn = R1\nsource_profile = B\n"
                                                 "[profile B]\nrole_arn = R2\nsource_profile = C\nexternal_id = X\n"
                                                 "role_session_name = s2\n"
                                                 "[profile C]\nywk_access_key_id = AKBASE\nywk_secret_access_key = "
                                                 "base-secret\n"}}))
                            .build();
  auto got = run(provider);
  ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
  EXPECT_EQ(got->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ(got->session_token(), "fake-session-token");
  const auto sent = forms();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("RoleArn"), "R2");
  EXPECT_EQ(sent[0].at("ExternalId"), "X");
  EXPECT_EQ(sent[0].at("RoleSessionName"), "s2");
  EXPECT_EQ(sent[1].at("RoleArn"), "R1");
  EXPECT_EQ(sent[1].at("RoleSessionName"), "assume-role-from-profile-1700000000123");
  EXPECT_EQ(sent[1].count("ExternalId"), 0u);
  const auto requests = fake_->requests();
  EXPECT_NE(requests[0].header("authorization")->find("Credential=AKBASE/"), std::string::npos);
  EXPECT_NE(requests[1].header("authorization")->find("Credential=ASIAFAKE/"), std::string::npos);
  // The fake answers both steps with the same credentials.
  EXPECT_EQ(logs.count("loaded assume role credentials creds=" + debug_string(*got)), 2u);
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("base-secret"), std::string::npos);
}

TEST_F(ProfileSources, MissingOrMalformedFiles) {
  for (auto files :
       {std::map<std::string, std::string, std::less<>>{},
        std::map<std::string, std::string, std::less<>>{{kSourcesConfigFile, "[profile other]\nregion = x\n"}}}) {
    const auto provider = ProfileCredentialsBuilder().configure(context({}, files)).build();
    for (int i = 0; i < 2; ++i) {
      auto got = run(provider);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), config::CredentialsError::Kind::CredentialsNotLoaded);
      EXPECT_EQ(got.error().source(), nullptr);
    }
  }
  LogCapture logs(log::Level::Warn);
  const auto malformed =
      ProfileCredentialsBuilder().configure(context({}, {{kSourcesConfigFile, "[profile a\nx = 1\n"}})).build();
  auto first = run(malformed);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), config::CredentialsError::Kind::InvalidConfiguration);
  EXPECT_TRUE(cause_text(first.error()).starts_with("ProfileFile provider could not be built: invalid profile: "))
      << cause_text(first.error());
  auto second = run(malformed);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), config::CredentialsError::Kind::Unhandled);
  std::size_t warned = 0;
  for (const auto& e : logs.events()) warned += e.message.starts_with("failed to parse profile");
  EXPECT_EQ(warned, 1u);
}

TEST_F(ProfileSources, BuildFailureIsHandedOutOnceThenTheFallback) {
  const auto provider =
      ProfileCredentialsBuilder()
          .configure(context({{"YWK_PROFILE", "A"}},
                             {{kSourcesConfigFile, "[profile A]\nrole_arn = R\ncredential_source = Nowhere\n"}}))
          .build();
  auto first = run(provider);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), config::CredentialsError::Kind::InvalidConfiguration);
  EXPECT_EQ(cause_text(first.error()),
            "ProfileFile provider could not be built: profile referenced `Nowhere` provider but that provider is not "
            "supported");
  auto second = run(provider);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), config::CredentialsError::Kind::Unhandled);
  EXPECT_EQ(cause_text(second.error()), "profile file credentials provider initialization error already taken");
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(ProfileSources, NamedSourceInAnyCaseAndTokenOnlySignOn) {
  const auto named =
      ProfileCredentialsBuilder()
          .configure(
              context({{"YWK_PROFILE", "A"}, {"YWK_ACCESS_KEY_ID", "AKBASE"}, {"YWK_SECRET_ACCESS_KEY", "base-secret"}},
                      {{kSourcesConfigFile, "[profile A]\nrole_arn = R\ncredential_source = eNvIrOnMeNt\n"}}))
          .build();
  auto got = run(named);
  ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
  EXPECT_EQ(forms().at(0).at("RoleArn"), "R");

  const auto sign_on =
      ProfileCredentialsBuilder()
          .configure(context({{"YWK_PROFILE", "A"}},
                             {{kSourcesConfigFile, "[profile A]\npell_region = eu\npell_start_url = https://s\n"}}))
          .build();
  auto refused = run(sign_on);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), config::CredentialsError::Kind::InvalidConfiguration);
  EXPECT_TRUE(cause_text(refused.error())
                  .starts_with("ProfileFile provider could not be built: selected profile will "
                               "resolve an access token instead of credentials"));
}

TEST_F(ProfileSources, ConcurrentFirstCallsBuildTheChainOnce) {
  LogCapture logs(log::Level::Info);
  const auto provider =
      ProfileCredentialsBuilder()
          .configure(
              context({}, {{kSourcesConfigFile, "[default]\nywk_access_key_id = AK\nywk_secret_access_key = SK\n"}}))
          .build();
  std::vector<std::future<config::CredentialsResult>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(loop_.spawn(config::future::ProvideCredentials::wait(provider.provide_credentials())));
  }
  for (auto& c : calls) {
    auto got = c.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->provider_name(), "ProfileFile");
  }
  std::size_t built = 0;
  for (const auto& e : logs.events()) built += e.message.starts_with("constructed abstract provider from config file");
  EXPECT_EQ(built, 1u);
}

TEST_F(ProfileSources, WebIdentityFromTheEnvironment) {
  struct Case {
    Vars env;
    config::CredentialsError::Kind kind;
    std::string cause;
  };
  const std::vector<Case> refusals = {
      {{}, config::CredentialsError::Kind::CredentialsNotLoaded, "$YWK_WEB_IDENTITY_TOKEN_FILE was not set"},
      {{{"YWK_WEB_IDENTITY_TOKEN_FILE", kTokenFile}},
       config::CredentialsError::Kind::InvalidConfiguration,
       "YWK_ROLE_ARN environment variable must be set"},
      {{{"YWK_WEB_IDENTITY_TOKEN_FILE", "/missing"}, {"YWK_ROLE_ARN", "R"}},
       config::CredentialsError::Kind::ProviderError,
       ""},
  };
  for (const Case& c : refusals) {
    auto got = run(WebIdentityTokenBuilder().configure(context(c.env, {{kTokenFile, "jwt"}})).build());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    if (!c.cause.empty()) {
      EXPECT_EQ(cause_text(got.error()), c.cause);
    }
  }
  auto not_text = run(WebIdentityTokenBuilder()
                          .configure(context({{"YWK_WEB_IDENTITY_TOKEN_FILE", kTokenFile}, {"YWK_ROLE_ARN", "R"}},
                                             {{kTokenFile, "\xff\xfe"}}))
                          .build());
  ASSERT_FALSE(not_text);
  EXPECT_EQ(cause_text(not_text.error()), "WebIdentityToken was not valid UTF-8");
  EXPECT_TRUE(fake_->requests().empty());

  auto got = run(WebIdentityTokenBuilder()
                     .configure(context({{"YWK_WEB_IDENTITY_TOKEN_FILE", kTokenFile}, {"YWK_ROLE_ARN", "arn:w"}},
                                        {{kTokenFile, "jwt-token\n"}}))
                     .build());
  ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
  EXPECT_EQ(got->provider_name(), "WebIdentityToken");
  EXPECT_EQ(got->expires_after(), SystemTime(std::chrono::seconds(1'893'553'445)));
  const auto sent = forms();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("WebIdentityToken"), "jwt-token\n");
  EXPECT_EQ(sent[0].at("RoleSessionName"), "web-identity-token-1700000000123");
  EXPECT_EQ(fake_->requests()[0].header("authorization"), nullptr);
}

TEST_F(ProfileSources, WebIdentityProfileKeepsOneSessionName) {
  const auto provider =
      ProfileCredentialsBuilder()
          .configure(context({{"YWK_PROFILE", "A"}}, {{kSourcesConfigFile,
                                                       "[profile A]\nrole_arn = arn:w\nweb_identity_token_file = "
                                                       "/var/run/token\n"},
                                                      {kTokenFile, "jwt"}}))
          .build();
  ASSERT_TRUE(run(provider));
  clock_.advance(Duration::from_millis(5));
  ASSERT_TRUE(run(provider));
  const auto sent = forms();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("RoleSessionName"), "web-identity-token-profile-1700000000123");
  EXPECT_EQ(sent[1].at("RoleSessionName"), sent[0].at("RoleSessionName"));
}

TEST_F(ProfileSources, TokenServiceFailureEndsTheChain) {
  webfake::TokenServiceOptions o;
  o.error = std::make_pair(std::string("ExpiredTokenException"), std::string("old token"));
  fake_->set_responder(webfake::token_service(o));
  LogCapture logs(log::Level::Warn);
  const auto provider = ProfileCredentialsBuilder()
                            .configure(context({{"YWK_PROFILE", "A"}},
                                               {{kSourcesConfigFile,
                                                 "[profile A]\nrole_arn = R1\nsource_profile = B\n"
                                                 "[profile B]\nywk_access_key_id = AKBASE\nywk_secret_access_key = "
                                                 "base-secret\n"}}))
                            .build();
  auto got = run(provider);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), config::CredentialsError::Kind::ProviderError);
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_TRUE(
      logs.events()[0].message.starts_with("failed to load assume role credentials provider=AssumeRoleProvider"));
}

TEST_F(ProfileSources, DefaultChainOrderAndStops) {
  {
    LogCapture logs(log::Level::Debug);
    const auto chain = DefaultCredentialsChain::builder()
                           .configure(context({{"YWK_ACCESS_KEY_ID", "AKENV"}, {"YWK_SECRET_ACCESS_KEY", "s"}},
                                              {{kSourcesConfigFile, "[default]\nrole_arn = R\n"}}))
                           .build();
    auto got = run(chain);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->access_key_id(), "AKENV");
    EXPECT_EQ(debug_string(chain),
              "DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [\"Environment\", "
              "\"Profile\", \"WebIdentityToken\", \"QuetContainer\", \"VantorInstanceMetadata\"] } }");
  }
  {
    LogCapture logs(log::Level::Warn);
    const auto chain = DefaultCredentialsChain::builder()
                           .configure(context({{"YWK_WEB_IDENTITY_TOKEN_FILE", kTokenFile}},
                                              {{kSourcesConfigFile, "[default]\nrole_arn = R\n"}}))
                           .build();
    auto got = run(chain);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), config::CredentialsError::Kind::InvalidConfiguration);
    ASSERT_EQ(logs.events().size(), 1u);
    EXPECT_TRUE(logs.events()[0].message.starts_with("provider failed to provide credentials provider=Profile"));
  }
  {
    const auto chain = DefaultCredentialsChain::builder()
                           .configure(context({{"YWK_WEB_IDENTITY_TOKEN_FILE", kTokenFile}, {"YWK_ROLE_ARN", "arn:w"}},
                                              {{kTokenFile, "jwt"}}))
                           .build();
    auto got = run(chain);
    ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
    EXPECT_EQ(got->provider_name(), "WebIdentityToken");
  }
  {
    LogCapture logs(log::Level::Debug);
    auto got = run(DefaultCredentialsChain::builder().configure(context({})).build());
    ASSERT_FALSE(got);
    EXPECT_EQ(cause_text(got.error()), "no providers in chain provided credentials");
  }
}

TEST_F(ProfileSources, LoaderInstallsTheDefaultChain) {
  config::ConfigLoader loader = config_loader();
  loader.provider_config(
      context({}, {{kSourcesConfigFile, "[default]\nywk_access_key_id = AKP\nywk_secret_access_key = s\n"}}));
  auto shared = std::move(loader).load();
  ASSERT_TRUE(shared);
  ASSERT_TRUE(shared->credentials_provider());
  auto got = run(*shared->credentials_provider());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_key_id(), "AKP");
  EXPECT_EQ(got->provider_name(), "ProfileFile");
}

TEST(SessionNames, MillisecondsSinceTheEpoch) {
  EXPECT_EQ(
      zorv_util::default_session_name("web-identity-token", SystemTime(std::chrono::milliseconds(1'700'000'000'123))),
      "web-identity-token-1700000000123");
  EXPECT_EQ(zorv_util::default_session_name("x", SystemTime()), "x-0");
}

}  // namespace
}  // namespace quillon::sdk::providers
