#include "link/dispatch_routing.hpp"

#include "log/log.hpp"

namespace quillon::link {

namespace {
constexpr std::string_view kDispatchRoutingTarget = "quillon_provider_common::dispatcher::utils";
}

std::expected<void, DispatcherError> send_packet_to_dispatcher(bool is_application_response, std::uint64_t unique_id,
                                                               ReplyResult result, StandardDispatcherStrategy& strategy,
                                                               ResponseMap& response_map, support::Resume resume) {
  if (is_application_response) {
    if (std::optional<ReplySender> waiter = response_map.remove(unique_id)) {
      // Seen here, on the reader and in the order of arrival, however late
      // its waiter then opens it.
      ReplyReceipt* receipt = strategy.reply_receipt();
      if (receipt != nullptr && result) receipt->received(*result);
      if (std::move(*waiter).send(std::move(result), resume)) {
        log::info(kDispatchRoutingTarget, "Could not process HSM Response; Caller unavailable");
        // Its waiter left as it came: nobody will open it.
        if (receipt != nullptr) receipt->given_up(unique_id);
      }
      return {};
    }
  }
  // Nobody waits: a packet the HSM sent on its own, a late reply, or a
  // transport error for a request that has already given up.
  if (!result) {
    log::error(kDispatchRoutingTarget, "Disconnecting the dispatcher due to unexpected error. Out of band error: {}",
               result.error().debug_string());
    return std::unexpected(DispatcherError::Disconnected{"Out of band handler does not handle dispatcher error."});
  }
  log::trace(kDispatchRoutingTarget, "Unhandled Server response found in the dispatcher.");
  if (auto handled = strategy.handle_non_application_response(std::move(*result)); !handled) {
    log::error(kDispatchRoutingTarget, "Dispatcher strategy failed to handle out of band message. Error: {}",
               handled.error().debug_string());
    return std::unexpected(DispatcherError::StrategyDisconnected{handled.error()});
  }
  return {};
}

}  // namespace quillon::link
