// Logout of the cluster's user: every session lets go of its own keys, every
// usable HSM is told to log out, and when at least one HSM did, the stored
// login is dropped and every connection of the pool is connected afresh, so
// that nothing is left logged in and no reconnection replays the old login.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/ephemeral_cleanup.hpp"
#include "provider/session.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/login.hpp"
#include "wire/return_values.hpp"

namespace quillon::provider {
namespace {

using core::LogoutError;

constexpr std::string_view kLogoutTarget = "quillon_provider::qv1::session::authentication::logout";

LogoutError logout_disconnected() {
  return LogoutError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

LogoutError logout_error_from_connection_error(const GetHsmConnectionError& error) {
  log::error(kLogoutTarget, "Failed to get HSM connections during logout due to {}", error.debug_string());
  return logout_disconnected();
}

asio::awaitable<std::expected<void, LogoutError>> logout_on(std::shared_ptr<HsmConnection> connection) {
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<LogoutError>(std::move(handle.error())));
  log::trace(kLogoutTarget, "Logging out from {} and session {}", connection->hsm_info().debug_string(), *handle);
  auto request = wire::logout::create_request(*handle);
  if (!request) co_return std::unexpected(LogoutError(LogoutError::InternalError{core::box_error(request.error())}));
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) {
    const auto* refused = response.error().get_if<HsmConnectionError::ServerResponseError>();
    // The HSM's invalid-session answer to a link that presents its own client
    // identity: that HSM ended the login with the session.
    if (refused != nullptr && refused->error.kind() == wire::FirmwareErrorKind::InvalidSession &&
        refused->error.code() == wire::codes::RET_SESSION_HANDLE_INVALID && connection->has_hsm_tls_client_identity()) {
      log::debug(kLogoutTarget, "Received {} from HSM during mTLS logout. Ignoring", refused->error.debug_string());
      co_return std::expected<void, LogoutError>{};
    }
    co_return std::unexpected(map_common_errors<LogoutError>(std::move(response.error())));
  }
  log::trace(kLogoutTarget, "Processing logout response for HSM");
  auto checked = wire::logout::process_response(*response);
  if (checked) co_return std::expected<void, LogoutError>{};
  LogoutError error = map_firmware_error_to_logout_error(checked.error());
  co_await update_connection_metrics_from_quillon_inner_error(error, connection);
  co_return std::unexpected(std::move(error));
}

asio::awaitable<bool> clean_up_session_keys(std::weak_ptr<TavrinSession> weak) {
  auto session = weak.lock();
  if (!session) co_return false;
  log::trace(kLogoutTarget, "Deleting session keys for session {}", session->to_string());
  co_await clean_up_ephemeral_keys(session->key_session());
  co_return true;
}

asio::awaitable<bool> reconnect(std::shared_ptr<HsmConnection> connection, StateUpdater updater) {
  log::debug(kLogoutTarget, "Reconnecting for {} during logout", connection->hsm_info().debug_string());
  co_await connection->to_disconnected(updater);
  // A connection that fails to come back is left to the pool's monitor.
  auto connected = co_await connection->connect_and_update_state(updater);
  co_return connected.has_value();
}

}  // namespace

LogoutError map_firmware_error_to_logout_error(const wire::FirmwareError& error) {
  if (error.kind() == wire::FirmwareErrorKind::UserNotLoggedIn) return LogoutError(LogoutError::UserNotLoggedIn{});
  return LogoutError(LogoutError::InternalError{core::box_error(error)});
}

asio::awaitable<std::expected<void, LogoutError>> TavrinSession::logout() {
  auto self = shared_from_this();
  auto host = self->provider_connection_.lock();
  if (!host) co_return std::unexpected(logout_disconnected());
  log::trace(kLogoutTarget, "Retrieved the provider connection for logout operation.");
  auto connections = co_await self->get_hsm_connections();
  if (!connections) co_return std::unexpected(logout_error_from_connection_error(connections.error()));
  if (connections->empty()) {
    log::info(kLogoutTarget, "No connected HSMs found to perform logout operation.");
    co_return std::unexpected(logout_disconnected());
  }
  log::trace(kLogoutTarget, "Retrieved {} hsm_connections currently logged in.", connections->size());

  // Held until the outcome is known: a reconnecting HSM must neither replay
  // the login being ended nor miss one that stays.
  auto record = host->last_login_record();
  auto guard = co_await record->lock.write();
  log::trace(kLogoutTarget, "Retrieved the provider user credentials.");
  if (!record->credential) co_return std::unexpected(LogoutError(LogoutError::UserNotLoggedIn{}));

  auto again = self->provider_connection_arc();
  if (!again) co_return std::unexpected(logout_error_from_connection_error(again.error()));
  auto sessions = co_await (*again)->open_sessions();
  std::vector<asio::awaitable<bool>> clean_ups;
  for (const auto& session : sessions) clean_ups.push_back(clean_up_session_keys(session));
  // Only weak links from here: a session its owner drops meanwhile is skipped.
  sessions.clear();
  co_await join_all(std::move(clean_ups));
  log::trace(kLogoutTarget, "Deleted all ephemeral keys during logout.");

  std::vector<asio::awaitable<std::expected<void, LogoutError>>> logouts;
  for (const auto& connection : *connections) logouts.push_back(logout_on(connection));
  auto results = co_await join_all(std::move(logouts));
  log::trace(kLogoutTarget, "Retrieved logout response from {} hsm connections", results.size());

  std::optional<LogoutError> first_failure;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i]) continue;
    log::info(kLogoutTarget, "Failed to logout of {}. Error: {}", (*connections)[i]->hsm_info().debug_string(),
              results[i].error().to_string());
    if (!first_failure) first_failure = results[i].error();
    ++failures;
  }
  if (results.empty()) {
    log::error(kLogoutTarget, "UX001: Found no responses for logout operation.");
    co_return std::unexpected(LogoutError(LogoutError::InternalError{core::box_error(AuthenticationInternalError{})}));
  }
  if (failures == results.size()) co_return std::unexpected(std::move(*first_failure));

  record->credential.reset();
  guard.unlock();
  auto pool = co_await host->all_hsm_connections();
  std::vector<asio::awaitable<bool>> reconnections;
  for (auto& connection : pool) reconnections.push_back(reconnect(std::move(connection), host->state_updater()));
  co_await join_all(std::move(reconnections));
  co_return std::expected<void, LogoutError>{};
}

}  // namespace quillon::provider
