#pragma once
// The key value an ECDH derivation without the HSM's KDF imports: the shared
// secret's x followed by the shared data, hashed once on the client for the
// digest KDF, then cut to the new key's length. Every buffer that holds the
// secret or a value made from it is a secret buffer.

#include "core/key_derivation_errors.hpp"
#include "core/key_derivation_params.hpp"
#include "provider/key_attribute_store.hpp"
#include "support/secret_vec.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::provider::operations {

inline constexpr std::string_view kEcdhInnerTarget =
    "quillon_provider::qv1::session::key_management::derive::ecdh::builder::derive_key_inner";

// The length the template asks for: 24 for triple DES, otherwise its `Size`.
std::expected<std::size_t, core::ecdh_key_derivation::EcdhDeriveKeyError> expected_key_length(
    const AttributeStore& attributes);

// The shared secret x of the point the HSM computed; the point's y, which
// gives x away as well, is wiped.
support::SecretVec shared_secret_x(core::EcPoint point);

// x || shared data, digested for `DigestKdf`, cut to `length` bytes; too few
// bytes for the key are refused with the size asked for.
std::expected<support::SecretVec, core::ecdh_key_derivation::EcdhDeriveKeyError> ecdh_key_data(
    const support::SecretVec& x, const std::optional<std::vector<std::uint8_t>>& shared_data, core::EcdhKdf kdf,
    std::size_t length);

}  // namespace quillon::provider::operations
