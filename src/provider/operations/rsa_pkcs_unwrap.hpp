#pragma once
// RSA PKCS#1 v1.5 key unwrap: the wrapped bytes are a secret key encrypted
// with PKCS#1 v1.5 padding under the wrapping key's public half; the HSM
// decrypts them with the private key. The mechanism takes no parameter.

#include "core/wrap_unwrap_errors.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaPkcsUnwrapContextTarget =
    "quillon_provider::qv1::session::rsa_pkcs::wrap_unwrap::unwrap_key_context";
inline constexpr std::string_view kRsaPkcsUnwrapErrorTarget =
    "quillon_provider::qv1::session::rsa_pkcs::wrap_unwrap::error";

core::UnwrapKeyError map_rsa_pkcs_unwrap_key_request_error_to_rsa_pkcs_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error);
core::UnwrapKeyError map_firmware_error_to_rsa_pkcs_unwrap_key_error(const wire::FirmwareError& error);

}  // namespace quillon::provider::operations
