// Credentials values, the two error types, the shared handles and the
// provider chains.

#include "sdk/config/provider_chain.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/provider_support.hpp"
#include "tests/sdk/test_components.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quillon::sdk::config {
namespace {

using fixture::cause_text;
using fixture::run_now;
using testing::LogCapture;

// Exercises credentials values, the error types, the shared handle and both provider chains with
// no outside source of credentials. The creds() helper builds values with recognisable secrets,
// and scripted providers answer from a callback. Such providers are put behind a handle or into a
// chain, and run_now brings the answer out. The tests then compare the answer or error with what
// the run left behind: call counts, captured log messages and the list of members searched.
Credentials creds(std::optional<SystemTime> expiry = std::nullopt, std::string_view id = "AKID") {
  return Credentials(id, "very-secret-key", "very-secret-token", expiry, "test");
}

TEST(CredentialsValue, DebugFormHidesSecretsAndShowsExpiry) {
  using namespace std::chrono;
  // The session token is left out altogether, while the secret key keeps its field with a redacted
  // value. A missing expiry reads "never".
  EXPECT_EQ(debug_string(creds()),
            "Credentials { provider_name: \"test\", access_key_id: \"AKID\", secret_access_key: \"** redacted **\", "
            "expires_after: \"never\" }");
  // A thousand million seconds after the epoch is 2001-09-09T01:46:40Z. The extra 500 milliseconds
  // must not appear in the text.
  const auto later = SystemTime(seconds(1'000'000'000) + milliseconds(500));
  const std::string form = debug_string(creds(later));
  EXPECT_NE(form.find("expires_after: \"2001-09-09T01:46:40Z\""), std::string::npos) << form;
  // Five seconds before the epoch would be 1969-12-31T23:59:55Z. The form must not print such a
  // date.
  const std::string early = debug_string(creds(SystemTime(seconds(-5))));
  EXPECT_EQ(early.find("1969"), std::string::npos) << early;
  for (const auto& f : {form, early}) {
    EXPECT_EQ(f.find("very-secret"), std::string::npos);
  }
}

TEST(CredentialsValue, IsItsOwnProviderAndIdentity) {
  const Credentials c = creds();
  auto answer = c.provide_credentials();
  // Plain credentials answer at once, so the result can be taken here without a loop. The
  // assertion guards take_ready(), which needs a finished answer.
  ASSERT_TRUE(answer.is_ready());
  auto got = answer.take_ready();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, c);
  EXPECT_FALSE(c.fallback_on_interrupt());

  EXPECT_FALSE(c.into_identity().expiration());
  const SystemTime when(std::chrono::seconds(2'000'000'000));
  // The identity takes over the expiry and carries the complete credentials, secret included,
  // retrievable by their type.
  const Identity id = creds(when).into_identity();
  EXPECT_EQ(id.expiration(), when);
  // An assertion and not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(id.data<Credentials>(), nullptr);
  EXPECT_EQ(id.data<Credentials>()->secret_access_key(), "very-secret-key");
}

TEST(ProviderErrors, MessagesSourcesAndDebugForms) {
  struct Row {
    // The common type of both error families, which lets one table hold credentials and token
    // errors.
    ProviderFailure error;
    std::string display;
    std::string cause;
  };
  // The display text is fixed for each kind, and the text given by the caller appears as the cause
  // alone. Timeouts have no cause, hence the empty strings. Their duration is cut to whole
  // seconds, so 5.9 seconds is shown as 5.
  const std::vector<Row> rows = {
      {CredentialsError::not_loaded("environment variable not set"), "the credential provider was not enabled",
       "environment variable not set"},
      {CredentialsError::invalid_configuration("bad"), "the credentials provider was not properly configured", "bad"},
      {CredentialsError::provider_error("boom"), "an error occurred while loading credentials", "boom"},
      {CredentialsError::unhandled("odd"), "unexpected credentials error", "odd"},
      {CredentialsError::provider_timed_out(Duration(5, 900'000'000)), "credentials provider timed out after 5 seconds",
       ""},
      {TokenError::not_loaded("none"), "the access token provider was not enabled", "none"},
      {TokenError::invalid_configuration("x"), "the access token provider was not properly configured", "x"},
      {TokenError::provider_error("x"), "an error occurred while loading an access token", "x"},
      {TokenError::unhandled("x"), "unexpected access token providererror", "x"},
      {TokenError::provider_timed_out(Duration::from_secs(2)), "access token provider timed out after 2 seconds", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(display_string(r.error), r.display);
    EXPECT_EQ(cause_text(r.error), r.cause) << r.display;
  }
  EXPECT_EQ(debug_string(CredentialsError::not_loaded("t")),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: \"t\" })");
  // Searching backwards from position 0 is a prefix test: the result is 0 when the text starts so,
  // and npos otherwise. The duration's own form is left open.
  EXPECT_EQ(debug_string(CredentialsError::provider_timed_out(Duration::from_secs(1)))
                .rfind("ProviderTimedOut(ProviderTimedOut { timeout_duration: ", 0),
            0u);
  EXPECT_EQ(CredentialsError::unhandled("x").kind(), CredentialsError::Kind::Unhandled);
  EXPECT_EQ(TokenError::not_loaded("x").kind(), TokenError::Kind::TokenNotLoaded);
}

// A provider whose answers and calls the test controls.
struct Scripted final : ProvideCredentials {
  // Must be set before the provider is asked, since calling an empty std::function throws. It runs
  // on each request, so the answer may change between calls.
  std::function<CredentialsResult()> answer;
  std::optional<Credentials> fallback;
  // Held through a pointer so that the const provide_credentials() can still count.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  void debug(Formatter& f) const override { f.write("Scripted"); }
  future::ProvideCredentials provide_credentials() const override {
    ++*calls;
    // The callback runs right here, not when the future is awaited, and the future is ready from
    // the start.
    return future::ProvideCredentials::ready(answer());
  }
  std::optional<Credentials> fallback_on_interrupt() const override { return fallback; }
};

// Returns the concrete type, so that a test can still set the fallback or read the call count
// after sharing the provider with a chain or handle.
std::shared_ptr<Scripted> scripted(std::function<CredentialsResult()> answer) {
  auto s = std::make_shared<Scripted>();
  s->answer = std::move(answer);
  return s;
}

TEST(SharedHandles, PartitionsAndNoFallbackIdentity) {
  auto inner = scripted([] { return creds(); });
  inner->fallback = creds();
  // Each handle built from a provider gets a partition of its own, even around the same provider,
  // while a copy keeps the partition of its source. Identities cached for a and b are therefore
  // kept apart.
  const SharedCredentialsProvider a(inner);
  const SharedCredentialsProvider b(inner);
  const SharedCredentialsProvider copy = a;
  EXPECT_NE(a.partition(), b.partition());
  EXPECT_EQ(copy.partition(), a.partition());

  const SharedIdentityResolver resolver = a.identity_resolver();
  EXPECT_EQ(resolver.cache_partition(), a.partition());
  EXPECT_NE(debug_string(resolver).find("SharedCredentialsProvider(Scripted, IdentityCachePartition("),
            std::string::npos);
  // The inner provider does offer a fallback, set above, but the handle does not pass it on.
  EXPECT_FALSE(a.fallback_on_interrupt());

  auto id = run_now(resolver.resolve_identity(fixture::complete("t").build().value(), ConfigBag()));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->data<Credentials>()->access_key_id(), "AKID");
}

TEST(SharedHandles, ResolverPassesTheErrorUnchanged) {
  const SharedCredentialsProvider h(scripted([]() -> CredentialsResult {
    return std::unexpected(CredentialsError::invalid_configuration("broken profile"));
  }));
  auto id = run_now(h.identity_resolver().resolve_identity(fixture::complete("t").build().value(), ConfigBag()));
  ASSERT_FALSE(id);
  // The cast succeeds if the resolver hands on the provider's own error object. A wrapper of
  // another type around it would give null.
  const auto* e = dynamic_cast<const CredentialsError*>(id.error().get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), CredentialsError::Kind::InvalidConfiguration);
  EXPECT_EQ(cause_text(*e), "broken profile");
}

TEST(CredentialsChain, FirstAnswerWinsAndFailuresStopTheSearch) {
  // A not_loaded error means that the member has nothing to offer, and the chain moves on. The
  // invalid_configuration error of the broken provider below ends the search instead.
  auto none = scripted([]() -> CredentialsResult { return std::unexpected(CredentialsError::not_loaded("nothing")); });
  auto good = scripted([] { return creds(std::nullopt, "FROM-B"); });
  auto broken =
      scripted([]() -> CredentialsResult { return std::unexpected(CredentialsError::invalid_configuration("bad")); });
  auto later = scripted([] { return creds(); });
  {
    LogCapture logs(log::Level::Debug);
    // Here a is passed over and b answers, so c must not be called at all.
    auto chain = CredentialsProviderChain::first_try("a", none).or_else("b", good).or_else("c", later);
    auto got = run_now(chain.provide_credentials());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->access_key_id(), "FROM-B");
    EXPECT_EQ(*later->calls, 0);
    EXPECT_EQ(logs.count("loaded credentials provider=b"), 1u);
    EXPECT_EQ(debug_string(chain), "CredentialsProviderChain { providers: [\"a\", \"b\", \"c\"] }");
  }
  {
    // At warning level the message about passing over a is not captured, which is why exactly one
    // event is expected below.
    LogCapture logs(log::Level::Warn);
    auto chain = CredentialsProviderChain::first_try("a", none).or_else("broken", broken).or_else("c", later);
    auto got = run_now(chain.provide_credentials());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CredentialsError::Kind::InvalidConfiguration);
    EXPECT_EQ(cause_text(got.error()), "bad");
    // Where the search went, up to the member that ended it.
    EXPECT_EQ(got.error().searched(), (std::vector<std::string>{"a", "broken"}));
    // A working provider behind the broken one must not hide the failure, so it is not even asked.
    EXPECT_EQ(*later->calls, 0);
    ASSERT_EQ(logs.events().size(), 1u);
    EXPECT_TRUE(logs.events()[0].message.starts_with("provider failed to provide credentials provider=broken"));
  }
  {
    LogCapture logs(log::Level::Debug);
    // One provider may stand under two names; the search list and the logs tell them apart by
    // name.
    auto chain = CredentialsProviderChain::first_try("x", none).or_else("y", none);
    auto got = run_now(chain.provide_credentials());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CredentialsError::Kind::CredentialsNotLoaded);
    // When the members run out, the chain reports a cause of its own, and the members' text
    // "nothing" is not the cause shown.
    EXPECT_EQ(cause_text(got.error()), "no providers in chain provided credentials");
    EXPECT_EQ(got.error().searched(), (std::vector<std::string>{"x", "y"}));
    std::vector<std::string> skipped;
    for (const auto& e : logs.events()) {
      if (e.message.starts_with("provider in chain did not provide credentials")) skipped.push_back(e.message);
    }
    // The elements are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_TRUE(skipped[0].starts_with("provider in chain did not provide credentials provider=x context="));
    EXPECT_TRUE(skipped[1].starts_with("provider in chain did not provide credentials provider=y "));
  }
}

TEST(CredentialsChain, FallbackIsTheFirstMemberOffered) {
  auto plain = scripted([] { return creds(); });
  auto offering = scripted([] { return creds(); });
  offering->fallback = creds(std::nullopt, "FALLBACK");
  EXPECT_FALSE(CredentialsProviderChain::first_try("a", plain).fallback_on_interrupt());
  // The first member offers no fallback and is passed over without ending the search; the second
  // one's is returned.
  auto got = CredentialsProviderChain::first_try("a", plain).or_else("b", offering).fallback_on_interrupt();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_key_id(), "FALLBACK");
}

struct ScriptedToken final : ProvideToken {
  std::function<TokenResult()> answer;
  void debug(Formatter& f) const override { f.write("ScriptedToken"); }
  // As with the credentials double, the callback must be set first and runs during the call.
  future::ProvideToken provide_token() const override { return future::ProvideToken::ready(answer()); }
};

TEST(TokenChain, NotLoadedPassesOnAndOtherFailuresEnd) {
  auto none = std::make_shared<ScriptedToken>();
  none->answer = []() -> TokenResult { return std::unexpected(TokenError::not_loaded("no session")); };
  auto token = std::make_shared<ScriptedToken>();
  token->answer = []() -> TokenResult { return Token("bearer-value", std::nullopt); };
  auto broken = std::make_shared<ScriptedToken>();
  broken->answer = []() -> TokenResult { return std::unexpected(TokenError::invalid_configuration("unreadable")); };

  // The chain is a temporary that lives until the end of the full expression, so it is still there
  // while run_now finishes the answer.
  auto got = run_now(TokenProviderChain::first_try("a", none).or_else("b", token).provide_token());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->token(), "bearer-value");

  LogCapture logs(log::Level::Warn);
  // The second member could supply a token, yet the first one's configuration error ends the
  // search and is returned.
  auto failed = run_now(TokenProviderChain::first_try("a", broken).or_else("b", token).provide_token());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), TokenError::Kind::InvalidConfiguration);
  // The log line ends with the full rendering of the very error returned, so the expected text is
  // built from that error.
  EXPECT_EQ(logs.count("provider failed to provide an access token provider=a error=" +
                       DisplayErrorContext(failed.error()).to_string()),
            1u);

  auto empty = run_now(TokenProviderChain::first_try("Profile", none).provide_token());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), TokenError::Kind::TokenNotLoaded);
  EXPECT_EQ(cause_text(empty.error()), "no providers in chain provided tokens");
  // This chain prints each name together with its provider's debug form, whereas the credentials
  // chain prints the names alone.
  EXPECT_EQ(debug_string(TokenProviderChain::first_try("Profile", none)),
            "TokenProviderChain { providers: [(\"Profile\", ScriptedToken)] }");
}

}  // namespace
}  // namespace quillon::sdk::config
