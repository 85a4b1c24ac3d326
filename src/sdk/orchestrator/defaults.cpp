#include "sdk/orchestrator/defaults.hpp"

#include "log/log.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/body_guards.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/partition.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/timeout_config.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon::sdk::orchestrator {

namespace {

BoxError config_validation_error(std::string_view t) {
  return box_error(TextError(CowStr(std::string(t))));
}

SharedRuntimePlugin static_plugin(RuntimeComponentsBuilder builder, std::optional<FrozenLayer> layer = std::nullopt) {
  StaticRuntimePlugin plugin =
      StaticRuntimePlugin().with_order(Order::Defaults).with_runtime_components(std::move(builder));
  if (layer) plugin = std::move(plugin).with_config(std::move(*layer));
  return SharedRuntimePlugin::make(std::move(plugin));
}

class IoError final : public Error {
 public:
  explicit IoError(std::string message) : message_(std::move(message)) {}
  void display(Formatter& f) const override { f.write(message_); }
  void debug(Formatter& f) const override { f.debug_struct("Error").field("message", message_).finish(); }

 private:
  std::string message_;
};

asio::awaitable<std::expected<std::vector<std::string>, ResolveDnsError>> lookup(std::string name) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(name, "0", asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ResolveDnsError(box_error(IoError(ec.message()))));
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  co_return addresses;
}

}  // namespace

DnsFuture SystemDnsResolver::resolve_dns(std::string_view name) const {
  return DnsFuture::boxed(lookup(std::string(name)));
}

std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version) {
  SharedHttpClient client =
      version == BehaviorVersion::V2025_01_17 ? client::default_https_client() : client::default_client();
  RuntimeComponentsBuilder b("default_http_client_plugin");
  b.set_http_client(std::move(client));
  return static_plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_identity_cache_plugin() {
  return static_plugin(
      RuntimeComponentsBuilder("default_identity_cache_plugin").with_identity_cache(IdentityCache::lazy().build()));
}

std::optional<SharedRuntimePlugin> default_sleep_impl_plugin() {
  RuntimeComponentsBuilder b("default_sleep_impl_plugin");
  b.set_sleep_impl(default_async_sleep());
  return static_plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_time_source_plugin() {
  RuntimeComponentsBuilder b("default_time_source_plugin");
  b.set_time_source(SharedTimeSource::default_source());
  return static_plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_timeout_config_plugin() {
  Layer layer(CowStr("default_timeout_config"));
  layer.store_put(TimeoutConfig::disabled());
  return static_plugin(
      RuntimeComponentsBuilder("default_timeout_config_plugin")
          .with_config_validator(SharedConfigValidator::base_client_config_fn(validate_timeout_config)),
      FrozenLayer(std::move(layer)));
}

std::optional<SharedRuntimePlugin> default_stalled_stream_protection_config_plugin_v2(BehaviorVersion version) {
  Layer layer(CowStr("default_stalled_stream_protection_config"));
  StalledStreamProtectionConfig config;
  config.upload_enabled = version != BehaviorVersion::V2023_11_09;
  layer.store_put(config);
  return static_plugin(RuntimeComponentsBuilder("default_stalled_stream_protection_config_plugin")
                           .with_config_validator(
                               SharedConfigValidator::base_client_config_fn(validate_stalled_stream_protection_config)),
                       FrozenLayer(std::move(layer)));
}

std::vector<SharedRuntimePlugin> default_plugins(DefaultPluginParams params) {
  if (!params.retry_partition_name) internal_fault("retry_partition_name is required");
  const BehaviorVersion version = params.behavior_version.value_or(BehaviorVersion::V2025_01_17);

  Layer retry_layer(CowStr("default_retry_config"));
  RetryConfig retry;
  retry.mode = retry::RetryMode::Standard;
  retry.max_attempts = 1;
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);
  retry_layer.store_put(retry);
  RetryPartition partition{*params.retry_partition_name};
  retry_layer.store_put(partition);
  auto retry_plugin =
      static_plugin(RuntimeComponentsBuilder("default_retry_config_plugin")
                        .with_retry_strategy(SharedRetryStrategy::make(StandardRetryStrategy()))
                        .with_config_validator(SharedConfigValidator::base_client_config_fn(validate_retry_config))
                        .with_interceptor(TokenBucketProvider(partition)),
                    FrozenLayer(std::move(retry_layer)));

  std::vector<SharedRuntimePlugin> out;
  for (auto plugin :
       {default_http_client_plugin_v2(version), default_identity_cache_plugin(),
        std::optional<SharedRuntimePlugin>(retry_plugin), default_sleep_impl_plugin(), default_time_source_plugin(),
        default_timeout_config_plugin(),
        std::optional<SharedRuntimePlugin>(SharedRuntimePlugin::make(EnforceContentLengthRuntimePlugin())),
        default_stalled_stream_protection_config_plugin_v2(version)}) {
    if (plugin) out.push_back(std::move(*plugin));
  }
  return out;
}

VoidResult validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg) {
  const RetryConfig* retry = cfg.load<RetryConfig>();
  if (retry == nullptr)
    return std::unexpected(
        config_validation_error("The default retry config was removed, and no other config was put in its place."));
  if (retry->max_attempts > 1 && !components.sleep_impl()) {
    return std::unexpected(config_validation_error(
        "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the "
        "config, or disable retries."));
  }
  return {};
}

VoidResult validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg) {
  const TimeoutConfig* timeouts = cfg.load<TimeoutConfig>();
  if (timeouts == nullptr) {
    return std::unexpected(
        config_validation_error("The default timeout config was removed, and no other config was put in its place."));
  }
  if (timeouts->has_any_set() && !components.sleep_impl()) {
    return std::unexpected(config_validation_error(
        "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the "
        "config, or disable timeouts."));
  }
  return {};
}

VoidResult validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg) {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config == nullptr) {
    return std::unexpected(config_validation_error(
        "The default stalled stream protection config was removed, and no other config was put in its place."));
  }
  if (config->upload_enabled || config->download_enabled) {
    if (!components.sleep_impl()) {
      return std::unexpected(config_validation_error(
          "An async sleep implementation is required for stalled stream protection to work. Please provide a "
          "`sleep_impl` on the config, or disable stalled stream protection."));
    }
    if (!components.time_source()) {
      return std::unexpected(config_validation_error(
          "A time source is required for stalled stream protection to work.Please provide a `time_source` on "
          "the config, or disable stalled stream protection."));
    }
  }
  return {};
}

}  // namespace quillon::sdk::orchestrator
