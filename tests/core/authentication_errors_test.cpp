/*
 * Checks the login, logout and MFA errors: their texts, debug forms, and the error_cause and
 * retryable answers. Failures nest, from signed-data or unsigned-data errors through
 * TokenSignError and MfaError up to LoginError, and the outer layers must pass on the inner text
 * and classification. Table rows list the error, its display text, its debug text, error_cause and
 * retryable, in that order. Credential errors are also converted to LoginError, which keeps the
 * role for one variant and drops the details of the others tested.
 */
#include "core/authentication_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// Wraps a signed-data error in the retrieval variant, so the rows below can show just the part
// that varies.
TokenSignError signed_retrieval(GetSignedDataError e) {
  return TokenSignError(TokenSignError::SignedTokenRetrieval{std::move(e)});
}

TEST(MfaError, TokenSignCountsOnlyMalformedSignedDataAgainstTheService) {
  using G = GetSignedDataError;
  using P = PutUnsignedDataError;
  // The classification follows the innermost error, not the step that failed. Malformed content,
  // such as a bad JSON text or one signature where two were expected, gives true; local trouble,
  // such as a missing file or no terminal, gives false. The same rule holds for PEM retrieval and
  // token creation, while the last three variants have no inner error and give false.
  const std::vector<std::pair<TokenSignError, bool>> rows{
      {signed_retrieval(G(G::Deserialization{"bad json"})), true},
      {signed_retrieval(G(G::WrongNumberOfSignatures{2, 1})), true},
      {signed_retrieval(G(G::CommandLine{"no tty"})), false},
      {signed_retrieval(G(G::FileRead{"t.json", "missing"})), false},
      {TokenSignError(TokenSignError::PemRetrieval{G(G::Deserialization{"x"})}), true},
      {TokenSignError(TokenSignError::PemRetrieval{G(G::FileRead{"k.pem", "missing"})}), false},
      {TokenSignError(TokenSignError::UnsignedTokenCreation{P(P::Serialization{"x"})}), true},
      {TokenSignError(TokenSignError::UnsignedTokenCreation{P(P::FileWrite{"t", "full"})}), false},
      {TokenSignError(TokenSignError::InvalidPublicKey{}), false},
      {TokenSignError(TokenSignError::UnsignedTokenLength{32}), false},
      {TokenSignError(TokenSignError::MissingSignedToken{}), false},
  };
  for (const auto& [token_error, cause] : rows) {
    MfaError e(token_error);
    SCOPED_TRACE(e.debug_string());
    EXPECT_EQ(e.error_cause(), cause);
    EXPECT_FALSE(e.retryable());
    // MfaError adds no prefix of its own to the token-signing text.
    EXPECT_EQ(e.to_string(), token_error.to_string());
    // Another layer of wrapping must not change the answer.
    EXPECT_EQ(LoginError(e).error_cause(), cause);
  }
}

TEST(MfaError, Table) {
  using E = MfaError;
  // The two numbers are expected then found, and the debug form keeps that order. The variant name
  // TokenSign appears in the debug text but not in the display text.
  check_error_table<E>({
      {E(signed_retrieval(GetSignedDataError(GetSignedDataError::WrongNumberOfSignatures{3, 2}))),
       "Error retrieving signed tokens: Wrong number of signatures: expected 3, found 2",
       "TokenSign(SignedTokenRetrieval(WrongNumberOfSignatures(3, 2)))", true, false},
      {E(E::MfaStrategyNotSupported{"Fido"}), "The MFA strategy Fido is not supported on this provider",
       "MfaStrategyNotSupported(\"Fido\")", false, false},
  });
}

TEST(LoginError, Table) {
  using E = LoginError;
  // The probe's flags are error_cause and retryable, in that order. Both are true here, so the
  // checks after the table can show that the answers come from the inner error.
  auto retrieval = E(E::AuthenticationCredentialRetrievalFailure{probe("no PIN", true, true)});
  check_error_table<E>(
      {
          {E(MfaError(MfaError::MfaStrategyNotSupported{"Fido"})),
           "The MFA strategy Fido is not supported on this provider", "Mfa(MfaStrategyNotSupported(\"Fido\"))", false,
           false},
          {E(E::NotImplemented{}), "Login is not implemented", "NotImplemented", true, false},
          {E(E::AlreadyLoggedIn{}), "User is already logged in", "AlreadyLoggedIn", false, false},
          {E(E::AnotherUserAlreadyLoggedIn{}), "Another user is already logged in", "AnotherUserAlreadyLoggedIn", false,
           false},
          {E(E::CryptoOfficerLoginDuringReadOnlySession{}), "Cannot login as CryptoOfficer as ReadOnly session exists",
           "CryptoOfficerLoginDuringReadOnlySession", false, false},
          device_row<E>(),
          provider_row<E>(),
          {E(E::IncorrectAuthenticationCredentials{}), "Incorrect authentication credentials",
           "IncorrectAuthenticationCredentials", false, false},
          boxed_row<E, E::InternalError>("InternalError"),
          {E(E::InvalidSession{}), "Invalid session", "InvalidSession", false, false},
          {E(E::InvalidRole{Role::CryptoUser()}), "Invalid Role CryptoUser", "InvalidRole(CryptoUser)", false, false},
          {E(E::UserLocked{}), "Too many invalid authentication attempts, user locked", "UserLocked", false, false},
      },
      false);

  // The retrieval failure shows its inner error's debug form and names it as
  // its source.
  EXPECT_EQ(retrieval.to_string(), "Failed to retrieve authentication credentials. Probe(\"no PIN\")");
  EXPECT_EQ(retrieval.debug_string(), "AuthenticationCredentialRetrievalFailure(Probe(\"no PIN\"))");
  EXPECT_TRUE(retrieval.error_cause());
  EXPECT_TRUE(retrieval.retryable());
  // A null source would make the next line dereference a null pointer, so the test stops here
  // instead.
  ASSERT_NE(retrieval.source(), nullptr);
  EXPECT_EQ(retrieval.source()->to_string(), "no PIN");
  // InternalError also carries a boxed error but does not expose it as a source, unlike the
  // retrieval failure above.
  EXPECT_EQ(E(E::InternalError{probe("x", false, false)}).source(), nullptr);
}

TEST(LoginError, InternalRoleShowsItsDebugForm) {
  LoginError e(LoginError::InvalidRole{Role::Internal("X")});
  // LoginError prints the role in debug form, with quotes around the internal name.
  // CommonAuthenticationError prints its current role without them, so the two texts are not
  // interchangeable.
  EXPECT_EQ(e.to_string(), "Invalid Role Internal(\"X\")");
}

TEST(LoginError, FromCredentialError) {
  // InvalidRole is the credential error whose content survives the conversion: the role must
  // arrive unchanged.
  LoginError role(CredentialError(CredentialError::InvalidRole{Role::UnactivatedAdmin()}));
  ASSERT_TRUE(role.is<LoginError::InvalidRole>());
  EXPECT_EQ(role.get_if<LoginError::InvalidRole>()->role, Role::UnactivatedAdmin());

  // These distinct causes must become indistinguishable. A user name of the wrong length and a
  // wrong password give the same answer, so the login error does not tell which part was at fault.
  const std::vector<CredentialError> others{
      CredentialError(CredentialError::InvalidUsernameLength{40, 31}),
      CredentialError(CredentialError::NullInUsername{}),
      CredentialError(CredentialError::InvalidPasswordLength{}),
      CredentialError(CredentialError::InvalidPassword{}),
      CredentialError(CredentialError::ProviderSpecific{"secret detail"}),
  };
  for (const auto& credential_error : others) {
    LoginError e(credential_error);
    EXPECT_EQ(e.to_string(), "Incorrect authentication credentials") << credential_error.debug_string();
    // The debug form is checked too, because a payload such as the provider-specific text could
    // otherwise surface in logs.
    EXPECT_EQ(e.debug_string(), "IncorrectAuthenticationCredentials");
  }
}

TEST(LogoutError, Table) {
  using E = LogoutError;
  // Logging out has its own UserNotLoggedIn text, which differs from the variant of the same name
  // in CommonAuthenticationError.
  check_error_table<E>({
      device_row<E>(),
      provider_row<E>(),
      boxed_row<E, E::InternalError>("InternalError"),
      {E(E::InvalidSession{}), "Invalid session", "InvalidSession", false, false},
      {E(E::UserNotLoggedIn{}), "No valid login found to logout", "UserNotLoggedIn", false, false},
  });
}

}  // namespace
}  // namespace quillon::core
