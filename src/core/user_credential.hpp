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

// What can be wrong with a credential when the provider converts it into the
// HSM's own form. Always the caller's fault.
struct CredentialErrorCases {
  struct InvalidRole {
    Role role;
    static constexpr ErrorCase row{"InvalidRole", "Invalid user role: Cannot convert role {} to Hsm-specific user role",
                                   false, false};
    auto fields() const { return std::tie(role); }
  };
  struct InvalidUsernameLength {
    std::size_t length;
    std::size_t maximum;
    static constexpr ErrorCase row{"InvalidUsernameLength",
                                   "Invalid username length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
  struct NullInUsername {
    static constexpr ErrorCase row{"NullInUsername", "Invalid username: username contains null bytes", false, false};
  };
  struct InvalidPasswordLength {
    static constexpr ErrorCase row{"InvalidPasswordLength", "Invalid password length", false, false};
  };
  struct InvalidPassword {
    static constexpr ErrorCase row{"InvalidPassword", "Invalid password. Invalid character ':'", false, false};
  };
  struct ProviderSpecific {
    std::string text_value;
    static constexpr ErrorCase row{"ProviderSpecific", "{}", false, false};
    auto fields() const { return std::tie(text_value); }
  };
  using List = CaseList<InvalidRole, InvalidUsernameLength, NullInUsername, InvalidPasswordLength, InvalidPassword,
                        ProviderSpecific>;
};

class CredentialError : public CaseError<CredentialError, CredentialErrorCases> {
 public:
  using CaseError::CaseError;
};

// The failure of an authentication strategy; text and answers are the inner
// error's.
struct AuthenticationMechanismConversionErrorCases {
  using InternalError = BoxedCase<"InternalError">;
  using List = CaseList<InternalError>;
};

class AuthenticationMechanismConversionError
    : public CaseError<AuthenticationMechanismConversionError, AuthenticationMechanismConversionErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::CredentialError>;
extern template struct quillon::core::ErrorBodies<quillon::core::AuthenticationMechanismConversionError>;
