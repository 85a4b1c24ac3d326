#pragma once
// Runs one interceptor hook over the operation's interceptor list: every
// enabled interceptor in list order (client interceptors before operation
// interceptors), all of them even after one failed; the last failure is the
// result, each one it replaced is logged at debug level.

#include "sdk/runtime/components.hpp"
#include "sdk/runtime/errors.hpp"

#include <expected>
#include <optional>
#include <vector>

namespace quillon::sdk::orchestrator {

using interceptors::InterceptorContext;
using InterceptorList = std::vector<Tracked<interceptors::SharedInterceptor>>;
using HookRun = std::expected<void, InterceptorError>;

// The interceptor when its enabled-check accepts the bag.
struct ConditionallyEnabledInterceptor {
  static std::optional<interceptors::SharedInterceptor> if_enabled(const interceptors::SharedInterceptor& i,
                                                                   const ConfigBag& cfg);
};

class Interceptors {
 public:
  explicit Interceptors(const InterceptorList& list) : list_(list) {}

  // `operation` says whose list this is (it only changes the trace text).
  HookRun read_before_execution(bool operation, const InterceptorContext& ctx, ConfigBag& cfg) const;

  HookRun modify_before_serialization(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_before_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_retry_loop(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_before_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_signing(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_before_signing(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_signing(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_transmit(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_before_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_deserialization(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_before_deserialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_deserialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_attempt_completion(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun modify_before_completion(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;
  HookRun read_after_execution(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const;

 private:
  template <class Call>
  HookRun run(InterceptorError::Kind kind, std::string_view hook, std::string_view trace, ConfigBag& cfg,
              Call&& call) const;
  const InterceptorList& list_;
};

}  // namespace quillon::sdk::orchestrator
