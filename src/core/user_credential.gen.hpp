// clang-format off
// Generated from src/core/user_credential.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by user_credential.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class CredentialError;
class AuthenticationMechanismConversionError;
}  // namespace quillon::core

namespace quillon::core {

// What can be wrong with a credential when the provider converts it into the
// HSM's own form. Always the caller's fault.
struct CredentialErrorCases {
  struct InvalidRole {
#line 7 "src/core/user_credential.def"
    Role role;
#line 27 "src/core/user_credential.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidRole", "Invalid user role: Cannot convert role {} to Hsm-specific user role", false, false};
    auto fields() const { return std::tie(role); }
  };
  struct InvalidUsernameLength {
#line 8 "src/core/user_credential.def"
    std::size_t length; std::size_t maximum;
#line 34 "src/core/user_credential.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidUsernameLength", "Invalid username length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
  struct NullInUsername {
    static constexpr ::quillon::core::ErrorCase row{"NullInUsername", "Invalid username: username contains null bytes", false, false};
  };
  struct InvalidPasswordLength {
    static constexpr ::quillon::core::ErrorCase row{"InvalidPasswordLength", "Invalid password length", false, false};
  };
  struct InvalidPassword {
    static constexpr ::quillon::core::ErrorCase row{"InvalidPassword", "Invalid password. Invalid character ':'", false, false};
  };
  struct ProviderSpecific {
#line 12 "src/core/user_credential.def"
    std::string text_value;
#line 50 "src/core/user_credential.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ProviderSpecific", "{}", false, false};
    auto fields() const { return std::tie(text_value); }
  };
  using List = ::quillon::core::CaseList<InvalidRole, InvalidUsernameLength, NullInUsername, InvalidPasswordLength, InvalidPassword, ProviderSpecific>;
};

#line 14 "src/core/user_credential.def"
class CredentialError : public ::quillon::core::CaseError<CredentialError, CredentialErrorCases> {
#line 59 "src/core/user_credential.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CredentialError, CredentialErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CredentialError>;

namespace quillon::core {

// The failure of an authentication strategy; text and answers are the inner
// error's.
struct AuthenticationMechanismConversionErrorCases {
#line 19 "src/core/user_credential.def"
  using InternalError = BoxedCase<"InternalError">;
#line 75 "src/core/user_credential.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 21 "src/core/user_credential.def"
class AuthenticationMechanismConversionError : public ::quillon::core::CaseError<AuthenticationMechanismConversionError, AuthenticationMechanismConversionErrorCases> {
#line 81 "src/core/user_credential.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AuthenticationMechanismConversionError, AuthenticationMechanismConversionErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::AuthenticationMechanismConversionError>;

