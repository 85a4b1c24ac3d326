#pragma once
// The steps every certificate-store operation shares, in the order they run:
// the session's write right, the configuration switch, the cluster's feature,
// one connection from the balancer, the extension packet, the send on the
// cryptographic link and the answer's status check. Each step's failure is
// already the operation's error.

#include "core/feature.hpp"
#include "log/log.hpp"
#include "provider/cert_store_ops.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "wire/commands/extension.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::provider::certificate_operations::steps {

template <class E>
E not_implemented(std::string_view operation) {
  return E(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{std::string(operation)}));
}

template <class E>
std::expected<void, E> require_read_write(const TavrinSession& session) {
  if (session.session_type() == core::SessionType::ReadWrite) return {};
  return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
}

// The configuration must allow the store and the cluster must offer it.
// The provider link is taken for each check and let go at once.
template <class E>
std::expected<void, E> require_store(const TavrinSession& session, std::string_view storage_off_name,
                                     std::string_view feature_missing_name) {
  bool enabled = false;
  {
    auto host = session.provider_connection_arc();
    if (!host) return std::unexpected(provider_internal<E>(std::move(host.error())));
    enabled = (*host)->certificate_storage_enabled();
  }
  if (!enabled) return std::unexpected(not_implemented<E>(storage_off_name));
  auto host = session.provider_connection_arc();
  if (!host) return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  if (!(*host)->allowed_features().contains(core::Feature::CertificateOperations)) {
    return std::unexpected(not_implemented<E>(feature_missing_name));
  }
  return {};
}

// The balancer's connection; `failure_prefix` (a literal) non-empty logs a
// failed pick as "<prefix>: <reason>" before converting it.
template <class E>
boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, E>> pick_connection(
    std::shared_ptr<TavrinSession> session, std::string_view target, std::string_view failure_prefix) {
  auto connection = co_await session->get_hsm_connection();
  if (connection) co_return std::move(*connection);
  if (!failure_prefix.empty()) log::error(target, "{}: {}", failure_prefix, connection.error().to_string());
  co_return std::unexpected(from_get_hsm_connection_error<E>(std::move(connection.error())));
}

template <class E>
std::expected<wire::HsmRequest, E> wrap(const std::vector<std::uint8_t>& json) {
  auto request = wire::ywk_ext::create_ext_request(json);
  if (!request) return std::unexpected(provider_internal<E>(std::move(request.error())));
  return std::move(*request);
}

// Sends on the cryptographic link (outside the end-to-end channel) and
// returns the answer packet; a failed send logs `failure_line` at `level`.
template <class E>
boost::asio::awaitable<std::expected<wire::HsmResponse, E>> send(std::shared_ptr<HsmConnection> connection,
                                                                 wire::HsmRequest request, std::string_view target,
                                                                 log::Level level, std::string failure_line) {
  auto response = co_await connection->send_to_cryptographic_server(std::move(request));
  if (response) co_return std::move(*response);
  log::log(level, target, "{}", failure_line);
  co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
}

// The answer's JSON once its status says success.
template <class E>
std::expected<std::vector<std::uint8_t>, E> check_answer(const wire::HsmResponse& response,
                                                         std::string_view answer_check_name) {
  auto payload = wire::ywk_ext::process_qv1_ext_response(response, answer_check_name);
  if (!payload) return std::unexpected(map_certificate_firmware_error<E>(std::move(payload.error())));
  return std::move(*payload);
}

}  // namespace quillon::provider::certificate_operations::steps
