/*
 * Runs the request-and-reply steps that open a link and turns the management link's answers into a
 * ServerProperties. Each awaited step builds a request, sends it, awaits the reply and parses it,
 * and a failure at any of these points is boxed under the case that names the step.
 * ServerProperties::handshake chains four steps on one link and stops at the first failure; the
 * cryptographic link needs one exchange, which uses the pairing value from the management link's
 * details. The steps keep no state between them beyond the link they share and the values they
 * return.
 */
#include "provider/server_properties.hpp"

#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/byte_order.hpp"

namespace quillon::provider {

namespace handshake = wire::server_handshake;

namespace {
// The protocol version this client speaks.
constexpr std::uint8_t kClientMajor = 2;
constexpr std::uint8_t kClientMinor = 9;

// Case is named by the caller because it cannot be deduced, while Error is deduced from the
// argument. One helper can therefore box a request-building, link or parsing error under the same
// step's case.
template <class Case, class Error>
std::unexpected<ServerHandshakeError> fail(Error error) {
  return std::unexpected(ServerHandshakeError(Case{core::box_error(std::move(error))}));
}
}  // namespace

// Returns a view, not a copy: it must not be used after the memory behind server_information is
// gone. The fixed extent lets callers rely on exactly 32 bytes, 24 up to but not including 56.
std::span<const std::uint8_t, 32> ServerProperties::password_encryption_key() const {
  return server_information.bytes().subspan<24, 32>();
}

// The lowest byte comes first: bytes 16 to 19 holding 01 02 00 00 give 0x0201, which is 513.
std::uint32_t ServerProperties::node_id() const {
  return wire::get_le32(server_information.bytes(), 16);
}

// Reads bytes 20 to 23, directly after the node id and ending where the key begins.
std::uint32_t ServerProperties::zone_id() const {
  return wire::get_le32(server_information.bytes(), 20);
}

namespace server_properties {

// Takes the shared_ptr by value so that the coroutine's frame keeps the connection alive while it
// is suspended. The other awaited steps do the same.
asio::awaitable<std::expected<void, ServerHandshakeError>> perform_version_handshake_with_server(
    std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout) {
  auto request = handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(kClientMajor, kClientMinor);
  if (!request) co_return fail<ServerHandshakeError::ServerVersionExchange>(std::move(request.error()));
  log::trace(kServerPropertiesTarget, "Successfully created server version request. {}", request->debug_string());
  auto sending = link->send(std::move(*request), timeout);
  // An awaitable can only be moved, so a named one has to be given up with std::move to be
  // awaited.
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail<ServerHandshakeError::ServerVersionExchange>(std::move(reply.error()));
  log::trace(kServerPropertiesTarget, "Successfully requested server version.");
  auto version = handshake::process_component_version_response(*reply);
  if (!version) co_return fail<ServerHandshakeError::ServerVersionExchange>(std::move(version.error()));
  // The parsed version goes only to the log; the caller learns just that the exchange succeeded.
  log::info(kServerPropertiesTarget, "Version handshake with server succeeded. Received version: {}",
            version->debug_string());
  co_return std::expected<void, ServerHandshakeError>{};
}

// An ordinary function, not a coroutine: it awaits no reply, so success means the request was
// handed to the link, not that the server accepted it. A plain reference is enough because nothing
// here outlives the call.
std::expected<void, ServerHandshakeError> send_sdk_version_to_server(link::ServerConnection& link,
                                                                     const core::SdkVersion& sdk_version) {
  auto request = handshake::YwkClientVersionInfo::create_request(sdk_version);
  if (!request) return fail<ServerHandshakeError::YwkVersion>(std::move(request.error()));
  log::trace(kServerPropertiesTarget, "Successfully created YWK version request. {}", request->debug_string());
  if (auto queued = link.send_no_response(std::move(*request)); !queued) {
    return fail<ServerHandshakeError::YwkVersion>(link::RequestError::from(std::move(queued.error())));
  }
  log::trace(kServerPropertiesTarget, "Successfully sent the YWK version request.");
  return {};
}

asio::awaitable<std::expected<handshake::ServerDetails, ServerHandshakeError>>
exchange_information_with_management_connection_server(std::shared_ptr<link::ServerConnection> link,
                                                       std::chrono::nanoseconds timeout) {
  auto request = handshake::ManagementConnectionServerInfo::create_request();
  if (!request) co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(request.error()));
  log::trace(kServerPropertiesTarget, "Successfully created management connection server info request.");
  auto sending = link->send(std::move(*request), timeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(reply.error()));
  log::trace(kServerPropertiesTarget, "Successfully received management connection server info response.");
  // The record holds the password-encryption key: the reply goes into secret
  // memory before it is read.
  const wire::SecretHsmResponse secret = std::move(*reply).into_secret_response();
  auto details = handshake::ManagementConnectionServerInfo::process_response(secret);
  if (!details) co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(details.error()));
  // The move is explicit because *details is an lvalue and would otherwise be copied.
  co_return std::move(*details);
}

asio::awaitable<std::expected<void, ServerHandshakeError>> exchange_information_with_cryptographic_connection_server(
    std::shared_ptr<link::ServerConnection> link, std::uint64_t pairing_value, std::chrono::nanoseconds timeout) {
  auto request = handshake::CryptographicConnectionServerInfo::create_request(pairing_value);
  if (!request) co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(request.error()));
  log::trace(kServerPropertiesTarget, "Successfully created cryptographic connection server info request.");
  auto sending = link->send(std::move(*request), timeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(reply.error()));
  log::trace(kServerPropertiesTarget, "Successfully received cryptographic connection server info response.");
  // Only success or failure is taken from this reply; no server details are kept for the
  // cryptographic link.
  if (auto status = handshake::CryptographicConnectionServerInfo::process_response(*reply); !status) {
    co_return fail<ServerHandshakeError::ServerInfoExchange>(std::move(status.error()));
  }
  co_return std::expected<void, ServerHandshakeError>{};
}

asio::awaitable<std::expected<wire::app_initialize::InitializationProps, ServerHandshakeError>> initialize_app_on_hsm(
    std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout) {
  auto request = wire::app_initialize::ApplInitializeCommand::create_initialize_request();
  if (!request) co_return fail<ServerHandshakeError::AppInitialization>(std::move(request.error()));
  log::trace(kServerPropertiesTarget, "Sending initialize request to HSM.");
  auto sending = link->send(std::move(*request), timeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail<ServerHandshakeError::AppInitialization>(std::move(reply.error()));
  log::trace(kServerPropertiesTarget, "Received response for initialize request from HSM.");
  auto values = wire::app_initialize::InitializationProps::from_hsm_response(*reply);
  if (!values) co_return fail<ServerHandshakeError::AppInitialization>(std::move(values.error()));
  co_return *values;
}

}  // namespace server_properties

// The timeout applies to each of the three awaited exchanges separately, so with 2 seconds the
// waits can add up to about 6.
asio::awaitable<std::expected<ServerProperties, ServerHandshakeError>> ServerProperties::handshake(
    std::shared_ptr<link::ServerConnection> link, core::SdkVersion sdk_version, std::chrono::nanoseconds timeout) {
  // Calling the step only creates its coroutine, which starts when awaited on the next line. The
  // link is copied, not moved, because later steps still need it.
  auto versions = server_properties::perform_version_handshake_with_server(link, timeout);
  auto exchanged = co_await std::move(versions);
  // The step's error is already a ServerHandshakeError, so it is passed on as it is and not boxed
  // a second time.
  if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
  log::trace(kServerPropertiesTarget, "Server version exchange succeeded");

  if (auto reported = server_properties::send_sdk_version_to_server(*link, sdk_version); !reported) {
    co_return std::unexpected(std::move(reported.error()));
  }

  auto information = server_properties::exchange_information_with_management_connection_server(link, timeout);
  auto details = co_await std::move(information);
  if (!details) co_return std::unexpected(std::move(details.error()));
  log::trace(kServerPropertiesTarget, "Server information exchange succeeded");

  auto initialisation = server_properties::initialize_app_on_hsm(link, timeout);
  auto values = co_await std::move(initialisation);
  if (!values) co_return std::unexpected(std::move(values.error()));
  log::trace(kServerPropertiesTarget, "Application initialization with server succeeded");

  co_return ServerProperties{std::move(*details), *values};
}

// The link given here is the cryptographic one, while the pairing value comes from the management
// link's details, so that link's handshake must have succeeded first.
asio::awaitable<std::expected<void, ServerHandshakeError>> ServerProperties::cryptographic_connection_handshake(
    std::shared_ptr<link::ServerConnection> link, std::chrono::nanoseconds timeout) const {
  // Not a coroutine itself: the exchange owns a copy of the value, not this.
  return server_properties::exchange_information_with_cryptographic_connection_server(
      std::move(link), server_information.pairing_value(), timeout);
}

}  // namespace quillon::provider
