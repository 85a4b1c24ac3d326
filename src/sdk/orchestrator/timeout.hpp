#pragma once
// The two time budgets of an operation: the whole operation (attempts,
// back-offs and completion hooks) and each single attempt. A budget applies
// only when the bag's time-outs set it and the components have a sleep.

#include "sdk/runtime/components.hpp"
#include "sdk/runtime/sleep.hpp"

#include <optional>

namespace quillon::sdk::orchestrator {

enum class TimeoutKind { Operation, OperationAttempt };
void debug_fmt(Formatter& f, TimeoutKind kind);

struct MaybeTimeoutConfig {
  std::optional<SharedAsyncSleep> sleep_impl;
  std::optional<Duration> timeout;
  TimeoutKind timeout_kind = TimeoutKind::Operation;

  // Never fails: anything missing only means no budget.
  static MaybeTimeoutConfig make(const RuntimeComponents& rc, const ConfigBag& cfg, TimeoutKind kind);
  bool in_force() const noexcept { return sleep_impl && timeout; }
  void debug(Formatter& f) const;
};

class MaybeTimeoutError final : public Error {
 public:
  MaybeTimeoutError(TimeoutKind kind, Duration duration) : kind_(kind), duration_(duration) {}
  TimeoutKind kind() const noexcept { return kind_; }
  Duration duration() const noexcept { return duration_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  TimeoutKind kind_;
  Duration duration_;
};

}  // namespace quillon::sdk::orchestrator
