#pragma once
// Errors of logging in and out.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/mfa_tokens.hpp"
#include "core/role.hpp"
#include "core/user_credential.hpp"

#include <string>
#include <tuple>

namespace quillon::core {

struct MfaErrorCases {
  // Signing the login tokens failed. Only malformed signed data counts
  // against the service; files, command lines and lengths are the caller's.
  struct TokenSign {
    using Payload = TokenSignError;
    TokenSignError error;
    static constexpr ErrorCase row{"TokenSign", "", false, false};
    const QuillonInnerError& inner() const { return error; }
    bool cause() const;
    bool retry() const { return false; }
  };
  struct MfaStrategyNotSupported {
    std::string strategy;
    static constexpr ErrorCase row{"MfaStrategyNotSupported", "The MFA strategy {} is not supported on this provider",
                                   false, false};
    auto fields() const { return std::tie(strategy); }
  };
  using List = CaseList<TokenSign, MfaStrategyNotSupported>;
};

class MfaError : public CaseError<MfaError, MfaErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------

struct LoginErrorCases {
  using Mfa = WrapCase<"Mfa", MfaError>;
  struct NotImplemented {
    static constexpr ErrorCase row{"NotImplemented", "Login is not implemented", true, false};
  };
  struct AlreadyLoggedIn {
    static constexpr ErrorCase row{"AlreadyLoggedIn", "User is already logged in", false, false};
  };
  struct AnotherUserAlreadyLoggedIn {
    static constexpr ErrorCase row{"AnotherUserAlreadyLoggedIn", "Another user is already logged in", false, false};
  };
  // The authentication strategy could not produce the credentials. The one
  // case whose error source is its inner error.
  struct AuthenticationCredentialRetrievalFailure {
    BoxedError error;
    static constexpr ErrorCase row{"AuthenticationCredentialRetrievalFailure",
                                   "Failed to retrieve authentication credentials. {}", false, false};
    const QuillonInnerError& inner() const { return unbox(error); }
    std::string text() const { return format_error_text(row.text, inner().debug_string()); }
    const QuillonInnerError* source() const { return &inner(); }
  };
  struct CryptoOfficerLoginDuringReadOnlySession {
    static constexpr ErrorCase row{"CryptoOfficerLoginDuringReadOnlySession",
                                   "Cannot login as CryptoOfficer as ReadOnly session exists", false, false};
  };
  using Device = cases::Device;
  using Provider = cases::Provider;
  struct IncorrectAuthenticationCredentials {
    static constexpr ErrorCase row{"IncorrectAuthenticationCredentials", "Incorrect authentication credentials", false,
                                   false};
  };
  using InternalError = cases::InternalError;
  struct InvalidSession {
    static constexpr ErrorCase row{"InvalidSession", "Invalid session", false, false};
  };
  struct InvalidRole {
    Role role;
    static constexpr ErrorCase row{"InvalidRole", "Invalid Role {}", false, false};
    auto fields() const { return std::tie(role); }
    std::string text() const { return format_error_text(row.text, role.debug_string()); }
  };
  struct UserLocked {
    static constexpr ErrorCase row{"UserLocked", "Too many invalid authentication attempts, user locked", false, false};
  };
  using List =
      CaseList<Mfa, NotImplemented, AlreadyLoggedIn, AnotherUserAlreadyLoggedIn,
               AuthenticationCredentialRetrievalFailure, CryptoOfficerLoginDuringReadOnlySession, Device, Provider,
               IncorrectAuthenticationCredentials, InternalError, InvalidSession, InvalidRole, UserLocked>;
};

class LoginError : public CaseError<LoginError, LoginErrorCases> {
 public:
  using CaseError::CaseError;
  // A refused role keeps its role; every other credential fault becomes
  // `IncorrectAuthenticationCredentials`, dropping any provider text.
  explicit LoginError(const CredentialError& error);
};

}  // namespace quillon::core

// LogoutError, and the bodies of the errors above, from their table.
#include "core/authentication_errors.gen.hpp"
