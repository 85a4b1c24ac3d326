#include "sdk/service/operation.hpp"

#include "log/log.hpp"

namespace quillon::sdk::service {

void log_request_id(std::string_view target, const http::Headers& headers) {
  const std::optional<std::string_view> id = headers.request_id();
  log::debug(target, "request_id={}", debug_string(id));
}

RuntimePlugins operation_runtime_plugins(const Handle& handle, SharedRuntimePlugin operation,
                                         std::vector<AuthSchemeId> auth_options,
                                         std::optional<ClientConfigBuilder> config_override) {
  RuntimePlugins plugins = handle.runtime_plugins;
  plugins = std::move(plugins).with_operation_plugin(std::move(operation));
  plugins = std::move(plugins).with_client_plugin(DefaultAuthOptionsPlugin(std::move(auth_options)));
  if (config_override) {
    for (const auto& p : config_override->runtime_plugins()) plugins = std::move(plugins).with_operation_plugin(p);
    plugins = std::move(plugins).with_operation_plugin(ConfigOverrideRuntimePlugin(
        std::move(*config_override), handle.conf.frozen(), handle.conf.runtime_components()));
  }
  return plugins;
}

}  // namespace quillon::sdk::service
