/*
 * Checks the texts and answers of credential, authentication-mechanism and token-signing errors,
 * and that a credential can be moved with its secret. Token errors nest: a TokenSignError wraps a
 * data-reading or data-writing error, and its text is a prefix of its own followed by the wrapped
 * text. The tables check text, debug form, cause and retry together; the nested errors that no
 * table row carries are checked directly.
 */
#include "core/user_credential.hpp"

#include "core/mfa_tokens.hpp"
#include "tests/core/error_table_check.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using C = CredentialErrorCases;
using T = TokenSignErrorCases;

TEST(CredentialError, TextsAndAnswers) {
  // The length case takes the actual length first and the limit second: 40, then 31. The
  // ProviderSpecific text contains braces on purpose: it must come out unchanged, which would fail
  // if it were used as a format string.
  testing::check_error_table<CredentialError>({
      {C::InvalidRole{Role::Internal("X")},
       "Invalid user role: Cannot convert role Internal(X) to Hsm-specific user role", "InvalidRole(Internal(\"X\"))",
       false, false},
      {C::InvalidUsernameLength{40, 31}, "Invalid username length: 40. Maximum allowed length is: 31.",
       "InvalidUsernameLength(40, 31)", false, false},
      {C::NullInUsername{}, "Invalid username: username contains null bytes", "NullInUsername", false, false},
      {C::InvalidPasswordLength{}, "Invalid password length", "InvalidPasswordLength", false, false},
      {C::InvalidPassword{}, "Invalid password. Invalid character ':'", "InvalidPassword", false, false},
      {C::ProviderSpecific{"as {} is"}, "as {} is", "ProviderSpecific(\"as {} is\")", false, false},
  });
}

TEST(AuthenticationMechanismConversionError, ForwardsToTheInnerError) {
  // The probe answers false, true, so a wrapper that swapped the answers or fixed them to one
  // value would fail the checks below.
  AuthenticationMechanismConversionError error(box_error(testing::ProbeError("no pin", false, true)));
  EXPECT_EQ(error.to_string(), "no pin");
  EXPECT_FALSE(error.error_cause());
  EXPECT_TRUE(error.retryable());
  EXPECT_EQ(error.debug_string(), "InternalError(Probe(\"no pin\"))");
}

TEST(TokenSignError, TextsCarryTheUnderlyingText) {
  GetSignedDataError file_read(GetSignedDataErrorCases::FileRead{"/tmp/t.json", "denied"});
  // Argument order differs between cases. WrongNumberOfSignatures{3, 2} means expected 3, found 2,
  // whereas InvalidPublicKeyModulusLength{128, 256} and InvalidSignatureLength{255, 256} put the
  // actual length first and the required one second.
  testing::check_error_table<TokenSignError>({
      {T::UnsignedTokenCreation{PutUnsignedDataErrorCases::FileWrite{"/tmp/u.json", "full"}},
       "Error creating unsigned tokens: Error writing file /tmp/u.json: full",
       "UnsignedTokenCreation(FileWrite(\"/tmp/u.json\", \"full\"))", false, false},
      {T::SignedTokenRetrieval{file_read}, "Error retrieving signed tokens: Error reading file /tmp/t.json: denied",
       "SignedTokenRetrieval(FileRead(\"/tmp/t.json\", \"denied\"))", false, false},
      {T::PemRetrieval{GetSignedDataErrorCases::WrongNumberOfSignatures{3, 2}},
       "Error retrieving PEM file: Wrong number of signatures: expected 3, found 2",
       "PemRetrieval(WrongNumberOfSignatures(3, 2))", false, false},
      {T::InvalidPublicKey{}, "Failed to decode the PEM formatted RSA public key", "InvalidPublicKey", false, false},
      {T::InvalidPublicKeyModulusLength{128, 256},
       "Invalid public key modulus length: 128 bytes. Required length: 256 bytes.",
       "InvalidPublicKeyModulusLength(128, 256)", false, false},
      {T::InvalidPublicKeyExponentLength{4, 3},
       "Invalid public key exponent length: 4 bytes. Required length: 3 bytes.", "InvalidPublicKeyExponentLength(4, 3)",
       false, false},
      {T::UnsignedTokenLength{32}, "Invalid unsigned token length. Expected: 32", "UnsignedTokenLength(32)", false,
       false},
      {T::InvalidSignatureLength{255, 256}, "Invalid signature length: 255. Expected: 256",
       "InvalidSignatureLength(255, 256)", false, false},
      {T::MissingSignedToken{}, "One or more required tokens missing from signed token file", "MissingSignedToken",
       false, false},
  });
  // The three checks from here cover CommandLine, Deserialization and Serialization, which the
  // table above does not wrap.
  EXPECT_EQ(GetSignedDataError(GetSignedDataErrorCases::CommandLine{"eof"}).to_string(),
            "Error reading command line: eof");
  EXPECT_EQ(GetSignedDataError(GetSignedDataErrorCases::Deserialization{"bad json"}).to_string(),
            "Error in deserializing data: bad json");
  EXPECT_EQ(PutUnsignedDataError(PutUnsignedDataErrorCases::Serialization{"x"}).to_string(),
            "Error in serializing data: x");
}

TEST(UserCredential, MovesItsPassword) {
  UserCredential credential(Role::CryptoUser(), "alice", support::SecretString(std::string("pw")));
  UserCredential moved = std::move(credential);
  // ASSERT ends the test here if the password was lost, before the next line dereferences it.
  ASSERT_TRUE(moved.password);
  EXPECT_EQ(moved.password->inner_secret(), "pw");
  EXPECT_EQ(moved.role, Role::CryptoUser());
}

}  // namespace
}  // namespace quillon::core
