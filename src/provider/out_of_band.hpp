#pragma once
// The out-of-band task of one HSM connection: it takes the messages that
// answer no request off the connection's channel, one at a time, in order,
// and acts on them. A cluster-information message goes to the cluster's
// pool; an HSM's answer to a persistent-key mitigation wakes the task that
// waits for it. A keep-alive reply that came after its waiter left (the one
// sent at connect is awaited by nobody) is dropped with a debug line; any
// other message is logged as a warning and dropped. No message, however
// malformed, ends the task: it ends when no link of the connection can
// deliver messages any more.

#include "core/error_cases.hpp"
#include "link/hsm_info.hpp"
#include "provider/cluster_message_receiver.hpp"
#include "support/async/unbounded_channel.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/firmware_error.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <tuple>

namespace quillon::provider {

inline constexpr std::string_view kOutOfBandTarget =
    "quillon_provider::qv1::hsm_connection::server_connection::out_of_band";

inline constexpr std::uint8_t kClusterInfoMessage = 85;
inline constexpr std::uint8_t kKeyMitigationResponse = 108;
inline constexpr std::size_t kClusterInfoHeaderSize = sizeof(ClusterInfoMessageHeader);

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/out_of_band.gen.hpp"

namespace quillon::provider {

// The task body. `hsm_info` shares the connection's id cells, so a node id
// learnt after the task started is seen by it.
boost::asio::awaitable<void> handle_oob_response(support::UnboundedReceiver<wire::HsmResponse> receiver,
                                                 link::HsmInfo hsm_info,
                                                 std::unique_ptr<ClusterMessageReceiver> cluster_message_receiver);

// The handling of one message of each kind, usable on its own.
boost::asio::awaitable<std::expected<void, OutOfBandMessageHandlingError>> handle_cluster_info_message(
    wire::HsmResponse message, std::shared_ptr<ClusterMessageReceiver> cluster_message_receiver,
    link::HsmInfo hsm_info);
boost::asio::awaitable<std::expected<void, PersistentKeyMitigationResponseHandlingError>>
handle_3des_persistent_key_mitigation_response(wire::HsmResponse response,
                                               std::shared_ptr<ClusterMessageReceiver> cluster_message_receiver,
                                               link::HsmInfo hsm_info);

}  // namespace quillon::provider
