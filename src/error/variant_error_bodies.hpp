#pragma once
// The compiled bodies of `VariantError` types (see `ErrorBodies` in
// error/inner_error.hpp). Include this only in a source that instantiates
// an error type's bodies, once per type:
//
//   template struct quillon::core::ErrorBodies<quillon::wire::ExtendedHeaderError>;
//
// with the matching `extern template` declaration at the end of the error's
// header.

#include "error/inner_error.hpp"

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace quillon::core {

namespace detail {

template <class C>
C& case_at(void* value) {
  return *std::launder(static_cast<C*>(value));
}
template <class C>
const C& case_at(const void* value) {
  return *std::launder(static_cast<const C*>(value));
}

// A case's operations depend on the case alone, so a case shared by several
// errors is compiled once for all of them.
template <class C>
inline constexpr ErrorCaseOps kCaseOps{
    [](void* to, const void* from) { ::new (to) C(case_at<C>(from)); },
    [](void* to, void* from) noexcept { ::new (to) C(std::move(case_at<C>(from))); },
    [](void* value) noexcept { case_at<C>(value).~C(); },
    C::row.name,
    [](const void* value) { return case_text(case_at<C>(value)); },
    [](const void* value) { return case_debug(case_at<C>(value)); },
    [](const void* value) { return case_cause(case_at<C>(value)); },
    [](const void* value) { return case_retry(case_at<C>(value)); },
    [](const void* value) { return case_source(case_at<C>(value)); },
};

template <class List>
struct CaseOpsTable;

template <class... Cases>
struct CaseOpsTable<VariantCases<Cases...>> {
  // Moving an error moves its case in place of the one it replaces; a move
  // that could throw would leave the error with no case at all.
  static_assert((std::is_nothrow_move_constructible_v<Cases> && ...),
                "every case of an error must move without throwing");
  static constexpr const ErrorCaseOps* kRows[] = {&kCaseOps<Cases>...};
};

}  // namespace detail

template <class Error>
const ErrorCaseOps& ErrorBodies<Error>::ops(std::size_t index) noexcept {
  return *detail::CaseOpsTable<typename Error::CaseTypes>::kRows[index];
}

}  // namespace quillon::core
