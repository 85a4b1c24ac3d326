// The provider context's one profile load, the region chain, the shared
// configuration record and the loader, over fixed environments and
// in-memory files.

#include "sdk/config/loader.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/provider_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillon::sdk::config {
namespace {

using quillon::testing::LogCapture;
using Vars = std::map<std::string, std::string, std::less<>>;

constexpr char kConfig[] = "/home/u/.ywk/config";

ProviderConfig context(Vars env, std::string config_text) {
  env.emplace("HOME", "/home/u");
  return ProviderConfig()
      .with_env(Env::from_map(std::move(env)))
      .with_fs(Fs::from_map({{kConfig, std::move(config_text)}}));
}

TEST(ProviderContext, ProfileLoadsOncePerCellAndFailuresStick) {
  LogCapture logs(log::Level::Warn);
  const ProviderConfig ctx = context({{"YWK_PROFILE", "a"}}, "[profile a]\nregion = r\n[profile b]\nregion = s\n");
  const ProviderConfig copy = ctx;
  std::shared_ptr<const EnvConfigSections> first, second;
  std::thread t1([&] { first = ctx.profile(); });
  std::thread t2([&] { second = copy.profile(); });
  t1.join();
  t2.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->selected_profile(), "a");
  // Unchanged profile inputs keep the cell; a name override makes a new one.
  EXPECT_EQ(ctx.with_profile_config(std::nullopt, std::nullopt).profile(), first);
  const auto b = ctx.with_profile_config(std::nullopt, "b").profile();
  EXPECT_NE(b, first);
  EXPECT_EQ(b->selected_profile(), "b");

  const ProviderConfig bad = context({}, "not a header\n");
  EXPECT_EQ(bad.profile(), nullptr);
  EXPECT_EQ(bad.profile(), nullptr);
  EXPECT_EQ(logs.events().size(), 1u);
  EXPECT_TRUE(
      logs.events()[0].message.starts_with("failed to parse profile err=could not parse profile file: error "
                                           "parsing /home/u/.ywk/config on line 1:"));
}

TEST(ProviderContext, ClientConfigNeverLoadsAndSetsBothFlags) {
  const ProviderConfig ctx = context({}, "[default]\nendpoint_url = https://p.test\n");
  const SdkConfig early = ctx.client_config();
  EXPECT_EQ(early.use_fips(), false);
  EXPECT_EQ(early.use_dual_stack(), false);
  EXPECT_EQ(early.behavior_version(), BehaviorVersion::V2025_01_17);
  EXPECT_EQ(early.retry_config()->max_attempts, 3u);
  const ServiceSettingKey key{"svc", "endpoint_url", "YWK_ENDPOINT_URL"};
  EXPECT_FALSE((*early.service_config())->load_config(key).has_value());
  ASSERT_NE(ctx.profile(), nullptr);
  EXPECT_EQ((*ctx.client_config().service_config())->load_config(key), "https://p.test");
}

std::optional<std::string> chain_region(Vars env, std::string config) {
  auto r = region::Builder().configure(context(std::move(env), std::move(config))).build().region();
  return r ? std::optional<std::string>(std::string(r->as_str())) : std::nullopt;
}

TEST(RegionChain, EnvironmentProfileChainsAndChecks) {
  LogCapture logs(log::Level::Warn);
  const struct {
    Vars env;
    std::string config;
    std::optional<std::string> region;
  } cases[] = {
      {{{"YWK_REGION", "env-1"}, {"YWK_DEFAULT_REGION", "env-2"}}, "[default]\nregion = p\n", "env-1"},
      {{{"YWK_DEFAULT_REGION", "env-2"}}, "", "env-2"},
      {{}, "[default]\nregion = own\nsource_profile = b\n[profile b]\nregion = other\n", "own"},
      {{}, "[default]\nsource_profile = b\n[profile b]\nsource_profile = c\n[profile c]\nregion = third\n", "third"},
      {{}, "[default]\nsource_profile = b\n[profile b]\nsource_profile = default\n", std::nullopt},
      {{}, "[default]\nsource_profile = default\n", std::nullopt},
      {{}, "[default]\nsource_profile = nowhere\n", std::nullopt},
      {{{"YWK_PROFILE", "missing"}}, "[default]\nregion = r\n", std::nullopt},
      // Not a host label: dropped, and the next source answers.
      {{{"YWK_REGION", "evil.test/x"}}, "[default]\nregion = from-profile\n", "from-profile"},
      {{{"YWK_REGION", ""}}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_region(c.env, c.config), c.region) << c.config;
  EXPECT_TRUE(
      logs.contains(log::Level::Warn, "ignoring region \"evil.test/x\": a region may only hold a-z, 0-9 and -"));
}

struct FakeMetadata final : MetadataClient {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  bool fail = false;
  std::expected<std::string, BoxError> get(std::string_view path) const override {
    ++*calls;
    if (fail) return std::unexpected(box_error(TextError("connection refused")));
    EXPECT_EQ(path, "/latest/meta-data/placement/region");
    return std::string("md-region-1");
  }
};

TEST(RegionChain, InstanceMetadataCanBeDisabled) {
  FakeMetadata md;
  auto client = std::make_shared<const FakeMetadata>(md);
  const auto ask = [&](Vars env) {
    return region::Builder().configure(context(std::move(env), "")).metadata_client(client).build().region();
  };
  EXPECT_FALSE(ask({{"YWK_VANTOR_METADATA_DISABLED", "TRUE"}}).has_value());
  EXPECT_EQ(*md.calls, 0);
  EXPECT_EQ(ask({{"YWK_VANTOR_METADATA_DISABLED", "1"}})->as_str(), "md-region-1");
  EXPECT_EQ(*md.calls, 1);

  LogCapture logs(log::Level::Warn);
  FakeMetadata failing;
  failing.fail = true;
  auto r = region::Builder()
               .configure(context({}, ""))
               .metadata_client(std::make_shared<const FakeMetadata>(failing))
               .build()
               .region();
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(logs.events().size(), 1u);
  EXPECT_TRUE(logs.events()[0].message.starts_with("failed to load region from RAVP err=connection refused"));
}

TEST(SdkConfigRecord, OriginsAndRoundTrip) {
  SdkConfigBuilder b;
  b.region(Region("r")).endpoint_url("https://e.test").use_fips(true);
  b.insert_origin("endpoint_url", Origin::environment_variable(OriginKind::Shared));
  b.insert_origin("endpoint_url", Origin::shared_programmatic());
  const SdkConfig c = b.build();
  EXPECT_EQ(c.get_origin("endpoint_url"), Origin::shared_programmatic());
  EXPECT_EQ(c.get_origin("region"), Origin::unknown());
  const SdkConfig again = c.to_builder().build();
  EXPECT_EQ(debug_string(again), debug_string(c));
  EXPECT_EQ(again.get_origin("endpoint_url"), Origin::shared_programmatic());
}

std::expected<SdkConfig, EnvConfigError> load(Vars env, std::string config = "", ConfigLoader loader = {}) {
  env.emplace("HOME", "/home/u");
  return std::move(loader.env(Env::from_map(std::move(env))).fs(Fs::from_map({{kConfig, std::move(config)}}))).load();
}

TEST(ConfigLoader, SettingsFromEnvironmentAndProfile) {
  LogCapture logs(log::Level::Warn);
  auto c = load({{"YWK_USE_FIPS_ENDPOINT", "TRUE"},
                 {"YWK_MAX_ATTEMPTS", "5"},
                 {"YWK_RETRY_MODE", " Adaptive "},
                 {"YWK_REGION", "xx-region-1"},
                 {"YWK_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED"},
                 {"YWK_RESPONSE_CHECKSUM_VALIDATION", "never"}},
                "[default]\nsdk-ua-app-id = from-profile\nuse_dualstack_endpoint = yes\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->use_fips(), true);
  EXPECT_FALSE(c->use_dual_stack().has_value());
  EXPECT_EQ(c->retry_config()->max_attempts, 5u);
  EXPECT_EQ(c->retry_config()->mode, retry::RetryMode::Adaptive);
  EXPECT_EQ(c->retry_config()->max_backoff, Duration::from_secs(20));
  EXPECT_EQ(c->region()->as_str(), "xx-region-1");
  EXPECT_EQ(c->app_name()->as_str(), "from-profile");
  EXPECT_EQ(c->request_checksum_calculation(), RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(c->response_checksum_validation(), ResponseChecksumValidation::WhenSupported);
  EXPECT_EQ(c->timeout_config()->connect_timeout.value(), Duration(3, 100'000'000));
  EXPECT_EQ(c->get_origin("endpoint_url"), Origin::unknown());
  EXPECT_TRUE(
      logs.contains(log::Level::Warn,
                    "invalid value for dual-stack setting err=yes is not a valid boolean. source: global profile "
                    "(`default`) key: `use_dualstack_endpoint` (EnvConfigError { property_source: \"global "
                    "profile (`default`) key: `use_dualstack_endpoint`\", err: InvalidBooleanValue { value: "
                    "\"yes\" } })"));
  ASSERT_TRUE(c->credentials_provider().has_value());
}

TEST(ConfigLoader, RetryErrorsStopTheLoad) {
  for (const char* value : {"0", "three"}) {
    auto c = load({{"YWK_MAX_ATTEMPTS", value}, {"YWK_RETRY_MODE", "bogus"}});
    ASSERT_FALSE(c.has_value());
    EXPECT_TRUE(display_string(c.error()).ends_with(". source: global environment variable key: `YWK_MAX_ATTEMPTS`"));
  }
}

TEST(ConfigLoader, AppNameEndpointAndOverrides) {
  LogCapture logs(log::Level::Warn);
  auto c = load({{"YWK_SDK_UA_APP_ID", "bad name"}}, "[default]\nsdk-ua-app-id = fallback\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->app_name().has_value());
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_TRUE(logs.events()[0].message.starts_with(
      "invalid value for App Name setting err=The app name can only have alphanumeric characters"));
  EXPECT_NE(logs.events()[0].message.find("source: global environment variable key: `YWK_SDK_UA_APP_ID`"),
            std::string::npos);

  c = load({{"YWK_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"YWK_ENDPOINT_URL", "https://env.test"}});
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->endpoint_url().has_value());
  c = load({{"YWK_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}}, "",
           std::move(ConfigLoader().endpoint_url("https://code.test")));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->endpoint_url(), "https://code.test");
  EXPECT_EQ(c->get_origin("endpoint_url"), Origin::shared_programmatic());
  c = load({{"YWK_ENDPOINT_URL", "https://env.test"}});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->get_origin("endpoint_url"), Origin::environment_variable(OriginKind::Shared));

  TimeoutConfig t;
  t.read_timeout = CanDisable<Duration>::set(Duration::from_secs(5));
  c = load({}, "", std::move(ConfigLoader().timeout_config(t)));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->timeout_config()->connect_timeout.value(), Duration(3, 100'000'000));
  EXPECT_EQ(c->timeout_config()->read_timeout.value(), Duration::from_secs(5));
  t.connect_timeout = CanDisable<Duration>::disabled();
  c = load({}, "", std::move(ConfigLoader().timeout_config(t)));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->timeout_config()->connect_timeout.is_disabled());

  for (auto [version, cached] :
       {std::pair{BehaviorVersion::V2023_11_09, false}, std::pair{BehaviorVersion::V2024_03_28, true},
        std::pair{BehaviorVersion::V2025_01_17, true}}) {
    c = load({}, "", std::move(ConfigLoader().behavior_version(version)));
    EXPECT_EQ(c.value().identity_cache().has_value(), cached);
  }
  EXPECT_FALSE(load({}).value().identity_cache().has_value());
  orchestrator::StalledStreamProtectionConfig stalls;
  stalls.upload_enabled = false;
  c = load({}, "", std::move(ConfigLoader().stalled_stream_protection_config(stalls)));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->stalled_stream_protection_config()->upload_enabled, false);

  c = load({}, "", std::move(ConfigLoader().no_credentials()));
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->credentials_provider().has_value());
}

TEST(ConfigLoader, DefaultChainTakesEnvironmentCredentials) {
  auto c = load({{"YWK_ACCESS_KEY_ID", "AK"}, {"YWK_SECRET_ACCESS_KEY", "SK"}});
  ASSERT_TRUE(c.has_value());
  auto creds = fixture::run_now(c->credentials_provider()->provide_credentials());
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(creds->access_key_id(), "AK");
  auto none = fixture::run_now(load({}).value().credentials_provider()->provide_credentials());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(fixture::cause_text(none.error()), "no providers in chain provided credentials");
}

}  // namespace
}  // namespace quillon::sdk::config

#include "sdk/config/role_steps.hpp"

namespace quillon::sdk::config {
namespace {

TEST(ProviderForms, RoleStepsAndRedactedForms) {
  quillon::testing::LogCapture logs(log::Level::Debug);
  const std::vector<RoleArn> steps = {{"arn:one", "ext", "s"}, {"arn:two", std::nullopt, std::nullopt}};
  const auto providers = role_providers(steps, ProviderConfig());
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].role_arn, "arn:one");
  EXPECT_EQ(providers[1].role_arn, "arn:two");
  EXPECT_FALSE(providers[1].external_id.has_value());
  EXPECT_NE(debug_string(providers[1]).find("external_id: None, session_name: None"), std::string::npos);
  std::vector<std::string> announced;
  for (const auto& e : logs.events()) {
    if (e.message.starts_with("which will be used to assume a role")) announced.push_back(e.message);
  }
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_NE(announced[0].find("arn:one"), std::string::npos);
  EXPECT_NE(announced[1].find("arn:two"), std::string::npos);

  const MetadataToken token{"super-secret-token", SystemTime(std::chrono::seconds(0))};
  EXPECT_EQ(debug_string(token).find("super-secret-token"), std::string::npos);
  EXPECT_NE(debug_string(token).find("\"** redacted **\""), std::string::npos);

  EXPECT_EQ(redacted_command("/bin/tool --secret x"), "/bin/tool ** arguments redacted **");
  EXPECT_EQ(redacted_command("/bin/tool"), "/bin/tool");
  EXPECT_EQ(redacted_command(" tool"), " ** arguments redacted **");
  EXPECT_EQ(redacted_command("/bin/tool\u00a0--secret x"), "/bin/tool ** arguments redacted **");
  EXPECT_EQ(redacted_command("/bin/t\u00f6\u00f6l\u3000--secret"), "/bin/t\u00f6\u00f6l ** arguments redacted **");
  EXPECT_EQ(redacted_command("/bin/t\u00f6\u00f6l"), "/bin/t\u00f6\u00f6l");
  EXPECT_EQ(display_string(InvalidFullUriError(InvalidFullUriError::Kind::DisallowedIp)),
            "URI did not refer to an allowed IP address");
}

}  // namespace
}  // namespace quillon::sdk::config
