#pragma once
// The shape every cluster-wide administrative operation shares: the request
// goes to every usable HSM at once over its management end-to-end channel,
// each HSM's answer is judged on its own, and the answers fold into one
// result, the first failure in connection order winning. Nothing an HSM that
// succeeded did is undone. Internal to the provider.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/session.hpp"
#include "provider/user_support.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::provider::admin {

using Connections = std::vector<std::shared_ptr<HsmConnection>>;

template <class E>
E device_lost() {
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

template <class E>
E read_only_session() {
  return E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly));
}

// The usual reading of a missing connection list: the provider or the HSM
// went away, or nothing matched (an internal failure that keeps its text).
template <class E>
E from_connection_list_error(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) return provider_internal<E>(error);
  return device_lost<E>();
}

// The firmware errors most operations read the same way.
template <class E>
E common_firmware_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  if (error.kind() == K::FunctionFailed)
    return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
  if (error.kind() == K::DeviceFailure) return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
  return provider_internal<E>(error);
}

// An HSM's refusal in a response: logged at ERROR, counted against the
// connection when the HSM caused it, and handed back unchanged.
template <class E>
boost::asio::awaitable<E> refused_by_hsm(std::string_view target, std::shared_ptr<HsmConnection> connection, E error) {
  log::error(target, "Received error on connection {}:{}", connection->debug_string(), error.to_string());
  co_await update_connection_metrics_from_quillon_inner_error(error, connection);
  co_return error;
}

template <class E>
boost::asio::awaitable<std::expected<std::uint32_t, E>> management_handle(std::shared_ptr<HsmConnection> connection) {
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<E>(std::move(handle.error())));
  co_return *handle;
}

template <class E>
boost::asio::awaitable<std::expected<wire::HsmResponse, E>> send_e2e(std::shared_ptr<HsmConnection> connection,
                                                                     wire::HsmRequest request) {
  auto response = co_await connection->send_to_management_e2e(std::move(request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  co_return std::move(*response);
}

// The connection list of an operation; `convert` reads its failure. No
// usable HSM at all is a failure too (the HSMs went away), never an
// operation that succeeds without reaching one.
template <class E, class Convert>
boost::asio::awaitable<std::expected<Connections, E>> connection_list(std::shared_ptr<TavrinSession> session,
                                                                      Convert convert) {
  auto connections = co_await session->get_hsm_connections();
  if (!connections) co_return std::unexpected(convert(connections.error()));
  if (connections->empty())
    co_return std::unexpected(convert(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected)));
  co_return std::move(*connections);
}

// Runs `body(connection)` on every connection side by side; the results keep
// the connection order whatever order the HSMs answer in, and one HSM's
// failure neither cancels nor shortens another's request.
template <class T, class E, class Body>
boost::asio::awaitable<std::vector<std::expected<T, E>>> on_every_hsm(const Connections& connections, Body body) {
  std::vector<boost::asio::awaitable<std::expected<T, E>>> bodies;
  bodies.reserve(connections.size());
  for (const auto& connection : connections) bodies.push_back(body(connection));
  co_return co_await join_all(std::move(bodies));
}

// The first failure in connection order, if any.
template <class T, class E>
std::expected<void, E> first_error(std::vector<std::expected<T, E>>& results) {
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
  return {};
}

}  // namespace quillon::provider::admin
