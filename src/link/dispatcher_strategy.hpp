#pragma once
// How a link stamps its requests and matches its replies.
//
// Every request gets the link's next unique id in the header's `inconnid`;
// the HSM echoes it. Four request types are answered with a reply that does
// not echo the id; for those the strategy remembers which request waits for
// the reply type (at most one per type and link) and matches by type. A
// packet that answers nothing of this client goes to the link owner's
// out-of-band channel.

#include "link/dispatcher_error.hpp"
#include "link/reply_receipt.hpp"
#include "support/async/unbounded_channel.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::link {

using OutOfBandSender = support::UnboundedSender<wire::HsmResponse>;

// The reply type that answers `request_msg_type` without echoing the id, if
// the request is of one of those types.
std::optional<std::uint8_t> expected_reply_type_without_id(std::uint8_t request_msg_type);

struct PreparedPacket {
  wire::PacketBytes bytes;
  std::uint64_t unique_id;
};

namespace received {
struct NonApplicationResponse {
  wire::HsmResponse response;
};
struct ApplicationResponse {
  wire::HsmResponse response;
  std::uint64_t unique_id;
};
struct ProcessingError {
  DispatcherStrategyError error;
};
}  // namespace received

using ReceivedPacketKind =
    std::variant<received::NonApplicationResponse, received::ApplicationResponse, received::ProcessingError>;

class StandardDispatcherStrategy {
 public:
  explicit StandardDispatcherStrategy(OutOfBandSender out_of_band_sender);

  // Verifies the request, gives it the next id, registers the reply type of
  // an id-less request type and returns the wire bytes.
  std::expected<PreparedPacket, DispatcherStrategyError> prepare_packet_to_dispatch(wire::HsmRequest request);
  // The same, leaving the request whole (its id in the header) for the link's
  // writer to lay out on the wire with the requests sent together with it.
  std::expected<std::uint64_t, DispatcherStrategyError> stamp(wire::HsmRequest& request);
  // Classifies one complete received packet.
  ReceivedPacketKind process_packet_received(std::span<const std::uint8_t> packet);
  // The same for a packet read as its header and its payload; the reply
  // takes the payload over.
  ReceivedPacketKind process_packet_received(std::span<const std::uint8_t> header, std::vector<std::uint8_t> payload);
  // Forgets the reply-type registration of an exchange that has ended.
  void process_request_as_done(std::uint64_t unique_id);
  // Hands a packet that answers no request to the out-of-band channel.
  std::expected<void, DispatcherStrategyError> handle_non_application_response(wire::HsmResponse response);

  // The reply types currently waited for (for diagnostics and tests).
  std::size_t pending_reply_types() const;

  // Lets `receipt` see every reply a waiting request receives from now on.
  // Set once per link, by the session that rides on it; kept as long as the
  // link, so that the reader never sees it go.
  void set_reply_receipt(std::shared_ptr<ReplyReceipt> receipt);
  // What sees the replies, if anything does yet.
  ReplyReceipt* reply_receipt() const { return reply_receipt_.load(std::memory_order_acquire); }

 private:
  OutOfBandSender out_of_band_sender_;
  std::atomic<std::uint64_t> next_unique_id_{1};
  // One-to-one: reply type <-> unique id. Held only for the map operation.
  ReceivedPacketKind classify(std::expected<wire::HsmResponse, DispatcherStrategyError> response);
  // Set under the mutex whenever the maps change: a received packet looks
  // for its reply type only while some request waits by type.
  void note_registrations() { any_registered_.store(!id_by_reply_type_.empty(), std::memory_order_release); }

  mutable std::mutex unhandled_mutex_;
  std::unordered_map<std::uint32_t, std::uint64_t> id_by_reply_type_;
  std::unordered_map<std::uint64_t, std::uint32_t> reply_type_by_id_;
  std::atomic<bool> any_registered_{false};

  std::mutex receipt_mutex_;
  // Every receipt ever set, so that a reader still inside one never loses it.
  std::vector<std::shared_ptr<ReplyReceipt>> receipts_;
  std::atomic<ReplyReceipt*> reply_receipt_{nullptr};
};

}  // namespace quillon::link
