#pragma once
// Passwords never travel in clear: before a login, a user creation or a
// password change the password is sealed for one HSM connection and one
// session with the connection's password-encryption key. The plaintext
// (password, session handle, application id, padding) lives only in secret
// memory; the result, IV and ciphertext, is an ordinary byte string.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kPasswordEncryptionTarget = "quillon_provider::qv1::password_encryption";

inline constexpr std::size_t kPasswordKeyLength = 32;
inline constexpr std::size_t kPasswordIvLength = 16;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/password_encryption.gen.hpp"

namespace quillon::provider {

// The IV followed by the AES-256-CBC ciphertext of password, session handle
// and application id (both big-endian), padded to whole blocks with 1 to 16
// bytes of the padding's length. Pure; fails only with `InvalidKeyIv` or
// `Encryption`.
std::expected<std::vector<std::uint8_t>, EncryptPasswordError> encrypt_password_inner(
    const support::SecretString& password, std::uint32_t session_handle, std::uint32_t app_id,
    std::span<const std::uint8_t, kPasswordIvLength> iv, std::span<const std::uint8_t> pek);

// Seals the password for `connection`: its key and application id, a fresh
// IV. A connection without a live link fails before any IV is drawn.
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, EncryptPasswordError>> encrypt_password(
    std::shared_ptr<HsmConnection> connection, const support::SecretString& password, std::uint32_t session_handle);

}  // namespace quillon::provider
