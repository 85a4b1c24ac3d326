#include "wire/commands/keepalive.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

namespace quillon::wire::keep_alive {

HsmRequest create_keepalive_request() {
  korv_server_d2s_msg_t header{};
  header.msg_type = kKeepAliveMsgType;
  // An empty payload always fits the header's length field.
  return *HsmRequest::create(header, {}, {}, BodySecrecy::Plain);
}

std::expected<void, std::string> is_keepalive_response_valid(const HsmResponse& response) {
  if (response.header().msg_type == kKeepAliveMsgType) return {};
  return std::unexpected(fmt::format("message type {}", response.header().msg_type));
}

}  // namespace quillon::wire::keep_alive

// The compiled bodies of the error types declared in the header.
#include "wire/commands/keepalive.gen.inc"
