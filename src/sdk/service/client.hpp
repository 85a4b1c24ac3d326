#pragma once
// The client side every service client shares: its configuration built from
// the shared configuration (`ClientConfigBuilder` -> `ClientConfig`), the
// client runtime plugins (`ServiceRuntimePlugin`, `DefaultAuthOptionsPlugin`)
// and the handle that a client's operations start from. Each client passes
// its own constants and endpoint resolver.

#include "sdk/config/sdk_config.hpp"
#include "sdk/endpoints/settings.hpp"
#include "sdk/runtime/plugins.hpp"
#include "sdk/types/config_bag.hpp"
#include "sdk/types/error.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::service {

// What distinguishes one service client from another. Texts are static.
struct ServiceConstants {
  std::string_view service_id;
  std::string_view api_version;
  std::string_view signing_name;
  // "<module>::config::Config"
  std::string_view config_layer_name;
};

class ClientConfig;

class ClientConfigBuilder {
 public:
  explicit ClientConfigBuilder(const ServiceConstants& constants);
  // Copies the shared configuration's settings in the fixed order: the
  // credentials as the "sigv4" identity resolver, region, FIPS, dual stack,
  // the endpoint URL (a programmatic one as given, else the service's own
  // setting first), retry and time-out settings, sleep, HTTP client, time
  // source, behaviour version, stalled-stream protection, identity cache
  // and application name.
  static ClientConfigBuilder from(const config::SdkConfig& shared, const ServiceConstants& constants);

  ClientConfigBuilder& set_region(std::optional<std::string> region);
  ClientConfigBuilder& set_endpoint_url(std::optional<std::string> url);
  ClientConfigBuilder& set_behavior_version(std::optional<BehaviorVersion> version);
  // A client plugin of the client built from this, or, in a per-call
  // override, an operation plugin of that one call.
  ClientConfigBuilder& push_runtime_plugin(SharedRuntimePlugin plugin);
  CloneableLayer& layer() noexcept { return layer_; }
  const CloneableLayer& layer() const noexcept { return layer_; }
  RuntimeComponentsBuilder& components() noexcept { return components_; }
  const RuntimeComponentsBuilder& components() const noexcept { return components_; }
  const std::vector<SharedRuntimePlugin>& runtime_plugins() const noexcept { return plugins_; }

  // Adds the API metadata, the signing name and, with a region, the signing
  // region; a time source is always present afterwards.
  ClientConfig build() &&;

 private:
  friend class ConfigOverrideRuntimePlugin;
  const ServiceConstants* constants_;
  CloneableLayer layer_;
  RuntimeComponentsBuilder components_;
  std::vector<SharedRuntimePlugin> plugins_;
  std::optional<BehaviorVersion> behavior_version_;
};

class ClientConfig {
 public:
  ClientConfig(const ServiceConstants& constants, FrozenLayer frozen, CloneableLayer cloneable,
               RuntimeComponentsBuilder components, std::vector<SharedRuntimePlugin> plugins,
               std::optional<BehaviorVersion> behavior_version);
  // Shares the frozen layer and the plugins; copies the rest.
  ClientConfig(const ClientConfig& other);
  ClientConfig(ClientConfig&&) noexcept = default;

  const ServiceConstants& constants() const noexcept { return *constants_; }
  const FrozenLayer& frozen() const noexcept { return frozen_; }
  const RuntimeComponentsBuilder& runtime_components() const noexcept { return components_; }
  const std::vector<SharedRuntimePlugin>& runtime_plugins() const noexcept { return plugins_; }
  std::optional<BehaviorVersion> behavior_version() const noexcept { return behavior_version_; }
  // The stored region, absent when unset or explicitly cleared.
  std::optional<std::string> region() const;
  void debug(Formatter& f) const;

 private:
  const ServiceConstants* constants_;
  FrozenLayer frozen_;
  CloneableLayer cloneable_;
  RuntimeComponentsBuilder components_;
  std::vector<SharedRuntimePlugin> plugins_;
  std::optional<BehaviorVersion> behavior_version_;
};

// The client-level plugin with the endpoint resolver, the standard
// interceptors and classifiers and the "sigv4" auth scheme.
class ServiceRuntimePlugin final : public RuntimePlugin {
 public:
  explicit ServiceRuntimePlugin(SharedEndpointResolver endpoint_resolver);
  void debug(Formatter& f) const override;
  Order order() const override { return Order::Defaults; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  RuntimeComponentsBuilder components_;
};

// The settings of one call that differ from its client's: the override's
// own layer (with a signing region for a region it sets) and components.
// Added as an operation plugin, so its values win for that call only.
class ConfigOverrideRuntimePlugin final : public RuntimePlugin {
 public:
  // The client's layer and components are what the override is laid over;
  // the override's extra plugins are the caller's to add.
  ConfigOverrideRuntimePlugin(ClientConfigBuilder override_builder, const FrozenLayer& client_layer,
                              const RuntimeComponentsBuilder& client_components);
  void debug(Formatter& f) const override;
  Order order() const override { return Order::Overrides; }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  FrozenLayer config_;
  RuntimeComponentsBuilder components_;
};

// The auth options of an operation, as a static list.
class DefaultAuthOptionsPlugin final : public RuntimePlugin {
 public:
  explicit DefaultAuthOptionsPlugin(std::vector<AuthSchemeId> options);
  void debug(Formatter& f) const override;
  Order order() const override { return Order::Defaults; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  RuntimeComponentsBuilder components_;
};

// Records the retry mode in use for the user agent.
class RetryModeFeatureTrackerInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  interceptors::HookResult read_before_serialization(interceptors::ContextRef, interceptors::Rc,
                                                     ConfigBag& cfg) const override;
};

// Construction of a client failed: no behaviour version, or the client
// plugins do not apply or validate.
class InvalidClientConfiguration final : public Error {
 public:
  explicit InvalidClientConfiguration(std::string text) : text_(std::move(text)) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override {
    f.debug_struct("InvalidClientConfiguration").field("text", text_).finish();
  }

 private:
  std::string text_;
};

// What a client's operations start from.
struct Handle {
  ClientConfig conf;
  RuntimePlugins runtime_plugins;
  void debug(Formatter& f) const {
    f.debug_struct("Handle").field("conf", conf).field("runtime_plugins", runtime_plugins).finish();
  }
};

// "<service id>" or "<service id>-<region>".
std::string retry_partition_name(const ClientConfig& conf);

// The default plugins, the configuration's own layer and components, the
// service plugin, the no-auth plugin and the configuration's extra plugins,
// in order of rank.
std::expected<RuntimePlugins, InvalidClientConfiguration> base_client_runtime_plugins(
    const ClientConfig& conf, SharedRuntimePlugin service_plugin);

// Builds the plugin list and checks that it applies and validates.
std::expected<std::shared_ptr<const Handle>, InvalidClientConfiguration> make_handle(
    ClientConfig conf, SharedRuntimePlugin service_plugin);

}  // namespace quillon::sdk::service
