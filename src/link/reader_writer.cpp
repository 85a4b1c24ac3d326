#include "link/reader_writer.hpp"

#include "link/dispatch_routing.hpp"
#include "link/link_tasks.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/packet_header.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

namespace quillon::link {

namespace {
constexpr std::string_view kReaderWriterTarget = "quillon_provider_common::dispatcher::reader";
constexpr std::string_view kWriterTarget = "quillon_provider_common::dispatcher::writer";

// Serves exact reads from a large buffer that one stream read refills, so a
// burst of replies costs one read, while the reader still takes exactly one
// header and one payload at a time.
class PacketSource {
 public:
  explicit PacketSource(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)), buffer_(kReadBufferSize) {}

  // Fills `out` as bytes arrive; `filled` counts what was consumed, also
  // on failure.
  asio::awaitable<std::expected<void, IoError>> read_exact(std::span<std::uint8_t> out, std::size_t& filled) {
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
};

// Why one cycle produced no packet, whether the stream is now out of frame
// (part of a packet was consumed), and the level to report it at: our own
// cancellation (the link being ended) is no fault.
struct ReadFailure {
  DispatcherError error;
  bool out_of_frame;
  log::Level level = log::Level::Error;
};

// The most of an unfinished packet an error shows.
constexpr std::size_t kUnfinishedShown = 64;

// Bytes as text that shows every byte and is safe to print: printable ASCII
// as it is, the rest escaped.
void append_escaped_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out += static_cast<char>(byte);
        } else {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xf];
        }
    }
  }
}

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

// `header` and `payload`: what was read of the unfinished packet.
ReadFailure read_failure(const IoError& error, bool out_of_frame, std::span<const std::uint8_t> header = {},
                         std::span<const std::uint8_t> payload = {}) {
  DispatcherError mapped = map_io_error_to_dispatcher_error("Failed to read packet.", error);
  if (const auto* closed = mapped.get_if<DispatcherError::Disconnected>();
      closed != nullptr && error.kind == IoErrorKind::UnexpectedEof && !error.os_code && !header.empty()) {
    mapped = DispatcherError::Disconnected{closed_mid_packet_reason(closed->reason, header, payload)};
  }
  return ReadFailure{std::move(mapped), out_of_frame, io_failure_level(error)};
}

enum class PayloadRace { Reading, Read, Expired };

// One packet as read: its header, and its payload in a buffer of its own
// that the reply takes over.
struct ReadPacket {
  std::array<std::uint8_t, wire::korv_msg_fixed::kSize> header;
  std::vector<std::uint8_t> payload;
};

// The next packet when it is wholly buffered, taken without a coroutine
// frame; otherwise (or when its header is bad) nothing is taken and
// `read_packet` deals with it.
std::optional<ReadPacket> take_whole_packet(PacketSource& source) {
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

asio::awaitable<std::expected<ReadPacket, ReadFailure>> read_packet(ReaderContext& ctx, PacketSource& source) {
  ReadPacket packet;
  if (!source.take_buffered(packet.header)) {
    std::size_t filled = 0;
    auto header = co_await source.read_exact(packet.header, filled);
    if (!header) {
      co_return std::unexpected(
          read_failure(header.error(), filled > 0, std::span<const std::uint8_t>(packet.header).first(filled)));
    }
  }
  log::trace(kReaderWriterTarget, "Received header with length {}", packet.header.size());

  auto length = wire::HsmResponse::payload_len(packet.header);
  if (!length) {
    log::error(kReaderWriterTarget, "Payload length retrieval failed. Error: {}", length.error().to_string());
    co_return std::unexpected(
        ReadFailure{DispatcherError::Disconnected{"Invalid request packet received from the HSM."}, true});
  }
  log::trace(kReaderWriterTarget, "Payload length is {} bytes", *length);
  if (*length == 0) {
    log::trace(kReaderWriterTarget, "Read length is 0. Returning empty vector.");
    co_return packet;
  }
  packet.payload.resize(*length);
  // Most replies come whole in one read: no wait, so no deadline to watch.
  if (source.take_buffered(packet.payload)) {
    log::trace(kReaderWriterTarget, "Received payload with length {}", *length);
    co_return packet;
  }

  // The payload must follow its header within the deadline. Past it the
  // stream is closed: whatever arrives later could not be framed again.
  // Dropping the alarm does not stop a call that is already queued, so the
  // read and the alarm settle through one flag which of them came first.
  auto race = std::make_shared<std::atomic<PayloadRace>>(PayloadRace::Reading);
  std::unique_ptr<LinkClock::Alarm> alarm;
  if (const auto due = ctx.clock->after(ctx.payload_deadline)) {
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
  log::trace(kReaderWriterTarget, "Received payload with length {}", *length);
  co_return packet;
}

std::expected<void, DispatcherError> route(ReaderContext& ctx, ReceivedPacketKind kind) {
  return std::visit(
      [&](auto& k) -> std::expected<void, DispatcherError> {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, received::ProcessingError>) {
          return std::unexpected(DispatcherError::StrategyDisconnected{std::move(k.error)});
        } else if constexpr (std::is_same_v<K, received::ApplicationResponse>) {
          // The reader holds no lock here and runs from the runtime itself, so
          // the waiting request may resume on this thread at once.
          return send_packet_to_dispatcher(true, k.unique_id, std::move(k.response), *ctx.strategy, ctx.response_map,
                                           support::Resume::Here);
        } else {
          return send_packet_to_dispatcher(false, 0, std::move(k.response), *ctx.strategy, ctx.response_map);
        }
      },
      kind);
}

asio::awaitable<void> reader_task(ReaderContext ctx) {
  PacketSource source(ctx.stream);
  DispatcherError stop_reason = DispatcherError::ReaderClosed{};
  while (ctx.healthy->load()) {
    stop_reason = DispatcherError::ReaderClosed{};
    std::expected<ReadPacket, ReadFailure> packet =
        std::unexpected(ReadFailure{DispatcherError::ReaderClosed{}, false});
    if (source.buffered().empty()) {
      // Nothing left of the last read: wait for the next bytes straight away.
      auto got = co_await ctx.stream->read_some(source.space());
      if (got) {
        source.filled(*got);
        continue;
      }
      packet = std::unexpected(read_failure(got.error(), false));
    } else if (std::optional<ReadPacket> whole = take_whole_packet(source)) {
      packet = std::move(*whole);
    } else {
      auto read = co_await read_packet(ctx, source);
      packet = std::move(read);
    }
    if (packet) {
      log::trace(kReaderWriterTarget, "Processing new packet received from remote.");
      if (auto routed = route(ctx, ctx.strategy->process_packet_received(packet->header, std::move(packet->payload)));
          !routed) {
        log::error(kReaderWriterTarget, "Failed to process packet received from remote. Error: {}",
                   routed.error().to_string());
        stop_reason = std::move(routed.error());
        ctx.healthy->store(false);
      }
      continue;
    }
    ReadFailure& failure = packet.error();
    log::log(failure.level, kReaderWriterTarget, "Failed to read response from socket. Error: {}",
             failure.error.to_string());
    const bool reconnect = does_dispatcher_error_require_reconnect(failure.error);
    if (reconnect || failure.out_of_frame) {
      if (failure.out_of_frame) ctx.stream->close();
      stop_reason = std::move(failure.error);
      ctx.healthy->store(false);
      ctx.reconnect.notify_one();
    }
  }
  ctx.response_map.exit_all_active_operations(std::move(stop_reason));
}

struct WriterContext {
  support::UnboundedReceiver<WriterQueue::Item> queue;
  std::shared_ptr<ByteStream> stream;
  std::shared_ptr<StandardDispatcherStrategy> strategy;
  ResponseMap response_map;
  std::shared_ptr<std::atomic<bool>> healthy;
  support::Notify reconnect;
};

std::size_t wire_size(const OutgoingPacket& packet) {
  if (const auto* bytes = std::get_if<wire::PacketBytes>(&packet)) return bytes->size();
  const auto& request = std::get<wire::HsmRequest>(packet);
  return wire::korv_msg_fixed::kSize + request.extended_header_slice().size() + request.payload_slice().size();
}

// The packets waiting when the writer wakes go out in one stream write: one
// TLS record and one system call for a burst of requests. Requests are laid
// out here, header, extended header and payload, with no packet buffer of
// their own. They may hold secrets, so the buffer that joins them is wiped
// after every write and never grows by reallocation (which would free an
// unwiped copy).
class WriteBatch {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::size_t kMaxPackets = 256;

  WriteBatch() = default;
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch() { support::wipe_and_free(joined_); }

  // Takes `first` and whatever else is queued, up to the limits.
  void gather(WriterQueue::Item first, support::UnboundedReceiver<WriterQueue::Item>& queue) {
    std::size_t bytes = wire_size(first.first);
    items_.push_back(std::move(first));
    while (items_.size() < kMaxPackets && bytes < kMaxBytes) {
      std::optional<WriterQueue::Item> next = queue.try_recv();
      if (!next) break;
      bytes += wire_size(next->first);
      items_.push_back(std::move(*next));
    }
  }

  // The bytes to write: a lone packet's own bytes, or everything joined.
  std::span<const std::uint8_t> bytes() {
    if (items_.size() == 1) {
      if (const auto* bytes = std::get_if<wire::PacketBytes>(&items_.front().first)) return bytes->bytes();
    }
    std::size_t total = 0;
    for (const auto& item : items_) total += wire_size(item.first);
    if (total > joined_.capacity()) {
      support::wipe_and_free(joined_);
      joined_.reserve(std::max(total, kMaxBytes));
    }
    for (const auto& item : items_) append(item.first);
    return joined_;
  }

  const std::vector<WriterQueue::Item>& items() const { return items_; }

  // Wipes the joined copy and drops the packets (which wipe themselves).
  void clear() {
    support::secure_wipe(joined_.data(), joined_.size());
    joined_.clear();
    items_.clear();
  }

 private:
  std::vector<WriterQueue::Item> items_;
  std::vector<std::uint8_t> joined_;

  // Within the capacity reserved for the whole batch.
  void append(const OutgoingPacket& packet) {
    if (const auto* bytes = std::get_if<wire::PacketBytes>(&packet)) {
      joined_.insert(joined_.end(), bytes->data(), bytes->data() + bytes->size());
      return;
    }
    const auto& request = std::get<wire::HsmRequest>(packet);
    const std::size_t at = joined_.size();
    joined_.resize(at + wire::korv_msg_fixed::kSize);
    request.header().write_to(
        std::span<std::uint8_t, wire::korv_msg_fixed::kSize>(joined_.data() + at, wire::korv_msg_fixed::kSize));
    const auto extended = request.extended_header_slice();
    joined_.insert(joined_.end(), extended.begin(), extended.end());
    const auto payload = request.payload_slice();
    joined_.insert(joined_.end(), payload.begin(), payload.end());
  }
};

asio::awaitable<void> writer_task(WriterContext ctx) {
  WriteBatch batch;
  for (;;) {
    std::optional<WriterQueue::Item> item = ctx.queue.try_recv();
    if (!item) {
      // Parked without a coroutine frame; nothing queued after the wake-up
      // means every sender is gone.
      co_await ctx.queue.ready();
      item = ctx.queue.try_recv();
    }
    if (!item) {
      log::debug(kWriterTarget, "Writer task exited as all connected streams were dropped.");
      co_return;
    }
    batch.gather(std::move(*item), ctx.queue);
    item.reset();
    WriteOutcome outcome = co_await ctx.stream->write_all(batch.bytes());
    if (outcome.error) {
      log::log(io_failure_level(*outcome.error), kWriterTarget, "Failed write to socket. Error: {}",
               outcome.error->debug_string());
      DispatcherError error = map_io_error_to_dispatcher_error("Write to socket failed.", *outcome.error);
      // The link is marked down before any waiter hears of the failure: a
      // caller woken by its error must not find it still healthy and send
      // into it again. The stream is closed after the waiters have their
      // error (the write's own, not the reader's disconnection), and the
      // monitor hears last, when the link is wholly down.
      const bool out_of_frame = outcome.written > 0;
      const bool take_down = does_dispatcher_error_require_reconnect(error) || out_of_frame;
      if (take_down) ctx.healthy->store(false);
      // Nobody may wait under an id (a one-way packet): routing then only logs.
      for (const auto& [packet, id] : batch.items()) {
        (void)send_packet_to_dispatcher(true, id, std::unexpected(error), *ctx.strategy, ctx.response_map);
      }
      if (take_down) {
        ctx.stream->close();
        ctx.reconnect.notify_one();
      }
    }
    batch.clear();
    if (!ctx.healthy->load()) {
      log::debug(kWriterTarget, "Exiting from the writer task.");
      co_return;
    }
  }
}

}  // namespace

Reader::Reader(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> read_half,
               std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map,
               support::Notify reconnect, std::chrono::nanoseconds payload_deadline,
               std::shared_ptr<const LinkClock> clock)
    : healthy_(std::make_shared<std::atomic<bool>>(true)), response_map_(response_map) {
  auto stream = read_half;
  task_ =
      spawn_link_task(stream, executor,
                      reader_task(ReaderContext{std::move(read_half), std::move(strategy), std::move(response_map),
                                                healthy_, std::move(reconnect), payload_deadline, std::move(clock)}));
}

Reader::~Reader() {
  response_map_.exit_all_active_operations(DispatcherError::Disconnected{"Reader was dropped."});
}

std::expected<void, DispatcherError> WriterQueue::write(OutgoingPacket packet, std::uint64_t unique_id) {
  // The writer may start on the caller's thread when the stream is idle: it
  // takes no lock of the caller's and wakes nobody before it suspends.
  if (sender_.send(Item(std::move(packet), unique_id), support::Resume::Here)) {
    log::error(kWriterTarget, "Writer closed or dropped. Error: SendError {{ .. }}");
    healthy_->store(false);
    return std::unexpected(DispatcherError::Disconnected{"Send to socket write task failed."});
  }
  return {};
}

Writer::Writer(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> write_half,
               std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map,
               support::Notify reconnect) {
  auto healthy = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = support::make_unbounded_channel<WriterQueue::Item>();
  queue_ = std::make_shared<WriterQueue>(healthy, std::move(sender));
  auto stream = write_half;
  task_ =
      spawn_link_task(stream, executor,
                      writer_task(WriterContext{std::move(receiver), std::move(write_half), std::move(strategy),
                                                std::move(response_map), std::move(healthy), std::move(reconnect)}));
  log::trace(kWriterTarget, "Successfully spawned writer task.");
}

}  // namespace quillon::link
