// Quorum tokens issued by every HSM of the cluster, and the registration of
// the RSA public key a user approves other users' tokens with.
//
// A generated token is the HSMs' 80-byte tokens joined in connection order;
// an HSM that failed leaves the others' tokens in place and the caller gets
// none of them.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/quorum_support.hpp"
#include "provider/keys/hsm_key.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/quorum_token_record.hpp"
#include "wire/return_values.hpp"

namespace quillon::provider {
namespace {

using core::GenerateTokenError;
using core::ModifyUserError;
using wire::Service;
using wire::UserType;

constexpr std::string_view kTokenGenerationTarget = admin::kQuorumTarget;

bool is_key_service(Service service) {
  return service == Service::SERVICE_USE_KEY || service == Service::SERVICE_MANAGE_KEY;
}

// The five services a user has tokens issued for.
bool is_quorum_service(Service service) {
  return is_key_service(service) || service == Service::SERVICE_USER_MGMT || service == Service::SERVICE_MISC_CO ||
         service == Service::SERVICE_SET_PARTITION_DATA;
}

GenerateTokenError wrong_role(core::Role role, std::string action, core::Role allowed) {
  return GenerateTokenError(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::IncorrectUserRole{
      std::move(role), std::move(action), {std::move(allowed)}}));
}

GenerateTokenError not_logged_in() {
  return GenerateTokenError(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}));
}

// Officers have tokens issued for the management services, crypto users for
// the key services; nobody else for any.
std::expected<void, GenerateTokenError> check_user_type(std::optional<UserType> type, Service service) {
  switch (type.value_or(UserType::KV_APPLIANCE_USER)) {
    case UserType::KV_CRYPTO_USER:
      if (!is_key_service(service)) {
        return std::unexpected(
            wrong_role(core::Role::CryptoUser(), "generate token for management services", core::Role::Admin()));
      }
      return {};
    case UserType::KV_CRYPTO_OFFICER:
    case UserType::KV_CRYPTO_PCO:
      if (is_key_service(service)) {
        return std::unexpected(
            wrong_role(core::Role::Admin(), "generate token for key related services", core::Role::CryptoUser()));
      }
      return {};
    default: return std::unexpected(not_logged_in());
  }
}

GenerateTokenError map_firmware_error_to_generate_token_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using E = GenerateTokenError;
  switch (error.kind()) {
    case K::UserNotLoggedIn: return E(E::ServiceNotAllowedForUser{});
    case K::InvalidQuorumMValue: return E(E::QuorumValueTooSmall{});
    case K::InProgress:
      if (error.code() == wire::codes::RET_ALREADY_REQUESTED) return E(E::TokenAlreadyExists{});
      return provider_internal<E>(error);
    default: return admin::common_firmware_error<E>(error);
  }
}

asio::awaitable<std::expected<wire::TokenRecord, GenerateTokenError>> generate_token_on(
    std::shared_ptr<HsmConnection> connection, Service service, wire::Username owner, std::uint64_t key_handle) {
  using E = GenerateTokenError;
  const std::string name = connection->debug_string();
  log::debug(kTokenGenerationTarget, "Generating a quorum token on connection: {}, for service {}", name,
             wire::service_name(service));
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kTokenGenerationTarget, "Generating a generate quorum token request packet to send over e2e");
  auto request = wire::get_token::create_request(*handle, static_cast<std::uint32_t>(service), owner, key_handle);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kTokenGenerationTarget, "Sending generate quorum token request over e2e");
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kTokenGenerationTarget, "Processing generate quorum token response");
  auto token = wire::get_token::process_response(*response);
  if (!token) {
    auto refusal = admin::refused_by_hsm(kTokenGenerationTarget, connection,
                                         map_firmware_error_to_generate_token_error(token.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kTokenGenerationTarget, "Successfully  generated quorum token on connection {}", name);
  co_return *token;
}

// The key argument: none, one of ours (copied), or a foreign key object.
struct GivenKey {
  bool given = false;
  std::optional<HsmKey> ours;
};

asio::awaitable<std::expected<core::Bytes, GenerateTokenError>> generate(std::shared_ptr<TavrinSession> self,
                                                                         std::uint8_t service_number, GivenKey key) {
  using E = GenerateTokenError;
  const auto service = static_cast<Service>(service_number);
  // Only the five quorum services have tokens; any other number is one the
  // HSMs would not issue a token for.
  if (!is_quorum_service(service)) co_return std::unexpected(E(E::ServiceNotAllowedForUser{}));
  auto owner = co_await self->last_logged_in_wire_username();
  if (!owner) co_return std::unexpected(not_logged_in());
  auto user_type = co_await self->last_logged_in_user_type();
  if (auto allowed = check_user_type(user_type, service); !allowed) co_return std::unexpected(allowed.error());
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  if (service == Service::SERVICE_SET_PARTITION_DATA) {
    auto host = self->provider_connection_arc();
    if (!host) co_return std::unexpected(admin::device_lost<E>());
    if (!(*host)->allowed_features().contains(core::Feature::MtlsConfiguration)) {
      co_return std::unexpected(E(core::CommonProviderError(
          core::CommonProviderError::OperationNotImplemented{std::string("generate quorum token for cluster")})));
    }
  }
  auto connections = co_await admin::connection_list<E>(self, admin::from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  if (is_key_service(service) && !key.given) co_return std::unexpected(E(E::KeyRequired{}));
  if (!is_key_service(service) && key.given) co_return std::unexpected(E(E::KeyNotAllowed{}));
  if (key.given && !key.ours) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  const std::uint64_t key_handle = key.ours ? key.ours->handle() : 0;

  const wire::Username name = *owner;
  auto generate = [service, name, key_handle](std::shared_ptr<HsmConnection> connection) {
    return generate_token_on(connection, service, name, key_handle);
  };
  auto results = co_await admin::on_every_hsm<wire::TokenRecord, E>(*connections, generate);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  core::Bytes token_data;
  token_data.reserve(results.size() * wire::kQuorumTokenSize);
  for (const auto& token : results) token_data.insert(token_data.end(), token->begin(), token->end());
  co_return token_data;
}

}  // namespace

core::AsyncResult<core::Bytes, GenerateTokenError> TavrinSession::generate_quorum_token(std::uint8_t service,
                                                                                        const core::Key* key) {
  // The key is copied before the operation starts: the caller's object need
  // not outlive the call.
  GivenKey given{key != nullptr, std::nullopt};
  if (key != nullptr) {
    if (const HsmKey* ours = as_hsm_key(*key)) given.ours = *ours;
  }
  return generate(shared_from_this(), service, std::move(given));
}

asio::awaitable<std::expected<void, ModifyUserError>> TavrinSession::register_public_key(
    core::Bytes pem, core::SignedQuorumToken token) {
  using E = ModifyUserError;
  auto self = shared_from_this();
  auto owner = co_await self->last_logged_in_wire_username();
  if (!owner) co_return std::unexpected(E(E::NotLoggedIn{}));
  auto user_type = co_await self->last_logged_in_user_type();
  if (!user_type) co_return std::unexpected(E(E::NotLoggedIn{}));
  auto host = self->provider_connection_arc();
  if (!host) co_return std::unexpected(E(E::NotLoggedIn{}));
  // A multi-factor login keeps its key; the quorum key is changed through
  // the multi-factor settings instead.
  auto record = (*host)->last_login_record();
  std::optional<bool> used_mfa;
  if (record) {
    auto read = co_await record->lock.read();
    if (record->credential) used_mfa = record->credential->mfa_strategy.has_value();
  }
  if (!used_mfa) co_return std::unexpected(E(E::NotLoggedIn{}));
  if (*used_mfa) co_return std::unexpected(E(E::MfaEnabled{}));
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  auto connections = co_await admin::connection_list<E>(self, admin::from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto public_key = support::RsaPublicKey::from_pem_key(std::move(pem));
  if (!public_key) co_return std::unexpected(E(core::QuorumError(core::QuorumError::InvalidPublicKey)));
  auto signature = support::Sha256Rsa2048Signature::from_vec_u8(std::move(token.signature));
  if (!signature) co_return std::unexpected(E(core::QuorumError(core::QuorumError::InvalidSignature)));
  co_return co_await self->register_quorum_public_key(std::move(*owner), *user_type, std::move(token.token),
                                                      std::move(*public_key), std::move(*signature));
}

}  // namespace quillon::provider
