#pragma once
// The configuration loader: every setting the caller left open is resolved
// from the environment and the shared profile files, or takes its built-in
// default. Malformed optional settings are logged and treated as unset; a
// malformed retry setting ends the load with its error, and no record is
// made from it.

#include "sdk/config/credentials.hpp"
#include "sdk/config/lookup.hpp"
#include "sdk/config/provider_chain.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/config/region.hpp"
#include "sdk/config/sdk_config.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::sdk::config {

// The default chain over a provider context: the environment first. The
// profile, web-identity, container and instance-metadata sources join it
// as they are built.
CredentialsProviderChain default_credentials_chain(const ProviderConfig& context);

// Loads a retry configuration from the context (environment, then profile).
std::expected<RetryConfig, EnvConfigError> load_retry_config(const ProviderConfig& context);
std::optional<AppName> load_app_name(const ProviderConfig& context);

class ConfigLoader {
 public:
#define QUILLON_LOADER_SETTER(type, name) \
  ConfigLoader& name(type v) {            \
    name##_ = std::move(v);               \
    return *this;                         \
  }
  QUILLON_LOADER_SETTER(AppName, app_name)
  QUILLON_LOADER_SETTER(SharedIdentityCache, identity_cache)
  QUILLON_LOADER_SETTER(std::shared_ptr<const ProvideRegion>, region)
  QUILLON_LOADER_SETTER(std::string, endpoint_url)
  QUILLON_LOADER_SETTER(RetryConfig, retry_config)
  QUILLON_LOADER_SETTER(SharedAsyncSleep, sleep_impl)
  QUILLON_LOADER_SETTER(SharedTimeSource, time_source)
  QUILLON_LOADER_SETTER(TimeoutConfig, timeout_config)
  QUILLON_LOADER_SETTER(orchestrator::StalledStreamProtectionConfig, stalled_stream_protection_config)
  QUILLON_LOADER_SETTER(SharedHttpClient, http_client)
  QUILLON_LOADER_SETTER(ProviderConfig, provider_config)
  QUILLON_LOADER_SETTER(std::string, profile_name)
  QUILLON_LOADER_SETTER(EnvConfigFiles, profile_files)
  QUILLON_LOADER_SETTER(bool, use_fips)
  QUILLON_LOADER_SETTER(bool, use_dual_stack)
  QUILLON_LOADER_SETTER(bool, disable_request_compression)
  QUILLON_LOADER_SETTER(std::uint32_t, request_min_compression_size_bytes)
  QUILLON_LOADER_SETTER(BehaviorVersion, behavior_version)
  QUILLON_LOADER_SETTER(RequestChecksumCalculation, request_checksum_calculation)
  QUILLON_LOADER_SETTER(ResponseChecksumValidation, response_checksum_validation)
  QUILLON_LOADER_SETTER(Env, env)
  QUILLON_LOADER_SETTER(Fs, fs)
#undef QUILLON_LOADER_SETTER
  ConfigLoader& credentials_provider(SharedCredentialsProvider p) {
    credentials_provider_ = CredentialsSetting{std::move(p)};
    return *this;
  }
  // How the default credentials are made when none are given; without
  // this, the environment alone.
  using DefaultCredentials = std::function<SharedCredentialsProvider(const ProviderConfig&)>;
  ConfigLoader& default_credentials(DefaultCredentials make) {
    default_credentials_ = std::move(make);
    return *this;
  }
  // Makes the instance-metadata client of the region chain over the
  // loader's context; without one, that member of the chain has no region.
  using MetadataClientFactory = std::function<std::shared_ptr<const MetadataClient>(const ProviderConfig&)>;
  ConfigLoader& metadata_client(MetadataClientFactory make) {
    metadata_client_ = std::move(make);
    return *this;
  }
  // How the default token provider is made; without this, none.
  using DefaultTokens = std::function<SharedTokenProvider(const ProviderConfig&)>;
  ConfigLoader& default_token_provider(DefaultTokens make) {
    default_tokens_ = std::move(make);
    return *this;
  }
  ConfigLoader& token_provider(SharedTokenProvider p) {
    token_provider_ = std::move(p);
    return *this;
  }
  ConfigLoader& no_credentials() {
    credentials_provider_ = CredentialsSetting{std::nullopt};
    return *this;
  }

  // The record, or the retry setting's error (its text names the source).
  std::expected<SdkConfig, EnvConfigError> load() &&;

 private:
  struct CredentialsSetting {
    std::optional<SharedCredentialsProvider> provider;  // none: explicitly unset
  };
  std::optional<AppName> app_name_;
  std::optional<SharedIdentityCache> identity_cache_;
  std::optional<CredentialsSetting> credentials_provider_;
  DefaultCredentials default_credentials_;
  MetadataClientFactory metadata_client_;
  DefaultTokens default_tokens_;
  std::optional<SharedTokenProvider> token_provider_;
  std::optional<std::shared_ptr<const ProvideRegion>> region_;
  std::optional<std::string> endpoint_url_;
  std::optional<RetryConfig> retry_config_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  std::optional<SharedTimeSource> time_source_;
  std::optional<TimeoutConfig> timeout_config_;
  std::optional<orchestrator::StalledStreamProtectionConfig> stalled_stream_protection_config_;
  std::optional<SharedHttpClient> http_client_;
  std::optional<ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<EnvConfigFiles> profile_files_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> disable_request_compression_;
  std::optional<std::uint32_t> request_min_compression_size_bytes_;
  std::optional<BehaviorVersion> behavior_version_;
  std::optional<RequestChecksumCalculation> request_checksum_calculation_;
  std::optional<ResponseChecksumValidation> response_checksum_validation_;
  std::optional<Env> env_;
  std::optional<Fs> fs_;
};

}  // namespace quillon::sdk::config
