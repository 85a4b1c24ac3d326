// Activation of a freshly initialised cluster: its initial officer "admin"
// still has the default password that unactivated HSMs accept; we log in
// with it and replace it with the caller's. Built entirely from the session's
// other operations: listing, logout, login and password change.

#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/session.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {
namespace {

using core::ActivateClusterError;
using core::LoginError;
using core::LogoutError;
using core::ModifyUserError;

constexpr std::string_view kActivationTarget = "quillon_provider::qv1::session::user_management::activation";
// Matched against the user listing, then sent as the name in both the login and the password
// change. It must stay a name that wire::Username::try_from accepts, since both results are
// dereferenced unchecked.
constexpr std::string_view kInitialAdmin = "admin";

}  // namespace

// Sorts a failed login by how much of the error is kept: four refusals are boxed whole, wrapped
// causes are taken out of their login error, and device and provider errors keep their kind.
ActivateClusterError map_login_error_to_activate_cluster_error(const LoginError& error) {
  if (error.is<LoginError::NotImplemented>() || error.is<LoginError::AlreadyLoggedIn>() ||
      error.is<LoginError::AnotherUserAlreadyLoggedIn>() ||
      error.is<LoginError::IncorrectAuthenticationCredentials>()) {
    return own_or_provider_internal<ActivateClusterError>(core::box_error(error));
  }
  // Only the inner error is passed on here and for InternalError below, so the caller gets the
  // cause without the login layer around it.
  if (const auto* retrieval = error.get_if<LoginError::AuthenticationCredentialRetrievalFailure>()) {
    return provider_internal<ActivateClusterError>(retrieval->error);
  }
  if (const auto* inner = error.get_if<LoginError::InternalError>())
    return provider_internal<ActivateClusterError>(inner->error);
  if (const auto* device = error.get_if<LoginError::Device>()) return ActivateClusterError(device->error);
  if (const auto* provider = error.get_if<LoginError::Provider>()) return ActivateClusterError(provider->error);
  // A read-only session, an invalid session or role, a locked user, a
  // second factor.
  return provider_internal<ActivateClusterError>(core::box_error(error));
}

// Stricter than the login and logout mappings: only a credentials error is passed on directly. A
// device error that would stay a device error at login becomes a provider internal one here.
ActivateClusterError map_modify_user_error_to_activate_cluster_error(const ModifyUserError& error) {
  if (const auto* credentials = error.get_if<ModifyUserError::Credentials>()) {
    return ActivateClusterError(credentials->error);
  }
  if (const auto* device = error.get_if<ModifyUserError::Device>())
    return provider_internal<ActivateClusterError>(core::box_error(device->error));
  if (const auto* provider = error.get_if<ModifyUserError::Provider>())
    return provider_internal<ActivateClusterError>(core::box_error(provider->error));
  if (const auto* session = error.get_if<ModifyUserError::Session>())
    return provider_internal<ActivateClusterError>(core::box_error(session->error));
  // For these last three groups the inner error is boxed, not the ModifyUserError around it, so
  // own_or_provider_internal is given the specific failure.
  if (const auto* mfa = error.get_if<ModifyUserError::Mfa>())
    return own_or_provider_internal<ActivateClusterError>(core::box_error(mfa->error));
  if (const auto* quorum = error.get_if<ModifyUserError::Quorum>())
    return own_or_provider_internal<ActivateClusterError>(core::box_error(quorum->error));
  if (const auto* approval = error.get_if<ModifyUserError::Approval>())
    return own_or_provider_internal<ActivateClusterError>(core::box_error(approval->error));
  return own_or_provider_internal<ActivateClusterError>(core::box_error(error));
}

// Serves the closing logout alone; a failure of the first one goes through
// own_or_provider_internal in activate_cluster.
ActivateClusterError map_final_logout_error_to_activate_cluster_error(const LogoutError& error) {
  if (const auto* device = error.get_if<LogoutError::Device>()) return ActivateClusterError(device->error);
  if (const auto* provider = error.get_if<LogoutError::Provider>()) return ActivateClusterError(provider->error);
  if (const auto* inner = error.get_if<LogoutError::InternalError>())
    return provider_internal<ActivateClusterError>(inner->error);
  return provider_internal<ActivateClusterError>(core::box_error(error));
}

asio::awaitable<std::expected<void, ActivateClusterError>> TavrinSession::activate_cluster(
    support::SecretString admin_password) {
  // Keeps the session alive across every suspension below. The session must already be owned by a
  // shared_ptr, and the caller must hold it until the coroutine first runs, as an awaitable starts
  // only when awaited.
  auto self = shared_from_this();
  auto users = co_await self->list_users();
  if (!users) co_return std::unexpected(ActivateClusterError(users.error()));
  // Name and role must both match. An "admin" with another role, or no such user, ends in
  // AlreadyActivated before the session's own login is touched.
  const bool unactivated = std::any_of(users->begin(), users->end(), [](const core::User& user) {
    return user.username == kInitialAdmin && user.role == core::Role::UnactivatedAdmin();
  });
  if (!unactivated) co_return std::unexpected(ActivateClusterError(ActivateClusterError::AlreadyActivated{}));

  // The login below needs a session without a user, so having nobody logged in counts as success.
  // From here on the previous user is not logged in again, whatever the outcome.
  auto first_logout = co_await self->logout();
  if (!first_logout && !first_logout.error().is<LogoutError::UserNotLoggedIn>()) {
    co_return std::unexpected(own_or_provider_internal<ActivateClusterError>(core::box_error(first_logout.error())));
  }

  auto host = self->provider_connection_.lock();
  if (!host)
    co_return std::unexpected(ActivateClusterError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  UserCredential initial_admin;
  initial_admin.password = host->initial_admin_password();
  initial_admin.user_type = wire::UserType::KV_CRYPTO_PRE_OFFICER;
  initial_admin.username = *wire::Username::try_from(kInitialAdmin);
  // Let go before the login suspends, so that this coroutine does not prolong the connection's
  // life while it waits.
  host.reset();
  auto login = co_await self->login_hsm(std::move(initial_admin));
  if (!login) co_return std::unexpected(map_login_error_to_activate_cluster_error(login.error()));

  // Built anew, because the first name was moved away with the credential.
  auto name = *wire::Username::try_from(kInitialAdmin);
  core::OptionalApproval no_approval;
  auto changed = co_await self->change_user_password(std::move(admin_password), std::move(no_approval),
                                                     wire::UserType::KV_CRYPTO_PRE_OFFICER,
                                                     PasswordChangeMode::Unconfirmed, std::move(name));
  // Held back instead of returned at once, so that the logout also runs after a failed change and
  // the initial officer does not stay logged in.
  std::optional<ActivateClusterError> change_error;
  if (!changed) change_error = map_modify_user_error_to_activate_cluster_error(changed.error());

  auto final_logout = co_await self->logout();
  if (!final_logout) {
    auto logout_error = map_final_logout_error_to_activate_cluster_error(final_logout.error());
    // The change's error outranks the logout's, which is then only logged. If the logout alone
    // fails, its error is returned although the password has already been replaced.
    if (!change_error) co_return std::unexpected(std::move(logout_error));
    log::warn(kActivationTarget, "Failed to logout of session: {}", logout_error.to_string());
  }
  if (change_error) co_return std::unexpected(std::move(*change_error));
  co_return std::expected<void, ActivateClusterError>{};
}

}  // namespace quillon::provider
