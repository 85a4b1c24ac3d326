#pragma once
// The keep-alive of one HSM connection in one record: how often a keep-alive
// leaves, how long it waits for its reply, and how many may fail in a row.
// The link's `KeepAliveWorker` reads the period and the failures, the
// provider's keep-alive exchange the reply limit.
//
// A link carries one keep-alive at a time (the dispatcher matches its reply
// by message type), so a keep-alive still waiting when the next one leaves
// makes that one fail at once: with a reply limit at or above the period, one
// slow reply would count as two failures. Every value is built at compile
// time, and one whose reply limit is not below its period does not compile.

#include <chrono>
#include <cstdint>

namespace quillon::link {

class KeepAliveSettings {
 public:
  struct Values {
    // From one keep-alive to the next; the first leaves at once.
    std::chrono::nanoseconds period = std::chrono::seconds(3);
    // How long one keep-alive waits for its reply before it fails.
    std::chrono::nanoseconds reply_limit = std::chrono::seconds(2);
    // Keep-alives failed in a row at which the HSM is given up: the worker
    // marks itself unhealthy, wakes the reconnect and fails what is pending.
    std::uint64_t failures_to_give_up = 3;
  };

  // Why `values` cannot be used; null when they can.
  static constexpr const char* fault(const Values& values) {
    if (values.reply_limit <= std::chrono::nanoseconds::zero()) return "the reply limit must be above zero";
    if (values.reply_limit >= values.period) return "the reply limit must stay below the period";
    return nullptr;
  }

  // The system's: a keep-alive every 3 s, 2 s for its reply, given up after
  // 3 failures in a row.
  constexpr KeepAliveSettings() = default;
  // Refused at compile time when `fault` names a reason.
  consteval explicit KeepAliveSettings(Values values) : values_(values) {
    if (fault(values) != nullptr) throw "KeepAliveSettings: the reply limit must be above zero and below the period";
  }

  constexpr std::chrono::nanoseconds period() const { return values_.period; }
  constexpr std::chrono::nanoseconds reply_limit() const { return values_.reply_limit; }
  constexpr std::uint64_t failures_to_give_up() const { return values_.failures_to_give_up; }

 private:
  Values values_;
};

static_assert(KeepAliveSettings::fault({}) == nullptr, "the system's keep-alive settings must keep their own rule");

}  // namespace quillon::link
