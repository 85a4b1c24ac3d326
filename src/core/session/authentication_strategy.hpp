#pragma once
// Where a login's secret comes from: a strategy turns it into a PIN or a
// credential. And the multi-factor signers a login or user update calls.

#include "core/mfa_tokens.hpp"
#include "core/session/async.hpp"
#include "core/user_credential.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::core {

class AuthenticationStrategy {
 public:
  virtual ~AuthenticationStrategy() = default;
  virtual AsyncResult<UserPin, AuthenticationMechanismConversionError> to_user_pin() const = 0;
  virtual AsyncResult<UserCredential, AuthenticationMechanismConversionError> to_user_credential() const = 0;
};

// The multi-factor part of a login: signs one token per HSM.
using MfaStrategy =
    std::function<AsyncResult<std::vector<SignedToken>, TokenSignError>(std::vector<UnsignedToken> tokens)>;

// An optional change of a user's multi-factor set-up; without a signer it
// turns multi-factor login off. The signer may be called many times.
struct MfaUserUpdate {
  std::shared_ptr<std::function<AsyncResult<UserUpdateData, TokenSignError>(UnsignedTokenData data)>> signer;
};

}  // namespace quillon::core
