// The container credentials endpoint: how the environment sets it up, which
// full URIs may be used, the authorization token's sources, and the fetch
// itself against the web fake on loopback.

#include "sdk/credential_sources/quet.hpp"

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/types/date_time.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quillon::sdk::quet {
namespace {

using Kind = config::CredentialsError::Kind;
using Vars = std::map<std::string, std::string, std::less<>>;

std::string cause_of(const config::CredentialsError& e) {
  return e.source() ? display_string(*e.source()) : std::string();
}

// Answers every name with fixed addresses, or fails; counts its lookups.
class FixedResolver final : public ResolveDns {
 public:
  explicit FixedResolver(std::optional<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
  void debug(Formatter& f) const override { f.write("FixedResolver"); }
  DnsFuture resolve_dns(std::string_view) const override {
    ++*lookups;
    if (!answer_)
      return DnsFuture::ready(std::unexpected(ResolveDnsError(box_error(TextError(CowStr("no such host"))))));
    return DnsFuture::ready(*answer_);
  }
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

 private:
  std::optional<std::vector<std::string>> answer_;
};

class QuetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }

  QuetCredentialsProvider provider(Vars env, Vars files = {},
                                   FixedResolver resolver = FixedResolver(std::vector<std::string>{})) const {
    auto ctx = config::ProviderConfig::init(clock_.time_source(), std::nullopt)
                   .with_env(config::Env::from_map(std::move(env)))
                   .with_fs(config::Fs::from_map(std::move(files)));
    return Builder().configure(ctx).dns_resolver(SharedDnsResolver::make(std::move(resolver))).build();
  }
  config::CredentialsResult run(const QuetCredentialsProvider& p) {
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }
  // The fake's port on a given host: "http://<host>:<port>/creds?id=7".
  std::string full_uri(std::string_view host) const {
    const std::string base = fake_->base_url();
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    return "http://" + std::string(host) + base.substr(base.rfind(':')) + "/creds?id=7";
    QUILLON_GCC_ACCESS_WARNINGS_ON
  }

  std::unique_ptr<webfake::WebFake> fake_ = webfake::WebFake::start({.tls = false});
  ManualClock clock_;
  fixture::Loop loop_;
};

TEST_F(QuetTest, WhichFullUrisPassAndWhereTheyLead) {
  struct Case {
    std::string uri;
    std::optional<std::vector<std::string>> resolved;  // none: the lookup fails
    std::optional<std::string> connect_to;             // for an accepted http URI
    std::optional<FullUriErrorKind> error;
    int lookups;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"https://creds.example.com/x", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {"http://127.0.0.2:9000/c", std::nullopt, "127.0.0.2", std::nullopt, 0, 0},
      {"http://[::1]/c", std::nullopt, "[::1]", std::nullopt, 0, 0},
      {"http://169.254.90.23/c", std::nullopt, "169.254.90.23", std::nullopt, 0, 0},
      {"http://[::ffff:127.0.0.1]/c", std::nullopt, std::nullopt, FullUriErrorKind::DisallowedIP, 0, 0},
      {"http://10.0.0.1/c", std::nullopt, std::nullopt, FullUriErrorKind::DisallowedIP, 0, 0},
      {"http://creds.test/c", std::vector<std::string>{"127.0.0.9", "::1"}, "127.0.0.9", std::nullopt, 1, 0},
      {"http://creds.test/c", std::vector<std::string>{"127.0.0.1", "10.1.1.1"}, std::nullopt,
       FullUriErrorKind::DisallowedIP, 1, 1},
      {"http://creds.test/c", std::nullopt, std::nullopt, FullUriErrorKind::DnsLookupFailed, 1, 0},
      // Nothing was checked, so there is nothing that may be connected to.
      {"http://creds.test/c", std::vector<std::string>{}, std::nullopt, FullUriErrorKind::DnsLookupFailed, 1, 0},
      {"http://exa mple/", std::nullopt, std::nullopt, FullUriErrorKind::InvalidUri, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    testing::LogCapture logs(log::Level::Warn);
    FixedResolver resolver(c.resolved);
    auto lookups = resolver.lookups;
    auto got = loop_.spawn(validate_full_uri(c.uri, SharedDnsResolver::make(std::move(resolver)))).get();
    EXPECT_EQ(*lookups, c.lookups);
    EXPECT_EQ(logs.events().size(), c.warnings);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << display_string(got.error());
      EXPECT_EQ(*got, c.connect_to);
    }
  }
  EXPECT_TRUE(is_allowed_container_address("127.255.0.1"));
  EXPECT_FALSE(is_allowed_container_address("::2"));
  EXPECT_FALSE(is_allowed_container_address("localhost"));
}

TEST_F(QuetTest, SettingsThatAreMissingOrUnusableAreKeptForTheProvidersLife) {
  struct Case {
    std::string name;
    Vars env;
    Kind kind;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, Kind::CredentialsNotLoaded, "QUET provider not configured"},
      {"empty relative URI",
       {{"YWK_CONTAINER_CREDENTIALS_RELATIVE_URI", ""}},
       Kind::InvalidConfiguration,
       "invalid relative URI for QUET provider ("},
      {"disallowed full URI",
       {{"YWK_CONTAINER_CREDENTIALS_FULL_URI", "http://10.0.0.1/c"}},
       Kind::InvalidConfiguration,
       "invalid full URI for QUET provider (URI did not refer to an allowed IP address): http://10.0.0.1/c"},
      {"bare authority",
       {{"YWK_CONTAINER_CREDENTIALS_FULL_URI", "127.0.0.1:8080"}},
       Kind::InvalidConfiguration,
       "invalid full URI for QUET provider (URI was invalid): 127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = provider(c.env);
    for (int call = 0; call < 2; ++call) {
      auto got = run(p);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), c.kind);
      EXPECT_TRUE(cause_of(got.error()).starts_with(c.cause)) << cause_of(got.error());
    }
  }
  // The relative URI wins and its path and query go under the base address.
  const std::pair<std::string, std::string> relatives[] = {
      {"/v2/creds?id=a%2Fb", "http://169.254.90.2/v2/creds?id=a%2Fb"},
      {"http://elsewhere.test/v2", "http://169.254.90.2/v2"},
  };
  for (const auto& [relative, full] : relatives) {
    auto built = build_full_uri(relative);
    ASSERT_TRUE(built.has_value()) << relative << ": " << display_string(built.error());
    EXPECT_EQ(built->to_string(), full);
  }
}

TEST_F(QuetTest, TheTokensSourcesAndTheFetch) {
  const std::string document =
      fmt::format(R"({{"Code":"Success","AccessKeyId":"AK","SecretAccessKey":"sk","Token":"st","Expiration":"{}"}})",
                  DateTime::from(clock_.now() + std::chrono::hours(1)).to_string());
  fake_->set_responder([document](const webfake::RecordedRequest&) {
    webfake::Reply r;
    r.status = 200;
    r.body = document;
    return std::optional(r);
  });
  struct Case {
    std::string name;
    Vars env;
    Vars files;
    std::optional<std::string> sent;  // the authorization header, when the fetch happens
    std::optional<Kind> error;
  };
  const std::string secret = "tok-8d31";
  const std::vector<Case> cases = {
      {"no token", {}, {}, std::nullopt, std::nullopt},
      {"token variable", {{"YWK_CONTAINER_AUTHORIZATION_TOKEN", "Basic " + secret}}, {}, "Basic " + secret, {}},
      {"empty token", {{"YWK_CONTAINER_AUTHORIZATION_TOKEN", ""}}, {}, "", {}},
      {"file wins",
       {{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}, {"YWK_CONTAINER_AUTHORIZATION_TOKEN", "other"}},
       {{"/t", secret}},
       secret,
       {}},
      {"file with a final newline",
       {{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}},
       {{"/t", secret + "\n"}},
       std::nullopt,
       Kind::InvalidConfiguration},
      {"file with a byte that is not UTF-8",
       {{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}},
       {{"/t", secret + "\xff"}},
       std::nullopt,
       Kind::InvalidConfiguration},
      {"missing file",
       {{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/none"}, {"YWK_CONTAINER_AUTHORIZATION_TOKEN", "ok"}},
       {},
       std::nullopt,
       Kind::ProviderError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs(log::Level::Warn);
    Vars env = c.env;
    // A host name checked once by the resolver, then reached by its address.
    env.emplace("YWK_CONTAINER_CREDENTIALS_FULL_URI", full_uri("creds.test"));
    FixedResolver resolver(std::vector<std::string>{"127.0.0.1"});
    const std::size_t before = fake_->requests().size();
    const auto p = provider(env, c.files, resolver);
    auto got = run(p);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), *c.error);
      EXPECT_EQ(fake_->requests().size(), before);
      // A rejected token is not repeated anywhere.
      EXPECT_EQ(display_string(got.error()).find(secret), std::string::npos);
      EXPECT_EQ(DisplayErrorContext(got.error()).to_string().find(secret), std::string::npos);
      for (const auto& e : logs.events()) EXPECT_EQ(e.message.find(secret), std::string::npos);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << DisplayErrorContext(got.error()).to_string();
    EXPECT_EQ(got->provider_name(), "QuetContainer");
    EXPECT_EQ(got->session_token(), "st");
    const auto sent = fake_->requests().back();
    EXPECT_EQ(sent.target, "/creds?id=7");
    const std::string* header = sent.header("authorization");
    ASSERT_EQ(header != nullptr, c.sent.has_value());
    if (header) {
      EXPECT_EQ(*header, *c.sent);
    }
    // A second call reads the token again but resolves nothing.
    ASSERT_TRUE(run(p).has_value());
    EXPECT_EQ(*resolver.lookups, 1);
  }
}

}  // namespace
}  // namespace quillon::sdk::quet
