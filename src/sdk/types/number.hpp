#pragma once
// The number value of the codecs: an unsigned 64-bit integer, a signed
// 64-bit integer, or a 64-bit float.

#include "sdk/types/debug.hpp"

#include <cstdint>
#include <variant>

namespace quillon::sdk {

class Number {
 public:
  enum class Kind { PosInt, NegInt, Float };

  static constexpr Number pos_int(std::uint64_t v) { return Number(v); }
  static constexpr Number neg_int(std::int64_t v) { return Number(v); }
  static constexpr Number float_(double v) { return Number(v); }

  constexpr Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  constexpr std::uint64_t as_pos_int() const { return std::get<std::uint64_t>(value_); }
  constexpr std::int64_t as_neg_int() const { return std::get<std::int64_t>(value_); }
  constexpr double as_float() const { return std::get<double>(value_); }
  // The value as a double, whatever the case.
  double to_f64() const noexcept;

  // Same case and same value (a NaN equals nothing).
  friend constexpr bool operator==(const Number&, const Number&) = default;

  void debug(Formatter& f) const;

 private:
  template <class T>
  constexpr explicit Number(T v) : value_(v) {}
  std::variant<std::uint64_t, std::int64_t, double> value_;
};

}  // namespace quillon::sdk
