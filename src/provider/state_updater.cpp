/*
 * Replays the stored cluster login on a connection and starts the sessions' clean-up for one that
 * was lost. The replay reads the shared record under its read lock, turns down a credential with a
 * second factor, and sorts the login's outcome into success or error. The clean-up goes through a
 * weak link to the session list and fails if that list is gone.
 */
#include "provider/state_updater.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {
namespace {}  // namespace

ClusterStateUpdater::ClusterStateUpdater(std::weak_ptr<SessionsCleanup> provider_sessions, LoginReplay do_login)
    : provider_sessions_(std::move(provider_sessions)), do_login_(std::move(do_login)) {}

asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> ClusterStateUpdater::update_hsm_connection_state(
    std::shared_ptr<HsmConnection> connection) {
  using Result = std::expected<void, UpdateHsmConnectionStateError>;
  // This copy keeps the record alive until the guard, declared after it, has been released.
  auto record = last_login_credential_;
  // Held through the whole login, so a cluster login or logout waits for the
  // replays that run and a replay never sends a credential being replaced.
  auto guard = co_await record->lock.read();
  // No credential means there is no login to replay, which counts as success.
  if (!record->credential) co_return Result{};
  // A second factor's signer cannot be asked again unattended.
  if (record->credential->mfa_strategy) co_return std::unexpected(UpdateHsmConnectionStateError::MfaCredentials{});

  std::expected<void, core::LoginError> logged_in =
      std::unexpected(core::LoginError(core::LoginError::NotImplemented{}));
  if (do_login_) logged_in = co_await do_login_(connection, *record->credential);
  if (logged_in) co_return Result{};
  // A user already logged in does not fail the update: it is warned about and counted as success.
  if (logged_in.error().is<core::LoginError::AlreadyLoggedIn>()) {
    log::warn(kStateUpdaterTarget, "CC000: Cannot login to HSM {} because a user is already logged in",
              connection->hsm_info().debug_string());
    co_return Result{};
  }
  co_return std::unexpected(UpdateHsmConnectionStateError::Login{std::move(logged_in.error())});
}

asio::awaitable<std::expected<void, CleanupHsmConnectionError>> ClusterStateUpdater::cleanup_hsm_connection_state(
    std::shared_ptr<HsmConnection> connection) {
  log::trace(kStateUpdaterTarget, "Cleanup for hsm connection {} initiated.", connection->to_string());
  auto sessions = provider_sessions_.lock();
  if (!sessions) co_return std::unexpected(CleanupHsmConnectionError{});
  co_await sessions->clean_up_for_hsm_connection(std::move(connection));
  co_return std::expected<void, CleanupHsmConnectionError>{};
}

}  // namespace quillon::provider
