#pragma once
// Packet framing on a link: a request is exactly the 56 header bytes followed
// by exactly the `in_len` bytes the header states. No other delimiter exists,
// so a short read is an error, never a packet.

#include "simulator/asio.hpp"
#include "simulator/base/packet.hpp"

#include <utility>

namespace quillon::simulator {

asio::awaitable<std::pair<error_code, Packet>> read_packet(TlsStream& stream);

}  // namespace quillon::simulator
