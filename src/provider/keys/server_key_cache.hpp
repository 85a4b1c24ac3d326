#pragma once
// The HSMs' own key caches, which record on which nodes of the cluster each
// persistent key exists. The client tells a cache of a replicated key, of a
// tombstoned key and of a finished key operation, with plain messages on the
// connection's cryptographic link.

#include "provider/keys/carried_error.hpp"
#include "provider/keys/hsm_key.hpp"
#include "wire/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kKeyCacheTarget = "quillon_provider::qv1::object::key::server_key_cache";

// Each carries the message builder's or the connection's error and reads as it.
using ServerKeyAdditionError = CarriedError<"ServerKeyAdditionError">;
using ServerKeyTombstoneError = CarriedError<"ServerKeyTombstoneError">;
using ServerKeyOpDoneError = CarriedError<"ServerKeyOpDoneError">;

// Which management operation made a key; the addition message is named by it.
enum class MgmtOpcode : std::uint8_t { Generate = 0, ImportOrUnwrap = 1, Derive = 2, SetAttribute = 3 };

class UpdateServerKeyCache {
 public:
  virtual ~UpdateServerKeyCache() = default;
  // `mgmt_opcode` 0 to 5; the reply only has to arrive.
  virtual boost::asio::awaitable<std::expected<void, ServerKeyAdditionError>> add_key_to_server_cache(
      std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, std::vector<std::uint32_t> node_ids,
      std::uint8_t mgmt_opcode) = 0;
  virtual boost::asio::awaitable<std::expected<void, ServerKeyTombstoneError>> mark_key_as_tombstoned_in_server_cache(
      HsmKey key, std::vector<std::uint32_t> node_ids, std::shared_ptr<HsmConnection> connection) = 0;
  // No reply comes; a connection that is not live sends nothing.
  virtual boost::asio::awaitable<std::expected<void, ServerKeyOpDoneError>> mark_key_op_done_in_server(
      std::shared_ptr<HsmConnection> connection) = 0;
};

class UpdateServerKeyCacheImpl final : public UpdateServerKeyCache {
 public:
  boost::asio::awaitable<std::expected<void, ServerKeyAdditionError>> add_key_to_server_cache(
      std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, std::vector<std::uint32_t> node_ids,
      std::uint8_t mgmt_opcode) override;
  boost::asio::awaitable<std::expected<void, ServerKeyTombstoneError>> mark_key_as_tombstoned_in_server_cache(
      HsmKey key, std::vector<std::uint32_t> node_ids, std::shared_ptr<HsmConnection> connection) override;
  boost::asio::awaitable<std::expected<void, ServerKeyOpDoneError>> mark_key_op_done_in_server(
      std::shared_ptr<HsmConnection> connection) override;
};

class HsmConnectionError;

// A message the HSM does not answer, on the connection's cryptographic link;
// a connection that is not live sends nothing.
boost::asio::awaitable<std::expected<void, HsmConnectionError>> send_without_reply(
    std::shared_ptr<HsmConnection> connection, wire::HsmRequest request);

// Tells one HSM's cache the key is tombstoned; a failure is only logged.
boost::asio::awaitable<void> send_tombstone_key_to_connection(std::shared_ptr<UpdateServerKeyCache> cache,
                                                              std::shared_ptr<HsmConnection> connection, HsmKey key,
                                                              std::vector<std::uint32_t> node_ids);
// The node id of every connection that knows its own, in connection order.
boost::asio::awaitable<std::vector<std::uint32_t>> get_node_ids(
    std::vector<std::shared_ptr<HsmConnection>> connections);

}  // namespace quillon::provider

// The bodies of the error types, from their table.
#include "provider/keys/server_key_cache.gen.hpp"
