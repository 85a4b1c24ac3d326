#pragma once
// The shared configuration record every service client is built from, with
// per-setting origins, and the source of service-specific settings.

#include "sdk/config/credentials.hpp"
#include "sdk/config/env.hpp"
#include "sdk/config/profile_sections.hpp"
#include "sdk/config/types.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/types/checksum_config.hpp"
#include "sdk/types/retry_config.hpp"
#include "sdk/types/timeout_config.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::config {

enum class RequestChecksumCalculation { WhenSupported, WhenRequired };
void debug_fmt(Formatter& f, RequestChecksumCalculation v);
std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError> request_checksum_calculation_from_str(
    std::string_view text);

class LoadServiceConfig {
 public:
  virtual ~LoadServiceConfig() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::optional<std::string> load_config(const ServiceSettingKey& key) const = 0;
};

class EnvServiceConfig final : public LoadServiceConfig {
 public:
  EnvServiceConfig(Env env, EnvConfigSections sections) : env_(std::move(env)), sections_(std::move(sections)) {}
  void debug(Formatter& f) const override;
  std::optional<std::string> load_config(const ServiceSettingKey& key) const override;

 private:
  Env env_;
  EnvConfigSections sections_;
};

class SdkConfig;

class SdkConfigBuilder {
 public:
#define QUILLON_SDK_CONFIG_FIELD(type, name)            \
  SdkConfigBuilder& set_##name(std::optional<type> v) { \
    name##_ = std::move(v);                             \
    return *this;                                       \
  }                                                     \
  SdkConfigBuilder& name(type v) {                      \
    name##_ = std::move(v);                             \
    return *this;                                       \
  }
  QUILLON_SDK_CONFIG_FIELD(AppName, app_name)
  QUILLON_SDK_CONFIG_FIELD(SharedIdentityCache, identity_cache)
  QUILLON_SDK_CONFIG_FIELD(SharedCredentialsProvider, credentials_provider)
  QUILLON_SDK_CONFIG_FIELD(SharedTokenProvider, token_provider)
  QUILLON_SDK_CONFIG_FIELD(Region, region)
  QUILLON_SDK_CONFIG_FIELD(std::string, endpoint_url)
  QUILLON_SDK_CONFIG_FIELD(RetryConfig, retry_config)
  QUILLON_SDK_CONFIG_FIELD(SharedAsyncSleep, sleep_impl)
  QUILLON_SDK_CONFIG_FIELD(SharedTimeSource, time_source)
  QUILLON_SDK_CONFIG_FIELD(TimeoutConfig, timeout_config)
  QUILLON_SDK_CONFIG_FIELD(orchestrator::StalledStreamProtectionConfig, stalled_stream_protection_config)
  QUILLON_SDK_CONFIG_FIELD(SharedHttpClient, http_client)
  QUILLON_SDK_CONFIG_FIELD(bool, use_fips)
  QUILLON_SDK_CONFIG_FIELD(bool, use_dual_stack)
  QUILLON_SDK_CONFIG_FIELD(BehaviorVersion, behavior_version)
  QUILLON_SDK_CONFIG_FIELD(std::shared_ptr<const LoadServiceConfig>, service_config)
  QUILLON_SDK_CONFIG_FIELD(bool, disable_request_compression)
  QUILLON_SDK_CONFIG_FIELD(std::uint32_t, request_min_compression_size_bytes)
  QUILLON_SDK_CONFIG_FIELD(RequestChecksumCalculation, request_checksum_calculation)
  QUILLON_SDK_CONFIG_FIELD(ResponseChecksumValidation, response_checksum_validation)
#undef QUILLON_SDK_CONFIG_FIELD

  // Records where a setting came from, replacing an earlier entry.
  SdkConfigBuilder& insert_origin(std::string_view setting, Origin origin);
  SdkConfig build() const;

 private:
  friend class SdkConfig;
  std::optional<AppName> app_name_;
  std::optional<SharedIdentityCache> identity_cache_;
  std::optional<SharedCredentialsProvider> credentials_provider_;
  std::optional<SharedTokenProvider> token_provider_;
  std::optional<Region> region_;
  std::optional<std::string> endpoint_url_;
  std::optional<RetryConfig> retry_config_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  std::optional<SharedTimeSource> time_source_;
  std::optional<TimeoutConfig> timeout_config_;
  std::optional<orchestrator::StalledStreamProtectionConfig> stalled_stream_protection_config_;
  std::optional<SharedHttpClient> http_client_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<BehaviorVersion> behavior_version_;
  std::optional<std::shared_ptr<const LoadServiceConfig>> service_config_;
  std::map<std::string, Origin, std::less<>> config_origins_;
  std::optional<bool> disable_request_compression_;
  std::optional<std::uint32_t> request_min_compression_size_bytes_;
  std::optional<RequestChecksumCalculation> request_checksum_calculation_;
  std::optional<ResponseChecksumValidation> response_checksum_validation_;
};

// Immutable once built; copies share the handles.
class SdkConfig {
 public:
  static SdkConfigBuilder builder() { return {}; }
  SdkConfigBuilder to_builder() const { return fields_; }

  const std::optional<AppName>& app_name() const noexcept { return fields_.app_name_; }
  const std::optional<SharedIdentityCache>& identity_cache() const noexcept { return fields_.identity_cache_; }
  const std::optional<SharedCredentialsProvider>& credentials_provider() const noexcept {
    return fields_.credentials_provider_;
  }
  const std::optional<SharedTokenProvider>& token_provider() const noexcept { return fields_.token_provider_; }
  const std::optional<Region>& region() const noexcept { return fields_.region_; }
  const std::optional<std::string>& endpoint_url() const noexcept { return fields_.endpoint_url_; }
  const std::optional<RetryConfig>& retry_config() const noexcept { return fields_.retry_config_; }
  const std::optional<SharedAsyncSleep>& sleep_impl() const noexcept { return fields_.sleep_impl_; }
  const std::optional<SharedTimeSource>& time_source() const noexcept { return fields_.time_source_; }
  const std::optional<TimeoutConfig>& timeout_config() const noexcept { return fields_.timeout_config_; }
  const std::optional<orchestrator::StalledStreamProtectionConfig>& stalled_stream_protection_config() const noexcept {
    return fields_.stalled_stream_protection_config_;
  }
  const std::optional<SharedHttpClient>& http_client() const noexcept { return fields_.http_client_; }
  std::optional<bool> use_fips() const noexcept { return fields_.use_fips_; }
  std::optional<bool> use_dual_stack() const noexcept { return fields_.use_dual_stack_; }
  std::optional<BehaviorVersion> behavior_version() const noexcept { return fields_.behavior_version_; }
  const std::optional<std::shared_ptr<const LoadServiceConfig>>& service_config() const noexcept {
    return fields_.service_config_;
  }
  std::optional<bool> disable_request_compression() const noexcept { return fields_.disable_request_compression_; }
  std::optional<std::uint32_t> request_min_compression_size_bytes() const noexcept {
    return fields_.request_min_compression_size_bytes_;
  }
  std::optional<RequestChecksumCalculation> request_checksum_calculation() const noexcept {
    return fields_.request_checksum_calculation_;
  }
  std::optional<ResponseChecksumValidation> response_checksum_validation() const noexcept {
    return fields_.response_checksum_validation_;
  }
  // `Unknown` for a setting never recorded.
  Origin get_origin(std::string_view setting) const;
  void debug(Formatter& f) const;

 private:
  friend class SdkConfigBuilder;
  explicit SdkConfig(SdkConfigBuilder fields) : fields_(std::move(fields)) {}
  SdkConfigBuilder fields_;
};

}  // namespace quillon::sdk::config
