/*
 * Translates between core roles and the HSM's user types, applies the local password rule, and
 * reads one HSM's user table page by page. list_users builds a request, sends it over the
 * connection, parses the reply and asks again from the highest user id seen. A refusal by the HSM
 * goes through the firmware-error mapping and the connection's metrics before it reaches the
 * caller. find_user then searches a finished list by name.
 */
#include "provider/user_support.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "support/async/asio_alias.hpp"

#include <algorithm>

namespace quillon::provider {
namespace {
using core::ListUsersError;
}  // namespace

std::optional<wire::UserType> user_type_of(const core::Role& role) {
  switch (role.kind()) {
    case core::Role::Kind::Admin: return wire::UserType::KV_CRYPTO_OFFICER;
    case core::Role::Kind::CryptoUser: return wire::UserType::KV_CRYPTO_USER;
    case core::Role::Kind::UnactivatedAdmin: return wire::UserType::KV_CRYPTO_PRE_OFFICER;
    case core::Role::Kind::Internal: return std::nullopt;
  }
  return std::nullopt;
}

core::Role role_of(wire::UserType type) {
  switch (type) {
    case wire::UserType::KV_CRYPTO_USER: return core::Role::CryptoUser();
    case wire::UserType::KV_CRYPTO_OFFICER:
    // KV_CRYPTO_PCO also becomes Admin, so mapping it back through user_type_of gives
    // KV_CRYPTO_OFFICER.
    case wire::UserType::KV_CRYPTO_PCO: return core::Role::Admin();
    case wire::UserType::KV_2FA_CRYPTO_USER: return core::Role::Internal("2FA_CRYPTO_USER");
    case wire::UserType::KV_APPLIANCE_USER: return core::Role::Internal("APPLIANCE_USER");
    case wire::UserType::KV_CRYPTO_PRE_OFFICER: return core::Role::UnactivatedAdmin();
  }
  // Reached when a wire value matches no case, so an unlisted type still yields a role instead of
  // an error.
  return core::Role::Internal("UNKNOWN");
}

std::expected<void, core::CredentialError> validate_password(const support::SecretString& password) {
  // Emptiness is reported as a length error; "a" passes here, while "a:b" is refused below as an
  // invalid password.
  if (password.empty()) return std::unexpected(core::CredentialError(core::CredentialError::InvalidPasswordLength{}));
  if (password.inner_secret().find(':') != std::string_view::npos) {
    return std::unexpected(core::CredentialError(core::CredentialError::InvalidPassword{}));
  }
  return {};
}

ListUsersError map_firmware_error_to_list_users_error(const wire::FirmwareError& error) {
  using Kind = wire::FirmwareErrorKind;
  if (error.kind() == Kind::FunctionFailed) {
    return ListUsersError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
  }
  if (error.kind() == Kind::DeviceFailure) {
    return ListUsersError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
  }
  // Other kinds are logged because the caller gets a general internal error, with the firmware
  // error boxed inside it.
  log::error(kUserManagementTarget, "Received unexpected FirmwareError {}", error.debug_string());
  return ListUsersError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

namespace list_users_builder {

asio::awaitable<std::expected<std::vector<wire::user::UserInfo>, ListUsersError>> list_users(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle) {
  namespace list = wire::user::list_users;
  std::vector<wire::user::UserInfo> users;
  std::uint32_t last_user_id = 0;
  for (std::uint32_t page = 0; page < kMaxPages; ++page) {
    log::trace(kUserManagementTarget, "Generating a list users request packet to send over e2e");
    auto request = list::create_request(session_handle, last_user_id);
    if (!request) {
      co_return std::unexpected(ListUsersError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(request.error())})));
    }
    log::trace(kUserManagementTarget, "Sending a list users request over e2e");
    auto response = co_await connection->send_to_management_e2e(std::move(*request));
    if (!response) co_return std::unexpected(map_common_errors<ListUsersError>(std::move(response.error())));
    log::trace(kUserManagementTarget, "Processing a list users response");
    auto listed = list::process_response(*response);
    if (!listed) {
      ListUsersError error = map_firmware_error_to_list_users_error(listed.error());
      log::error(kUserManagementTarget, "Received error on connection {}:{}", connection->debug_string(),
                 error.to_string());
      // Metrics are updated while error is still intact; the move into the result comes after. A
      // failed send has already returned above without this step.
      co_await update_connection_metrics_from_quillon_inner_error(error, connection);
      co_return std::unexpected(std::move(error));
    }
    log::debug(kUserManagementTarget, "Successfully listed users on connection {}", connection->debug_string());
    // Compared with this page's own count, not a running total: 3 users of a reported 5 ask for
    // another page, then 2 of 2 end the loop. An empty page with a count of zero ends it too.
    const bool done = listed->users.size() == listed->user_count;
    for (auto& user : listed->users) {
      // The maximum makes the next start id independent of the order of users inside a page.
      last_user_id = std::max(last_user_id, user.user_id);
      users.push_back(std::move(user));
    }
    if (done) co_return users;
  }
  log::error(kUserManagementTarget, "Unable to list all users, reached user retrieval limit");
  co_return std::unexpected(ListUsersError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
}

}  // namespace list_users_builder

const wire::user::UserInfo* find_user(const std::vector<wire::user::UserInfo>& users, const wire::Username& name) {
  // The result points into users, so it holds until that vector is changed or destroyed; nullptr
  // means no match.
  auto found = std::find_if(users.begin(), users.end(), [&](const auto& user) { return user.username == name; });
  return found == users.end() ? nullptr : &*found;
}

}  // namespace quillon::provider
