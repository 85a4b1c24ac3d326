#pragma once
// How the key command builders turn a failed vendor encoder into their own
// error: its return code as the `FfiUnhandledRc` case, any other failure
// boxed in the builder's internal case. Include only in .cpp files.

#include "log/log.hpp"
#include "wire/ffi_error.hpp"

#include <string_view>

namespace quillon::wire::key_mgmt {

template <class E, class InternalCase>
E split_encoder_error(const HsmRequestFfiError& error) {
  if (auto rc = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) return E(typename E::FfiUnhandledRc{rc->code});
  return E(InternalCase{core::box_error(error)});
}

// The same after the error line most builders write first.
template <class E, class InternalCase>
E logged_encoder_error(std::string_view target, const HsmRequestFfiError& error) {
  log::error(target, "HsmRequestFfiError: {}", error.debug_string());
  return split_encoder_error<E, InternalCase>(error);
}

}  // namespace quillon::wire::key_mgmt
