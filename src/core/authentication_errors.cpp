#include "core/authentication_errors.hpp"

#include "error/variant_error_bodies.hpp"

namespace quillon::core {

namespace {

bool is_malformed_signed_data(const GetSignedDataError& error) {
  return error.is<GetSignedDataError::Deserialization>() || error.is<GetSignedDataError::WrongNumberOfSignatures>();
}

LoginError from_credential_error(const CredentialError& error) {
  if (const auto* invalid_role = error.get_if<CredentialError::InvalidRole>()) {
    return LoginError(LoginError::InvalidRole{invalid_role->role});
  }
  return LoginError(LoginError::IncorrectAuthenticationCredentials{});
}

}  // namespace

bool MfaErrorCases::TokenSign::cause() const {
  if (const auto* c = error.get_if<TokenSignError::SignedTokenRetrieval>()) return is_malformed_signed_data(c->error);
  if (const auto* c = error.get_if<TokenSignError::PemRetrieval>()) return is_malformed_signed_data(c->error);
  if (const auto* c = error.get_if<TokenSignError::UnsignedTokenCreation>()) {
    return c->error.is<PutUnsignedDataError::Serialization>();
  }
  return false;
}

LoginError::LoginError(const CredentialError& error) : LoginError(from_credential_error(error)) {}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/authentication_errors.gen.inc"
