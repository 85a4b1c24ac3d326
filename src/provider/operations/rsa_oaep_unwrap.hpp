#pragma once
// RSA-OAEP key unwrap: the wrapped bytes are the key encrypted with OAEP
// under the wrapping key's public half. The HSM decrypts them with the
// private key into a secret key or an EC private key (an RSA private key
// does not fit one OAEP block and is refused up front).

#include "core/hash_algorithm.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaOaepUnwrapBuilderTarget =
    "quillon_provider::qv1::session::rsa_pkcs_oaep::wrap_unwrap::builder";
inline constexpr std::string_view kRsaOaepUnwrapContextTarget =
    "quillon_provider::qv1::session::rsa_pkcs_oaep::wrap_unwrap::unwrap_key_context";
inline constexpr std::string_view kRsaOaepUnwrapErrorTarget =
    "quillon_provider::qv1::session::rsa_pkcs_oaep::wrap_unwrap::error";

// The builder operation's check: the OAEP hash the request names, or the
// refusal. Nothing is touched before it passes.
std::expected<core::HashAlgorithm, core::UnwrapKeyError> check_rsa_pkcs_oaep_unwrap_params(std::uint8_t hash,
                                                                                           std::uint8_t mgf_hash);

core::UnwrapKeyError map_rsa_pkcs_oaep_unwrap_key_request_error_to_rsa_pkcs_oaep_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error);
core::UnwrapKeyError map_firmware_error_to_rsa_pkcs_oaep_unwrap_key_error(const wire::FirmwareError& error);

}  // namespace quillon::provider::operations
