// Setting lookups across environment variables and profile keys, the
// setting parsers with their texts, the small configuration types and the
// environment-variable credentials.

#include "sdk/config/credentials.hpp"
#include "sdk/config/lookup.hpp"
#include "sdk/config/parsers.hpp"
#include "sdk/config/types.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/provider_support.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::config {
namespace {

EnvConfigSections sections(std::string config, std::string profile = "default") {
  auto s = EnvConfigSections::parse(
      {{File{EnvConfigFileKind::Config, "c", wiped_from(std::move(config))}}, std::move(profile)});
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : EnvConfigSections();
}

const std::function<std::expected<std::uint32_t, RetryConfigError>(std::string_view)> kMaxAttempts =
    validate_max_attempts;
const std::function<std::expected<std::string, InvalidSettingValue>(std::string_view)> kUrl = parse_url;

TEST(ConfigLookup, ErrorsNameTheirSource) {
  auto r = EnvConfigValue()
               .env("YWK_MAX_ATTEMPTS")
               .profile("max_attempts")
               .validate(Env::from_map({{"YWK_MAX_ATTEMPTS", "abc"}}), nullptr, kMaxAttempts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display_string(r.error()),
            "failed to parse max attempts. source: global environment variable key: `YWK_MAX_ATTEMPTS`");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(display_string(*r.error().source()), "invalid digit found in string");

  const auto s = sections("[default]\nmax_attempts = 0\n");
  r = EnvConfigValue().env("YWK_MAX_ATTEMPTS").profile("max_attempts").validate(Env::from_map({}), &s, kMaxAttempts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display_string(r.error()),
            "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater "
            "than or equal to one.. source: global profile (`default`) key: `max_attempts`");
}

TEST(ConfigLookup, PrecedenceAndServiceSpecificValues) {
  const auto s = sections(
      "[default]\nendpoint_url = https://profile.test\nservices = dev\n"
      "[services dev]\nmy-service =\n  endpoint_url = https://svc-profile.test\n"
      "MY-OTHER =\n  endpoint_url = https://other.test\n"
      "my-case =\n  Endpoint_URL = https://case.test\n");
  const auto lookup = [&](std::map<std::string, std::string, std::less<>> env, std::string_view id) {
    auto v =
        EnvConfigValue().env("YWK_ENDPOINT_URL").profile("endpoint_url").service_id(id).load(Env::from_map(env), &s);
    return v ? v->value + " | " + v->source.to_string() : std::string("<none>");
  };
  EXPECT_EQ(lookup({{"YWK_ENDPOINT_URL_MY_SERVICE", "https://svc-env.test"}, {"YWK_ENDPOINT_URL", "https://env.test"}},
                   "My Service"),
            "https://svc-env.test | service-specific (`My Service`) environment variable key: "
            "`YWK_ENDPOINT_URL_MY_SERVICE`");
  EXPECT_EQ(lookup({{"YWK_ENDPOINT_URL", "https://env.test"}}, "My Service"),
            "https://env.test | global environment variable key: `YWK_ENDPOINT_URL`");
  EXPECT_EQ(lookup({}, "My Service"),
            "https://svc-profile.test | service-specific (`My Service`) profile (`default`) key: `endpoint_url`");
  EXPECT_EQ(lookup({}, "my other"),
            "https://other.test | service-specific (`my other`) profile (`default`) key: `endpoint_url`");
  // Sub-property names match exactly.
  EXPECT_EQ(lookup({}, "my case"), "https://profile.test | global profile (`default`) key: `endpoint_url`");
  EXPECT_EQ(lookup({{"YWK_ENDPOINT_URL", ""}}, "x"), " | global environment variable key: `YWK_ENDPOINT_URL`");
  auto env_only = EnvConfigValue().env("YWK_ENDPOINT_URL").profile("endpoint_url").load(Env::from_map({}), nullptr);
  EXPECT_FALSE(env_only.has_value());

  auto origin = EnvConfigValue()
                    .env("YWK_ENDPOINT_URL")
                    .profile("endpoint_url")
                    .validate_and_return_origin(Env::from_map({}), nullptr, kUrl);
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->second, Origin::unknown());
  origin = EnvConfigValue()
               .env("YWK_ENDPOINT_URL")
               .profile("endpoint_url")
               .validate_and_return_origin(Env::from_map({{"YWK_ENDPOINT_URL", "https://e.test"}}), &s, kUrl);
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->first, "https://e.test");
  EXPECT_EQ(origin->second, Origin::environment_variable(OriginKind::Shared));
  EXPECT_EQ(debug_string(origin->second), "EnvironmentVariable(Shared)");
}

TEST(ConfigParsers, TextsAndLimits) {
  EXPECT_EQ(parse_bool("TRUE"), true);
  EXPECT_EQ(parse_bool("False"), false);
  for (std::string_view bad : {"1", "yes", " true", ""}) EXPECT_FALSE(parse_bool(bad).has_value()) << bad;
  auto bool_1 = parse_bool("1");
  ASSERT_FALSE(bool_1.has_value());
  EXPECT_EQ(display_string(bool_1.error()), "1 is not a valid boolean");

  EXPECT_EQ(parse_uint("+42"), 42u);
  EXPECT_EQ(parse_uint("4294967295"), 4294967295u);
  for (std::string_view bad : {"4294967296", "-1", "", "+", "-", "1a"})
    EXPECT_FALSE(parse_uint(bad).has_value()) << bad;
  auto uint_minus = parse_uint("-1");
  ASSERT_FALSE(uint_minus.has_value());
  EXPECT_EQ(display_string(uint_minus.error()), "-1 is not a valid u32");

  EXPECT_EQ(parse_url("https://h.test:8443/p"), "https://h.test:8443/p");
  auto no_scheme = parse_url("h.test/p");
  ASSERT_FALSE(no_scheme.has_value());
  EXPECT_EQ(display_string(no_scheme.error()), "h.test/p is not a valid URL");
  EXPECT_FALSE(parse_url("https://").has_value());

  EXPECT_EQ(validate_max_attempts("+3"), 3u);
  auto zero = validate_max_attempts("0");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), RetryConfigError::Kind::MaxAttemptsMustNotBeZero);
  auto three = validate_max_attempts("three");
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().kind(), RetryConfigError::Kind::FailedToParseMaxAttempts);
  EXPECT_EQ(parse_retry_mode(" Adaptive "), retry::RetryMode::Adaptive);
  auto fast = parse_retry_mode("fast");
  ASSERT_FALSE(fast.has_value());
  EXPECT_EQ(display_string(fast.error()), "invalid retry configuration");
}

TEST(ConfigTypes, AppNameRulesAndOneLongNameWarning) {
  for (std::string_view ok : {"my-app_1.0~x", "a!#$%&'*+-.^_`|~"}) EXPECT_TRUE(AppName::create(ok).has_value()) << ok;
  for (std::string_view bad : {"", "my app", "a/b", "caf\xc3\xa9"})
    EXPECT_FALSE(AppName::create(bad).has_value()) << bad;
  EXPECT_EQ(display_string(InvalidAppName()),
            "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' |  "
            "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
  quillon::testing::LogCapture logs(log::Level::Warn);
  const std::string warning =
      "The `app_name` set when configuring the SDK client is recommended to have no more than 50 characters.";
  EXPECT_TRUE(AppName::create(std::string(50, 'a')).has_value());
  EXPECT_EQ(logs.count(warning), 0u);
  EXPECT_TRUE(AppName::create(std::string(51, 'a')).has_value());
  EXPECT_TRUE(AppName::create(std::string(60, 'b')).has_value());
  EXPECT_EQ(logs.count(warning), 1u);
}

TEST(ConfigTypes, EnvServiceKeysRequestIdsAndRegions) {
  const auto env = Env::from_map({{"ywk_region", "lower"}});
  auto absent = env.get("YWK_REGION");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), EnvError::NotPresent);
  EXPECT_EQ(env.get("ywk_region"), "lower");

  auto no_service = service_config::Builder().build();
  ASSERT_FALSE(no_service.has_value());
  EXPECT_EQ(no_service.error().kind(), service_config::BuildError::Kind::MissingServiceId);
  auto no_profile = service_config::Builder().service_id("s").build();
  ASSERT_FALSE(no_profile.has_value());
  EXPECT_EQ(no_profile.error().kind(), service_config::BuildError::Kind::MissingProfile);
  auto key =
      service_config::Builder().service_id("quillonv2").profile_key("endpoint_url").env("YWK_ENDPOINT_URL").build();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->service_id, "quillonv2");

  http::Headers both;
  both.append("x-oxq-request-id", "second");
  both.append("x-oxqn-requestid", "first");
  auto b = ErrorMetadata::builder();
  EXPECT_EQ(apply_request_id(b, both).build().extra("ywk_request_id"), "first");
  auto none = ErrorMetadata::builder();
  EXPECT_FALSE(apply_request_id(none, http::Headers()).build().extra("ywk_request_id").has_value());

  for (std::string_view ok : {"xx-region-1", "r"}) EXPECT_TRUE(is_valid_host_label_region(ok)) << ok;
  for (std::string_view bad : {"", "X", "a.b", "evil.test/", "a b"})
    EXPECT_FALSE(is_valid_host_label_region(bad)) << bad;
}

TEST(EnvironmentCredentials, VariablesAndFallbacks) {
  const auto provide = [](std::map<std::string, std::string, std::less<>> vars) {
    return EnvironmentVariableCredentialsProvider(Env::from_map(std::move(vars))).load();
  };
  auto c = provide({{"YWK_ACCESS_KEY_ID", " AK "}, {"YWK_SECRET_ACCESS_KEY", "sk"}, {"YWK_SESSION_TOKEN", "   "}});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->access_key_id(), " AK ");
  EXPECT_FALSE(c->session_token().has_value());
  EXPECT_EQ(c->provider_name(), "EnvironmentVariable");
  EXPECT_FALSE(c->expires_after().has_value());

  c = provide({{"YWK_ACCESS_KEY_ID", "AK"},
               {"YWK_SECRET_ACCESS_KEY", "  "},
               {"SECRET_ACCESS_KEY", "fallback"},
               {"YWK_SESSION_TOKEN", " tok "}});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->secret_access_key(), "fallback");
  EXPECT_EQ(c->session_token(), "tok");
  EXPECT_EQ(debug_string(*c).find("fallback"), std::string::npos);

  for (auto vars : {std::map<std::string, std::string, std::less<>>{{"YWK_ACCESS_KEY_ID", "AK"}},
                    std::map<std::string, std::string, std::less<>>{{"YWK_SECRET_ACCESS_KEY", "sk"}}}) {
    auto missing = provide(vars);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), CredentialsError::Kind::CredentialsNotLoaded);
    EXPECT_EQ(fixture::cause_text(missing.error()), "environment variable not set");
  }
}

}  // namespace
}  // namespace quillon::sdk::config
