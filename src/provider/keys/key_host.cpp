#include "provider/keys/key_host.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"

namespace quillon::provider {

namespace asio = boost::asio;
using ConnectionResult = std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>;

std::expected<std::shared_ptr<KeyHost>, GetHsmConnectionError> KeySession::provider_connection_arc() const {
  auto host = host_.lock();
  if (!host) return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::ProviderDisconnected));
  return host;
}

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
KeySession::get_hsm_connections(std::shared_ptr<KeySession> session) {
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto connections = co_await (*host)->get_hsm_connections();
  if (connections.empty()) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return connections;
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_ephemeral_key(
    std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key) {
  auto connections = co_await get_hsm_connections(session);
  if (!connections) co_return std::unexpected(connections.error());
  auto linked = co_await EphemeralHsmKey::linked_connection(key);
  std::vector<std::shared_ptr<HsmConnection>> matching;
  for (auto& connection : *connections) {
    if (linked && connection->hsm_info() == linked->hsm_info()) matching.push_back(std::move(connection));
  }
  if (matching.empty()) {
    log::error(kKeyTarget, "No Hsm Connections found");
    co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  }
  if (matching.size() > 1) log::warn(kKeyTarget, "UX000: Unexpectedly found more than one hsm_connection");
  co_return std::move(matching.front());
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_key(std::shared_ptr<KeySession> session,
                                                                         HsmKey key) {
  if (const auto* ephemeral = key.ephemeral()) {
    co_return co_await get_hsm_connection_for_ephemeral_key(session, *ephemeral);
  }
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto connections = co_await get_hsm_connections(session);
  if (!connections) co_return std::unexpected(connections.error());
  auto holders = co_await get_persistent_key_available_connections(std::move(*connections), *key.persistent());
  auto chosen = co_await (*host)->choose_hsm_connection(std::move(holders));
  if (!chosen) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::NoMatchingHsmFound));
  co_return chosen;
}

}  // namespace quillon::provider
