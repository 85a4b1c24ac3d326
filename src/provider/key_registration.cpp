// Registering a user's RSA public key on every HSM of the cluster.
//
// A multi-factor key travels with a password change: the new password is
// encrypted for each HSM, the caller's signer signs the SHA-256 digest of
// each encrypted password, and each HSM receives one change-password request
// carrying its own encrypted password, the signature of its own digest and
// the public key. Every token is matched to its HSM before any HSM is asked,
// so a signer that answered for the wrong HSMs changes nothing.
//
// A quorum key is registered HSM by HSM with a token its owner signed.

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/password_digest.hpp"
#include "provider/session.hpp"
#include "provider/user_admin_steps.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/users.hpp"

#include <openssl/sha.h>

#include <map>

namespace quillon::provider {
namespace {

using core::ModifyUserError;
using user_admin::Connections;

ModifyUserError token_sign_error(core::TokenSignError error) {
  return ModifyUserError(core::MfaError(core::MfaError::TokenSign{std::move(error)}));
}

// Everything one HSM's registration request needs.
struct SignedRegistration {
  std::vector<std::uint8_t> encrypted_password;
  std::shared_ptr<HsmConnection> connection;
  support::Sha256Rsa2048Signature signature;
  std::uint32_t session_handle = 0;
};

ModifyUserError map_change_password_request_error(const wire::user::change_password::RequestError& error) {
  using R = wire::user::change_password::RequestError;
  if (error.is<R::InvalidPasswordLength>()) {
    return ModifyUserError(core::CredentialError(core::CredentialError::InvalidPasswordLength{}));
  }
  if (const auto* modulus = error.get_if<R::InvalidModulusLength>()) {
    return token_sign_error(
        core::TokenSignError(core::TokenSignError::InvalidPublicKeyModulusLength{modulus->length, modulus->required}));
  }
  if (const auto* exponent = error.get_if<R::InvalidExponentLength>()) {
    return token_sign_error(core::TokenSignError(
        core::TokenSignError::InvalidPublicKeyExponentLength{exponent->length, exponent->maximum}));
  }
  return user_admin::internal<ModifyUserError>(error);
}

asio::awaitable<std::expected<void, ModifyUserError>> register_mfa(
    SignedRegistration data, wire::Username username, wire::UserType user_type,
    std::shared_ptr<const support::RsaPublicKey> public_key) {
  const auto& connection = data.connection;
  log::debug(kUserManagementTarget, "Registering token on connection: {}", connection->debug_string());
  log::trace(kUserManagementTarget, "Generating a change password request packet to send over e2e");
  auto request = wire::user::change_password::create_request(
      data.session_handle, static_cast<std::uint32_t>(user_type), username,
      support::SecretVec::from(std::move(data.encrypted_password)),
      wire::user::change_password::PublicKeyWithSignature{*public_key, std::move(data.signature)});
  if (!request) co_return std::unexpected(map_change_password_request_error(request.error()));
  log::trace(kUserManagementTarget, "Sending modify user request to register token over e2e");
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<ModifyUserError>(std::move(response.error())));
  log::trace(kUserManagementTarget, "Processing modify user response");
  auto checked = wire::user::change_password::process_response(*response);
  if (!checked) {
    auto refusing = user_admin::refused(connection, map_firmware_error_to_modify_user_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusing));
  }
  log::debug(kUserManagementTarget, "Successfully modified user on connection {}", connection->debug_string());
  co_return std::expected<void, ModifyUserError>{};
}

asio::awaitable<std::expected<void, ModifyUserError>> register_mfa_with_list_users(
    SignedRegistration data, wire::Username username, wire::UserType user_type,
    std::shared_ptr<const support::RsaPublicKey> public_key) {
  auto users = co_await user_admin::list_on<ModifyUserError>(data.connection, data.session_handle);
  if (!users) co_return std::unexpected(std::move(users.error()));
  const auto* user = find_user(*users, username);
  if (user == nullptr) co_return std::unexpected(ModifyUserError(ModifyUserError::UserDoesNotExist{}));
  const bool officer_as_pco =
      user->user_type == wire::UserType::KV_CRYPTO_PCO && user_type == wire::UserType::KV_CRYPTO_OFFICER;
  if (user->user_type != user_type && !officer_as_pco)
    co_return std::unexpected(ModifyUserError(ModifyUserError::RoleMismatch{}));
  co_return co_await register_mfa(std::move(data), std::move(username), user_type, std::move(public_key));
}

ModifyUserError map_register_request_error(const wire::user::register_m_of_n_key::RequestError& error) {
  using R = wire::user::register_m_of_n_key::RequestError;
  if (error.is<R::InvalidTokenLength>()) {
    return ModifyUserError(core::CredentialError(core::CredentialError::InvalidPasswordLength{}));
  }
  if (error.is<R::InvalidModulusLength>() || error.is<R::InvalidExponentLength>()) {
    return ModifyUserError(core::CredentialError(core::CredentialError::ProviderSpecific{error.to_string()}));
  }
  return user_admin::internal<ModifyUserError>(error);
}

asio::awaitable<std::expected<void, ModifyUserError>> register_public_key_on(
    std::shared_ptr<HsmConnection> connection, wire::Username username, wire::UserType user_type,
    std::shared_ptr<const std::vector<std::uint8_t>> token, std::shared_ptr<const support::RsaPublicKey> public_key,
    support::Sha256Rsa2048Signature signature) {
  log::debug(kUserManagementTarget, "Modifying user on connection: {}", connection->debug_string());
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<ModifyUserError>(std::move(handle.error())));
  log::trace(kUserManagementTarget,
             "Generating a modify user request packet [register_public_key] to send over e2e on connection {}",
             connection->debug_string());
  auto request = wire::user::register_m_of_n_key::create_request(*handle, static_cast<std::uint32_t>(user_type),
                                                                 username, *token, *public_key, std::move(signature));
  if (!request) co_return std::unexpected(map_register_request_error(request.error()));
  log::trace(kUserManagementTarget, "Sending modify user request over e2e on connection {}",
             connection->debug_string());
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<ModifyUserError>(std::move(response.error())));
  log::trace(kUserManagementTarget, "Processing modify user response");
  auto checked = wire::user::register_m_of_n_key::process_response(*response);
  if (!checked) {
    auto refusing = user_admin::refused(connection, map_firmware_error_to_modify_user_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusing));
  }
  log::debug(kUserManagementTarget, "Successfully registered public quorum key for user on connection {}",
             connection->debug_string());
  co_return std::expected<void, ModifyUserError>{};
}

std::expected<void, ModifyUserError> first_registration_failure(
    std::vector<std::expected<void, ModifyUserError>> results) {
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<void, ModifyUserError>> TavrinSession::token_sign_user_update(
    support::SecretString password, core::OptionalApproval approval, core::MfaUserUpdate mfa, wire::UserType user_type,
    wire::Username username) {
  auto self = shared_from_this();
  auto logged_in = co_await self->last_logged_in_wire_username();
  if (!logged_in) co_return std::unexpected(ModifyUserError(ModifyUserError::NotLoggedIn{}));
  const bool quorum_needed = approval.has_value() || *logged_in != username;
  auto connections =
      co_await user_admin::checked_connections<ModifyUserError>(self, std::move(approval), quorum_needed);
  if (!connections) co_return std::unexpected(std::move(connections.error()));

  std::vector<asio::awaitable<std::expected<EncryptedData, EncryptPasswordError>>> encryptions;
  for (const auto& connection : *connections) {
    encryptions.push_back(user_admin::encrypt_user_password(connection, password));
  }
  auto encrypted = co_await join_all(std::move(encryptions));
  core::UnsignedTokenData unsigned_tokens;
  for (const auto& data : encrypted) {
    if (!data) co_return std::unexpected(user_admin::from_encrypt_password_error<ModifyUserError>(data.error()));
    unsigned_tokens.tokens.push_back(sha256(data->encrypted_password));
  }

  auto signing = (*mfa.signer)(unsigned_tokens);
  auto signed_data = co_await std::move(signing);
  if (!signed_data) co_return std::unexpected(token_sign_error(std::move(signed_data.error())));
  const std::string& pem = signed_data->public_key_pem;
  auto public_key = support::RsaPublicKey::from_pem_key(std::vector<std::uint8_t>(pem.begin(), pem.end()));
  if (!public_key) {
    co_return std::unexpected(token_sign_error(core::TokenSignError(core::TokenSignError::InvalidPublicKey{})));
  }
  // A later signature of the same token replaces an earlier one.
  std::map<std::vector<std::uint8_t>, support::Sha256Rsa2048Signature, DigestOrder> signatures;
  for (auto& signed_token : signed_data->signed_tokens) {
    auto token = support::Sha256Hash::from_hashed_vec(std::move(signed_token.token));
    if (!token) {
      co_return std::unexpected(token_sign_error(
          core::TokenSignError(core::TokenSignError::UnsignedTokenLength{support::Sha256Hash::kLength})));
    }
    const std::size_t signature_length = signed_token.signature.size();
    auto signature = support::Sha256Rsa2048Signature::from_vec_u8(std::move(signed_token.signature));
    if (!signature) {
      co_return std::unexpected(token_sign_error(core::TokenSignError(
          core::TokenSignError::InvalidSignatureLength{signature_length, support::Sha256Rsa2048Signature::kLength})));
    }
    signatures.insert_or_assign(std::vector<std::uint8_t>(token->bytes().begin(), token->bytes().end()),
                                std::move(*signature));
  }
  std::vector<SignedRegistration> matched;
  for (std::size_t i = 0; i < encrypted.size(); ++i) {
    auto found = signatures.find(unsigned_tokens.tokens[i]);
    if (found == signatures.end()) {
      co_return std::unexpected(token_sign_error(core::TokenSignError(core::TokenSignError::MissingSignedToken{})));
    }
    auto& data = *encrypted[i];
    matched.push_back(SignedRegistration{std::move(data.encrypted_password), data.connection, std::move(found->second),
                                         data.session_handle});
    signatures.erase(found);
  }
  // Signatures for HSMs that are not asked: the signer answered for another
  // set of HSMs, and none of them is changed.
  if (!signatures.empty()) {
    co_return std::unexpected(token_sign_error(core::TokenSignError(core::TokenSignError::MissingSignedToken{})));
  }

  auto shared_key = std::make_shared<const support::RsaPublicKey>(std::move(*public_key));
  std::vector<asio::awaitable<std::expected<void, ModifyUserError>>> registrations;
  for (auto& data : matched) {
    registrations.push_back(register_mfa_with_list_users(std::move(data), username, user_type, shared_key));
  }
  auto results = co_await join_all(std::move(registrations));
  co_return first_registration_failure(std::move(results));
}

asio::awaitable<std::expected<void, ModifyUserError>> TavrinSession::register_quorum_public_key(
    wire::Username username, wire::UserType user_type, std::vector<std::uint8_t> token,
    support::RsaPublicKey public_key, support::Sha256Rsa2048Signature signature) {
  auto self = shared_from_this();
  auto logged_in = co_await self->last_logged_in_wire_username();
  if (!logged_in) co_return std::unexpected(ModifyUserError(ModifyUserError::NotLoggedIn{}));
  auto connections = co_await user_admin::usable_connections<ModifyUserError>(self);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto shared_token = std::make_shared<const std::vector<std::uint8_t>>(std::move(token));
  auto shared_key = std::make_shared<const support::RsaPublicKey>(std::move(public_key));
  std::vector<asio::awaitable<std::expected<void, ModifyUserError>>> registrations;
  for (const auto& connection : *connections) {
    registrations.push_back(
        register_public_key_on(connection, username, user_type, shared_token, shared_key, signature));
  }
  auto results = co_await join_all(std::move(registrations));
  co_return first_registration_failure(std::move(results));
}

}  // namespace quillon::provider
