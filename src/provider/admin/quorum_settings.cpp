// The quorum M value of a service and the token time-outs, set and read on
// every HSM of the cluster.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/quorum_support.hpp"
#include "provider/code_readings.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/m_value.hpp"
#include "wire/commands/quorum_timeout.hpp"
#include "wire/commands/quorum_token_record.hpp"

namespace quillon::provider {
namespace {

using core::ListTokenTimeoutsError;
using core::SetQuorumValueError;
using core::SetTokenTimeoutError;
using wire::Service;

constexpr std::string_view kQuorumSettingsTarget = admin::kQuorumTarget;

template <class E>
E from_connection_list_error(const GetHsmConnectionError& error) {
  return admin::from_connection_list_error<E>(error);
}

// --- M values --------------------------------------------------------------

SetQuorumValueError map_firmware_error_to_set_quorum_value_error(const wire::FirmwareError& error) {
  using E = SetQuorumValueError;
  if (error.kind() == wire::FirmwareErrorKind::InvalidQuorumMValue) return E(E::InvalidQuorumValue{});
  if (error.kind() == wire::FirmwareErrorKind::QuorumFailed) return E(E::ApprovalRequired{});
  return admin::common_firmware_error<E>(error);
}

asio::awaitable<std::expected<void, SetQuorumValueError>> set_quorum_value_on(std::shared_ptr<HsmConnection> connection,
                                                                              Service service, std::uint8_t m_value) {
  using E = SetQuorumValueError;
  const std::string name = connection->debug_string();
  log::debug(kQuorumSettingsTarget, "Setting the quorum value on connection: {} for service {}", name,
             wire::service_name(service));
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kQuorumSettingsTarget, "Generating a set quorum value request packet to send over e2e on connection {}",
             name);
  auto request = wire::set_m_value::create_request(*handle, static_cast<std::uint32_t>(service), m_value);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kQuorumSettingsTarget, "Sending set quorum value request over e2e on connection {}", name);
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kQuorumSettingsTarget, "Processing set quorum value response on connection {}", name);
  if (auto checked = wire::set_m_value::process_response(*response); !checked) {
    auto refusal = admin::refused_by_hsm(kQuorumSettingsTarget, connection,
                                         map_firmware_error_to_set_quorum_value_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kQuorumSettingsTarget, "Successfully set quorum value on connection {}", name);
  co_return std::expected<void, E>{};
}

// The five services whose M value a user sets.
bool settable_service(Service service) {
  switch (service) {
    case Service::SERVICE_USER_MGMT:
    case Service::SERVICE_MISC_CO:
    case Service::SERVICE_SET_PARTITION_DATA:
    case Service::SERVICE_USE_KEY:
    case Service::SERVICE_MANAGE_KEY: return true;
    default: return false;
  }
}

// --- token time-outs -------------------------------------------------------

// The HSM refuses new time-outs while tokens exist with one of two codes.
constexpr CodeReading<SetTokenTimeoutError> kSetTimeoutCodes[] = {
    {wire::codes::RET_ERROR, [] { return SetTokenTimeoutError(SetTokenTimeoutError::TokensExist{}); }},
    {wire::codes::RET_TOKEN_EXISTS, [] { return SetTokenTimeoutError(SetTokenTimeoutError::TokensExist{}); }},
};

SetTokenTimeoutError map_firmware_error_to_set_timeout_error(const wire::FirmwareError& error) {
  using E = SetTokenTimeoutError;
  using K = wire::FirmwareErrorKind;
  if (auto read = read_code(kSetTimeoutCodes, error)) return std::move(*read);
  if (error.kind() == K::OfficerNotLoggedIn) return E(E::AdminNotLoggedIn{});
  return admin::common_firmware_error<E>(error);
}

SetTokenTimeoutError from_set_timeout_request_error(const wire::set_token_timeout::RequestError& error) {
  using R = wire::set_token_timeout::RequestError;
  using E = SetTokenTimeoutError;
  if (const auto* small = error.get_if<R::InvalidTimeout>())
    return E(E::TimeoutTooSmall{small->seconds, small->minimum});
  if (const auto* large = error.get_if<R::TimeoutTooLarge>()) return E(E::TimeoutTooLarge{large->seconds});
  return provider_internal<E>(error);
}

asio::awaitable<std::expected<void, SetTokenTimeoutError>> set_timeout_on(std::shared_ptr<HsmConnection> connection,
                                                                          core::TokenTimeoutSetting setting) {
  using E = SetTokenTimeoutError;
  using Kind = wire::set_token_timeout::TokenTimeoutKind;
  log::debug(kQuorumSettingsTarget, "Setting quorum token timeout duration on connection: {}",
             connection->debug_string());
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kQuorumSettingsTarget, "Generating a set quorum token timeout request packet to send over e2e");
  auto request =
      wire::set_token_timeout::create_request(*handle, setting.duration, setting.first ? Kind::Kind1 : Kind::Kind0);
  if (!request) co_return std::unexpected(from_set_timeout_request_error(request.error()));
  log::trace(kQuorumSettingsTarget, "Sending set quorum token timeout request over e2e");
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kQuorumSettingsTarget, "Processing set quorum token timeout response");
  if (auto checked = wire::set_token_timeout::process_response(*response); !checked) {
    auto refusal = admin::refused_by_hsm(kQuorumSettingsTarget, connection,
                                         map_firmware_error_to_set_timeout_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kQuorumSettingsTarget, "Successfully set quorum token timeout on connection {}",
             connection->debug_string());
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<core::TokenTimeouts, ListTokenTimeoutsError>> list_timeout_on(
    std::shared_ptr<HsmConnection> connection) {
  using E = ListTokenTimeoutsError;
  log::debug(kQuorumSettingsTarget, "Listing quorum token timeouts on connection: {}", connection->debug_string());
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kQuorumSettingsTarget, "Generating a list token timeouts request packet to send over e2e");
  auto request = wire::get_token_timeout::create_request(*handle);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kQuorumSettingsTarget, "Sending list token timeouts request over e2e");
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kQuorumSettingsTarget, "Processing list token timeout response");
  auto timeouts = wire::get_token_timeout::process_response(*response);
  if (!timeouts) {
    auto refusal =
        admin::refused_by_hsm(kQuorumSettingsTarget, connection, admin::common_firmware_error<E>(timeouts.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kQuorumSettingsTarget, "Successfully got list token timeouts response on connection {}",
             connection->debug_string());
  co_return core::TokenTimeouts{timeouts->first_timeout, timeouts->second_timeout};
}

}  // namespace

asio::awaitable<std::expected<void, SetQuorumValueError>> TavrinSession::set_quorum_value(
    core::QuorumValueSetting setting, core::OptionalApproval approval) {
  using E = SetQuorumValueError;
  auto self = shared_from_this();
  const auto service = static_cast<Service>(setting.service);
  auto username = co_await self->last_logged_in_username();
  if (!username) co_return std::unexpected(E(E::AdminNotLoggedIn{}));
  auto user_type = co_await self->last_logged_in_user_type();
  if (user_type != wire::UserType::KV_CRYPTO_OFFICER && user_type != wire::UserType::KV_CRYPTO_PCO) {
    co_return std::unexpected(E(E::AdminNotLoggedIn{}));
  }
  if (approval) {
    auto approved = co_await self->approve_quorum_token(std::move(*approval));
    if (!approved) co_return std::unexpected(E(std::move(approved.error())));
  }
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  if (!settable_service(service) || service == Service::SERVICE_USE_KEY || service == Service::SERVICE_MANAGE_KEY) {
    co_return std::unexpected(E(E::NotImplemented{}));
  }
  if (service == Service::SERVICE_SET_PARTITION_DATA) {
    auto host = self->provider_connection_arc();
    if (!host) co_return std::unexpected(admin::device_lost<E>());
    if (!(*host)->allowed_features().contains(core::Feature::MtlsConfiguration)) {
      co_return std::unexpected(E(core::CommonProviderError(
          core::CommonProviderError::OperationNotImplemented{std::string("set quorum value for cluster")})));
    }
  }
  auto connections = co_await admin::connection_list<E>(self, from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  const std::uint8_t m_value = setting.m_value;
  auto set_on = [service, m_value](std::shared_ptr<HsmConnection> connection) {
    return set_quorum_value_on(connection, service, m_value);
  };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, set_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  self->clear_last_approved_token(static_cast<std::uint8_t>(Service::SERVICE_MISC_CO));
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<void, SetTokenTimeoutError>> TavrinSession::set_timeout(
    core::TokenTimeoutSetting setting) {
  using E = SetTokenTimeoutError;
  auto self = shared_from_this();
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  auto connections = co_await admin::connection_list<E>(self, from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto set_on = [setting](std::shared_ptr<HsmConnection> connection) { return set_timeout_on(connection, setting); };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, set_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<core::TokenTimeouts, ListTokenTimeoutsError>> TavrinSession::list_timeouts() {
  using E = ListTokenTimeoutsError;
  auto self = shared_from_this();
  auto connections = co_await admin::connection_list<E>(self, from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto results = co_await admin::on_every_hsm<core::TokenTimeouts, E>(*connections, list_timeout_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  if (results.empty()) co_return std::unexpected(admin::device_lost<E>());
  // Every HSM must report the first one's pair; no majority decides.
  const core::TokenTimeouts first = *results.front();
  for (const auto& result : results) {
    if (result->first != first.first || result->second != first.second) co_return std::unexpected(E(E::Inconsistent{}));
  }
  co_return first;
}

}  // namespace quillon::provider
