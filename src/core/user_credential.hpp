#pragma once
// What an authentication strategy yields for a login: the PIN as the user gave
// it, or the role, user name and password as separate values. Passwords live
// in secret memory and are wiped when the credential goes.

#include "core/error_cases.hpp"
#include "core/role.hpp"
#include "error/inner_error.hpp"
#include "support/secret_vec.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

namespace quillon::core {

// The PIN exactly as supplied (for the engine: user name, separator and
// password in one text).
struct UserPin {
  support::SecretString pin;
};

// Moved from the strategy to the login, never copied.
struct UserCredential {
  Role role;
  std::optional<std::string> username;
  std::optional<support::SecretString> password;

  UserCredential(Role r, std::optional<std::string> name, std::optional<support::SecretString> secret)
      : role(std::move(r)), username(std::move(name)), password(std::move(secret)) {}
  UserCredential(UserCredential&&) noexcept = default;
  UserCredential& operator=(UserCredential&&) noexcept = default;
  UserCredential(const UserCredential&) = delete;
  UserCredential& operator=(const UserCredential&) = delete;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/user_credential.gen.hpp"
