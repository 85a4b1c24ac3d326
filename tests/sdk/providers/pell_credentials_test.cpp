// Role credentials from the web fake's sign-on portal, with the bearer token
// of a session or of a start URL's cache file.

#include "sdk/providers/pell_credentials.hpp"

#include "fake/sign_on.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace quillon::sdk::pell {
namespace {

using Kind = config::CredentialsError::Kind;

// Runs the role-credentials provider against a web fake on loopback, with bearer tokens read from
// real cache files under a temporary home directory. A test writes a cache file first, then builds
// a provider with or without a session name and waits for its answer on the fixture's loop. The
// environment ties the parts together, pointing HOME at the temporary directory and the endpoint
// at the fake. The number of requests the fake has recorded shows whether the portal was asked at
// all.
class PellRoleCredentials : public ::testing::Test {
 protected:
  PellRoleCredentials() {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake_ = webfake::WebFake::start();
    fake_->set_responder(webfake::portal_service({}));
    std::filesystem::create_directories(home_ / ".ywk/pell/cache");
  }

  config::Env env() const {
    return config::Env::from_map({{"HOME", home_.string()}, {"YWK_ENDPOINT_URL", fake_->base_url()}});
  }
  PellCredentialsProvider provider(std::optional<std::string> session) const {
    auto ctx = config::ProviderConfig::init(clock_.time_source(), std::nullopt)
                   .with_env(env())
                   .with_fs(config::Fs::real())
                   .with_region(config::Region("us-east-1"));
    // The session name picks the cache file: with one, the file under that name is read; without
    // one, the file under the start URL.
    return PellCredentialsProvider(ctx, PellProviderConfig{"123456789012", "role-1", "https://start.example/",
                                                           config::Region("eu-west-1"), std::move(session)});
  }
  // A cache file under `identifier` whose token has `secs` seconds left.
  void cache_file(std::string identifier, std::int64_t secs) {
    // The expiry counts from the manual clock, so a negative number of seconds gives a token that
    // has already expired.
    cache::CachedPellToken t{support::SecretString(std::string("new-access-token")),
                             {},
                             {},
                             clock_.now() + std::chrono::seconds(secs),
                             {},
                             {},
                             {},
                             {}};
    // A failed assertion in a helper leaves just the helper; the test that called it goes on.
    ASSERT_TRUE(
        loop_.spawn(cache::write_cached_token(env(), config::Fs::real(), std::move(identifier), std::move(t))).get());
  }
  config::CredentialsResult run(const PellCredentialsProvider& p) {
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }

  ManualClock clock_;
  std::unique_ptr<webfake::WebFake> fake_;
  quillon::testing::TempDir temp_{"pell-creds"};
  // Initialised from temp_, which therefore has to be declared above it.
  std::filesystem::path home_ = temp_.path();
  fixture::Loop loop_;
};

TEST_F(PellRoleCredentials, TheTokensSourceAndTheAnswer) {
  // Without a session the start URL's token goes out as read, expired or not.
  cache_file("https://start.example/", -60);
  const auto by_start_url = provider(std::nullopt);
  // The second round shows that the provider keeps no answer: each call adds one request, so the
  // count equals the number of the call.
  for (int call = 1; call <= 2; ++call) {
    auto got = run(by_start_url);
    ASSERT_TRUE(got.has_value()) << DisplayErrorContext(got.error()).to_string();
    EXPECT_EQ(got->provider_name(), "PELL");
    EXPECT_EQ(got->access_key_id(), "ASIAPORTAL");
    EXPECT_EQ(got->session_token(), "portal-session-token");
    // 1893456000000 milliseconds after the epoch is 2030-01-01T00:00:00Z.
    EXPECT_EQ(*got->expires_after(), SystemTime(std::chrono::milliseconds(1893456000000)));
    EXPECT_EQ(fake_->requests().size(), static_cast<std::size_t>(call));
  }

  // With a session only the session's file counts.
  std::filesystem::remove_all(home_ / ".ywk/pell/cache");
  std::filesystem::create_directories(home_ / ".ywk/pell/cache");
  // The start URL's file was just deleted, so an answer can come from this file alone.
  cache_file("dev", 3600);
  auto by_session = run(provider("dev"));
  ASSERT_TRUE(by_session.has_value()) << DisplayErrorContext(by_session.error()).to_string();
  EXPECT_EQ(by_session->provider_name(), "PELL");
  EXPECT_EQ(fake_->requests().size(), 3u);

  // Without a session the provider looks for the start URL's file, which is gone. It fails before
  // asking the portal, so the request count stays at 3.
  auto missing = run(provider(std::nullopt));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::ProviderError);
  EXPECT_EQ(fake_->requests().size(), 3u);
}

TEST_F(PellRoleCredentials, ThePortalsRefusalAndIncompleteAnswers) {
  // The token has an hour left, so the failures below come from the portal's answers and not from
  // the token.
  cache_file("dev", 3600);
  webfake::PortalOptions refused;
  refused.error = std::pair<std::string, int>("UnauthorizedException", 401);
  fake_->set_responder(webfake::portal_service(refused));
  auto got = run(provider("dev"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::ProviderError);
  EXPECT_NE(DisplayErrorContext(got.error()).to_string().find("UnauthorizedException"), std::string::npos);

  struct Case {
    std::string body;
    std::string cause;
  };
  // Each body arrives with status 200 but lacks something: the whole credentials object, the
  // access key id or the secret key. The cause names the first thing found missing.
  const std::vector<Case> cases = {
      {"{}", "PELL did not return credentials"},
      {R"({"roleCredentials":{"secretAccessKey":"s"}})", "no access key id in response"},
      {R"({"roleCredentials":{"accessKeyId":"A"}})", "no secret key in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The body is captured by copy, because the responder stays installed after the loop variable
    // is gone.
    fake_->set_responder([body = c.body](const webfake::RecordedRequest&) {
      webfake::Reply r;
      r.status = 200;
      r.body = body;
      return std::optional(r);
    });
    auto answer = run(provider("dev"));
    ASSERT_FALSE(answer.has_value());
    // An incomplete answer is classed as unhandled, unlike the portal's refusal above, which is a
    // provider error.
    EXPECT_EQ(answer.error().kind(), Kind::Unhandled);
    EXPECT_EQ(display_string(*answer.error().source()), c.cause);
  }
}

}  // namespace
}  // namespace quillon::sdk::pell
