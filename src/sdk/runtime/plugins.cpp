/*
 * Turns ranked plugin lists into configuration layers on a ConfigBag and one merged components
 * builder. RuntimePlugins fills its lists through insert, which keeps them sorted, and the two
 * apply methods hand a list to one shared loop that walks it front to back. That loop relies on
 * the order made at insertion and does not sort again.
 */
#include "sdk/runtime/plugins.hpp"

#include "log/log.hpp"

#include <algorithm>

namespace quillon::sdk {

namespace {

constexpr std::string_view kPluginsTarget = "forgel_runtime_api::client::runtime_plugin";

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& cfg, std::string_view name,
                               std::string_view message) {
  log::trace(kPluginsTarget, "{}", message);
  RuntimeComponentsBuilder builder(name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin.config()) cfg.push_shared_layer(std::move(*layer));
    // The plugin is shown what the plugins before it have built up. The contribution lives to the
    // end of the iteration, so a builder it owns is still alive while it is merged.
    ComponentsContribution contribution = plugin.runtime_components(builder);
    builder = std::move(builder).merge_from(contribution.get());
  }
  return builder;
}

}  // namespace

void debug_fmt(Formatter& f, Order order) {
  // Indexed by the enumerator's value, so the names must stay in the order of the enum, with one
  // for each enumerator.
  static constexpr std::string_view kNames[] = {"Defaults", "Overrides", "NestedComponents"};
  f.write(kNames[static_cast<int>(order)]);
}

void StaticRuntimePlugin::debug(Formatter& f) const {
  struct O {
    const std::optional<Order>& o;
    void debug(Formatter& g) const {
      if (!o) {
        g.write("None");
      } else {
        struct I {
          Order o;
          void debug(Formatter& h) const { debug_fmt(h, o); }
        };
        g.debug_tuple("Some").field(I{*o}).finish();
      }
    }
  };
  f.debug_struct("StaticRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .field("order", O{order_})
      .finish();
}

void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin) {
  const Order rank = plugin.order();
  // Stops at the first plugin of a higher rank, so equal ranks keep their order of insertion: rank
  // 1 put into ranks 0, 1, 1, 2 lands at index 3, just before the 2.
  auto at = std::find_if(list.begin(), list.end(), [&](const SharedRuntimePlugin& p) { return p.order() > rank; });
  list.insert(at, std::move(plugin));
}

RuntimePlugins RuntimePlugins::with_client_plugins(const std::vector<SharedRuntimePlugin>& plugins) && {
  for (const auto& p : plugins) insert(client_plugins_, p);
  return std::move(*this);
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_client_configuration(ConfigBag& cfg) const {
  return apply(client_plugins_, cfg, "apply_client_configuration", "applying client runtime plugins");
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_operation_configuration(ConfigBag& cfg) const {
  return apply(operation_plugins_, cfg, "apply_operation_configuration", "applying operation runtime plugins");
}

void RuntimePlugins::debug(Formatter& f) const {
  f.debug_struct("RuntimePlugins")
      .field("client_plugins", client_plugins_)
      .field("operation_plugins", operation_plugins_)
      .finish();
}

}  // namespace quillon::sdk
