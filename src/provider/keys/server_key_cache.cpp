/*
 * Builds key-cache messages and sends them over an HSM connection. Additions and tombstones go
 * through one shared coroutine that sends a request and waits for its reply, while the op-done
 * message goes through a send that returns without one. Each step's failure is converted into the
 * error type of the operation that was called, and later steps are skipped. Two helpers sit beside
 * these: one collects node ids from connections, the other tombstones a key on one HSM and turns
 * the outcome into a log line. No state is kept between calls.
 */
#include "provider/keys/server_key_cache.hpp"

#include "error/variant_error_bodies.hpp"
#include "link/request_error.hpp"
#include "link/server_connection.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

namespace quillon::provider {

namespace cache = wire::server_key_cache;

namespace {

// `mgmt_opcode` is an index into the table, not a wire value: 2 selects header opcode 69, while 6
// is past the last entry and yields TypeConversionError. The entries' order is therefore part of
// the contract with callers, and `MgmtOpcode` values must keep matching it.
std::expected<wire::HsmRequest, cache::ServerKeyCacheRequestError> addition_request(
    std::uint64_t key_handle, const std::vector<std::uint32_t>& node_ids, std::uint8_t mgmt_opcode) {
  // Header opcodes of the six management operations a key can come from.
  static constexpr std::uint16_t kOpcodes[] = {23, 226, 69, 21, 45, 0};
  if (mgmt_opcode >= std::size(kOpcodes)) {
    return std::unexpected(
        cache::ServerKeyCacheRequestError(cache::ServerKeyCacheRequestErrorKind::TypeConversionError));
  }
  constexpr std::uint8_t kRecordAddition = 1;
  return cache::create_request(key_handle, node_ids, cache::kAdditionMessage, kOpcodes[mgmt_opcode], kRecordAddition);
}

// Sends a key-cache record built by `request`; the reply only has to arrive.
template <class E, class BuildError>
asio::awaitable<std::expected<void, E>> send_cache_record(std::shared_ptr<HsmConnection> connection,
                                                          std::expected<wire::HsmRequest, BuildError> request,
                                                          std::string_view kind) {
  // A request that could not be built ends here, before the connection is touched, so nothing is
  // sent.
  if (!request) co_return std::unexpected(E::of(request.error()));
  log::trace(kKeyCacheTarget, "Successfully created the request for server key cache {}.", kind);
  auto reply = co_await connection->send_to_cryptographic_server(std::move(*request));
  if (!reply) co_return std::unexpected(E::of(std::move(reply.error())));
  log::trace(kKeyCacheTarget, "Received response for server key cache update.");
  co_return std::expected<void, E>{};
}

}  // namespace

asio::awaitable<std::expected<void, HsmConnectionError>> send_without_reply(std::shared_ptr<HsmConnection> connection,
                                                                            wire::HsmRequest request) {
  // Awaiting the live connection comes first because its profile holds the cryptographic link used
  // below; `live` stays in scope until the send has returned.
  auto live = co_await connection->hsm_connection_internal();
  if (!live) co_return std::unexpected(std::move(live.error()));
  auto sent = (*live)->connection_profile().cryptographic().server_connection->send_no_response(std::move(request));
  // The link's error is lifted in two steps, first to a RequestError and then to the connection's
  // error, so callers handle one error type.
  if (!sent) co_return std::unexpected(HsmConnectionError::from(link::RequestError::from(std::move(sent.error()))));
  co_return std::expected<void, HsmConnectionError>{};
}

asio::awaitable<std::expected<void, ServerKeyAdditionError>> UpdateServerKeyCacheImpl::add_key_to_server_cache(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, std::vector<std::uint32_t> node_ids,
    std::uint8_t mgmt_opcode) {
  // This is a plain function, not a coroutine: the request is built during the call, while
  // `node_ids` is still alive, and only the sending waits for the caller's co_await. A bad opcode
  // is still reported through the awaited result, not at the call.
  return send_cache_record<ServerKeyAdditionError>(std::move(connection),
                                                   addition_request(key_handle, node_ids, mgmt_opcode), "addition");
}

asio::awaitable<std::expected<void, ServerKeyTombstoneError>>
UpdateServerKeyCacheImpl::mark_key_as_tombstoned_in_server_cache(HsmKey key, std::vector<std::uint32_t> node_ids,
                                                                 std::shared_ptr<HsmConnection> connection) {
  // As with an addition, `key` and `node_ids` are read before the returned coroutine starts.
  // `BuildError` is deduced from the builder's result, so only the outgoing error type is named.
  return send_cache_record<ServerKeyTombstoneError>(
      std::move(connection), cache::create_request_for_tombstone(key.handle(), node_ids), "tombstone");
}

asio::awaitable<std::expected<void, ServerKeyOpDoneError>> UpdateServerKeyCacheImpl::mark_key_op_done_in_server(
    std::shared_ptr<HsmConnection> connection) {
  using E = ServerKeyOpDoneError;
  auto request = cache::create_request_for_key_op_done();
  log::trace(kKeyCacheTarget, "Successfully created the request for server key cache op done.");
  // Success means the link accepted the message, not that the HSM acted on it.
  auto sent = co_await send_without_reply(std::move(connection), std::move(request));
  if (!sent) co_return std::unexpected(E::of(std::move(sent.error())));
  log::trace(kKeyCacheTarget, "Sent key op done request to server key cache.");
  co_return std::expected<void, E>{};
}

asio::awaitable<void> send_tombstone_key_to_connection(std::shared_ptr<UpdateServerKeyCache> cache,
                                                       std::shared_ptr<HsmConnection> connection, HsmKey key,
                                                       std::vector<std::uint32_t> node_ids) {
  // Handle and address are copied out first: `key` is moved into the call below, and both log
  // lines after it still need them.
  const std::uint64_t handle = key.handle();
  const std::string address = connection->hsm_info().address();
  log::trace(kKeyCacheTarget, "Updating key {} to server {}", handle, address);
  auto marked = co_await cache->mark_key_as_tombstoned_in_server_cache(std::move(key), std::move(node_ids), connection);
  if (marked) {
    log::trace(kKeyCacheTarget, "Successfully tombstoned key {} in server {} key cache.", handle, address);
  } else {
    log::warn(kKeyCacheTarget, "Failed to tombstone handle {} in server key cache. Server address: \"{}\". Error: {}",
              handle, address, marked.error().to_string());
  }
}

// Connections are asked one after another, each awaited before the next. One that fails is
// skipped, so the result can be shorter than the input, or empty, and an id's position need not
// match its connection's.
asio::awaitable<std::vector<std::uint32_t>> get_node_ids(std::vector<std::shared_ptr<HsmConnection>> connections) {
  std::vector<std::uint32_t> ids;
  for (const auto& connection : connections) {
    auto node = co_await connection->get_node_id();
    if (node) {
      ids.push_back(*node);
    } else {
      log::warn(kKeyCacheTarget, "CC003: Unable to retrieve node ID from connection: {}",
                connection->hsm_info().debug_string());
    }
  }
  co_return ids;
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/server_key_cache.gen.inc"
