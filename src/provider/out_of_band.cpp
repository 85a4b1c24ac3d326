/*
 * Drains a channel of HSM messages and dispatches each one on the message type in its header.
 * handle_oob_response is the loop: it awaits one handler to its end before receiving again, so the
 * handlers of one task never overlap, and it turns their errors into log lines. Cluster
 * information is parsed and passed to the ClusterMessageReceiver. A mitigation answer goes through
 * that same receiver to the connection pool and on to the pool's tracker, where the waiting task
 * is notified. The receiver is shared by the handler calls and may be null, which each handler
 * reports as an error.
 */
#include "provider/out_of_band.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/element.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/keepalive.hpp"

namespace quillon::provider {

namespace {
constexpr std::string_view kMitigationTarget = "quillon_provider::qv1::key::persistent_key_mitigation";

using HandlingError = OutOfBandMessageHandlingError;
using MitigationError = PersistentKeyMitigationResponseHandlingError;

// The payload of a mitigation answer: the key handle (little-endian) first.
struct alignas(8) MitigationRecord {
  // Only the first 8 bytes are read in this file; the remaining 16 matter just for the size of the
  // record.
  std::uint8_t bytes[24];
};

// Gets the handle by viewing the payload as a MitigationRecord. The conversion error is logged
// here in detail, because the caller receives only the plain ResponseProcessing case, which
// carries no cause.
std::expected<std::uint64_t, PersistentKeyMitigationResponseError> read_key_handle_from_response(
    const wire::HsmResponse& response) {
  auto record = support::get_element_from_byte_slice<MitigationRecord>(response.payload());
  if (!record) {
    log::error(kMitigationTarget, "Failed to process response of persistent key mitigation. Response: {}. Error: {}",
               response, record.error());
    return std::unexpected(PersistentKeyMitigationResponseError::ResponseProcessing{});
  }
  log::trace(kMitigationTarget, "Successfully deserialized response of persistent key mitigation.");
  // Little-endian from offset 0: leading bytes 01 02 followed by six zeros give 0x0201, handle
  // 513.
  return wire::get_le64(std::span<const std::uint8_t>(record->bytes), 0);
}

// Checks the header only and keeps its firmware error as the cause. The payload has already been
// read by the time this runs.
std::expected<void, PersistentKeyMitigationResponseError> process_response(const wire::HsmResponse& response) {
  if (auto status = response.verify_header(); !status) {
    return std::unexpected(PersistentKeyMitigationResponseError::Internal{status.error()});
  }
  return {};
}

// Needs both halves of the tracker's key: the handle from the payload and the node id from the
// connection. If either is missing it returns before touching the tracker, so no waiter is woken.
asio::awaitable<std::expected<void, MitigationError>> handle_3des_persistent_key_mitigation_response_inner(
    std::shared_ptr<PersistentKeyMitigationTracker> tracker, wire::HsmResponse response, link::HsmInfo hsm_info) {
  auto key_handle = read_key_handle_from_response(response);
  if (!key_handle)
    co_return std::unexpected(MitigationError::MitigationResponseFailure{core::box_error(key_handle.error())});
  log::trace(kOutOfBandTarget, "Received persistent key mitigation response for hsm key handle: {}", *key_handle);

  auto known_node = co_await hsm_info.node_id();
  if (!known_node) co_return std::unexpected(MitigationError::NodeIdUnavailable{});
  const std::uint32_t node_id = *known_node;
  log::trace(kOutOfBandTarget, "Received persistent key mitigation response for hsm key handle: {} from node id: {}",
             *key_handle, node_id);

  // The waiting task is woken before the status is looked at: a failure the
  // HSM reports is only this task's to log.
  std::expected<void, PersistentKeyMitigationResponseError> status;
  // The callback runs inside this call and under the tracker's lock, so capturing locals by
  // reference is sound. It must stay short and must not call a tracker method that takes the lock
  // again.
  const auto lookup = tracker->with_tracked_node(*key_handle, node_id, [&](support::Notify& waiting) {
    waiting.notify_one();
    log::trace(kOutOfBandTarget,
               "Successfully notified mitigation task that mitigation is complete for hsm key handle {} on node id {}.",
               *key_handle, node_id);
    // Written only when the node was found. In the other two outcomes status keeps its default,
    // which reads as success, so the lookup has to be tested before status.
    status = process_response(response);
  });
  // The two misses are reported apart: no node at all is tracked for this key, or the key is
  // tracked but not on this node.
  if (lookup == PersistentKeyMitigationTracker::Lookup::KeyNotTracked) {
    co_return std::unexpected(MitigationError::TrackerNotFound{*key_handle});
  }
  if (lookup == PersistentKeyMitigationTracker::Lookup::NodeNotTracked) {
    co_return std::unexpected(MitigationError::NodeTrackerNotFound{*key_handle, node_id});
  }
  if (!status) co_return std::unexpected(MitigationError::MitigationResponseFailure{core::box_error(status.error())});
  log::trace(kOutOfBandTarget, "Mitigation was successful for hsm key handle {} on node id {}", *key_handle, node_id);
  co_return std::expected<void, MitigationError>{};
}
}  // namespace

// Parses first and looks at the receiver afterwards, so a malformed message is reported as
// malformed even when there is no receiver. The message is taken by value and lives in the
// coroutine frame.
asio::awaitable<std::expected<void, HandlingError>> handle_cluster_info_message(
    wire::HsmResponse message, std::shared_ptr<ClusterMessageReceiver> cluster_message_receiver,
    link::HsmInfo hsm_info) {
  // A view into message, which therefore must not be moved from or changed while payload, or
  // records below, is in use.
  const auto payload = message.payload();
  log::trace(kOutOfBandTarget, "hsm_response_payload:{}, cluster_info_message_header len:{}", payload.size(),
             kClusterInfoHeaderSize);
  // Must come before first() and subspan() below, whose behaviour is undefined when the count
  // exceeds the span's size. A payload of exactly the header size passes and leaves an empty
  // record span.
  if (payload.size() < kClusterInfoHeaderSize) {
    log::warn(kOutOfBandTarget, "Actual cluster info message length {} is less than expected length {}", payload.size(),
              kClusterInfoHeaderSize);
    co_return std::unexpected(HandlingError::PayloadTooSmall{});
  }
  auto header = support::get_element_from_byte_slice<ClusterInfoMessageHeader>(payload.first(kClusterInfoHeaderSize));
  if (!header) {
    co_return std::unexpected(
        HandlingError::PayloadConversion{"Failed to convert to cluster info message from payload"});
  }
  const auto records = payload.subspan(kClusterInfoHeaderSize);
  log::trace(kOutOfBandTarget, "Cluster Info Payload Len {}", records.size());
  auto info = ClusterInfo::from_cluster_info_message(*header, records, hsm_info);
  if (!info) co_return std::unexpected(HandlingError::InternalFailure{core::box_error(std::move(info.error()))});
  log::debug(kOutOfBandTarget, "Received cluster-info OOB message. Sending to connection pool.");
  // A null receiver is reported as a terminated connection pool.
  if (!cluster_message_receiver) {
    co_return std::unexpected(HandlingError::InternalFailure{
        core::box_error(HandleClusterInfoMessageError(HandleClusterInfoMessageError::ConnectionPoolTerminated{}))});
  }
  auto handling = cluster_message_receiver->handle_cluster_info_message(std::move(*info));
  auto handled = co_await std::move(handling);
  if (!handled) co_return std::unexpected(HandlingError::InternalFailure{core::box_error(std::move(handled.error()))});
  co_return std::expected<void, HandlingError>{};
}

// Walks from receiver to pool to tracker, and any step that yields nothing ends in
// TrackerAcquisitionFailure with the cause boxed. The response is not examined until the tracker
// is in hand, so on these paths its contents are not logged and no waiter is woken.
asio::awaitable<std::expected<void, MitigationError>> handle_3des_persistent_key_mitigation_response(
    wire::HsmResponse response, std::shared_ptr<ClusterMessageReceiver> cluster_message_receiver,
    link::HsmInfo hsm_info) {
  log::trace(kOutOfBandTarget, "Received des3 persistent key mitigation response.");
  if (!cluster_message_receiver) {
    co_return std::unexpected(MitigationError::TrackerAcquisitionFailure{
        core::box_error(GetConnectionPoolError(GetConnectionPoolError::ConnectionPoolTerminated{}))});
  }
  auto lookup = cluster_message_receiver->get_connection_pool_arc();
  auto pool = co_await std::move(lookup);
  if (!pool) co_return std::unexpected(MitigationError::TrackerAcquisitionFailure{core::box_error(pool.error())});
  auto tracker = (*pool)->get_persistent_key_handle_mitigation_tracker_arc();
  // A pool may exist without a tracker, so this is tested separately from the pool lookup.
  if (!tracker) {
    co_return std::unexpected(MitigationError::TrackerAcquisitionFailure{core::box_error(
        GetPersistentKeyMitigationTrackerError(GetPersistentKeyMitigationTrackerError::TrackerUnavailable{}))});
  }
  // The pool is kept until the inner step has finished.
  auto inner = handle_3des_persistent_key_mitigation_response_inner(std::move(tracker), std::move(response),
                                                                    std::move(hsm_info));
  auto outcome = co_await std::move(inner);
  co_return outcome;
}

// Handler errors are logged and the loop goes on; the only exit is an empty result from recv().
// Since each handler is awaited in place, a slow one delays the messages queued behind it.
asio::awaitable<void> handle_oob_response(support::UnboundedReceiver<wire::HsmResponse> receiver,
                                          link::HsmInfo hsm_info,
                                          std::unique_ptr<ClusterMessageReceiver> cluster_message_receiver) {
  // Turned into shared ownership so that every handler call can hold its own reference across its
  // suspensions. A null pointer stays null and is dealt with in the handlers.
  const std::shared_ptr<ClusterMessageReceiver> handler = std::move(cluster_message_receiver);
  while (true) {
    auto next = co_await receiver.recv();
    if (!next) {
      log::debug(kOutOfBandTarget, "Out of band message sender is dropped");
      co_return;
    }
    log::debug(kOutOfBandTarget, "Received out of band message");
    // Read before the branches, because they move the message out of next.
    const std::uint8_t msg_type = next->header().msg_type;
    if (msg_type == kClusterInfoMessage) {
      // Each call gets its own copy of hsm_info, as the loop needs it again for the next message.
      auto handling = handle_cluster_info_message(std::move(*next), handler, hsm_info);
      auto handled = co_await std::move(handling);
      if (!handled)
        log::error(kOutOfBandTarget, "Error encountered handling OOB message: {}", handled.error().to_string());
    } else if (msg_type == kKeyMitigationResponse) {
      auto handling = handle_3des_persistent_key_mitigation_response(std::move(*next), handler, hsm_info);
      auto handled = co_await std::move(handling);
      // Logged as a warning, whereas a failed cluster-information message is logged as an error.
      if (!handled)
        log::warn(kOutOfBandTarget, "Persistent key mitigation failed. Reason: {}", handled.error().to_string());
    } else if (msg_type == wire::keep_alive::kKeepAliveMsgType) {
      // The HSM's answer to a keep-alive whose waiter had already gone, as
      // the one sent at connect that nobody awaits: nothing to act on.
      log::debug(kOutOfBandTarget, "Keep-alive reply from {} received after its request stopped waiting",
                 hsm_info.address());
    } else {
      log::warn(kOutOfBandTarget, "UX000: Unable to interpret message type received from server: {}", msg_type);
    }
  }
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/out_of_band.gen.inc"
