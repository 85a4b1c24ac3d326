#include "provider/session.hpp"

#include "config/option_keys.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/ephemeral_cleanup.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"

#include <fmt/format.h>

namespace quillon::provider {
namespace {

using core::LoginError;

// A strategy's credential in the form the HSMs take.
asio::awaitable<std::expected<UserCredential, LoginError>> credential_from(const core::AuthenticationStrategy& strategy,
                                                                           std::optional<core::MfaStrategy> mfa) {
  auto credential = co_await strategy.to_user_credential();
  if (!credential) {
    co_return std::unexpected(LoginError(
        LoginError::AuthenticationCredentialRetrievalFailure{core::box_error(std::move(credential.error()))}));
  }
  auto converted = UserCredential::user_credential_and_mfa(std::move(*credential), std::move(mfa));
  if (!converted) co_return std::unexpected(LoginError(converted.error()));
  co_return std::move(*converted);
}

}  // namespace

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> SessionHost::all_hsm_connections() {
  co_return co_await get_hsm_connections();
}

asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> SessionHost::open_sessions() {
  co_return std::vector<std::shared_ptr<TavrinSession>>{};
}

SessionHost::KeyOperationOptions SessionHost::KeyOperationOptions::of(const config::Options& options,
                                                                      bool cluster_allows_weak_hash) {
  return {
      .validate_key_at_init = config::option_value<&config::Options::validate_key_at_init>(options),
      .enable_ecdsa_with_weak_hash = options.enable_ecdsa_with_weak_hash.value_or(cluster_allows_weak_hash),
      .triple_des_key_reuse = config::option_value<&config::Options::triple_des_key_reuse>(options),
      .triple_des_retry_pause = kTripleDesRetryPause,
      .ecdh_without_kdf = config::option_value<&config::Options::ecdh_without_kdf>(options),
      .ecdh_digest_kdf = config::option_value<&config::Options::ecdh_digest_kdf>(options),
  };
}

SessionHost::KeyOperationOptions SessionHost::key_operation_options() const {
  return KeyOperationOptions::of(config::Options{}, false);
}

support::SecretString SessionHost::initial_admin_password() const {
  return support::SecretString(std::string(kDefaultInitialAdminPassword));
}

asio::awaitable<void> clean_up_session_for_hsm_connection(std::weak_ptr<TavrinSession> session,
                                                          std::shared_ptr<HsmConnection> connection) {
  auto live = session.lock();
  if (!live) co_return;
  // Said once the session's list is held: every key this clean-up lets go
  // of, a key whose delete is under way too, is then in its hands.
  co_await clean_up_ephemeral_keys_for_hsm_connection(live->key_session(), std::move(connection), [&live] {
    if (log::enabled(log::Level::Trace, kSessionTarget))
      log::trace(kSessionTarget, "Cleaning up ephemeral keys for session {}", live->to_string());
  });
}

std::expected<std::uint8_t, core::SessionInfoError> session_state(core::SessionType type,
                                                                  std::optional<wire::UserType> logged_in) {
  using E = core::SessionInfoError;
  const bool read_only = type == core::SessionType::ReadOnly;
  if (!logged_in) return read_only ? 0 : 2;
  switch (*logged_in) {
    case wire::UserType::KV_CRYPTO_USER: return read_only ? 1 : 3;
    case wire::UserType::KV_CRYPTO_OFFICER:
      if (read_only) return std::unexpected(E(E::CryptoOfficerOnReadOnlySession{}));
      return 4;
    case wire::UserType::KV_CRYPTO_PCO:
    case wire::UserType::KV_2FA_CRYPTO_USER:
    case wire::UserType::KV_APPLIANCE_USER:
    case wire::UserType::KV_CRYPTO_PRE_OFFICER: break;
  }
  return std::unexpected(E(E::NoSessionState{role_of(*logged_in)}));
}

std::shared_ptr<TavrinSession> TavrinSession::create(std::weak_ptr<SessionHost> host, ProviderSessionId id,
                                                     core::SessionType type) {
  return std::make_shared<TavrinSession>(Made{}, std::move(host), id, type);
}

std::shared_ptr<KeyHost> SessionHost::as_key_host(const std::shared_ptr<SessionHost>& self) {
  return std::dynamic_pointer_cast<KeyHost>(self);
}

TavrinSession::TavrinSession(Made, std::weak_ptr<SessionHost> host, ProviderSessionId id, core::SessionType type)
    : provider_connection_(std::move(host)), session_id_(id), session_type_(type) {
  auto opener = provider_connection_.lock();
  // Its own copy: later changes to either strategy leave the other alone.
  if (opener) retry_strategy_ = opener->retry_strategy();
  // The provider connection is the keys' host too; a host that offers no key
  // state leaves the key operations without a cluster.
  keys_ = KeySession::create(opener ? opener->as_key_host(opener) : nullptr, id, type);
}

std::string TavrinSession::debug_string() const {
  std::size_t approvals = 0;
  {
    std::lock_guard lock(approvals_mutex_);
    approvals = approved_quorum_token_tracker_.size();
  }
  return fmt::format(
      "{}(TavrinSessionInternal {{ provider_connection: {}, session_id: {}, ephemeral_key_tracker: [], "
      "approved_quorum_token_tracker: {} entries, retry_strategy: {} }})",
      session_type_ == core::SessionType::ReadOnly ? "ReadOnly" : "ReadWrite",
      provider_connection_.expired() ? "(gone)" : "(Weak)", session_id_.debug_string(), approvals,
      retry_strategy_ ? "Some(" + retry_strategy_->debug_string() + ")" : std::string("None"));
}

std::expected<std::shared_ptr<SessionHost>, GetHsmConnectionError> TavrinSession::provider_connection_arc() const {
  auto host = provider_connection_.lock();
  if (!host) return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::ProviderDisconnected));
  log::trace(kSessionTarget, "Retrieved provider connection");
  return host;
}

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
TavrinSession::get_hsm_connections() {
  auto self = shared_from_this();
  auto host = self->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  co_return co_await (*host)->get_hsm_connections();
}

asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>>
TavrinSession::get_hsm_connection() {
  auto self = shared_from_this();
  auto host = self->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto connections = co_await self->get_hsm_connections();
  if (!connections) co_return std::unexpected(connections.error());
  log::trace(kSessionTarget, "Retrieved available HSM connections");
  auto chosen = co_await (*host)->get_hsm_connection(std::move(*connections));
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return chosen;
}

std::optional<core::QuorumApproval> TavrinSession::get_last_approved_token(std::uint8_t service) const {
  std::lock_guard lock(approvals_mutex_);
  auto found = approved_quorum_token_tracker_.find(service);
  if (found == approved_quorum_token_tracker_.end()) return std::nullopt;
  return found->second;
}

void TavrinSession::set_last_approved_token(std::uint8_t service, core::QuorumApproval approval) {
  std::lock_guard lock(approvals_mutex_);
  approved_quorum_token_tracker_.insert_or_assign(service, std::move(approval));
}

void TavrinSession::clear_last_approved_token(std::uint8_t service) {
  std::lock_guard lock(approvals_mutex_);
  approved_quorum_token_tracker_.erase(service);
}

// --- the session itself ----------------------------------------------------------

asio::awaitable<core::SessionInfo> TavrinSession::get_session_info() {
  using E = core::SessionInfoError;
  auto self = shared_from_this();
  // Only shows that the cluster can be reached; the state itself is the
  // cluster's login.
  auto connections = co_await self->get_hsm_connections();
  if (!connections || connections->empty()) {
    co_return core::SessionInfo{std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)))};
  }
  auto host = self->provider_connection_.lock();
  if (!host) {
    log::error(kSessionTarget, "Failed to retrieve provider connection.");
    co_return core::SessionInfo{std::unexpected(E(E::ProviderUnavailable{}))};
  }
  auto user_type = co_await host->last_login_record()->user_type();
  co_return core::SessionInfo{session_state(self->session_type_, user_type)};
}

asio::awaitable<std::expected<void, core::CloseSessionError>> TavrinSession::close_session() {
  using E = core::CloseSessionError;
  auto self = shared_from_this();
  if (log::enabled(log::Level::Debug, kSessionTarget))
    log::debug(kSessionTarget, "Closing session {}", self->session_id_.debug_string());
  auto host = self->provider_connection_arc();
  if (!host) {
    if (host.error().kind() == GetHsmConnectionError::NoMatchingHsmFound)
      co_return std::unexpected(E(E::InternalError{core::box_error(host.error())}));
    co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  }
  // Its keys go while it is still listed, so that a repair of their HSM
  // meanwhile finds them; the clean-up holds its key list only briefly and
  // never while it waits for the session list.
  co_await clean_up_ephemeral_keys(self->keys_);
  co_await (*host)->remove_provider_session(self);
  co_return std::expected<void, E>{};
}

// --- authentication ------------------------------------------------------------

asio::awaitable<std::expected<void, ClusterLoginError>> TavrinSession::login_hsm_get_any_error(
    UserCredential credential) {
  auto self = shared_from_this();
  auto host = self->provider_connection_.lock();
  if (!host) {
    log::error(kLoginTarget, "Failed to login because provider is disconnected.");
    co_return std::unexpected(
        ClusterLoginError(LoginError(core::CommonDeviceError(core::CommonDeviceError::Disconnected))));
  }
  auto connections = co_await self->get_hsm_connections();
  if (!connections) {
    log::error(kLoginTarget, "Failed to get HSM connections during login due to {}", connections.error().to_string());
    co_return std::unexpected(
        ClusterLoginError(LoginError(core::CommonDeviceError(core::CommonDeviceError::Disconnected))));
  }
  auto logging_in = login_on_connections(std::move(*connections), host->last_login_record(), std::move(credential),
                                         host->state_updater());
  co_return co_await std::move(logging_in);
}

asio::awaitable<std::expected<void, LoginError>> TavrinSession::login_hsm(UserCredential credential) {
  auto self = shared_from_this();
  auto result = co_await self->login_hsm_get_any_error(std::move(credential));
  if (result) co_return std::expected<void, LoginError>{};
  co_return result.error().fold_any_success();
}

asio::awaitable<std::expected<void, LoginError>> TavrinSession::login(const core::AuthenticationStrategy& strategy) {
  auto self = shared_from_this();
  auto credential = co_await credential_from(strategy, std::nullopt);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  co_return co_await self->login_hsm(std::move(*credential));
}

asio::awaitable<std::expected<void, LoginError>> TavrinSession::login_with_mfa(
    const core::AuthenticationStrategy& strategy, core::MfaStrategy mfa) {
  auto self = shared_from_this();
  auto credential = co_await credential_from(strategy, std::move(mfa));
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  co_return co_await self->login_hsm(std::move(*credential));
}

asio::awaitable<std::expected<void, LoginError>> TavrinSession::login_get_any_error(
    const core::AuthenticationStrategy& strategy) {
  auto self = shared_from_this();
  auto credential = co_await credential_from(strategy, std::nullopt);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  auto result = co_await self->login_hsm_get_any_error(std::move(*credential));
  if (!result) co_return std::unexpected(result.error().first_error());
  co_return std::expected<void, LoginError>{};
}

asio::awaitable<std::expected<void, LoginError>> TavrinSession::login_with_mfa_get_any_error(
    const core::AuthenticationStrategy& strategy, core::MfaStrategy mfa) {
  auto self = shared_from_this();
  auto credential = co_await credential_from(strategy, std::move(mfa));
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  auto result = co_await self->login_hsm_get_any_error(std::move(*credential));
  if (!result) co_return std::unexpected(result.error().first_error());
  co_return std::expected<void, LoginError>{};
}

asio::awaitable<std::optional<wire::UserType>> TavrinSession::last_logged_in_user_type() {
  auto self = shared_from_this();
  auto host = self->provider_connection_.lock();
  if (!host) co_return std::nullopt;
  co_return co_await host->last_login_record()->user_type();
}

asio::awaitable<std::optional<wire::Username>> TavrinSession::last_logged_in_wire_username() {
  auto self = shared_from_this();
  auto host = self->provider_connection_.lock();
  if (!host) co_return std::nullopt;
  co_return co_await host->last_login_record()->username();
}

asio::awaitable<std::optional<std::string>> TavrinSession::last_logged_in_username() {
  auto self = shared_from_this();
  auto name = co_await self->last_logged_in_wire_username();
  if (!name) co_return std::nullopt;
  co_return name->to_string();
}

asio::awaitable<std::optional<core::Role>> TavrinSession::last_logged_in_role() {
  auto self = shared_from_this();
  auto type = co_await self->last_logged_in_user_type();
  if (!type) co_return std::nullopt;
  co_return role_of(*type);
}

}  // namespace quillon::provider
