/*
 * Defines the plugin interface, a shared handle over it, a ready-made plugin with fixed values,
 * and the two ranked lists that hold the handles. A plugin passed to RuntimePlugins is moved
 * behind a shared pointer to const by SharedRuntimePlugin::make and then inserted by rank.
 * Applying a list later asks the handles for their layers and components, and a handle forwards to
 * the plugin inside it. The chained with_ methods are callable on rvalues only and hand the object
 * on by move.
 */
#pragma once
// Runtime plugins: each may contribute a frozen configuration layer and a
// components builder. A client's plugins and an operation's plugins are
// kept in order of rank, and applied in that order, so later ones override
// earlier ones.

#include "sdk/runtime/components.hpp"
#include "sdk/types/config_bag.hpp"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::sdk {

// The numbers are the sort key: plugins with a lower value are applied first. They also index the
// name table in debug_fmt, so they must stay contiguous from 0.
enum class Order { Defaults = 0, Overrides = 1, NestedComponents = 2 };
void debug_fmt(Formatter& f, Order order);

// A builder the plugin keeps (borrowed) or made for one call (owned).
class ComponentsContribution {
 public:
  // Stores only the address, so the builder must outlive this object. An lvalue argument picks
  // this constructor, a temporary the owning one.
  ComponentsContribution(const RuntimeComponentsBuilder& borrowed) : value_(&borrowed) {}
  ComponentsContribution(RuntimeComponentsBuilder&& owned) : value_(std::move(owned)) {}
  const RuntimeComponentsBuilder& get() const noexcept {
    if (auto* b = std::get_if<const RuntimeComponentsBuilder*>(&value_)) return **b;
    return std::get<RuntimeComponentsBuilder>(value_);
  }

 private:
  std::variant<const RuntimeComponentsBuilder*, RuntimeComponentsBuilder> value_;
};

class RuntimePlugin {
 public:
  virtual ~RuntimePlugin() = default;
  virtual void debug(Formatter& f) const = 0;
  // A plugin that overrides nothing but debug ranks as Overrides, adds no layer and contributes an
  // empty builder.
  virtual Order order() const { return Order::Overrides; }
  virtual std::optional<FrozenLayer> config() const { return std::nullopt; }
  virtual ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const {
    (void)current;
    return RuntimeComponentsBuilder::empty();
  }
};

class SharedRuntimePlugin final : public RuntimePlugin {
 public:
  template <std::derived_from<RuntimePlugin> T>
  static SharedRuntimePlugin make(T plugin) {
    // A handle is returned as it is; wrapping it again would add a second pointer and virtual call
    // to each access.
    if constexpr (std::is_same_v<T, SharedRuntimePlugin>) {
      return plugin;
    } else {
      return SharedRuntimePlugin(std::make_shared<const T>(std::move(plugin)));
    }
  }
  void debug(Formatter& f) const override { inner_->debug(f); }
  Order order() const override { return inner_->order(); }
  std::optional<FrozenLayer> config() const override { return inner_->config(); }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const override {
    return inner_->runtime_components(current);
  }

 private:
  explicit SharedRuntimePlugin(std::shared_ptr<const RuntimePlugin> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const RuntimePlugin> inner_;
};

class StaticRuntimePlugin final : public RuntimePlugin {
 public:
  StaticRuntimePlugin with_config(FrozenLayer layer) && {
    config_ = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin with_runtime_components(RuntimeComponentsBuilder builder) && {
    runtime_components_ = std::move(builder);
    return std::move(*this);
  }
  StaticRuntimePlugin with_order(Order order) && {
    order_ = order;
    return std::move(*this);
  }

  void debug(Formatter& f) const override;
  Order order() const override { return order_.value_or(Order::Overrides); }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    // Dereferencing gives a const lvalue, so the contribution borrows the stored builder instead
    // of copying it. This plugin must therefore stay alive until the contribution has been used.
    if (runtime_components_) return *runtime_components_;
    return RuntimeComponentsBuilder::empty();
  }

 private:
  std::optional<FrozenLayer> config_;
  std::optional<RuntimeComponentsBuilder> runtime_components_;
  // Unset is kept apart from an explicit Overrides: both rank the same, but debug prints None for
  // the first.
  std::optional<Order> order_;
};

class RuntimePlugins {
 public:
  template <std::derived_from<RuntimePlugin> T>
  RuntimePlugins with_client_plugin(T plugin) && {
    insert(client_plugins_, SharedRuntimePlugin::make(std::move(plugin)));
    return std::move(*this);
  }
  template <std::derived_from<RuntimePlugin> T>
  RuntimePlugins with_operation_plugin(T plugin) && {
    insert(operation_plugins_, SharedRuntimePlugin::make(std::move(plugin)));
    return std::move(*this);
  }
  RuntimePlugins with_client_plugins(const std::vector<SharedRuntimePlugin>& plugins) &&;

  std::expected<RuntimeComponentsBuilder, BoxError> apply_client_configuration(ConfigBag& cfg) const;
  std::expected<RuntimeComponentsBuilder, BoxError> apply_operation_configuration(ConfigBag& cfg) const;

  const std::vector<SharedRuntimePlugin>& client_plugins() const noexcept { return client_plugins_; }
  const std::vector<SharedRuntimePlugin>& operation_plugins() const noexcept { return operation_plugins_; }
  void debug(Formatter& f) const;

 private:
  static void insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin);
  // Both lists are sorted by rank at all times, since insert is the one method that adds to them.
  std::vector<SharedRuntimePlugin> client_plugins_;
  std::vector<SharedRuntimePlugin> operation_plugins_;
};

}  // namespace quillon::sdk
