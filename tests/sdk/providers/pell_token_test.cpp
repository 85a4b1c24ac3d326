// A sign-on session's bearer token from its cache file, kept in memory and
// renewed through the web fake's OIDC service: when it is served from
// memory, when it is refreshed, and what a failed refresh leaves. Time runs
// on the manual clock.

#include "sdk/providers/pell_token.hpp"

#include "fake/sign_on.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace quillon::sdk::pell {
namespace {

using cache::CachedPellToken;
using PellTokenKind = PellTokenProviderError::Kind;

// Tests how a sign-on session's token moves between cache file, provider memory and the web fake's
// OIDC service. A test stores a record with a chosen remaining lifetime, resolves through a
// provider, then checks the token, the number of requests and sometimes the file written back.
// Files, expiries and refresh waits share one manual clock, so a test moves between states by
// advancing it. A newly built provider starts with empty memory; reusing one keeps its token and
// the time of its last refresh attempt.
class PellTokens : public ::testing::Test {
 protected:
  PellTokens() {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake_ = webfake::WebFake::start();
    fake_->set_responder(webfake::oidc_service({}));
    std::filesystem::create_directories(home_ / ".ywk/pell/cache");
  }

  config::Env env() const { return config::Env::from_map({{"HOME", home_.string()}}); }
  PellTokenProvider provider() const {
    config::SdkConfigBuilder b = config::SdkConfig::builder();
    b.region(config::Region("eu-west-1"))
        .endpoint_url(fake_->base_url())
        .behavior_version(BehaviorVersion::V2025_01_17)
        .time_source(clock_.time_source())
        .insert_origin("endpoint_url", config::Origin::shared_programmatic());
    // The session name must equal the identifier used by store() and stored(), or the provider
    // would read another file. The region differs from the one in the configuration, so that a
    // test can tell which of them is written back.
    return TokenBuilder()
        .region(config::Region("us-fake-2"))
        .session_name("dev")
        .start_url("https://start.example/")
        .configure(b.build())
        .build_with(env(), config::Fs::real())
        .value();
  }
  // A cache record for the session whose token has `secs` seconds left.
  CachedPellToken record(std::int64_t secs, bool refreshable = true) const {
    CachedPellToken t{support::SecretString(std::string("old-access-token")), {}, {}, at(secs), {}, {}, {}, {}};
    // A refresh needs the client id, the client secret, the refresh token and a registration that
    // has not lapsed; the registration here lasts a day. Without these the record can be used just
    // as it is.
    if (refreshable) {
      t.client_id = "client-1";
      t.client_secret = support::SecretString(std::string("client-secret-1"));
      t.refresh_token = support::SecretString(std::string("refresh-token-1"));
      t.registration_expires_at = at(86400);
    }
    return t;
  }
  // Counts from the clock's present time, so the same argument means a later moment once the clock
  // has been advanced.
  SystemTime at(std::int64_t secs_from_now) const { return clock_.now() + std::chrono::seconds(secs_from_now); }
  void store(CachedPellToken t) {
    ASSERT_TRUE(loop_.spawn(cache::write_cached_token(env(), config::Fs::real(), "dev", std::move(t))).get());
  }
  std::expected<CachedPellToken, cache::CachedPellTokenError> stored() {
    return loop_.spawn(cache::load_cached_token(env(), config::Fs::real(), "dev")).get();
  }
  // Reduces the result to the token's text or the error's kind, so that whole outcomes can be
  // compared in one expectation.
  std::expected<std::string, PellTokenKind> resolve(const PellTokenProvider& p) {
    auto got = loop_.spawn(p.resolve_token(clock_.time_source())).get();
    if (!got) return std::unexpected(got.error().kind());
    return std::string(got->access_token.inner_secret());
  }

  ManualClock clock_;
  std::unique_ptr<webfake::WebFake> fake_;
  quillon::testing::TempDir temp_{"pell-token"};
  std::filesystem::path home_ = temp_.path();
  fixture::Loop loop_;
};

TEST_F(PellTokens, WhatTheFileHoldsDecidesTheAnswer) {
  struct Case {
    std::string name;
    CachedPellToken token;
    std::expected<std::string, PellTokenKind> expected;
    std::size_t refreshes;
  };
  // Both the token and the client's registration have run out. The refresh token is still there,
  // but no request may be made.
  CachedPellToken lapsed_registration = record(-10);
  lapsed_registration.registration_expires_at = at(-1);
  // The earliest expiry the clock holds, as a hand-edited file may give.
  CachedPellToken earliest = record(0, false);
  // One second above the smallest time the type can hold. Subtracting a margin of minutes from it
  // would overflow, so the case must come out as plainly expired.
  earliest.expires_at = SystemTime::min() + std::chrono::seconds(1);
  // The order matters: the refreshable case comes last, because the checks after the loop read the
  // file it leaves behind. Two minutes left is inside the five-minute refresh window, yet without
  // a refresh token the old token is still good enough to hand out.
  const std::vector<Case> cases = {
      {"ten minutes left", record(600), "old-access-token", 0},
      {"two minutes left, no refresh token", record(120, false), "old-access-token", 0},
      {"expired, no client secret", record(-10, false), std::unexpected(PellTokenKind::ExpiredToken), 0},
      {"expired, registration lapsed", lapsed_registration, std::unexpected(PellTokenKind::ExpiredToken), 0},
      {"expired at the clock's earliest time", earliest, std::unexpected(PellTokenKind::ExpiredToken), 0},
      {"two minutes left, refreshable", record(120), "new-access-token", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.token);
    const std::size_t before = fake_->requests().size();
    // A new provider for each case, so nothing remembered from the case before can answer.
    EXPECT_EQ(resolve(provider()), c.expected);
    EXPECT_EQ(fake_->requests().size() - before, c.refreshes);
  }
  // The refreshed record went back to the file: the rotated refresh token,
  // the provider's region and start URL, the expiry counted from the
  // decision, the registration unchanged.
  auto file = stored();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->access_token.inner_secret(), "new-access-token");
  EXPECT_EQ(file->refresh_token->inner_secret(), "new-refresh-token");
  EXPECT_EQ(file->client_secret->inner_secret(), "client-secret-1");
  // The clock stands still in this test, so now is also the moment of the decision, and the
  // refreshed token lasts 3600 seconds.
  EXPECT_EQ(file->expires_at, at(3600));
  EXPECT_EQ(file->registration_expires_at, at(86400));
  // The stored record had no region, so this value comes from the provider's own setting and not
  // from the configuration's eu-west-1.
  EXPECT_EQ(file->region, "us-fake-2");
  EXPECT_EQ(file->start_url, "https://start.example/");
}

TEST_F(PellTokens, MemoryServesUntilFiveMinutesAreLeft) {
  // One second more than the five-minute limit, so a single step of the clock crosses it.
  store(record(301));
  const auto p = provider();
  EXPECT_EQ(resolve(p), "old-access-token");
  // With the file gone, the next answer can come from memory alone.
  std::filesystem::remove_all(home_ / ".ywk");
  EXPECT_EQ(resolve(p), "old-access-token");  // 301 s left: memory
  clock_.advance(Duration::from_secs(1));
  EXPECT_EQ(resolve(p), std::unexpected(PellTokenKind::FailedToLoadToken));  // 300 s: the file again
  auto through_chain = loop_.spawn(config::future::ProvideToken::wait(p.provide_token())).get();
  ASSERT_FALSE(through_chain.has_value());
  // The token-provider interface turns the failure to load the file into a general provider error,
  // not into "not loaded", so a chain would stop here.
  EXPECT_EQ(through_chain.error().kind(), config::TokenError::Kind::ProviderError);
}

TEST_F(PellTokens, FailedRefreshes) {
  webfake::OidcOptions refused;
  refused.error = std::pair<std::string, int>("InvalidGrantException", 400);
  fake_->set_responder(webfake::oidc_service(refused));
  {
    testing::LogCapture logs(log::Level::Debug);
    store(record(120));
    // A refused refresh is logged but not fatal while the old token still has time left, here 120
    // seconds.
    EXPECT_EQ(resolve(provider()), "old-access-token");
    const auto events = logs.events();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const auto& e) {
                        return e.message.starts_with("call to PELL OIDC CreateToken for PELL token refresh failed: ") &&
                               e.message.find("InvalidGrantException") != std::string::npos;
                      }),
        1);
  }
  // An expired token is not handed out after a refused refresh; the next
  // attempt waits 30 seconds.
  store(record(-1));
  // One provider is kept for the steps below, because the wait between refresh attempts is
  // remembered in the provider.
  const auto p = provider();
  EXPECT_EQ(resolve(p), std::unexpected(PellTokenKind::ExpiredToken));
  const std::size_t after_first = fake_->requests().size();
  clock_.advance(Duration::from_secs(10));
  EXPECT_EQ(resolve(p), std::unexpected(PellTokenKind::ExpiredToken));
  // Ten seconds after the refusal no new request goes out; the expired token is reported straight
  // away.
  EXPECT_EQ(fake_->requests().size(), after_first);
  // 10 and 20 seconds make the full 30, so the next call may try again, and this time the service
  // grants the token.
  clock_.advance(Duration::from_secs(20));
  fake_->set_responder(webfake::oidc_service({}));
  EXPECT_EQ(resolve(p), "new-access-token");

  // A negative lifetime fails and leaves the file alone.
  webfake::OidcOptions negative;
  negative.expires_in = -1;
  fake_->set_responder(webfake::oidc_service(negative));
  // The old token still has 60 seconds, but a bad lifetime in the answer is an error and does not
  // fall back to it as a refusal does.
  store(record(60));
  EXPECT_EQ(resolve(provider()), std::unexpected(PellTokenKind::BadExpirationTimeFromPellOidc));
  EXPECT_EQ(stored().value().access_token.inner_secret(), "old-access-token");
}

TEST(PellTokenSettings, EachIsRequired) {
  // With nothing set, the region is the first setting reported; once it is given, the session name
  // is next. The errors are plain strings returned by the builder, so no provider exists at that
  // point.
  auto no_region = TokenBuilder().build_with({}, {});
  ASSERT_FALSE(no_region.has_value());
  EXPECT_EQ(no_region.error(), "region is required");
  auto no_session_name = TokenBuilder().region(config::Region("r")).build_with({}, {});
  ASSERT_FALSE(no_session_name.has_value());
  EXPECT_EQ(no_session_name.error(), "session_name is required");
}

}  // namespace
}  // namespace quillon::sdk::pell
