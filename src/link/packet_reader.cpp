#include "link/packet_reader.hpp"

#include "link/shown_bytes.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace quillon::link {

namespace {
constexpr std::string_view kPacketReaderTarget = "quillon_provider_common::dispatcher::reader";

// The most of an unfinished packet an error shows.
constexpr std::size_t kUnfinishedShown = kShownBytes;

// The peer closed the link in the middle of a packet: what it had sent of it
// goes into the error, bounded, for a peer that is no HSM (a web server
// answering with a page, say) shows itself by it.
std::string closed_mid_packet_reason(std::string reason, std::span<const std::uint8_t> header,
                                     std::span<const std::uint8_t> payload) {
  const std::size_t total = header.size() + payload.size();
  reason += fmt::format(" Received {} bytes of an unfinished packet before it closed{}: ", total,
                        total > kUnfinishedShown ? ", beginning" : "");
  const std::span<const std::uint8_t> shown_header = header.first(std::min(header.size(), kUnfinishedShown));
  append_escaped_bytes(reason, shown_header);
  append_escaped_bytes(reason, payload.first(std::min(payload.size(), kUnfinishedShown - shown_header.size())));
  return reason;
}

enum class PayloadRace { Reading, Read, Expired };

}  // namespace

asio::awaitable<std::expected<void, IoError>> PacketSource::read_exact(std::span<std::uint8_t> out,
                                                                       std::size_t& filled) {
  while (filled < out.size()) {
    if (begin_ == end_) {
      auto got = co_await stream_->read_some(std::span<std::uint8_t>(buffer_));
      if (!got) co_return std::unexpected(std::move(got.error()));
      begin_ = 0;
      end_ = *got;
      continue;
    }
    filled += take(out.subspan(filled));
  }
  co_return std::expected<void, IoError>{};
}

ReadFailure read_failure(const IoError& error, bool out_of_frame, std::span<const std::uint8_t> header,
                         std::span<const std::uint8_t> payload) {
  DispatcherError mapped = map_io_error_to_dispatcher_error("Failed to read packet.", error);
  if (const auto* closed = mapped.get_if<DispatcherError::Disconnected>();
      closed != nullptr && error.kind == IoErrorKind::UnexpectedEof && !error.os_code && !header.empty()) {
    mapped = DispatcherError::Disconnected{closed_mid_packet_reason(closed->reason, header, payload)};
  }
  return ReadFailure{std::move(mapped), out_of_frame, io_failure_level(error)};
}

asio::awaitable<std::expected<ReadPacket, ReadFailure>> read_packet(
    ReaderContext& ctx, PacketSource& source, std::optional<LinkClock::Clock::time_point> header_done) {
  ReadPacket packet;
  if (!source.take_buffered(packet.header)) {
    std::size_t filled = 0;
    auto header = co_await source.read_exact(packet.header, filled);
    if (!header) {
      co_return std::unexpected(
          read_failure(header.error(), filled > 0, std::span<const std::uint8_t>(packet.header).first(filled)));
    }
  }
  log::trace(kPacketReaderTarget, "Received header with length {}", packet.header.size());

  auto length = wire::HsmResponse::payload_len(packet.header);
  if (!length) {
    log::error(kPacketReaderTarget, "Payload length retrieval failed. Error: {}", length.error().to_string());
    co_return std::unexpected(
        ReadFailure{DispatcherError::Disconnected{"Invalid request packet received from the HSM."}, true});
  }
  log::trace(kPacketReaderTarget, "Payload length is {} bytes", *length);
  if (*length == 0) {
    log::trace(kPacketReaderTarget, "Read length is 0. Returning empty vector.");
    co_return packet;
  }
  packet.payload.resize(*length);
  // Most replies come whole in one read: no wait, so no deadline to watch.
  if (source.take_buffered(packet.payload)) {
    log::trace(kPacketReaderTarget, "Received payload with length {}", *length);
    co_return packet;
  }

  // The payload must follow its header within the deadline. Past it the
  // stream is closed: whatever arrives later could not be framed again.
  // Dropping the alarm does not stop a call that is already queued, so the
  // read and the alarm settle through one flag which of them came first.
  auto race = std::make_shared<std::atomic<PayloadRace>>(PayloadRace::Reading);
  std::unique_ptr<LinkClock::Alarm> alarm;
  const std::chrono::nanoseconds since_header =
      header_done ? ctx.clock->now() - *header_done : std::chrono::nanoseconds{0};
  if (const auto due = ctx.clock->after(ctx.payload_deadline - since_header)) {
    // Awaited apart from the call: GCC 12 may destroy the temporaries of an
    // expression holding `co_await` twice.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    alarm = ctx.clock->alarm_at(executor, *due, [race, stream = ctx.stream] {
      PayloadRace reading = PayloadRace::Reading;
      if (race->compare_exchange_strong(reading, PayloadRace::Expired)) stream->close();
    });
  }
  std::size_t filled = 0;
  auto payload = co_await source.read_exact(packet.payload, filled);
  PayloadRace reading = PayloadRace::Reading;
  const bool expired = !race->compare_exchange_strong(reading, PayloadRace::Read);
  alarm.reset();
  if (expired) co_return std::unexpected(ReadFailure{DispatcherError::PayloadReadTimeout{}, true});
  if (!payload) {
    co_return std::unexpected(read_failure(payload.error(), true, packet.header,
                                           std::span<const std::uint8_t>(packet.payload).first(filled)));
  }
  log::trace(kPacketReaderTarget, "Received payload with length {}", *length);
  co_return packet;
}

}  // namespace quillon::link
