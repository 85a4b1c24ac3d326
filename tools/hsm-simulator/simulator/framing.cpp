#include "simulator/framing.hpp"

namespace quillon::simulator {

asio::awaitable<std::pair<error_code, Packet>> read_packet(TlsStream& stream) {
  std::array<std::uint8_t, kHeaderSize> head{};
  auto [header_error, header_bytes] = co_await asio::async_read(stream, asio::buffer(head), kAwait);
  if (header_error) co_return std::pair{header_error, Packet{}};
  Packet packet;
  packet.header = Header::decode(head);
  packet.payload.resize(packet.header.in_len);
  if (!packet.payload.empty()) {
    auto [payload_error, payload_bytes] = co_await asio::async_read(stream, asio::buffer(packet.payload), kAwait);
    if (payload_error) co_return std::pair{payload_error, Packet{}};
  }
  co_return std::pair{error_code{}, std::move(packet)};
}

}  // namespace quillon::simulator
