#pragma once
// The failure of opening a session on a cluster.
//
// Unlike the operation errors of the session families it is no error of the
// error interface: it answers neither `error_cause` nor `retryable` and
// carries only its display text (with a debug form for logs).

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::core {

struct OpenSessionErrorCases {
  struct TooManySessions {
    static constexpr ErrorCase row{"TooManySessions", "Too many sessions already opened"};
  };
  struct ReadOnlySessionWhileCryptoOfficerLoggedIn {
    static constexpr ErrorCase row{"ReadOnlySessionWhileCryptoOfficerLoggedIn",
                                   "Cannot open Read-Only session when Crypto Officer is logged in"};
  };
  struct ConnectionLost {
    static constexpr ErrorCase row{"ConnectionLost", "Underlying connection to provider was lost"};
  };
  // Shows the text of the wrapped error.
  using Internal = BoxedCase<"Internal">;
  struct ReadOnlyConnection {
    static constexpr ErrorCase row{
        "ReadOnlyConnection", "The requested action could not be performed because connection is in ReadOnly mode"};
  };
};

class OpenSessionError : public OpenSessionErrorCases {
 public:
  using Value = std::variant<TooManySessions, ReadOnlySessionWhileCryptoOfficerLoggedIn, ConnectionLost, Internal,
                             ReadOnlyConnection>;

  template <class C>
  requires std::is_constructible_v<Value, C&&> OpenSessionError(C&& c) : value_(std::forward<C>(c)) {}

  std::string to_string() const {
    return std::visit([](const auto& c) { return detail::case_text(c); }, value_);
  }
  std::string debug_string() const {
    return std::visit([](const auto& c) { return detail::case_debug(c); }, value_);
  }
  template <class C>
  bool is() const {
    return std::holds_alternative<C>(value_);
  }
  std::size_t index() const { return value_.index(); }
  static constexpr std::size_t case_count() { return std::variant_size_v<Value>; }

 private:
  Value value_;
};

}  // namespace quillon::core
