#include "link/reader_writer.hpp"

#include "link/dispatch_routing.hpp"
#include "link/link_tasks.hpp"
#include "link/shown_bytes.hpp"
#include "log/log.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/process_exit.hpp"
#include "support/secure_wipe.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/packet_header.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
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

std::expected<void, DispatcherError> route(ReaderContext& ctx, ReceivedPacketKind kind, support::Resume resume) {
  return std::visit(
      [&](auto& k) -> std::expected<void, DispatcherError> {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, received::ProcessingError>) {
          return std::unexpected(DispatcherError::StrategyDisconnected{std::move(k.error)});
        } else if constexpr (std::is_same_v<K, received::ApplicationResponse>) {
          return send_packet_to_dispatcher(true, k.unique_id, std::move(k.response), *ctx.strategy, ctx.response_map,
                                           resume);
        } else {
          return send_packet_to_dispatcher(false, 0, std::move(k.response), *ctx.strategy, ctx.response_map);
        }
      },
      kind);
}

// Who reads the link: the reader task (waiting in the runtime's reactor), one
// host thread (waiting in its own poll on the socket), or nobody (the socket
// out of the reactor, until a host waits or a runtime waiter registers). One
// holder at a time frames the bytes of the shared `PacketSource` and routes
// each packet before it frames the next, so the receipt judges the replies in
// the order they arrived, whoever reads. The role changes hands under
// `mutex`, which is never held across a wait or a read of the stream.
class ReadingRole final : public LinkReading {
 public:
  enum class Role { Runtime, Host, Vacant };

  explicit ReadingRole(ReaderContext context)
      : ctx(std::move(context)), source(ctx.stream), host_stream_(ctx.stream->host_readable()) {}

  ReaderContext ctx;
  // The role's holder's alone; the hand-over under `mutex_` orders them.
  PacketSource source;
  DispatcherError stop_reason = DispatcherError::ReaderClosed{};
  // The task parks on it while it does not hold the role.
  support::Notify task_wake;

  // The reader task's question before each read: false when it gave the role
  // up (nobody on the runtime waits) or does not hold it; it then parks.
  bool task_may_read() {
    std::optional<support::HostLoopRef> next;
    {
      std::lock_guard lock(mutex_);
      if (role_ != Role::Runtime) return false;
      if (host_stream_ == nullptr || dropped_ || hung_up_ || !ctx.healthy->load()) return true;
      // What it read is routed first, a packet in pieces read whole. A link
      // no host thread has waited on stays the task's, as it always was:
      // what the peer sends on its own is read at once.
      if (!hosts_wait_here_.load(std::memory_order_relaxed) || ctx.response_map.runtime_waiters() > 0 ||
          !source.buffered().empty()) {
        return true;
      }
      if (!host_stream_->leave_reactor()) return true;
      role_ = Role::Vacant;
      next = pass_baton();
    }
    if (next) next->poke();
    return false;
  }

  // A waiter on the runtime registered: nobody reading means the task reads
  // again, as it did before hosts read.
  void runtime_waiter_arrived() override {
    {
      std::lock_guard lock(mutex_);
      if (role_ != Role::Vacant || dropped_) return;
      role_ = Role::Runtime;
      host_stream_->join_reactor();
    }
    task_wake.notify_one();
  }

  // Relaxed: the waiter's registration in the response map, which comes
  // after, orders it before the routing of its reply.
  void host_waiter_arriving() override {
    if (!hosts_wait_here_.load(std::memory_order_relaxed)) hosts_wait_here_.store(true, std::memory_order_relaxed);
  }

  bool lead(support::HostLeadWait& wait) override {
    // At exit the loop sleeps on its futex: the exit may be freeing the TLS
    // library.
    if (support::process_exiting() || !take_for_host(wait.loop(), true)) return false;
    bool to_runtime = true;
    if (const int descriptor = host_stream_->hold_descriptor(); descriptor >= 0) {
      to_runtime = read_as_host(wait, descriptor);
      host_stream_->let_go_descriptor();
    }
    hand_on(to_runtime);
    return true;
  }

  void withdraw(support::HostLoopRef loop) noexcept override {
    std::optional<support::HostLoopRef> next;
    {
      std::lock_guard lock(mutex_);
      std::erase(parked_, loop);
      // Poked to lead and gone without leading: the next one is.
      if (baton_ == loop) {
        baton_.reset();
        if (role_ == Role::Vacant) next = pass_baton();
      }
    }
    if (next) next->poke();
  }

  // The peer closed (or reset) the connection: with nobody reading, the task
  // reads now and meets the end as it always has, at once.
  void peer_hung_up() {
    {
      std::lock_guard lock(mutex_);
      hung_up_ = true;
      if (role_ != Role::Vacant || dropped_) return;
      role_ = Role::Runtime;
      host_stream_->join_reactor();
    }
    task_wake.notify_one();
  }

  // The link's reader is gone: nobody leads again.
  void drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
  }

  // A failed read: what the task has always done with it, by whichever
  // holder met it.
  void fail_reading(ReadFailure& failure) {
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

  // Routes one packet; a failure takes the link down.
  void route_packet(ReadPacket& packet, support::Resume resume) {
    log::trace(kReaderWriterTarget, "Processing new packet received from remote.");
    if (auto routed =
            route(ctx, ctx.strategy->process_packet_received(packet.header, std::move(packet.payload)), resume);
        !routed) {
      log::error(kReaderWriterTarget, "Failed to process packet received from remote. Error: {}",
                 routed.error().to_string());
      stop_reason = std::move(routed.error());
      ctx.healthy->store(false);
    }
  }

 private:
  bool take_for_host(support::HostLoopRef loop, bool park) {
    std::lock_guard lock(mutex_);
    if (host_stream_ == nullptr || dropped_) return false;
    if (role_ != Role::Vacant || hung_up_ || !ctx.healthy->load()) {
      // The host's exchange said that hosts wait here as it registered, so
      // the task lets go once it has read what it waits for.
      if (park && std::find(parked_.begin(), parked_.end(), loop) == parked_.end()) parked_.push_back(loop);
      // Whoever holds the role now passes it on in turn.
      if (baton_ == loop) baton_.reset();
      return false;
    }
    role_ = Role::Host;
    std::erase(parked_, loop);
    if (baton_ == loop) baton_.reset();
    return true;
  }

  // The first host thread that found the role held is poked to take it;
  // should it leave without leading, its withdrawal pokes the next (one
  // wake-up per hand-over, not one per waiting thread).
  std::optional<support::HostLoopRef> pass_baton() {
    if (parked_.empty()) {
      baton_.reset();
      return std::nullopt;
    }
    baton_ = parked_.front();
    parked_.erase(parked_.begin());
    return baton_;
  }

  // Every whole packet buffered, each routed before the next is framed.
  // False when the link went down routing one.
  bool route_buffered() {
    while (std::optional<ReadPacket> whole = take_whole_packet(source)) {
      route_packet(*whole, support::Resume::Later);
      if (!ctx.healthy->load()) return false;
    }
    return true;
  }

  // One read into the emptied buffer: false after a failure (handled).
  std::optional<std::size_t> read_once() {
    auto got = host_stream_->read_now(source.space());
    if (!got) {
      ReadFailure failure = read_failure(got.error(), false);
      fail_reading(failure);
      return std::nullopt;
    }
    source.filled(*got);
    return *got;
  }

  // Reads and routes until the loop has work; true when the task must take
  // the role on (a packet in pieces, whose payload it reads under its
  // deadline; a failure, after which it fails every waiter).
  bool read_as_host(support::HostLeadWait& wait, int descriptor) {
    for (;;) {
      if (!route_buffered()) return true;
      // A header whose packet is still on its way (or a bad one).
      if (!source.buffered().empty()) return true;
      if (wait.has_work() || support::process_exiting()) return false;
      const std::optional<std::size_t> got = read_once();
      if (!got) return true;
      if (*got > 0) {
        wait.count_read();
        continue;
      }
      if (wait.sleep_until_readable(descriptor)) host_stream_->readable();
    }
  }

  // The role goes to the runtime when the task must read (or anyone on the
  // runtime waits), else it is left vacant, and a host waiting to lead is
  // poked to take it.
  void hand_on(bool to_runtime) {
    std::optional<support::HostLoopRef> next;
    bool wake_task = false;
    {
      std::lock_guard lock(mutex_);
      if (to_runtime || dropped_ || !ctx.healthy->load() || ctx.response_map.runtime_waiters() > 0) {
        role_ = Role::Runtime;
        host_stream_->join_reactor();
        wake_task = true;
      } else {
        role_ = Role::Vacant;
        next = pass_baton();
      }
    }
    if (wake_task) task_wake.notify_one();
    if (next) next->poke();
  }

  HostReadableStream* const host_stream_;
  std::mutex mutex_;
  Role role_ = Role::Runtime;
  bool dropped_ = false;
  // From then on only the task reads, to the end it will meet.
  bool hung_up_ = false;
  // A host thread has waited for a reply here: the task gives the role up
  // whenever nobody on the runtime waits. Set, without `mutex_`, only by a
  // host registering its waiter.
  std::atomic<bool> hosts_wait_here_{false};
  // Host threads that found the role held, in turn to be poked when it is
  // let go, and the one poked last, until it leads, parks or leaves.
  std::vector<support::HostLoopRef> parked_;
  std::optional<support::HostLoopRef> baton_;
};

asio::awaitable<void> reader_task(std::shared_ptr<ReadingRole> reading) {
  ReadingRole& r = *reading;
  ReaderContext& ctx = r.ctx;
  PacketSource& source = r.source;
  while (ctx.healthy->load()) {
    if (!r.task_may_read()) {
      co_await r.task_wake.notified();
      continue;
    }
    r.stop_reason = DispatcherError::ReaderClosed{};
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
      // The reader holds no lock here and runs from the runtime itself, so
      // the waiting request may resume on this thread at once.
      r.route_packet(*packet, support::Resume::Here);
      continue;
    }
    r.fail_reading(packet.error());
  }
  ctx.response_map.exit_all_active_operations(std::move(r.stop_reason));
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
  auto role =
      std::make_shared<ReadingRole>(ReaderContext{std::move(read_half), std::move(strategy), std::move(response_map),
                                                  healthy_, std::move(reconnect), payload_deadline, std::move(clock)});
  reading_ = role;
  if (HostReadableStream* host_stream = stream->host_readable()) {
    host_stream->watch_hang_up([weak = std::weak_ptr<ReadingRole>(role)] {
      if (auto alive = weak.lock()) alive->peer_hung_up();
    });
  }
  task_ = spawn_link_task(stream, executor, reader_task(std::move(role)));
}

Reader::~Reader() {
  static_cast<ReadingRole&>(*reading_).drop();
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
