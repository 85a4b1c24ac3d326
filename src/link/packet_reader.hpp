#pragma once
// Framing, for the link's reading: the incoming stream cut into packets, one
// fixed header and one payload at a time, out of a buffer that one stream
// read fills. Internal to the link's sources (reader_writer.cpp, whose
// reading role hands the buffer from one holder to the next).

#include "link/byte_stream.hpp"
#include "link/dispatcher_error.hpp"
#include "link/dispatcher_strategy.hpp"
#include "link/link_clock.hpp"
#include "link/reply_deadlines.hpp"
#include "link/response_map.hpp"
#include "log/log.hpp"
#include "support/async/notify.hpp"
#include "wire/packet_header.hpp"
#include "wire/response.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillon::link {

inline constexpr std::size_t kReadBufferSize = 512'000;

// Serves exact reads from a large buffer that one stream read refills, so a
// burst of replies costs one read, while the reader still takes exactly one
// header and one payload at a time.
class PacketSource {
 public:
  explicit PacketSource(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)), buffer_(kReadBufferSize) {}

  // Fills `out` as bytes arrive; `filled` counts what was consumed, also
  // on failure.
  asio::awaitable<std::expected<void, IoError>> read_exact(std::span<std::uint8_t> out, std::size_t& filled);

  // Fills `out` without waiting when it is all buffered already.
  bool take_buffered(std::span<std::uint8_t> out) {
    if (end_ - begin_ < out.size()) return false;
    take(out);
    return true;
  }

  std::span<const std::uint8_t> buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }
  // The room one stream read fills, once everything buffered was taken.
  std::span<std::uint8_t> space() { return buffer_; }
  void filled(std::size_t n) {
    begin_ = 0;
    end_ = n;
  }

 private:
  std::shared_ptr<ByteStream> stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  std::size_t take(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), end_ - begin_);
    if (n == 0) return 0;
    std::memcpy(out.data(), buffer_.data() + begin_, n);
    begin_ += n;
    return n;
  }
};

struct ReaderContext {
  std::shared_ptr<ByteStream> stream;
  std::shared_ptr<StandardDispatcherStrategy> strategy;
  ResponseMap response_map;
  std::shared_ptr<std::atomic<bool>> healthy;
  support::Notify reconnect;
  std::chrono::nanoseconds payload_deadline;
  std::shared_ptr<const LinkClock> clock;
  // Told when the reader has caught up while what came due waits for it.
  std::shared_ptr<ReplyDeadlineWatch> deadlines;
};

// Why one cycle produced no packet, whether the stream is now out of frame
// (part of a packet was consumed), and the level to report it at: our own
// cancellation (the link being ended) is no fault.
struct ReadFailure {
  DispatcherError error;
  bool out_of_frame;
  log::Level level = log::Level::Error;
};

// `header` and `payload`: what was read of the unfinished packet.
ReadFailure read_failure(const IoError& error, bool out_of_frame, std::span<const std::uint8_t> header = {},
                         std::span<const std::uint8_t> payload = {});

// One packet as read: its header, and its payload in a buffer of its own
// that the reply takes over.
struct ReadPacket {
  std::array<std::uint8_t, wire::korv_msg_fixed::kSize> header;
  std::vector<std::uint8_t> payload;
};

// The next packet when it is wholly buffered, taken without a coroutine
// frame; otherwise (or when its header is bad) nothing is taken and
// `read_packet` deals with it.
inline std::optional<ReadPacket> take_whole_packet(PacketSource& source) {
  const std::span<const std::uint8_t> bytes = source.buffered();
  if (bytes.size() < wire::korv_msg_fixed::kSize) return std::nullopt;
  const auto length = wire::HsmResponse::payload_len(bytes.first(wire::korv_msg_fixed::kSize));
  if (!length || bytes.size() - wire::korv_msg_fixed::kSize < *length) return std::nullopt;
  std::optional<ReadPacket> packet(std::in_place);
  source.take_buffered(packet->header);
  packet->payload.resize(*length);
  source.take_buffered(packet->payload);
  return packet;
}

// `header_done`: when the header buffered was read whole, when another
// holder read it and handed the packet on; the payload's deadline counts
// from then.
asio::awaitable<std::expected<ReadPacket, ReadFailure>> read_packet(
    ReaderContext& ctx, PacketSource& source, std::optional<LinkClock::Clock::time_point> header_done);

}  // namespace quillon::link
