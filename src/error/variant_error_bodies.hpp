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

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::core {

namespace detail {

// The value an error's storage holds.
template <class Value>
Value& stored(void* storage) {
  return *std::launder(static_cast<Value*>(storage));
}
template <class Value>
const Value& stored(const void* storage) {
  return *std::launder(static_cast<const Value*>(storage));
}

// Builds case `index` of a `Value` in `to` from the case object at `from`:
// copied when `from` points to const, moved otherwise.
template <class Value, class From>
void build_case(void* to, std::size_t index, From* from) {
  using Build = void (*)(void*, From*);
  static constexpr auto kBuild = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Build, sizeof...(I)>{+[](void* out, From* in) {
      using Case = std::variant_alternative_t<I, Value>;
      if constexpr (std::is_const_v<From>)
        ::new (out) Value(std::in_place_index<I>, *static_cast<const Case*>(in));
      else
        ::new (out) Value(std::in_place_index<I>, std::move(*static_cast<Case*>(in)));
    }...};
  }
  (std::make_index_sequence<std::variant_size_v<Value>>{});
  kBuild[index](to, from);
}

}  // namespace detail

template <class Error>
void ErrorBodies<Error>::copy(void* to, const void* from) {
  // The error sizes its storage from the cases alone, without the variant.
  static_assert(sizeof(Value) <= Error::kStorageSize && alignof(Value) <= Error::kStorageAlign);
  ::new (to) Value(detail::stored<Value>(from));
}

template <class Error>
void ErrorBodies<Error>::move(void* to, void* from) noexcept(Error::kNothrowMove) {
  ::new (to) Value(std::move(detail::stored<Value>(from)));
}

template <class Error>
void ErrorBodies<Error>::copy_assign(void* to, const void* from) {
  detail::stored<Value>(to) = detail::stored<Value>(from);
}

template <class Error>
void ErrorBodies<Error>::move_assign(void* to, void* from) {
  detail::stored<Value>(to) = std::move(detail::stored<Value>(from));
}

template <class Error>
void ErrorBodies<Error>::destroy(void* value) noexcept {
  detail::stored<Value>(value).~Value();
}

// A case reaches the bodies as its index and address, so that building one
// needs neither the variant's definition nor a function per case type in the
// source that builds it.
template <class Error>
void ErrorBodies<Error>::copy_case(void* to, std::size_t index, const void* from) {
  detail::build_case<Value>(to, index, from);
}

template <class Error>
void ErrorBodies<Error>::move_case(void* to, std::size_t index, void* from) {
  detail::build_case<Value>(to, index, from);
}

template <class Error>
std::size_t ErrorBodies<Error>::index(const void* value) noexcept {
  return detail::stored<Value>(value).index();
}

template <class Error>
const void* ErrorBodies<Error>::active_case(const void* value) {
  return std::visit([](const auto& c) -> const void* { return std::addressof(c); }, detail::stored<Value>(value));
}

template <class Error>
std::string_view ErrorBodies<Error>::case_name(const void* value) {
  return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::row.name; },
                    detail::stored<Value>(value));
}

template <class Error>
std::string ErrorBodies<Error>::to_string(const void* value) {
  return std::visit([](const auto& c) { return detail::case_text(c); }, detail::stored<Value>(value));
}

template <class Error>
std::string ErrorBodies<Error>::debug_string(const void* value) {
  return std::visit([](const auto& c) { return detail::case_debug(c); }, detail::stored<Value>(value));
}

template <class Error>
bool ErrorBodies<Error>::error_cause(const void* value) {
  return std::visit([](const auto& c) { return detail::case_cause(c); }, detail::stored<Value>(value));
}

template <class Error>
bool ErrorBodies<Error>::retryable(const void* value) {
  return std::visit([](const auto& c) { return detail::case_retry(c); }, detail::stored<Value>(value));
}

template <class Error>
const QuillonInnerError* ErrorBodies<Error>::source(const void* value) {
  return std::visit([](const auto& c) { return detail::case_source(c); }, detail::stored<Value>(value));
}

}  // namespace quillon::core
