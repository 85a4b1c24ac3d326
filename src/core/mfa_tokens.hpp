#pragma once
// The values of a multi-factor login or user update: the tokens handed out for
// signing, the signed answers, and the errors of getting them signed.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

// The bytes to sign (one SHA-256 value per HSM).
struct UnsignedToken {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UnsignedToken&, const UnsignedToken&) = default;
};

// The tokens a user update asks to have signed.
struct UnsignedTokenData {
  std::vector<std::vector<std::uint8_t>> tokens;
  friend bool operator==(const UnsignedTokenData&, const UnsignedTokenData&) = default;
};

struct SignedToken {
  std::vector<std::uint8_t> token;
  std::vector<std::uint8_t> signature;
  friend bool operator==(const SignedToken&, const SignedToken&) = default;
};

// What a user update's signer returns: the signed tokens and the PEM text of
// the user's RSA public key.
struct UserUpdateData {
  std::vector<SignedToken> signed_tokens;
  std::string public_key_pem;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/mfa_tokens.gen.hpp"
