#pragma once
// User administration on one HSM: create and delete a user, change a user's
// password (optionally registering the public key of a two-factor login),
// and register a user's M-of-N public key.
//
// Create and change-password bodies carry the password: their debug form
// shows the payload by length only (see `HsmRequest::debug_string`), and the
// password buffers handed in are wiped when the builders return.

#include "support/openssl/fixed_values.hpp"
#include "support/openssl/rsa_public_key.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/commands/username.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::wire::user {

inline constexpr std::size_t kModulusLength = 256;
inline constexpr std::size_t kMaxExponentLength = 256;
inline constexpr std::size_t kPublicKeyBlockSize = 512;
inline constexpr std::size_t kMaxTokenLength = 245;

// A length with the limit it broke, shared by the request errors.
struct LengthAndLimit {
  std::uint64_t length;
  std::uint64_t limit;
};

namespace create {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::user::create";

}  // namespace create
}  // namespace quillon::wire::user

// The error types, from their table.
#include "wire/commands/users.gen.hpp"

namespace quillon::wire::user {
namespace create {

// The name must match "^[a-zA-Z0-9_]+$".
std::expected<void, RequestError> validate_username(std::span<const std::uint8_t> name);

// The create-user request (opcode 3); the name is checked before the password.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace create

// (`delete` is a keyword.)
namespace delete_user {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::user::delete";

// The delete-user request (opcode 161).
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace delete_user

namespace change_password {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::user::change_password";

// The public key of a two-factor login and its signature, registered with a
// password change.
struct PublicKeyWithSignature {
  const support::RsaPublicKey& public_key;
  support::Sha256Rsa2048Signature signature;
};

// The change-password request (opcode 9).
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password,
                                                       std::optional<PublicKeyWithSignature> key);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace change_password

namespace register_m_of_n_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::user::register_m_of_n_key";

// The M-of-N key registration (opcode 9, told apart from a password change by
// its flags word). The token must hold 1 to 245 bytes.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, std::span<const std::uint8_t> token,
                                                       const support::RsaPublicKey& public_key,
                                                       support::Sha256Rsa2048Signature signature);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace register_m_of_n_key

// The 512-byte key block of an RSA-2048 public key: the 256-byte modulus,
// then the exponent right-aligned in 256 bytes. Fails with the offending
// length and its limit when the modulus is not 256 bytes (`modulus` set) or
// the exponent longer than 256 bytes.
struct KeyBlockError {
  bool modulus;
  LengthAndLimit length;
};
std::expected<std::array<std::uint8_t, kPublicKeyBlockSize>, KeyBlockError> public_key_block(
    const support::RsaPublicKey& key);

}  // namespace quillon::wire::user
