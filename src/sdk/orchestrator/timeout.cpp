#include "sdk/orchestrator/timeout.hpp"

#include "sdk/types/timeout_config.hpp"

namespace quillon::sdk::orchestrator {

void debug_fmt(Formatter& f, TimeoutKind kind) {
  f.write(kind == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

MaybeTimeoutConfig MaybeTimeoutConfig::make(const RuntimeComponents& rc, const ConfigBag& cfg, TimeoutKind kind) {
  MaybeTimeoutConfig out;
  out.timeout_kind = kind;
  const TimeoutConfig* config = cfg.load<TimeoutConfig>();
  if (config == nullptr) return out;
  out.sleep_impl = rc.sleep_impl();
  if (!out.sleep_impl) return out;
  out.timeout =
      kind == TimeoutKind::Operation ? config->operation_timeout.value() : config->operation_attempt_timeout.value();
  return out;
}

void MaybeTimeoutConfig::debug(Formatter& f) const {
  f.debug_struct("MaybeTimeoutConfig")
      .field("sleep_impl", sleep_impl)
      .field("timeout", timeout)
      .field("timeout_kind", timeout_kind)
      .finish();
}

void MaybeTimeoutError::display(Formatter& f) const {
  f.write(kind_ == TimeoutKind::Operation ? "operation timeout (all attempts including retries)"
                                          : "operation attempt timeout (single attempt)");
  f.write(" occurred after ");
  duration_.debug(f);
}

void MaybeTimeoutError::debug(Formatter& f) const {
  f.debug_struct("MaybeTimeoutError").field("kind", kind_).field("duration", duration_).finish();
}

}  // namespace quillon::sdk::orchestrator
