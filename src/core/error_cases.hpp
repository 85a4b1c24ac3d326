#pragma once
// Reusable case shapes for the operation errors, on top of `VariantError`.
//
// Most operation errors mix a few cases of their own with cases that carry a
// common error kind or another operation error. The carrying cases all look
// alike, so they are written once here:
//
//  * `WrapCase<"Name", E>`: carries an `E` and forwards text, `error_cause`
//    and `retryable` to it; its debug form is `Name(<E's debug form>)`.
//  * `BoxedCase<"Name">`: the same for an arbitrary error behind the
//    interface (`BoxedError`).
//  * `FixedAnswerWrapCase<"Name", E, cause, retry>`: carries an `E` for its
//    text but answers with constants of its own.
//
// `CaseError<Derived, Cases>` turns a struct that names the cases of one error
// (`Cases::List` in declaration order) into the error type, so that callers
// reach the cases as `LoginError::Device` and may build a carrying case
// straight from its payload: `LoginError(CommonDeviceError(...))` picks the
// one case that carries a `CommonDeviceError`.

#include "error/inner_error.hpp"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::core {

// A case name usable as a template argument.
template <std::size_t N>
struct CaseName {
  char chars[N]{};
  constexpr CaseName(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <CaseName Name, class E>
struct WrapCase {
  using Payload = E;
  E error;
  static constexpr ErrorCase row{Name.view(), "", false, false};
  const QuillonInnerError& inner() const { return error; }
};

template <CaseName Name>
struct BoxedCase : BoxedInner {
  using Payload = BoxedError;
  static constexpr ErrorCase row{Name.view(), "", false, false};
};

// A carrying case whose answers are fixed by the carrying error, whatever the
// payload says; text and debug form still come from the payload.
template <CaseName Name, class E, bool Cause, bool Retry>
struct FixedAnswerWrapCase {
  using Payload = E;
  E error;
  static constexpr ErrorCase row{Name.view(), "", Cause, Retry};
  const QuillonInnerError& inner() const { return error; }
  bool cause() const { return Cause; }
  bool retry() const { return Retry; }
};

template <class... Cases>
struct CaseList {};

namespace detail {

template <class C, class P>
struct carries : std::false_type {};
template <class C, class P>
requires requires {
  typename C::Payload;
}
struct carries<C, P> : std::is_same<typename C::Payload, P> {};
template <class C, class P>
constexpr bool carries_v = carries<C, P>::value;

template <class P, class... Cs>
struct carrying_case;
template <class P, class C, class... Cs>
struct carrying_case<P, C, Cs...> {
  using type = std::conditional_t<carries_v<C, P>, C, typename carrying_case<P, Cs...>::type>;
};
template <class P>
struct carrying_case<P> {
  using type = void;
};

}  // namespace detail

template <class Derived, class Cases, class List = typename Cases::List>
class CaseError;

template <class Derived, class Cases, class... Cs>
class CaseError<Derived, Cases, CaseList<Cs...>> : public Cases, public VariantError<Derived, Cs...> {
  using Base = VariantError<Derived, Cs...>;

 public:
  using Base::Base;

  // Builds the one case that carries a `P`.
  template <class P>
  requires((detail::carries_v<Cs, std::remove_cvref_t<P>> + ...) == 1) CaseError(P&& payload)
      : Base(typename detail::carrying_case<std::remove_cvref_t<P>, Cs...>::type{std::forward<P>(payload)}) {}

  static constexpr std::size_t case_count() { return sizeof...(Cs); }
};

// Rebuilds `source` as the case of the same type in `Target`, carrying the
// same value: the conversion between two errors of one family whose cases
// are shared (an operation error into its stream error). Every case of the
// source must be a case of the target.
template <class Target, class Source>
Target rewrap(const Source& source) {
  return source.visit([](const auto& c) { return Target(c); });
}

}  // namespace quillon::core
