#pragma once
// The plain exchanges that open a link, before any end-to-end session: on the
// management link the version exchange, the client's version report, the
// server details and the application initialisation; on a separate
// cryptographic link only that link's server details. Each request waits at
// most the given time for its reply; the first failure ends the handshake.

#include "core/client_identity.hpp"
#include "link/server_connection.hpp"
#include "provider/server_handshake_error.hpp"
#include "wire/commands/app_init.hpp"
#include "wire/commands/handshake.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace quillon::provider {

inline constexpr std::string_view kServerPropertiesTarget = "quillon_provider::qv1::hsm_connection::server_properties";

// What the management link's server returned.
struct ServerProperties {
  // Bytes 0..16 name the partition, 16..20 and 20..24 are the HSM's node id
  // and zone id (little-endian), 24..56 the password-encryption key, 56..64
  // the value the cryptographic link repeats. Held in secret memory.
  wire::server_handshake::ServerDetails server_information;
  // The application initialisation's two values; the first identifies the
  // application to every end-to-end session of the connection.
  wire::app_initialize::InitializationProps initialization_values;

  std::uint32_t app_id() const { return initialization_values.app_value; }
  // Bytes 24..56: the key the HSM wants passwords encrypted with.
  std::span<const std::uint8_t, 32> password_encryption_key() const;
  std::uint32_t node_id() const;
  std::uint32_t zone_id() const;

  static boost::asio::awaitable<std::expected<ServerProperties, ServerHandshakeError>> handshake(
      std::shared_ptr<link::ServerConnection> link, core::SdkVersion sdk_version, std::chrono::nanoseconds timeout);
  // The server details of a separate cryptographic link, tied to this
  // management link by the value at offset 56 of its details.
  boost::asio::awaitable<std::expected<void, ServerHandshakeError>> cryptographic_connection_handshake(
      std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout) const;
};

namespace server_properties {

// The steps, each usable on its own.
boost::asio::awaitable<std::expected<void, ServerHandshakeError>> perform_version_handshake_with_server(
    std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout);
std::expected<void, ServerHandshakeError> send_sdk_version_to_server(link::ServerConnection& link,
                                                                     const core::SdkVersion& sdk_version);
boost::asio::awaitable<std::expected<wire::server_handshake::ServerDetails, ServerHandshakeError>>
exchange_information_with_management_connection_server(std::shared_ptr<link::ServerConnection> link,
                                                       std::chrono::nanoseconds timeout);
boost::asio::awaitable<std::expected<void, ServerHandshakeError>>
exchange_information_with_cryptographic_connection_server(std::shared_ptr<link::ServerConnection> link,
                                                          std::uint64_t pairing_value,
                                                          std::chrono::nanoseconds timeout);
boost::asio::awaitable<std::expected<wire::app_initialize::InitializationProps, ServerHandshakeError>>
initialize_app_on_hsm(std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout);

}  // namespace server_properties
}  // namespace quillon::provider
