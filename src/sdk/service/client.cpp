/*
 * Turns shared settings into a client's configuration, and that configuration into the checked
 * plugin list its operations start from. Settings go from the SdkConfig into the builder's typed
 * layer and component set; build() adds the items derived from them and freezes a copy of the
 * layer. make_handle then lines up the plugins around the result, applies them to a temporary bag
 * and keeps them only if applying and validating succeed. A per-call override uses the same
 * builder but never passes through build(), so its plugin derives the signing region itself.
 */
#include "sdk/service/client.hpp"

#include "sdk/orchestrator/auth.hpp"
#include "sdk/orchestrator/body_guards.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/defaults.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "sdk/signing/interceptors.hpp"
#include "sdk/signing/user_agent.hpp"
#include "sdk/types/retry_config.hpp"
#include "sdk/types/timeout_config.hpp"

namespace quillon::sdk::service {

namespace {

constexpr std::string_view kEndpointUrlProfileKey = "endpoint_url";
constexpr std::string_view kEndpointUrlEnv = "YWK_ENDPOINT_URL";

// The caller computes `value` whether or not `present` holds, which is why the calls below pass
// value_or(false): that false is dropped when the setting is absent, while an explicit false is
// kept.
template <class T>
std::optional<T> item_if(bool present, auto value) {
  if (!present) return std::nullopt;
  return T{std::move(value)};
}

}  // namespace

// The constants are held by pointer, here and in the ClientConfig built from this, so they must
// outlive both.
ClientConfigBuilder::ClientConfigBuilder(const ServiceConstants& constants)
    : constants_(&constants), layer_(CowStr(constants.config_layer_name)), components_("service config") {}

ClientConfigBuilder ClientConfigBuilder::from(const config::SdkConfig& shared, const ServiceConstants& constants) {
  ClientConfigBuilder b(constants);
  // Without a provider no "sigv4" identity resolver is registered here, and the copy still
  // succeeds.
  if (const auto& creds = shared.credentials_provider()) {
    b.components_.set_identity_resolver({signing::kSigV4SchemeId}, creds->identity_resolver());
  }
  // An absent region is passed on as nullopt, not skipped, so the layer records it as unset.
  b.set_region(shared.region() ? std::optional<std::string>(std::string(shared.region()->as_str())) : std::nullopt);
  // Three states survive the copy: true, false and not set. Storing false for a missing value
  // would turn "not set" into a decision.
  b.layer_.store_or_unset(
      item_if<endpoints::UseFips>(shared.use_fips().has_value(), shared.use_fips().value_or(false)));
  b.layer_.store_or_unset(
      item_if<endpoints::UseDualStack>(shared.use_dual_stack().has_value(), shared.use_dual_stack().value_or(false)));

  // An endpoint given in code wins; one read from the environment or a
  // profile gives way to the service's own setting.
  std::optional<std::string> url;
  if (shared.get_origin(kEndpointUrlProfileKey).source() == config::Origin::Source::Programmatic) {
    url = shared.endpoint_url();
  } else {
    if (const auto& source = shared.service_config()) {
      url = (*source)->load_config(
          config::ServiceSettingKey{constants.service_id, kEndpointUrlProfileKey, kEndpointUrlEnv});
    }
    // Reached both when there is no service configuration source and when that source has no URL
    // for this service; the shared URL is the last choice.
    if (!url) url = shared.endpoint_url();
  }
  b.set_endpoint_url(std::move(url));

  // Unlike the region or the FIPS flag, an absent retry, time-out or stalled-stream setting leaves
  // no entry in the layer at all, not even an unset one.
  if (const auto& retry = shared.retry_config()) b.layer_.store_put(*retry);
  if (const auto& timeout = shared.timeout_config()) b.layer_.store_put(*timeout);
  b.components_.set_sleep_impl(shared.sleep_impl());
  b.components_.set_http_client(shared.http_client());
  b.components_.set_time_source(shared.time_source());
  b.behavior_version_ = shared.behavior_version();
  if (const auto& stalled = shared.stalled_stream_protection_config()) b.layer_.store_put(*stalled);
  // with_identity_cache consumes the component builder and returns it, hence the move out and the
  // assignment back. Without a cache the components stay as they are.
  if (const auto& cache = shared.identity_cache()) {
    b.components_ = std::move(b.components_).with_identity_cache(*cache);
  }
  b.layer_.store_or_unset(shared.app_name());
  return b;
}

// nullopt clears a region set earlier on this builder. The text is not checked here; check_region
// does that when an endpoint is resolved.
ClientConfigBuilder& ClientConfigBuilder::set_region(std::optional<std::string> region) {
  layer_.store_or_unset(region ? std::optional<config::Region>(config::Region(std::move(*region))) : std::nullopt);
  return *this;
}

// As with the region, nullopt clears the setting and a malformed URL is accepted here; it is
// refused by check_endpoint_override at resolution.
ClientConfigBuilder& ClientConfigBuilder::set_endpoint_url(std::optional<std::string> url) {
  layer_.store_or_unset(url ? std::optional<endpoints::EndpointUrl>(endpoints::EndpointUrl{std::move(*url)})
                            : std::nullopt);
  return *this;
}

ClientConfigBuilder& ClientConfigBuilder::set_behavior_version(std::optional<BehaviorVersion> version) {
  behavior_version_ = version;
  return *this;
}

// Plugins keep the order of these calls, and base_client_runtime_plugins adds them in that order.
ClientConfigBuilder& ClientConfigBuilder::push_runtime_plugin(SharedRuntimePlugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Consumes the builder. The derived items are computed from what the layer holds now, so every
// setter must have run before.
ClientConfig ClientConfigBuilder::build() && {
  if (!components_.time_source()) components_.set_time_source(SharedTimeSource::default_source());
  layer_.store_put(signing::ApiMetadata{std::string(constants_->service_id), std::string(constants_->api_version)});
  layer_.store_put(config::SigningName{std::string(constants_->signing_name)});
  // A region "eu-west-1" also becomes the signing region "eu-west-1", replacing a signing region
  // already in the layer. Without a region nothing is stored here.
  if (const config::Region* region = layer_.load<config::Region>()) {
    layer_.store_put(config::SigningRegion{std::string(region->as_str())});
  }
  // Must follow the stores above, so that the frozen layer and the cloneable one both hold the
  // derived items, and must precede the move of layer_ below.
  FrozenLayer frozen = layer_.clone().freeze();
  return ClientConfig(*constants_, std::move(frozen), std::move(layer_), std::move(components_), std::move(plugins_),
                      behavior_version_);
}

ClientConfig::ClientConfig(const ServiceConstants& constants, FrozenLayer frozen, CloneableLayer cloneable,
                           RuntimeComponentsBuilder components, std::vector<SharedRuntimePlugin> plugins,
                           std::optional<BehaviorVersion> behavior_version)
    : constants_(&constants),
      frozen_(std::move(frozen)),
      cloneable_(std::move(cloneable)),
      components_(std::move(components)),
      plugins_(std::move(plugins)),
      behavior_version_(behavior_version) {}

// Written out because the cloneable layer is copied through clone(). A member added to the class
// must be added here too, or copies will hold its default value.
ClientConfig::ClientConfig(const ClientConfig& other)
    : constants_(other.constants_),
      frozen_(other.frozen_),
      cloneable_(other.cloneable_.clone()),
      components_(other.components_),
      plugins_(other.plugins_),
      behavior_version_(other.behavior_version_) {}

// Reads the frozen layer, so the answer is the region as it stood when build() froze it.
std::optional<std::string> ClientConfig::region() const {
  if (const config::Region* r = frozen_.layer().load<config::Region>()) return std::string(r->as_str());
  return std::nullopt;
}

void ClientConfig::debug(Formatter& f) const {
  f.debug_struct("Config")
      .field("config", frozen_)
      .field("cloneable", cloneable_)
      .field("runtime_components", components_)
      .field("runtime_plugins", plugins_)
      .field("behavior_version", behavior_version_)
      .finish();
}

// The whole set is put together once; runtime_components() hands it out and ignores the builder it
// is given. Only the endpoint resolver differs between services.
ServiceRuntimePlugin::ServiceRuntimePlugin(SharedEndpointResolver endpoint_resolver)
    : components_(RuntimeComponentsBuilder("ServiceRuntimePlugin")
                      .with_endpoint_resolver(std::move(endpoint_resolver))
                      .with_interceptor(orchestrator::ConnectionPoisoningInterceptor())
                      .with_retry_classifier(SharedRetryClassifier::make(orchestrator::HttpStatusCodeClassifier()))
                      .with_interceptor(RetryModeFeatureTrackerInterceptor())
                      .with_interceptor(signing::ServiceClockSkewInterceptor())
                      .with_interceptor(signing::RequestInfoInterceptor())
                      .with_interceptor(signing::UserAgentInterceptor(config::Env::real()))
                      .with_interceptor(signing::InvocationIdInterceptor())
                      .with_interceptor(signing::RecursionDetectionInterceptor(config::Env::real()))
                      .with_auth_scheme(SharedAuthScheme::make(signing::SigV4AuthScheme()))) {}

void ServiceRuntimePlugin::debug(Formatter& f) const {
  f.debug_struct("ServiceRuntimePlugin")
      .field("config", std::optional<FrozenLayer>())
      .field("runtime_components", components_)
      .finish();
}

// config_ starts as an empty layer because the real one is ready only once the signing region is
// derived in the body. The override's plugins and behaviour version are not read here.
ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(ClientConfigBuilder override_builder,
                                                         const FrozenLayer& /*client_layer*/,
                                                         const RuntimeComponentsBuilder& /*client_components*/)
    : config_(Layer(CowStr(""))), components_(std::move(override_builder.components_)) {
  // Only the override's own layer is read: a region inherited from the
  // client already has its signing region there.
  CloneableLayer& layer = override_builder.layer_;
  // If the client uses "us-east-1" and the call sets "eu-west-1", this makes the call sign for
  // "eu-west-1" as well; otherwise the client's signing region would stay in force against a host
  // in the other region.
  if (const config::Region* region = layer.load<config::Region>()) {
    layer.store_put(config::SigningRegion{std::string(region->as_str())});
  }
  config_ = std::move(layer).freeze();
}

void ConfigOverrideRuntimePlugin::debug(Formatter& f) const {
  f.debug_struct("ConfigOverrideRuntimePlugin").field("config", config_).field("components", components_).finish();
}

DefaultAuthOptionsPlugin::DefaultAuthOptionsPlugin(std::vector<AuthSchemeId> options)
    : components_(RuntimeComponentsBuilder("default_auth_options")
                      .with_auth_scheme_option_resolver(
                          SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver(std::move(options))))) {}

void DefaultAuthOptionsPlugin::debug(Formatter& f) const {
  f.debug_struct("DefaultAuthOptionsPlugin").field("runtime_components", components_).finish();
}

// Without a RetryConfig in the bag nothing is recorded. Any mode other than Adaptive counts as
// Standard. The feature is appended, so those recorded by others are kept, and the hook never
// fails the call.
interceptors::HookResult RetryModeFeatureTrackerInterceptor::read_before_serialization(interceptors::ContextRef,
                                                                                       interceptors::Rc,
                                                                                       ConfigBag& cfg) const {
  if (const RetryConfig* retry = cfg.load<RetryConfig>()) {
    cfg.interceptor_state().store_append(signing::ForgelSdkFeature{retry->mode == retry::RetryMode::Adaptive
                                                                       ? signing::TrackedFeature::RetryModeAdaptive
                                                                       : signing::TrackedFeature::RetryModeStandard});
  }
  return {};
}

void InvalidClientConfiguration::display(Formatter& f) const {
  f.write("Invalid client configuration: ");
  f.write(text_);
}

// Service id "Foo" with region "us-east-1" gives "Foo-us-east-1", and just "Foo" without a region.
// Clients that share both get the same name, whatever their other settings.
std::string retry_partition_name(const ClientConfig& conf) {
  std::string name(conf.constants().service_id);
  if (auto region = conf.region()) {
    name += '-';
    name += *region;
  }
  return name;
}

std::expected<RuntimePlugins, InvalidClientConfiguration> base_client_runtime_plugins(
    const ClientConfig& conf, SharedRuntimePlugin service_plugin) {
  // Checked before anything is built, since the default plugins are chosen with the behaviour
  // version.
  if (!conf.behavior_version()) {
    return std::unexpected(InvalidClientConfiguration(
        "A behavior major version must be set when sending a request or constructing a client. You must set it "
        "during client construction or by enabling the `behavior-version-latest` build option."));
  }
  // Each with_ call consumes the list and returns the extended one, hence the repeated move and
  // reassignment. conf is only read, as make_handle still moves it into the handle afterwards.
  RuntimePlugins plugins = RuntimePlugins().with_client_plugins(
      orchestrator::default_plugins({retry_partition_name(conf), conf.behavior_version()}));
  plugins = std::move(plugins).with_client_plugin(
      StaticRuntimePlugin().with_config(conf.frozen()).with_runtime_components(conf.runtime_components()));
  plugins = std::move(plugins).with_client_plugin(std::move(service_plugin));
  plugins = std::move(plugins).with_client_plugin(orchestrator::NoAuthRuntimePlugin());
  for (const auto& p : conf.runtime_plugins()) plugins = std::move(plugins).with_client_plugin(p);
  return plugins;
}

std::expected<std::shared_ptr<const Handle>, InvalidClientConfiguration> make_handle(
    ClientConfig conf, SharedRuntimePlugin service_plugin) {
  auto plugins = base_client_runtime_plugins(conf, std::move(service_plugin));
  if (!plugins) return std::unexpected(std::move(plugins.error()));
  // This bag serves only the trial run: applying the plugins fills it, validation reads the same
  // bag, and it is dropped on return. Configuration errors thus appear when the client is
  // constructed, not at its first call.
  ConfigBag bag;
  auto components = plugins->apply_client_configuration(bag);
  // InvalidClientConfiguration carries only text, so the underlying error is rendered here and its
  // type is lost.
  if (!components) return std::unexpected(InvalidClientConfiguration(display_string(*components.error())));
  if (auto valid = components->validate_base_client_config(bag); !valid) {
    return std::unexpected(InvalidClientConfiguration(display_string(*valid.error())));
  }
  // conf is moved last, after the plugin list has been built from it. The handle is const, so its
  // holders share one unchanging configuration.
  return std::make_shared<const Handle>(Handle{std::move(conf), std::move(*plugins)});
}

}  // namespace quillon::sdk::service
