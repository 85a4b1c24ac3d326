// The default token chain over the selected profile: a sign-on session's
// token from its cache file, a profile without a session, and profile files
// that cannot be read.

#include "sdk/client/https_client.hpp"
#include "sdk/credential_sources/pell_cache.hpp"
#include "sdk/providers/default_chain.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillon::sdk::providers {
namespace {

using Kind = config::TokenError::Kind;

class ProfileTokens : public ::testing::Test {
 protected:
  ProfileTokens() {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    std::filesystem::create_directories(home_ / ".ywk/pell/cache");
  }

  void config_file(std::string_view text) { std::ofstream(home_ / ".ywk/config") << text; }
  DefaultTokenChain chain() const {
    auto ctx = config::ProviderConfig::init(clock_.time_source(), std::nullopt)
                   .with_env(config::Env::from_map({{"HOME", home_.string()}}))
                   .with_fs(config::Fs::real());
    return DefaultTokenChain::builder().configure(ctx).set_region(config::Region("us-east-1")).build();
  }
  config::TokenResult run(const DefaultTokenChain& c) {
    return loop_.spawn(config::future::ProvideToken::wait(c.provide_token())).get();
  }
  std::string cause_of(const config::TokenError& e) const {
    return e.source() ? display_string(*e.source()) : std::string();
  }

  ManualClock clock_;
  quillon::testing::TempDir temp_{"profile-token"};
  std::filesystem::path home_ = temp_.path();
  fixture::Loop loop_;
};

TEST_F(ProfileTokens, TheSessionsTokenComesFromItsCacheFile) {
  config_file(
      "[default]\npell_session = dev\npell_account_id = 1\npell_role_name = r\n"
      "[pell-session dev]\npell_region = us-fake-2\npell_start_url = https://start.example/\n");
  pell::cache::CachedPellToken token{support::SecretString(std::string("session-token")),
                                     {},
                                     {},
                                     clock_.now() + std::chrono::hours(1),
                                     {},
                                     {},
                                     {},
                                     {}};
  auto env = config::Env::from_map({{"HOME", home_.string()}});
  ASSERT_TRUE(loop_.spawn(pell::cache::write_cached_token(env, config::Fs::real(), "dev", token)).get());
  const auto c = chain();
  for (int call = 0; call < 2; ++call) {
    auto got = run(c);
    ASSERT_TRUE(got.has_value()) << DisplayErrorContext(got.error()).to_string();
    EXPECT_EQ(got->token(), "session-token");
    EXPECT_EQ(got->expiration(), clock_.now() + std::chrono::hours(1));
  }
  // One provider for the session, built from its section.
  const std::string shown = debug_string(c);
  EXPECT_TRUE(
      shown.starts_with("DefaultTokenChain { provider_chain: TokenProviderChain { providers: [(\"Profile\", "
                        "ProfileFileTokenProvider {"))
      << shown;
  EXPECT_NE(shown.find("session_name: \"dev\", start_url: \"https://start.example/\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("session-token"), std::string::npos);
}

TEST_F(ProfileTokens, NoSessionAndUnreadableFiles) {
  {
    config_file("[default]\nywk_access_key_id = AK\nywk_secret_access_key = s\n");
    testing::LogCapture logs(log::Level::Debug);
    const auto c = chain();
    // Every call: not loaded, so a chain moves on.
    for (int call = 0; call < 2; ++call) {
      auto got = run(c);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), Kind::TokenNotLoaded);
      EXPECT_EQ(cause_of(got.error()), "no providers in chain provided tokens");
    }
    EXPECT_EQ(logs.count("provider in chain did not provide an access token provider=Profile context=the access token "
                         "provider was not enabled: no pell-session configured in profile file (TokenNotLoaded("
                         "TokenNotLoaded { source: \"no pell-session configured in profile file\" }))"),
              2u);
  }
  {
    config_file("[default\nbroken");
    testing::LogCapture logs(log::Level::Warn);
    const auto c = chain();
    auto first = run(c);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), Kind::InvalidConfiguration);
    // The files are not read again; the first error was handed out once.
    std::filesystem::remove(home_ / ".ywk/config");
    auto second = run(c);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), Kind::Unhandled);
    EXPECT_EQ(cause_of(second.error()), "profile file token provider initialization error already taken");
    const auto events = logs.events();
    EXPECT_EQ(std::count_if(
                  events.begin(), events.end(),
                  [](const auto& e) { return e.message.starts_with("provider failed to provide an access token"); }),
              2);
  }
}

}  // namespace
}  // namespace quillon::sdk::providers
