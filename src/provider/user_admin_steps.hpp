#pragma once
// The steps user administration repeats on every HSM and the conversions of
// their failures into each operation's error: shared by the operations of
// user_management.cpp, key_registration.cpp and masked_user.cpp. Internal to
// the provider.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/login.hpp"
#include "provider/password_encryption.hpp"
#include "provider/session.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/users.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::provider::user_admin {

using core::ListUsersError;
using wire::user::UserInfo;
using Connections = std::vector<std::shared_ptr<HsmConnection>>;

template <class E>
E disconnected() {
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

template <class E, class Inner>
E internal(const Inner& error) {
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

template <class E>
E from_get_hsm_connection_error(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) return internal<E>(error);
  return disconnected<E>();
}

// The listing's failures keep their kind.
template <class E>
E from_list_users_error(const ListUsersError& error) {
  if (const auto* device = error.get_if<ListUsersError::Device>()) return E(device->error);
  return E(error.get_if<ListUsersError::Provider>()->error);
}

template <class E>
E from_encrypt_password_error(const EncryptPasswordError& error) {
  if (const auto* device = error.get_if<EncryptPasswordError::Device>()) return E(device->error);
  if (const auto* provider = error.get_if<EncryptPasswordError::Provider>()) return E(provider->error);
  return internal<E>(error);
}

template <class E>
E from_quorum_value_error(const core::ListQuorumValuesError& error) {
  using Q = core::ListQuorumValuesError;
  using A = core::ApproveQuorumTokenError;
  if (error.is<Q::Inconsistent>()) return E(A(A::Inconsistent{}));
  if (error.is<Q::NotImplemented>() || error.is<Q::KeyServicesNotSupported>()) return E(A(A::NotImplemented{}));
  if (const auto* device = error.get_if<Q::Device>()) return E(device->error);
  if (const auto* provider = error.get_if<Q::Provider>()) return E(provider->error);
  return E(error.get_if<Q::Session>()->error);
}

// The quorum rule of user administration: a given approval is approved on
// the HSMs; without one, an M value of 2 or more refuses.
template <class E>
asio::awaitable<std::expected<void, E>> check_quorum(std::shared_ptr<TavrinSession> session,
                                                     core::OptionalApproval approval) {
  if (approval) {
    auto approved = co_await session->approve_quorum_token(std::move(*approval));
    if (!approved) co_return std::unexpected(E(std::move(approved.error())));
    co_return std::expected<void, E>{};
  }
  auto m_value = co_await session->get_quorum_m_value(kServiceUserManagement);
  if (!m_value) co_return std::unexpected(from_quorum_value_error<E>(m_value.error()));
  if (*m_value >= 2) {
    co_return std::unexpected(E(core::ApproveQuorumTokenError(core::ApproveQuorumTokenError::Required{})));
  }
  co_return std::expected<void, E>{};
}

// The usable connections; none at all is a lost device, never a success or
// a misleading "user exists" or "no such user".
template <class E>
asio::awaitable<std::expected<Connections, E>> usable_connections(std::shared_ptr<TavrinSession> session) {
  auto connections = co_await session->get_hsm_connections();
  if (!connections) co_return std::unexpected(from_get_hsm_connection_error<E>(connections.error()));
  if (connections->empty()) co_return std::unexpected(disconnected<E>());
  co_return std::move(*connections);
}

template <class E>
asio::awaitable<std::expected<std::vector<UserInfo>, E>> list_on(std::shared_ptr<HsmConnection> connection,
                                                                 std::uint32_t handle) {
  auto users = co_await list_users_builder::list_users(connection, handle);
  if (!users) co_return std::unexpected(from_list_users_error<E>(users.error()));
  co_return std::move(*users);
}

// An HSM's refusal: logged, counted against the connection, returned.
template <class E>
asio::awaitable<E> refused(std::shared_ptr<HsmConnection> connection, E error) {
  log::error(kUserManagementTarget, "Received error on connection {}:{}", connection->debug_string(),
             error.to_string());
  co_await update_connection_metrics_from_quillon_inner_error(error, connection);
  co_return error;
}

template <class E>
E unexpected_firmware_error(const wire::FirmwareError& error) {
  log::error(kUserManagementTarget, "Received unexpected FirmwareError {}", error.debug_string());
  return internal<E>(error);
}

// Sends one user request on the management session and judges the reply;
// `what` names the request in the log lines ("create user"), `done` the
// outcome ("created"), and `map` turns the HSM's refusal into E.
template <class E, class Map>
asio::awaitable<std::expected<void, E>> send_user_request(std::shared_ptr<HsmConnection> connection,
                                                          wire::HsmRequest request, std::string_view what,
                                                          std::string_view done,
                                                          wire::FirmwareResult (*process)(const wire::HsmResponse&),
                                                          Map map) {
  log::trace(kUserManagementTarget, "Sending {} request over e2e", what);
  auto response = co_await connection->send_to_management_e2e(std::move(request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kUserManagementTarget, "Processing {} response", what);
  auto checked = process(*response);
  if (!checked) {
    auto refusing = refused(connection, map(checked.error()));
    co_return std::unexpected(co_await std::move(refusing));
  }
  log::debug(kUserManagementTarget, "Successfully {} user on connection {}", done, connection->debug_string());
  co_return std::expected<void, E>{};
}

// The user an operation names, as the HSMs know it: its name and the user
// type of its role.
struct TargetUser {
  wire::Username name;
  wire::UserType user_type;
};

template <class E>
std::expected<TargetUser, E> target_user(std::string_view username, const core::Role& role) {
  auto name = wire::Username::try_from(username);
  if (!name) return std::unexpected(E(name.error()));
  auto user_type = user_type_of(role);
  if (!user_type) return std::unexpected(E(core::CredentialError(core::CredentialError::InvalidRole{role})));
  return TargetUser{std::move(*name), *user_type};
}

// What every cluster-wide user change checks last before it sends anything:
// the quorum rule (unless `quorum_needed` is false), a writable session and
// at least one usable HSM.
template <class E>
asio::awaitable<std::expected<Connections, E>> checked_connections(std::shared_ptr<TavrinSession> session,
                                                                   core::OptionalApproval approval,
                                                                   bool quorum_needed) {
  if (quorum_needed) {
    auto quorum = co_await check_quorum<E>(session, std::move(approval));
    if (!quorum) co_return std::unexpected(std::move(quorum.error()));
  }
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  co_return co_await usable_connections<E>(session);
}

// One HSM's password, encrypted for its management session.
asio::awaitable<std::expected<EncryptedData, EncryptPasswordError>> encrypt_user_password(
    std::shared_ptr<HsmConnection> connection, const support::SecretString& password);

}  // namespace quillon::provider::user_admin
