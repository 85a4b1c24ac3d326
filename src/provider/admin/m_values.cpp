// The quorum M values of the cluster: one service's value, which every HSM
// must report alike, and the listing of the management services' values.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/quorum_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/m_value.hpp"
#include "wire/commands/quorum_token_record.hpp"

namespace quillon::provider {
namespace {

using core::ListQuorumValuesError;
using wire::Service;

constexpr std::string_view kMValuesTarget = admin::kQuorumTarget;

// Asks one HSM for one service's M value. A failure before the answer is returned as it is; a
// refusal in the answer is also logged and counted against the connection.
asio::awaitable<std::expected<std::uint8_t, ListQuorumValuesError>> list_quorum_value(
    std::shared_ptr<HsmConnection> connection, std::uint32_t service) {
  const std::string name = connection->debug_string();
  log::debug(kMValuesTarget, "Listing quorum values on connection: {}", name);
  auto handle = co_await admin::management_handle<ListQuorumValuesError>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kMValuesTarget, "Generating a list quorum values request packet to send over e2e");
  auto request = wire::get_m_value::create_request(*handle, service);
  if (!request) co_return std::unexpected(provider_internal<ListQuorumValuesError>(request.error()));
  log::trace(kMValuesTarget, "Sending list quorum values request over e2e");
  auto response = co_await admin::send_e2e<ListQuorumValuesError>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kMValuesTarget, "Processing list quorum values response");
  // Only reads the response, so it is passed by reference and not moved.
  auto value = wire::get_m_value::process_response(*response);
  if (!value) {
    auto refusal = admin::refused_by_hsm(kMValuesTarget, connection,
                                         admin::common_firmware_error<ListQuorumValuesError>(value.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kMValuesTarget, "Successfully got list quorum values response on connection {}", name);
  co_return *value;
}

// Every HSM of `connections` must report the first one's value; no majority
// decides.
asio::awaitable<std::expected<std::uint8_t, ListQuorumValuesError>> get_m_value_all_connections(
    const admin::Connections& connections, std::uint32_t service) {
  // The service number is captured by value and handed on by value, so no per-HSM coroutine refers
  // back to this lambda.
  auto ask = [service](std::shared_ptr<HsmConnection> connection) { return list_quorum_value(connection, service); };
  auto results = co_await admin::on_every_hsm<std::uint8_t, ListQuorumValuesError>(connections, ask);
  // Has to come before the comparison: the dereferences below are valid only once every result is
  // known to hold a value.
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  // Guards front() against an empty list. connection_list refuses such a list already, but this
  // function does not depend on its callers for that.
  if (results.empty()) co_return std::unexpected(admin::device_lost<ListQuorumValuesError>());
  const std::uint8_t first = *results.front();
  for (const auto& result : results) {
    // Values 3, 3, 2 give Inconsistent, and so do 3, 2, 2; a single HSM agrees with itself.
    if (*result != first) co_return std::unexpected(ListQuorumValuesError(ListQuorumValuesError::Inconsistent{}));
  }
  co_return first;
}

// Both management services are asked side by side; neither's failure stops
// the other.
asio::awaitable<std::vector<std::expected<std::uint8_t, ListQuorumValuesError>>> management_values(
    std::shared_ptr<const admin::Connections> connections) {
  // asio awaitables start only when awaited, and these queries take the connection list by
  // reference. The shared pointer held by this coroutine keeps the list alive until join_all is
  // done.
  std::vector<asio::awaitable<std::expected<std::uint8_t, ListQuorumValuesError>>> queries;
  // The position is part of the contract: list_quorum_values reads index 0 as user management and
  // index 1 as SERVICE_MISC_CO.
  queries.push_back(get_m_value_all_connections(*connections, static_cast<std::uint32_t>(Service::SERVICE_USER_MGMT)));
  queries.push_back(get_m_value_all_connections(*connections, static_cast<std::uint32_t>(Service::SERVICE_MISC_CO)));
  co_return co_await join_all(std::move(queries));
}

}  // namespace

// Reads one service's value from the whole cluster. partition_quorum_gate uses it to decide
// whether a write without approval may go ahead, so a disagreement between HSMs surfaces there as
// an error and not as a guessed value.
asio::awaitable<std::expected<std::uint8_t, ListQuorumValuesError>> TavrinSession::get_quorum_m_value(
    std::uint8_t service) {
  auto self = shared_from_this();
  // The number is not checked against the known services; apart from the two key services refused
  // next, it goes to the HSMs as given.
  const auto number = static_cast<Service>(service);
  // Keys carry their own quorum values; the cluster has none for them.
  if (number == Service::SERVICE_USE_KEY || number == Service::SERVICE_MANAGE_KEY) {
    co_return std::unexpected(ListQuorumValuesError(ListQuorumValuesError::KeyServicesNotSupported{}));
  }
  auto connections = co_await admin::connection_list<ListQuorumValuesError>(
      self, admin::from_connection_list_error<ListQuorumValuesError>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  // Awaited here and not merely handed on, because the callee refers to the connection list stored
  // in this coroutine.
  co_return co_await get_m_value_all_connections(*connections, service);
}

// Collects the two management values and, where offered, the cluster's own. Errors are reported in
// a fixed order: a failed cluster query first, then SERVICE_MISC_CO, then user management, and
// last a lost provider connection.
asio::awaitable<std::expected<core::QuorumValues, ListQuorumValuesError>> TavrinSession::list_quorum_values() {
  auto self = shared_from_this();
  auto listed = co_await admin::connection_list<ListQuorumValuesError>(
      self, admin::from_connection_list_error<ListQuorumValuesError>);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Shared ownership lets management_values hold the same list that the later cluster query uses,
  // without a second lookup.
  auto connections = std::make_shared<const admin::Connections>(std::move(*listed));
  auto values = co_await management_values(connections);
  // Not checked yet: both may hold errors at this point, and they must not be dereferenced until
  // the tests near the end have passed.
  auto& user_management = values[0];
  auto& misc_co = values[1];

  // The cluster's own value exists only where the cluster offers trust
  // anchors; a lost provider connection still lets the services' errors
  // take precedence.
  std::optional<std::uint8_t> cluster;
  bool provider_lost = false;
  // Losing the provider is only noted here. Returning at once would hide a more specific error
  // from one of the services.
  if (auto host = self->provider_connection_arc(); !host) {
    provider_lost = true;
  } else if (!(*host)->allowed_features().contains(core::Feature::MtlsConfiguration)) {
    // Not an error: cluster stays empty, and the caller can tell "not offered" from a value of 0.
    log::trace(kMValuesTarget, "Remapping to OperationNotImplemented to None for list quorum values for cluster");
  } else {
    // Sent only after both management queries have finished and only when the feature is offered,
    // so other clusters are not asked about a service they lack.
    auto value = co_await get_m_value_all_connections(*connections,
                                                      static_cast<std::uint32_t>(Service::SERVICE_SET_PARTITION_DATA));
    if (!value) co_return std::unexpected(std::move(value.error()));
    cluster = *value;
  }

  if (!misc_co) co_return std::unexpected(std::move(misc_co.error()));
  if (!user_management) co_return std::unexpected(std::move(user_management.error()));
  if (provider_lost) co_return std::unexpected(admin::device_lost<ListQuorumValuesError>());
  // For example, values 2 and 3 on a cluster without the feature give {2, 3, empty}.
  co_return core::QuorumValues{*user_management, *misc_co, cluster};
}

}  // namespace quillon::provider
