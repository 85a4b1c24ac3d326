#pragma once
// The four operation time-outs of a client. Each is switched off, not
// configured (so an older configuration layer or a default applies), or set.

#include "sdk/types/duration.hpp"
#include "sdk/types/store_mode.hpp"

#include <optional>

namespace quillon::sdk {

template <class T>
class CanDisable {
 public:
  enum class State { Disabled, Unset, Set };

  constexpr CanDisable() = default;
  static constexpr CanDisable disabled() { return CanDisable(State::Disabled, T{}); }
  static constexpr CanDisable unset() { return CanDisable(); }
  static constexpr CanDisable set(T value) { return CanDisable(State::Set, value); }

  constexpr State state() const noexcept { return state_; }
  constexpr bool is_disabled() const noexcept { return state_ == State::Disabled; }
  constexpr bool is_unset() const noexcept { return state_ == State::Unset; }
  constexpr bool is_set() const noexcept { return state_ == State::Set; }
  // The value when set.
  constexpr std::optional<T> value() const {
    if (is_set()) return value_;
    return std::nullopt;
  }

  friend constexpr bool operator==(const CanDisable&, const CanDisable&) = default;
  void debug(Formatter& f) const {
    switch (state_) {
      case State::Disabled: f.write("Disabled"); return;
      case State::Unset: f.write("Unset"); return;
      case State::Set: f.debug_tuple("Set").field(value_).finish(); return;
    }
  }

 private:
  constexpr CanDisable(State state, T value) : state_(state), value_(value) {}
  State state_ = State::Unset;
  T value_{};
};

struct TimeoutConfig {
  using Storer = StoreReplace<TimeoutConfig>;

  CanDisable<Duration> connect_timeout;
  CanDisable<Duration> read_timeout;
  CanDisable<Duration> operation_timeout;
  CanDisable<Duration> operation_attempt_timeout;

  // All four switched off.
  static constexpr TimeoutConfig disabled() {
    const auto off = CanDisable<Duration>::disabled();
    return TimeoutConfig{off, off, off, off};
  }
  bool has_any_set() const noexcept {
    return connect_timeout.is_set() || read_timeout.is_set() || operation_timeout.is_set() ||
           operation_attempt_timeout.is_set();
  }

  friend constexpr bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
  void debug(Formatter& f) const;
};

}  // namespace quillon::sdk
