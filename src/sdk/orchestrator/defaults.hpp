#pragma once
// The default runtime plugins every client and ad-hoc operation starts from
// (HTTPS client, identity cache, standard retries with the partition's token
// bucket, sleep, time source, time-outs, content-length enforcement,
// stalled-stream protection), their validators, and the system DNS resolver.

#include "sdk/runtime/plugins.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk::orchestrator {

struct DefaultPluginParams {
  // Names the partition whose token bucket the client's operations share;
  // every caller gives one.
  std::optional<std::string> retry_partition_name;
  std::optional<BehaviorVersion> behavior_version;
};

std::vector<SharedRuntimePlugin> default_plugins(DefaultPluginParams params);

std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version);
std::optional<SharedRuntimePlugin> default_identity_cache_plugin();
std::optional<SharedRuntimePlugin> default_sleep_impl_plugin();
std::optional<SharedRuntimePlugin> default_time_source_plugin();
std::optional<SharedRuntimePlugin> default_timeout_config_plugin();
std::optional<SharedRuntimePlugin> default_stalled_stream_protection_config_plugin_v2(BehaviorVersion version);

VoidResult validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg);
VoidResult validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg);
VoidResult validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components, const ConfigBag& cfg);

// Host lookups through the operating system's resolver, off the runtime's
// worker threads.
class SystemDnsResolver final : public ResolveDns {
 public:
  void debug(Formatter& f) const override { f.write("SystemDnsResolver"); }
  DnsFuture resolve_dns(std::string_view name) const override;
};

}  // namespace quillon::sdk::orchestrator
