#pragma once
// RSA-AES key unwrap: the wrapped bytes are an ephemeral AES-256 key
// encrypted with RSA-OAEP under the wrapping key's public half, followed by
// the target key wrapped under that AES key with padding. The HSM opens both
// with the RSA private key; the client checks the parameters, names the OAEP
// hash and sends the bytes whole.

#include "core/hash_algorithm.hpp"
#include "core/key_derivation_params.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaAesUnwrapBuilderTarget =
    "quillon_provider::qv1::session::rsa_aes::wrap_unwrap::builder";
inline constexpr std::string_view kRsaAesUnwrapContextTarget =
    "quillon_provider::qv1::session::rsa_aes::wrap_unwrap::unwrap_key_context";
inline constexpr std::string_view kRsaAesUnwrapErrorTarget =
    "quillon_provider::qv1::session::rsa_aes::wrap_unwrap::error";

// The only ephemeral key size the mechanism takes, in bits.
inline constexpr std::uint64_t kRsaAesKeySizeBits = 256;

// The builder operation's checks, size first: the OAEP hash the request
// names, or the refusal. Nothing is touched before they pass.
std::expected<core::HashAlgorithm, core::UnwrapKeyError> check_rsa_aes_unwrap_params(const core::RsaAesParams& params);

core::UnwrapKeyError map_rsa_aes_unwrap_key_request_error_to_rsa_aes_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error);
core::UnwrapKeyError map_firmware_error_to_rsa_aes_unwrap_key_error(const wire::FirmwareError& error);

}  // namespace quillon::provider::operations
