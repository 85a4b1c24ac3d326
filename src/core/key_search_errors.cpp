#include "core/key_search_errors.hpp"

#include "error/variant_error_bodies.hpp"

#include <type_traits>
#include <variant>

namespace quillon::core {

namespace {

template <class P>
constexpr bool is_find_objects_kind_v =
    std::is_same_v<P, CommonAttributeError> || std::is_same_v<P, CommonAuthenticationError> ||
    std::is_same_v<P, CommonDeviceError> || std::is_same_v<P, CommonProviderError> ||
    std::is_same_v<P, CommonSessionError>;

// A case carrying a common kind of `FindObjectsError` keeps its kind and
// value, a boxed inner error stays the inner error, and any other case
// travels as the whole `source` inside `Internal`.
template <class Source>
FindObjectsError convert(const Source& source) {
  return source.visit([&](const auto& c) {
    using C = std::remove_cvref_t<decltype(c)>;
    if constexpr (requires { typename C::Payload; }) {
      using P = typename C::Payload;
      if constexpr (std::is_same_v<P, BoxedError>) {
        return FindObjectsError(FindObjectsError::Internal{c.error});
      } else if constexpr (is_find_objects_kind_v<P>) {
        return FindObjectsError(c.error);
      } else {
        return FindObjectsError(FindObjectsError::Internal{box_error(source)});
      }
    } else {
      return FindObjectsError(FindObjectsError::Internal{box_error(source)});
    }
  });
}

}  // namespace

FindObjectsError::FindObjectsError(const FindKeysError& error) : FindObjectsError(convert(error)) {}

FindObjectsError::FindObjectsError(const FindCertificatesError& error) : FindObjectsError(convert(error)) {}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/key_search_errors.gen.inc"
