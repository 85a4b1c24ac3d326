/*
 * Gives outgoing requests their ids and decides which waiting request a received packet answers.
 * stamp takes the next id and, for a request type whose reply lacks the id, records the expected
 * reply type in two maps that mirror each other. classify consumes that record when the reply
 * comes, and process_request_as_done removes it when the exchange ends without one. The maps
 * change only under unhandled_mutex_, and note_registrations must follow each change so that
 * classify's lock-free check stays true.
 */
#include "link/dispatcher_strategy.hpp"

#include "log/log.hpp"

#include <string>

namespace quillon::link {

namespace {
constexpr std::string_view kDispatcherStrategyTarget = "quillon_provider_common::dispatcher::dispatcher_strategy";
}

// The four reply types differ from one another, so a reply type points back to a single request
// type: 0x44 can only answer 0x43. An empty result means the reply is matched by its echoed id.
std::optional<std::uint8_t> expected_reply_type_without_id(std::uint8_t request_msg_type) {
  switch (request_msg_type) {
    case 0x03: return 0x03;  // keep-alive
    case 0x43: return 0x44;
    case 0x45: return 0x47;
    case 0x4B: return 0x4A;
    default: return std::nullopt;
  }
}

StandardDispatcherStrategy::StandardDispatcherStrategy(OutOfBandSender out_of_band_sender)
    : out_of_band_sender_(std::move(out_of_band_sender)) {}

std::expected<std::uint64_t, DispatcherStrategyError> StandardDispatcherStrategy::stamp(wire::HsmRequest& request) {
  // Verification comes first, so a request that fails it uses up no id and registers nothing.
  if (auto verified = request.verify(); !verified) return std::unexpected(verified.error());

  // The atomic increment gives concurrent callers different ids. Counting starts at 1 because
  // classify reads 0 as no id.
  const std::uint64_t id = next_unique_id_.fetch_add(1);
  log::trace(kDispatcherStrategyTarget, "Successfully generated unique id: {}", id);
  request.header_mut().inconnid = id;

  const std::optional<std::uint8_t> reply_type = expected_reply_type_without_id(request.header().msg_type);
  if (reply_type) {
    std::unique_lock lock(unhandled_mutex_);
    // Replies of this type carry no id, so two waiting requests could not be told apart. While one
    // 0x45 waits for its 0x47, a second 0x45 is refused; its id is spent all the same.
    if (id_by_reply_type_.contains(*reply_type)) {
      log::trace(kDispatcherStrategyTarget, "Header of failed request: {}", request.debug_string());
      log::error(kDispatcherStrategyTarget, "Failed to send request. Message type: {}", *reply_type);
      return std::unexpected(DispatcherStrategyError::RequestInProgress{std::to_string(*reply_type)});
    }
    // Both halves of an older entry under this id go, or the maps would no longer be one-to-one.
    // The reply type is read through the iterator before that entry is erased.
    if (auto displaced = reply_type_by_id_.find(id); displaced != reply_type_by_id_.end()) {
      log::warn(kDispatcherStrategyTarget, "UX000: Unexpected overwrite for msg_type: {} with id: {} in tracker",
                *reply_type, id);
      id_by_reply_type_.erase(displaced->second);
      reply_type_by_id_.erase(displaced);
    }
    id_by_reply_type_.emplace(*reply_type, id);
    reply_type_by_id_.emplace(id, *reply_type);
    note_registrations();
  }

  return id;
}

std::expected<PreparedPacket, DispatcherStrategyError> StandardDispatcherStrategy::prepare_packet_to_dispatch(
    wire::HsmRequest request) {
  auto id = stamp(request);
  if (!id) return std::unexpected(std::move(id.error()));
  // Worked out now because the next line moves the request away.
  const bool by_type = expected_reply_type_without_id(request.header().msg_type).has_value();
  auto bytes = std::move(request).prepare_packet_to_dispatch();
  if (!bytes) {
    // Nothing will be sent, so nothing will answer the registration.
    if (by_type) process_request_as_done(*id);
    return std::unexpected(bytes.error());
  }
  return PreparedPacket{std::move(*bytes), *id};
}

ReceivedPacketKind StandardDispatcherStrategy::process_packet_received(std::span<const std::uint8_t> packet) {
  return classify(wire::HsmResponse::deserializer(packet));
}

ReceivedPacketKind StandardDispatcherStrategy::process_packet_received(std::span<const std::uint8_t> header,
                                                                       std::vector<std::uint8_t> payload) {
  return classify(wire::HsmResponse::deserializer(header, std::move(payload)));
}

ReceivedPacketKind StandardDispatcherStrategy::classify(
    std::expected<wire::HsmResponse, DispatcherStrategyError> response) {
  if (!response) return received::ProcessingError{response.error()};

  std::optional<std::uint64_t> registered;
  // The flag spares the mutex for packets that arrive while nobody waits by type.
  if (any_registered_.load(std::memory_order_acquire)) {
    std::lock_guard lock(unhandled_mutex_);
    auto found = id_by_reply_type_.find(response->header().msg_type);
    if (found != id_by_reply_type_.end()) {
      registered = found->second;
      // Taking the entry out means one registration answers one packet: a second packet of the
      // same type is judged by its own id below.
      reply_type_by_id_.erase(found->second);
      id_by_reply_type_.erase(found);
      note_registrations();
    }
  }
  if (registered) {
    log::trace(kDispatcherStrategyTarget, "Found unique_id in unhandled_response_map. Unique ID: {}", *registered);
    return received::ApplicationResponse{std::move(*response), *registered};
  }
  const std::uint64_t id = response->header().inconnid;
  if (id != 0) {
    log::trace(kDispatcherStrategyTarget, "Successfully found unique_id for hsm response. Unique ID: {}", id);
    return received::ApplicationResponse{std::move(*response), id};
  }
  log::debug(kDispatcherStrategyTarget,
             "UX000: Discarding HSM response because it does not match a pending request. Response header: {}",
             response->debug_string());
  return received::NonApplicationResponse{std::move(*response)};
}

// The raw pointer lets reply_receipt() read without a lock; receipts_ holds the ownership that
// keeps it valid.
void StandardDispatcherStrategy::set_reply_receipt(std::shared_ptr<ReplyReceipt> receipt) {
  std::lock_guard lock(receipt_mutex_);
  reply_receipt_.store(receipt.get(), std::memory_order_release);
  receipts_.push_back(std::move(receipt));
}

// An id with no registration, or one whose reply classify has already matched, is simply not
// found, so calling this after any exchange does no harm.
void StandardDispatcherStrategy::process_request_as_done(std::uint64_t unique_id) {
  log::debug(kDispatcherStrategyTarget, "Attempting to mark id {} as done", unique_id);
  bool removed = false;
  {
    std::lock_guard lock(unhandled_mutex_);
    if (auto found = reply_type_by_id_.find(unique_id); found != reply_type_by_id_.end()) {
      id_by_reply_type_.erase(found->second);
      reply_type_by_id_.erase(found);
      note_registrations();
      removed = true;
    }
  }
  if (removed)
    log::trace(kDispatcherStrategyTarget, "Found unique_id in unhandled_response_map. Unique ID: {} marked as handled",
               unique_id);
}

std::expected<void, DispatcherStrategyError> StandardDispatcherStrategy::handle_non_application_response(
    wire::HsmResponse response) {
  // A true result from send means the message was not delivered.
  if (out_of_band_sender_.send(std::move(response))) {
    log::error(kDispatcherStrategyTarget,
               "Failed to send out of band message to HsmConnection. Error: SendError {{ .. }}");
    return std::unexpected(DispatcherStrategyError::Disconnected{});
  }
  return {};
}

std::size_t StandardDispatcherStrategy::pending_reply_types() const {
  std::lock_guard lock(unhandled_mutex_);
  return id_by_reply_type_.size();
}

}  // namespace quillon::link
