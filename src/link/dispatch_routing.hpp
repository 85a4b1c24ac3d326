#pragma once
// The routing step of the reader and writer tasks: a reply, or a transport
// error, goes to the request waiting under its id, or, when nobody waits,
// the out-of-band way.

#include "link/dispatcher_error.hpp"
#include "link/dispatcher_strategy.hpp"
#include "link/response_map.hpp"

#include <cstdint>
#include <expected>

namespace quillon::link {

std::expected<void, DispatcherError> send_packet_to_dispatcher(bool is_application_response, std::uint64_t unique_id,
                                                               ReplyResult result, StandardDispatcherStrategy& strategy,
                                                               ResponseMap& response_map,
                                                               support::Resume resume = support::Resume::Later);

}  // namespace quillon::link
