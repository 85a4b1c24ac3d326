#include "sdk/config/sdk_config.hpp"

#include "sdk/config/lookup.hpp"

namespace quillon::sdk::config {

void debug_fmt(Formatter& f, RequestChecksumCalculation v) {
  f.write(v == RequestChecksumCalculation::WhenSupported ? "WhenSupported" : "WhenRequired");
}

std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError> request_checksum_calculation_from_str(
    std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "when_supported") return RequestChecksumCalculation::WhenSupported;
  if (lower == "when_required") return RequestChecksumCalculation::WhenRequired;
  return std::unexpected(UnknownRequestChecksumCalculationError(std::string(text)));
}

void EnvServiceConfig::debug(Formatter& f) const {
  f.debug_struct("EnvServiceConfig").field("env", env_).field("env_config_sections", sections_).finish();
}

std::optional<std::string> EnvServiceConfig::load_config(const ServiceSettingKey& key) const {
  auto found = EnvConfigValue().env(key.env).profile(key.profile_key).service_id(key.service_id).load(env_, &sections_);
  if (!found) return std::nullopt;
  return std::move(found->value);
}

SdkConfigBuilder& SdkConfigBuilder::insert_origin(std::string_view setting, Origin origin) {
  config_origins_.insert_or_assign(std::string(setting), origin);
  return *this;
}

SdkConfig SdkConfigBuilder::build() const {
  return SdkConfig(*this);
}

Origin SdkConfig::get_origin(std::string_view setting) const {
  auto it = fields_.config_origins_.find(setting);
  return it == fields_.config_origins_.end() ? Origin::unknown() : it->second;
}

namespace {
struct SharedForm {
  const std::optional<std::shared_ptr<const LoadServiceConfig>>& v;
  void debug(Formatter& f) const {
    if (!v) {
      f.write("None");
    } else {
      f.write("Some(");
      (*v)->debug(f);
      f.write(")");
    }
  }
};
struct OriginsForm {
  const std::map<std::string, Origin, std::less<>>& m;
  void debug(Formatter& f) const {
    auto map = f.debug_map();
    for (const auto& [k, o] : m) map.entry(std::string_view(k), o);
    map.finish();
  }
};
}  // namespace

void SdkConfig::debug(Formatter& f) const {
  const auto& x = fields_;
  f.debug_struct("SdkConfig")
      .field("app_name", x.app_name_)
      .field("identity_cache", x.identity_cache_)
      .field("credentials_provider", x.credentials_provider_)
      .field("token_provider", x.token_provider_)
      .field("region", x.region_)
      .field("endpoint_url", x.endpoint_url_)
      .field("retry_config", x.retry_config_)
      .field("sleep_impl", x.sleep_impl_)
      .field("time_source", x.time_source_)
      .field("timeout_config", x.timeout_config_)
      .field("stalled_stream_protection_config", x.stalled_stream_protection_config_)
      .field("http_client", x.http_client_)
      .field("use_fips", x.use_fips_)
      .field("use_dual_stack", x.use_dual_stack_)
      .field("behavior_version", x.behavior_version_)
      .field("service_config", SharedForm{x.service_config_})
      .field("config_origins", OriginsForm{x.config_origins_})
      .field("disable_request_compression", x.disable_request_compression_)
      .field("request_min_compression_size_bytes", x.request_min_compression_size_bytes_)
      .field("request_checksum_calculation", x.request_checksum_calculation_)
      .field("response_checksum_validation", x.response_checksum_validation_)
      .finish();
}

}  // namespace quillon::sdk::config
