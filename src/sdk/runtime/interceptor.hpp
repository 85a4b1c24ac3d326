/*
 * Gives interceptors a base class to override as needed and a copyable handle that is an
 * interceptor itself. The handle's make moves a concrete interceptor into shared const storage
 * and, while the type is still known, builds a check that looks for that type's DisableInterceptor
 * in a config bag. Each hook called on the handle goes straight to the held interceptor with the
 * same arguments. Forwarding does not consult the check, so a caller that honours the switch has
 * to ask enabled before it calls a hook.
 */
#pragma once
// The nineteen hooks an interceptor may implement, each with a default that
// does nothing, and the shared handle the runtime components keep them in.

#include "sdk/runtime/context.hpp"
#include "sdk/types/config_bag.hpp"
#include "sdk/types/error.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

namespace quillon::sdk {

// Hooks take the components by reference only, so this declaration is enough and their header is
// not needed here.
class RuntimeComponents;

namespace interceptors {

using HookResult = std::expected<void, BoxError>;
using Rc = const RuntimeComponents&;

// The read hooks get a ContextRef and the modify hooks a ContextMut, but both kinds may change the
// config bag. Hooks are const and the handle shares one const object between its copies, so state
// passed from one hook to a later one belongs in the bag rather than in plain members. An error is
// returned as the HookResult's BoxError; the defaults return success.
class Intercept {
 public:
  virtual ~Intercept() = default;
  virtual void debug(Formatter& f) const { f.write(name()); }
  virtual std::string_view name() const = 0;

  // The one hook without runtime components. An override that adds an Rc parameter has a different
  // signature and would not replace this one.
  virtual HookResult read_before_execution(ContextRef, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_serialization(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_before_serialization(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_serialization(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_retry_loop(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_before_attempt(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_signing(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_before_signing(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_signing(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_transmit(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_before_transmit(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_transmit(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_deserialization(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_before_deserialization(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_deserialization(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_attempt_completion(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_attempt(ContextRef, Rc, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_completion(ContextMut, Rc, ConfigBag&) const { return {}; }
  virtual HookResult read_after_execution(ContextRef, Rc, ConfigBag&) const { return {}; }
};

// Switches the interceptor type T off when stored set in a bag.
template <class T>
struct DisableInterceptor {
  using Storer = StoreReplace<DisableInterceptor<T>>;
  // The text is the same for every T; the switches differ by their C++ type, which is what load is
  // given.
  static constexpr std::string_view type_name = "DisableInterceptor";
  // A view, not a copy: the text must outlive the stored switch, as a string literal does.
  std::string_view cause;
  void debug(Formatter& f) const { f.debug_struct("DisableInterceptor").field("cause", cause).finish(); }
};

// Copies of a handle share one interceptor and one check, so copying never duplicates the
// interceptor.
class SharedInterceptor final : public Intercept {
 public:
  template <std::derived_from<Intercept> T>
  static SharedInterceptor make(T interceptor) {
    // A handle passed in is returned as it is. Wrapping it again would tie the check to
    // SharedInterceptor instead of the original type, and a switch stored for that type would no
    // longer be seen by the outer handle.
    if constexpr (std::is_same_v<T, SharedInterceptor>) {
      return interceptor;
    } else {
      // The lambda fixes T at this point, since the stored pointer only knows Intercept. For a
      // type LogHook, enabled is true while the bag yields no DisableInterceptor<LogHook> and
      // false once load finds one; a switch for a base class of LogHook has no effect on it.
      return SharedInterceptor(std::make_shared<const T>(std::move(interceptor)),
                               std::make_shared<const CheckEnabled>(
                                   [](const ConfigBag& cfg) { return cfg.load<DisableInterceptor<T>>() == nullptr; }));
    }
  }

  // The bag is looked up on each call, so the answer can change if a switch is stored between two
  // hooks.
  bool enabled(const ConfigBag& cfg) const { return (*check_enabled_)(cfg); }
  const Intercept& inner() const noexcept { return *interceptor_; }

  void debug(Formatter& f) const override;
  std::string_view name() const override { return interceptor_->name(); }
  // Every hook of Intercept needs a forwarder here. A hook added to the base alone would still
  // compile, but the handle would run the empty default and the held interceptor's override would
  // not be reached.
  HookResult read_before_execution(ContextRef c, ConfigBag& b) const override {
    return interceptor_->read_before_execution(c, b);
  }
  HookResult modify_before_serialization(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_serialization(c, r, b);
  }
  HookResult read_before_serialization(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_before_serialization(c, r, b);
  }
  HookResult read_after_serialization(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_serialization(c, r, b);
  }
  HookResult modify_before_retry_loop(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_retry_loop(c, r, b);
  }
  HookResult read_before_attempt(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_before_attempt(c, r, b);
  }
  HookResult modify_before_signing(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_signing(c, r, b);
  }
  HookResult read_before_signing(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_before_signing(c, r, b);
  }
  HookResult read_after_signing(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_signing(c, r, b);
  }
  HookResult modify_before_transmit(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_transmit(c, r, b);
  }
  HookResult read_before_transmit(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_before_transmit(c, r, b);
  }
  HookResult read_after_transmit(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_transmit(c, r, b);
  }
  HookResult modify_before_deserialization(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_deserialization(c, r, b);
  }
  HookResult read_before_deserialization(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_before_deserialization(c, r, b);
  }
  HookResult read_after_deserialization(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_deserialization(c, r, b);
  }
  HookResult modify_before_attempt_completion(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_attempt_completion(c, r, b);
  }
  HookResult read_after_attempt(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_attempt(c, r, b);
  }
  HookResult modify_before_completion(ContextMut c, Rc r, ConfigBag& b) const override {
    return interceptor_->modify_before_completion(c, r, b);
  }
  HookResult read_after_execution(ContextRef c, Rc r, ConfigBag& b) const override {
    return interceptor_->read_after_execution(c, r, b);
  }

 private:
  using CheckEnabled = std::function<bool(const ConfigBag&)>;
  SharedInterceptor(std::shared_ptr<const Intercept> interceptor, std::shared_ptr<const CheckEnabled> check)
      : interceptor_(std::move(interceptor)), check_enabled_(std::move(check)) {}
  // Both pointers are set by make and dereferenced without a null test. A moved-from handle holds
  // null pointers, so it may only be assigned to or destroyed.
  std::shared_ptr<const Intercept> interceptor_;
  std::shared_ptr<const CheckEnabled> check_enabled_;
};

}  // namespace interceptors
}  // namespace quillon::sdk
