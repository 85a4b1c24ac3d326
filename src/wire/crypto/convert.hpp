#pragma once
// How a crypto builder turns a failed encoder call into its own error. Include
// only in .cpp files.

#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "wire/ffi_error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon::wire::crypto {

// Wipes plaintext a builder was handed, whatever path it leaves by.
struct WipeOnExit {
  std::vector<std::uint8_t>& bytes;
  ~WipeOnExit() { support::secure_wipe(bytes.data(), bytes.size()); }
};

// An unhandled return code becomes the command's `FfiUnhandledRc`, anything
// else its `Internal` case holding the boxed error.
template <class E>
E split_encoder_error(const HsmRequestFfiError& error) {
  if (auto rc = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) return E(typename E::FfiUnhandledRc{rc->code});
  return E(typename E::Internal{core::box_error(error)});
}

// The same after logging `prefix` and the error's debug form (display text
// when `display`) at level error.
template <class E>
E logged_split(std::string_view target, std::string_view prefix, const HsmRequestFfiError& error,
               bool display = false) {
  log::error(target, "{}{}", prefix, display ? error.to_string() : error.debug_string());
  return split_encoder_error<E>(error);
}

// Every failure becomes the `Internal` case.
template <class E>
E boxed_encoder_error(const HsmRequestFfiError& error) {
  return E(typename E::Internal{core::box_error(error)});
}

}  // namespace quillon::wire::crypto
