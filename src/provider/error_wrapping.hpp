#pragma once
// How provider sources wrap a fault into the error type their caller gets.
// Written once here: sources of one target share a unity unit, so file-local
// copies of these would clash, or overload each other silently.

#include "core/common_errors.hpp"
#include "error/inner_error.hpp"

#include <concepts>
#include <type_traits>
#include <utility>

namespace quillon::provider {

// A fault inside the provider, as the common provider error inside E.
template <class E>
E provider_internal(core::BoxedError error) {
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

// The same for an error not boxed yet.
template <class E, class Inner>
requires(!std::same_as<std::remove_cvref_t<Inner>, core::BoxedError>) E provider_internal(Inner&& error) {
  return provider_internal<E>(core::box_error(std::forward<Inner>(error)));
}

// A fault inside the provider as E's own internal error where E has one, else
// as the common provider error.
template <class E>
E own_or_provider_internal(core::BoxedError error) {
  if constexpr (requires { typename E::InternalError; }) {
    return E(typename E::InternalError{{std::move(error)}});
  } else {
    return provider_internal<E>(std::move(error));
  }
}

// Data of a length the operation refuses, inside E.
template <class E>
E data_length_error() {
  return E(core::CommonDataError(core::CommonDataError::DataLenRange));
}

// A refusal over the key's use, inside E.
template <class E>
E key_usage(core::CommonKeyUsageError error) {
  return E(std::move(error));
}

}  // namespace quillon::provider
