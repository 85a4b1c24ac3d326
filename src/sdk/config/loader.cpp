/*
 * Builds one SdkConfig from values set on the loader, the environment, the profile and built-in
 * defaults. load() first assembles a ProviderConfig, then adds the profile, endpoint flags and
 * region in turn, because later lookups and provider factories read them from it. A value set on
 * the loader is used without looking that setting up. Bad configured values are mostly logged and
 * then count as unset, while a bad retry setting makes load() fail.
 */
#include "sdk/config/loader.hpp"

#include "log/log.hpp"
#include "sdk/config/parsers.hpp"
#include "sdk/orchestrator/identity_cache.hpp"

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kLoaderTarget = "ywk_config::loader";

// Callers store their parser in a variable of this type first, because `lenient` cannot deduce T
// and E from a plain function or a lambda.
template <class T, class E>
using Parser = std::function<std::expected<T, E>(std::string_view)>;

// A lookup whose bad value is a warning: the setting then counts as unset.
template <class T, class E>
std::optional<T> lenient(const ProviderConfig& ctx, std::string_view env, std::string_view key, Parser<T, E> parser,
                         std::string_view warning) {
  // Held in a local so that the raw pointer passed to validate stays valid during the call.
  const auto sections = ctx.profile();
  auto r = EnvConfigValue().env(env).profile(key).validate(ctx.env(), sections.get(), parser);
  if (!r) {
    log::warn(kLoaderTarget, "{} err={}", warning, DisplayErrorContext(r.error()).to_string());
    return std::nullopt;
  }
  // An unset setting also arrives here, as an empty optional inside a successful result, so it is
  // returned without a warning.
  return std::move(*r);
}

const Parser<bool, InvalidSettingValue> kBool = parse_bool;

}  // namespace

// The chain has a single member, which reads through the context's Env, so a fixed variable map
// given to the loader governs credentials too.
CredentialsProviderChain default_credentials_chain(const ProviderConfig& context) {
  return CredentialsProviderChain::first_try(
      "Environment", std::make_shared<const EnvironmentVariableCredentialsProvider>(context.env()));
}

std::expected<RetryConfig, EnvConfigError> load_retry_config(const ProviderConfig& ctx) {
  const auto sections = ctx.profile();
  const Parser<std::uint32_t, RetryConfigError> attempts_parser = validate_max_attempts;
  const Parser<retry::RetryMode, RetryConfigError> mode_parser = parse_retry_mode;
  auto attempts = EnvConfigValue()
                      .env("YWK_MAX_ATTEMPTS")
                      .profile("max_attempts")
                      .validate(ctx.env(), sections.get(), attempts_parser);
  auto mode =
      EnvConfigValue().env("YWK_RETRY_MODE").profile("retry_mode").validate(ctx.env(), sections.get(), mode_parser);
  // A bad value is returned as an error here, not logged as in `lenient`. Both settings have been
  // looked up by now, and if both are bad the error for the attempts is the one reported.
  if (!attempts) return std::unexpected(std::move(attempts.error()));
  if (!mode) return std::unexpected(std::move(mode.error()));
  RetryConfig retry;
  // The two defaults are independent: with only YWK_RETRY_MODE set, the mode follows it and
  // max_attempts is still 3.
  retry.mode = mode->value_or(retry::RetryMode::Standard);
  retry.max_attempts = attempts->value_or(3);
  // The backoff limits are not read from the environment or profile; only a retry config set on
  // the loader changes them.
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);
  return retry;
}

std::optional<AppName> load_app_name(const ProviderConfig& ctx) {
  const Parser<AppName, InvalidAppName> parser = [](std::string_view t) { return AppName::create(std::string(t)); };
  const auto sections = ctx.profile();
  const EnvConfigValue first = EnvConfigValue().env("YWK_SDK_UA_APP_ID").profile("sdk_ua_app_id");
  // `lenient` returns nullopt for both an unset and a bad value, so presence is tested separately.
  // A bad YWK_SDK_UA_APP_ID therefore ends in a warning and no name, and the hyphenated profile
  // key is consulted only when the first lookup finds nothing.
  if (first.load(ctx.env(), sections.get())) {
    return lenient(ctx, "YWK_SDK_UA_APP_ID", "sdk_ua_app_id", parser, "invalid value for App Name setting");
  }
  auto r = EnvConfigValue().profile("sdk-ua-app-id").validate(ctx.env(), sections.get(), parser);
  if (!r) {
    log::warn(kLoaderTarget, "invalid value for App Name setting err={}", DisplayErrorContext(r.error()).to_string());
    return std::nullopt;
  }
  return std::move(*r);
}

std::expected<SdkConfig, EnvConfigError> ConfigLoader::load() && {
  const SharedTimeSource time_source = time_source_.value_or(SharedTimeSource::default_source());
  const std::optional<SharedAsyncSleep> sleep = sleep_impl_ ? sleep_impl_ : default_async_sleep();
  ProviderConfig ctx;
  if (provider_config_) {
    // A supplied context is taken as it stands: `fs_`, `env_` and `http_client_` are not applied
    // to it, though `http_client_` still goes into the finished config.
    ctx = *provider_config_;
  } else {
    ctx =
        ProviderConfig::init(time_source, sleep).with_fs(fs_.value_or(Fs::real())).with_env(env_.value_or(Env::real()));
    if (http_client_) ctx = ctx.with_http_client(*http_client_);
  }
  // Applied to both kinds of context, and before the first lookup, since the lookups below take
  // their sections from ctx.profile().
  ctx = ctx.with_profile_config(profile_files_, profile_name_);

  // The test is for presence, not for the flag's value: an explicit false is kept and
  // YWK_USE_FIPS_ENDPOINT is not read. The other optional settings below work the same way.
  const std::optional<bool> use_fips =
      use_fips_ ? use_fips_
                : lenient(ctx, "YWK_USE_FIPS_ENDPOINT", "use_fips_endpoint", kBool, "invalid value for FIPS setting");
  const std::optional<bool> use_dual_stack = use_dual_stack_
                                                 ? use_dual_stack_
                                                 : lenient(ctx, "YWK_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint",
                                                           kBool, "invalid value for dual-stack setting");
  // Stored before the region is resolved, so the region builder and the credentials and token
  // factories receive a context that carries both flags.
  ctx = ctx.with_use_fips_and_dual_stack(use_fips, use_dual_stack);

  std::optional<Region> region;
  // A region set on the loader is the only member of its chain, so no configured region or
  // metadata client is consulted.
  if (region_) {
    region = RegionProviderChain({*region_}).region();
  } else {
    region = region::Builder()
                 .configure(ctx)
                 .metadata_client(metadata_client_ ? metadata_client_(ctx) : nullptr)
                 .build()
                 .region();
  }
  // The region may still be empty here. That is not an error: loading goes on and the config is
  // built without one.
  ctx = ctx.with_region(region);

  RetryConfig retry;
  if (retry_config_) {
    retry = *retry_config_;
  } else {
    auto loaded = load_retry_config(ctx);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    retry = *loaded;
  }

  const std::optional<AppName> app_name = app_name_ ? app_name_ : load_app_name(ctx);
  const std::optional<bool> disable_compression =
      disable_request_compression_ ? disable_request_compression_
                                   : lenient(ctx, "YWK_DISABLE_REQUEST_COMPRESSION", "disable_request_compression",
                                             kBool, "invalid value for `disable request compression` setting");
  const Parser<std::uint32_t, InvalidSettingValue> uint_parser = parse_uint;
  // An explicit 0 counts as set. When nothing valid is found the value stays empty, and no default
  // is filled in here.
  const std::optional<std::uint32_t> min_size =
      request_min_compression_size_bytes_
          ? request_min_compression_size_bytes_
          : lenient(ctx, "YWK_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "request_min_compression_size_bytes", uint_parser,
                    "invalid value for `request minimum compression size bytes` setting");

  TimeoutConfig timeouts = timeout_config_.value_or(TimeoutConfig{});
  // Only an unset connect timeout gets the default of 3.1 seconds (3 s plus 100,000,000 ns). Any
  // other state is kept, and the remaining timeouts pass through unchanged.
  if (timeouts.connect_timeout.is_unset()) {
    timeouts.connect_timeout = CanDisable<Duration>::set(Duration(3, 100'000'000));
  }

  std::optional<SharedCredentialsProvider> credentials;
  // Once a credentials provider has been set on the loader, its holder's content is taken and no
  // default is built. Otherwise the factory, if there is one, replaces the environment chain and
  // gets the context with region and flags filled in.
  if (!credentials_provider_) {
    credentials = default_credentials_ ? default_credentials_(ctx)
                                       : SharedCredentialsProvider::make(default_credentials_chain(ctx));
  } else {
    credentials = credentials_provider_->provider;
  }

  const auto sections = ctx.profile();
  SdkConfigBuilder b;
  // The service config gets its own copy of the profile sections, or empty sections when there is
  // no profile.
  b.set_region(region)
      .retry_config(retry)
      .timeout_config(timeouts)
      .time_source(time_source)
      .service_config(std::make_shared<const EnvServiceConfig>(ctx.env(), sections ? *sections : EnvConfigSections()));

  // An endpoint URL set on the loader wins before the ignore flag is even read, so that flag
  // affects configured URLs only.
  if (endpoint_url_) {
    b.endpoint_url(*endpoint_url_).insert_origin("endpoint_url", Origin::shared_programmatic());
  } else {
    const bool ignore = lenient(ctx, "YWK_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls", kBool,
                                "invalid value for 'ignore configured endpoint URLs' setting")
                            .value_or(false);
    if (ignore) {
      log::trace(kLoaderTarget,
                 "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment will be "
                 "ignored. NOTE: Endpoint URLs set programmatically WILL still be respected");
    } else {
      const Parser<std::string, InvalidSettingValue> url_parser = parse_url;
      // Written out instead of using `lenient` because the origin of the value is needed along
      // with the URL.
      auto r = EnvConfigValue()
                   .env("YWK_ENDPOINT_URL")
                   .profile("endpoint_url")
                   .validate_and_return_origin(ctx.env(), sections.get(), url_parser);
      if (!r) {
        log::warn(kLoaderTarget, "invalid value for endpoint URL setting err={}",
                  DisplayErrorContext(r.error()).to_string());
        // After a bad URL no endpoint is set, but the origin is still recorded, as unknown. With
        // the ignore flag on, neither is recorded.
        b.insert_origin("endpoint_url", Origin::unknown());
      } else {
        b.set_endpoint_url(r->first).insert_origin("endpoint_url", r->second);
      }
    }
  }

  b.set_behavior_version(behavior_version_).set_http_client(http_client_).set_app_name(app_name);
  // A cache set on the loader wins. Otherwise a lazy cache is added only from the named behavior
  // version on; with an older version, or none given, the builder is left without one.
  if (identity_cache_) {
    b.identity_cache(*identity_cache_);
  } else if (behavior_version_ && *behavior_version_ >= BehaviorVersion::V2024_03_28) {
    b.identity_cache(orchestrator::LazyCacheBuilder().build());
  }
  b.set_stalled_stream_protection_config(stalled_stream_protection_config_);

  const Parser<RequestChecksumCalculation, UnknownRequestChecksumCalculationError> req_parser =
      request_checksum_calculation_from_str;
  const Parser<ResponseChecksumValidation, UnknownResponseChecksumValidationError> resp_parser =
      response_checksum_validation_from_str;
  // A bad checksum setting is logged by `lenient` and then, like an unset one, becomes
  // WhenSupported when the builder is filled below.
  const auto req_checksum = request_checksum_calculation_
                                ? request_checksum_calculation_
                                : lenient(ctx, "YWK_REQUEST_CHECKSUM_CALCULATION", "request_checksum_calculation",
                                          req_parser, "invalid value for request_checksum_calculation setting");
  const auto resp_checksum = response_checksum_validation_
                                 ? response_checksum_validation_
                                 : lenient(ctx, "YWK_RESPONSE_CHECKSUM_VALIDATION", "response_checksum_validation",
                                           resp_parser, "invalid value for response_checksum_validation setting");

  // Tokens have no built-in chain as credentials do: without a provider or a factory the builder
  // receives an empty optional.
  std::optional<SharedTokenProvider> tokens = token_provider_;
  if (!tokens && default_tokens_) tokens = default_tokens_(ctx);
  b.set_token_provider(tokens);
  b.set_credentials_provider(credentials)
      .set_sleep_impl(sleep)
      .set_use_fips(use_fips)
      .set_use_dual_stack(use_dual_stack)
      .set_disable_request_compression(disable_compression)
      .set_request_min_compression_size_bytes(min_size)
      .request_checksum_calculation(req_checksum.value_or(RequestChecksumCalculation::WhenSupported))
      .response_checksum_validation(resp_checksum.value_or(ResponseChecksumValidation::WhenSupported));
  return b.build();
}

}  // namespace quillon::sdk::config
