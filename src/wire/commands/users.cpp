/*
 * Builds the requests that create a user, delete one, change a password and register an M of N
 * key, and checks their replies. Each create_request validates its arguments where it has limits
 * to enforce, then lets a Qox2 encoder fill the record that HsmRequest::from_qox2_fn hands to the
 * callback. An encoding failure is converted into the RequestError of that command's own
 * namespace. The two commands that take a public key share public_key_block.
 */
#include "wire/commands/users.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/commands/regex_validator.hpp"
#include "wire/encoders/session.hpp"
#include "wire/response_header.hpp"

#include <algorithm>
#include <limits>

namespace quillon::wire::user {
namespace {

// The length must be at least 1 and fit in 32 bits; callers report a refused password by its size,
// so an empty one shows as length 0.
bool valid_password_length(const support::SecretVec& password) {
  return !password.empty() && password.size() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

// Lays out the key as one fixed block: modulus at the front, exponent at the very end, zeros
// between them. The error's flag tells callers which part had the wrong length, and they map it to
// their own error case.
std::expected<std::array<std::uint8_t, kPublicKeyBlockSize>, KeyBlockError> public_key_block(
    const support::RsaPublicKey& key) {
  const auto& modulus = key.modulus();
  const auto& exponent = key.public_exponent();
  // The modulus must match its length exactly, while the exponent only has a maximum. The modulus
  // is tested first, so a key that fails both tests reports the modulus.
  if (modulus.size() != kModulusLength) return std::unexpected(KeyBlockError{true, {modulus.size(), kModulusLength}});
  if (exponent.size() > kMaxExponentLength) {
    return std::unexpected(KeyBlockError{false, {exponent.size(), kMaxExponentLength}});
  }
  std::array<std::uint8_t, kPublicKeyBlockSize> block{};
  std::copy(modulus.begin(), modulus.end(), block.begin());
  // Right-aligned: a 3-byte exponent lands in the last 3 bytes of the block, and a shorter one
  // leaves more zeros before it.
  std::copy(exponent.begin(), exponent.end(), block.end() - static_cast<std::ptrdiff_t>(exponent.size()));
  return block;
}

namespace create {

std::expected<void, RequestError> validate_username(std::span<const std::uint8_t> name) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  // The validator searches for a match anywhere, so the anchors are what make the whole name
  // count; without them "bob!" would pass on "bob". The plus sign refuses the empty name. The
  // validator's own text is discarded, and a failure of the regex engine also ends up as
  // InvalidUsername.
  if (!commands::regex_validator("^[a-zA-Z0-9_]+$", text, RequestError(RequestError::InvalidUsername{}).to_string())) {
    return std::unexpected(RequestError(RequestError::InvalidUsername{}));
  }
  return {};
}

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password) {
  // The name is checked before the password, so when both are bad the caller sees InvalidUsername.
  if (auto valid = validate_username(username.bytes()); !valid) return std::unexpected(valid.error());
  if (!valid_password_length(password)) {
    return std::unexpected(RequestError(RequestError::InvalidPasswordLength{password.size()}));
  }
  log::trace(kLogTarget, "Creating create user request packet");
  // The body carries the password, hence Secret; the commands without a password use Plain.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2CreateUser2(session_handle, user_type, username.bytes(), password.inner_secret(), std::nullopt,
                           std::nullopt, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  // Dereferencing gives an lvalue, so the explicit move is needed to hand the request over rather
  // than copy it.
  return std::move(*request);
}

// The header check decides the whole outcome; nothing further is decoded from the reply. The other
// commands here do the same with their own label.
FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "create user");
}

}  // namespace create

namespace delete_user {

// Does no checks of its own on the name's characters or the user type, so the errors it returns
// all come from building the request.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username) {
  log::trace(kLogTarget, "Creating delete user request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DeleteUserCommon(session_handle, user_type, username.bytes(), record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "delete user");
}

}  // namespace delete_user

namespace change_password {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password,
                                                       std::optional<PublicKeyWithSignature> key) {
  if (!valid_password_length(password)) {
    return std::unexpected(RequestError(RequestError::InvalidPasswordLength{password.size()}));
  }
  // Stays empty when no key is given; the password is then changed without sending a block or a
  // signature.
  std::optional<std::array<std::uint8_t, kPublicKeyBlockSize>> block;
  if (key) {
    auto built = public_key_block(key->public_key);
    if (!built) {
      // The second number is the required length for a modulus but the maximum for an exponent,
      // which is why the two cases are kept apart.
      const auto [length, limit] = built.error().length;
      if (built.error().modulus)
        return std::unexpected(RequestError(RequestError::InvalidModulusLength{length, limit}));
      return std::unexpected(RequestError(RequestError::InvalidExponentLength{length, limit}));
    }
    block = *built;
  }
  log::trace(kLogTarget, "Creating change user password request packet");
  // Block and signature are either both present or both absent, because a key whose block could
  // not be built has already returned above.
  const OptBytes block_bytes = block ? OptBytes(*block) : std::nullopt;
  const OptBytes signature_bytes = key ? OptBytes(key->signature.bytes()) : std::nullopt;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2ChangeUserPswd2(session_handle, user_type, username.bytes(), password.inner_secret(), block_bytes,
                               signature_bytes, record, 0);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "change password");
}

}  // namespace change_password

namespace register_m_of_n_key {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, std::span<const std::uint8_t> token,
                                                       const support::RsaPublicKey& public_key,
                                                       support::Sha256Rsa2048Signature signature) {
  // An empty token gets the same error as one that is too long, with length 0 next to the maximum.
  // The token is checked before the key, so its error comes first.
  if (token.empty() || token.size() > kMaxTokenLength) {
    return std::unexpected(RequestError(RequestError::InvalidTokenLength{token.size(), kMaxTokenLength}));
  }
  auto block = public_key_block(public_key);
  if (!block) {
    const auto [length, limit] = block.error().length;
    if (block.error().modulus) return std::unexpected(RequestError(RequestError::InvalidModulusLength{length, limit}));
    return std::unexpected(RequestError(RequestError::InvalidExponentLength{length, limit}));
  }
  log::trace(kLogTarget, "Creating register M of N public key request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // Key block and signature are mandatory parameters here, so both optional arguments are always
    // filled, unlike in the password change.
    return Qox2RegisterMofNKey2(session_handle, user_type, username.bytes(), token, OptBytes(*block),
                                OptBytes(signature.bytes()), record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "register m of n public key");
}

}  // namespace register_m_of_n_key

}  // namespace quillon::wire::user

// The compiled bodies of the error types declared in the header.
#include "wire/commands/users.gen.inc"
