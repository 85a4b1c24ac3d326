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

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillon::core {

template <class Error>
void ErrorBodies<Error>::copy(Value* to, const Value& from) {
  ::new (static_cast<void*>(to)) Value(from);
}

template <class Error>
void ErrorBodies<Error>::move(Value* to, Value&& from) noexcept(std::is_nothrow_move_constructible_v<Value>) {
  ::new (static_cast<void*>(to)) Value(std::move(from));
}

template <class Error>
void ErrorBodies<Error>::copy_assign(Value& to, const Value& from) {
  to = from;
}

template <class Error>
void ErrorBodies<Error>::move_assign(Value& to, Value&& from) {
  to = std::move(from);
}

template <class Error>
void ErrorBodies<Error>::destroy(Value& value) noexcept {
  value.~Value();
}

template <class Error>
std::string_view ErrorBodies<Error>::case_name(const Value& value) {
  return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::row.name; }, value);
}

template <class Error>
std::string ErrorBodies<Error>::to_string(const Value& value) {
  return std::visit([](const auto& c) { return detail::case_text(c); }, value);
}

template <class Error>
std::string ErrorBodies<Error>::debug_string(const Value& value) {
  return std::visit([](const auto& c) { return detail::case_debug(c); }, value);
}

template <class Error>
bool ErrorBodies<Error>::error_cause(const Value& value) {
  return std::visit([](const auto& c) { return detail::case_cause(c); }, value);
}

template <class Error>
bool ErrorBodies<Error>::retryable(const Value& value) {
  return std::visit([](const auto& c) { return detail::case_retry(c); }, value);
}

template <class Error>
const QuillonInnerError* ErrorBodies<Error>::source(const Value& value) {
  return std::visit([](const auto& c) { return detail::case_source(c); }, value);
}

}  // namespace quillon::core
