/*
 * Each public hook method here hands a lambda to one shared loop, `run`, which asks each list
 * entry whether it is enabled and calls the lambda on those that are. Read hooks wrap the context
 * as `ContextRef` and modify hooks as `ContextMut`, so the kind of hook decides what view of the
 * context an interceptor gets. One config bag goes by reference through the whole loop, so a
 * change one interceptor makes to it is seen by the enabled check and the hook of the next.
 */
#include "sdk/orchestrator/hooks.hpp"

#include "log/log.hpp"

#include <string>

namespace quillon::sdk::orchestrator {

namespace {
constexpr std::string_view kHooksTarget = "forgel_runtime::client::interceptors";
using InterceptorKind = InterceptorError::Kind;
using interceptors::ContextMut;
using interceptors::ContextRef;
using interceptors::SharedInterceptor;
}  // namespace

// An empty result means "skip this one" and is not a failure.
std::optional<SharedInterceptor> ConditionallyEnabledInterceptor::if_enabled(const SharedInterceptor& i,
                                                                             const ConfigBag& cfg) {
  if (!i.enabled(cfg)) return std::nullopt;
  return i;
}

template <class Call>
HookRun Interceptors::run(InterceptorKind kind, std::string_view hook, std::string_view trace, ConfigBag& cfg,
                          Call&& call) const {
  log::trace(kHooksTarget, "{}", trace);
  // The latest failure so far, with the name of the interceptor that caused it.
  struct Held {
    std::string_view name;
    BoxError error;
  };
  std::optional<Held> held;
  for (const auto& entry : list_) {
    std::optional<SharedInterceptor> interceptor = ConditionallyEnabledInterceptor::if_enabled(entry.value, cfg);
    if (!interceptor) continue;
    interceptors::HookResult r = call(*interceptor);
    if (r) continue;
    // If A, B and C fail in that order, A is logged when B fails and B when C fails; C is returned
    // and does not appear in this log.
    if (held) {
      log::debug(kHooksTarget, "{}::{}: {}", held->name, hook, DisplayErrorContext(*held->error).to_string());
    }
    held = Held{interceptor->name(), std::move(r.error())};
  }
  // An empty list, or one with no enabled interceptor, counts as success.
  if (!held) return {};
  return std::unexpected(InterceptorError(kind, std::string(held->name), std::move(held->error)));
}

// Written out by hand because this hook takes no runtime components and its trace text depends on
// `operation`; the error kind is the same for both lists.
HookRun Interceptors::read_before_execution(bool operation, const InterceptorContext& ctx, ConfigBag& cfg) const {
  const std::string trace =
      std::string("running ") + (operation ? "operation" : "client") + " `read_before_execution` interceptors";
  return run(InterceptorKind::ReadBeforeExecution, "read_before_execution", trace, cfg,
             [&](const SharedInterceptor& i) { return i.read_before_execution(ContextRef(ctx), cfg); });
}

#define QUILLON_READ_HOOK(name, kind)                                                                            \
  HookRun Interceptors::name(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const { \
    return run(InterceptorKind::kind, #name, "running `" #name "` interceptors", cfg,                            \
               [&](const SharedInterceptor& i) { return i.name(ContextRef(ctx), rc, cfg); });                    \
  }
#define QUILLON_MODIFY_HOOK(name, kind)                                                                    \
  HookRun Interceptors::name(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& cfg) const { \
    return run(InterceptorKind::kind, #name, "running `" #name "` interceptors", cfg,                      \
               [&](const SharedInterceptor& i) { return i.name(ContextMut(ctx), rc, cfg); });              \
  }

// The first argument is at once the method defined here, the interceptor member it calls and the
// hook name in the log, so all three must be spelled alike. The second must be an
// `InterceptorError::Kind`. The order of these lines does not affect when a hook runs.
QUILLON_MODIFY_HOOK(modify_before_serialization, ModifyBeforeSerialization)
QUILLON_READ_HOOK(read_before_serialization, ReadBeforeSerialization)
QUILLON_READ_HOOK(read_after_serialization, ReadAfterSerialization)
QUILLON_MODIFY_HOOK(modify_before_retry_loop, ModifyBeforeRetryLoop)
QUILLON_READ_HOOK(read_before_attempt, ReadBeforeAttempt)
QUILLON_MODIFY_HOOK(modify_before_signing, ModifyBeforeSigning)
QUILLON_READ_HOOK(read_before_signing, ReadBeforeSigning)
QUILLON_READ_HOOK(read_after_signing, ReadAfterSigning)
QUILLON_MODIFY_HOOK(modify_before_transmit, ModifyBeforeTransmit)
QUILLON_READ_HOOK(read_before_transmit, ReadBeforeTransmit)
QUILLON_READ_HOOK(read_after_transmit, ReadAfterTransmit)
QUILLON_MODIFY_HOOK(modify_before_deserialization, ModifyBeforeDeserialization)
QUILLON_READ_HOOK(read_before_deserialization, ReadBeforeDeserialization)
QUILLON_READ_HOOK(read_after_deserialization, ReadAfterDeserialization)
QUILLON_MODIFY_HOOK(modify_before_attempt_completion, ModifyBeforeAttemptCompletion)
QUILLON_READ_HOOK(read_after_attempt, ReadAfterAttempt)
QUILLON_MODIFY_HOOK(modify_before_completion, ModifyBeforeCompletion)
QUILLON_READ_HOOK(read_after_execution, ReadAfterExecution)

#undef QUILLON_READ_HOOK
#undef QUILLON_MODIFY_HOOK

}  // namespace quillon::sdk::orchestrator
