#include "link/reader_writer.hpp"

#include "link/dispatch_routing.hpp"
#include "link/framing.hpp"
#include "link/link_tasks.hpp"
#include "link/reading_role.hpp"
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
#include <utility>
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

// `header_done`: when the header buffered was read whole, when another
// holder read it and handed the packet on; the payload's deadline counts
// from then.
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

// What the holder of the reading role reads with: the bytes read and not yet
// framed, and why the reading stopped. Reached only through the `Holding`
// that the role gives to the holder it granted.
struct HolderState {
  explicit HolderState(std::shared_ptr<ByteStream> stream) : source(std::move(stream)) {}
  PacketSource source;
  DispatcherError stop_reason = DispatcherError::ReaderClosed{};
  // When a host read the header of the packet it handed to the task in
  // pieces.
  std::optional<LinkClock::Clock::time_point> header_done;
};

// Who reads the link (link/reading_role.hpp is the state machine): the reader
// task, one host thread, or nobody with the socket watched. One holder at a
// time frames the bytes of the shared `PacketSource` and routes each packet
// before it frames the next, so the receipt judges replies in the order they
// arrived, whoever reads.
//
// Locks: `mutex_` guards `state_` alone and is the innermost lock: nothing is
// taken under it (the stream's session lock, the response map's shard locks
// and the loops' locks are all taken with it let go), and it is never held
// across a wait, a read or a wake-up. What a step asks is done after it is
// let go (`run`).
class ReadingRole final : public LinkReading {
 public:
  // The holder's access to what it reads with; only the role makes one, for
  // the holder a step granted.
  class Holding {
   public:
    PacketSource& source() const { return held_->source; }
    DispatcherError& stop_reason() const { return held_->stop_reason; }
    std::optional<LinkClock::Clock::time_point>& header_done() const { return held_->header_done; }

   private:
    friend class ReadingRole;
    explicit Holding(HolderState* held) : held_(held) {}
    HolderState* held_;
  };

  explicit ReadingRole(ReaderContext context) : ctx(std::move(context)), held_(ctx.stream) {}

  // Before anyone else sees the role: the stream hosts may read, once it has
  // what they read with.
  void allow_hosts(HostReadableStream* host_stream) { host_stream_ = host_stream; }

  ReaderContext ctx;
  // The task parks on it while it does not hold the role.
  support::Notify task_wake;

  // The task's turn at the role: what it reads with, and whether it only
  // reads what the socket holds now (`probe`).
  struct TaskTurn {
    Holding holding;
    bool probe;
  };

  // The reader task's question before each read: nothing when it does not
  // hold the role (or just gave it up); it then parks.
  std::optional<TaskTurn> task_may_read() {
    bool holds = false;
    {
      std::lock_guard lock(mutex_);
      holds = state_.holder == reading::Holder::Runtime;
    }
    // Held by the task, the role stays the task's until it asks. What it
    // holds is looked at with the role's lock let go: the stream's lock is
    // not taken under it, and the source is read only by the holder.
    const bool must_read = holds && reading::task_must_read(reading::TaskView{
                                        .hosts_can_read = host_stream_ != nullptr,
                                        .healthy = ctx.healthy->load(),
                                        .runtime_waiter = ctx.response_map.runtime_waiters() > 0,
                                        .buffered = framed(held_.source.buffered()),
                                        .session_holds = ctx.stream->holds_bytes(),
                                    });
    const reading::Actions actions = apply(reading::TaskAsks{must_read});
    run(actions);
    if (!actions.granted) return std::nullopt;
    return TaskTurn{Holding(&held_), actions.probe};
  }

  // Reads what the socket holds now, without waiting: false after a failure
  // (handled).
  bool probe(const Holding& holding) { return read_once(holding, true).has_value(); }

  // The task's end: nobody reads again; why it stopped.
  DispatcherError task_ended() {
    run(apply(reading::TaskEnded{}));
    return std::move(held_.stop_reason);
  }

  // Said after the waiter's registration, so that the task, once it holds
  // the role, counts it before it could give the role up again.
  void runtime_waiter_arrived() override { run(apply(reading::RuntimeWaiterArrived{})); }

  // Said before the waiter's registration: whoever routes its reply (the
  // task, before the host could lead) then knows that hosts wait here.
  void host_waiter_arriving() override {
    if (hosts_wait_here_.load(std::memory_order_acquire)) return;
    run(apply(reading::HostWaiterArriving{}));
    hosts_wait_here_.store(true, std::memory_order_release);
  }

  bool lead(support::HostLeadWait& wait) override {
    // At exit the loop sleeps on its futex (the exit may be freeing the TLS
    // library) and the watch hands what arrives to the task.
    const bool may_lead = reading::host_may_lead(reading::LeadView{
        .hosts_can_read = host_stream_ != nullptr,
        .exiting = support::process_exiting(),
        .healthy = ctx.healthy->load(),
    });
    const reading::Actions taken = apply(reading::HostWouldLead{wait.loop(), may_lead});
    run(taken);
    if (!taken.granted) return false;
    const Holding holding(&held_);
    const HostReadableStream::HostWaitSet held = host_stream_->hold_for_host();
    const int wait_set = held.set;
    // What the session holds as the role came: nothing, unless a holder
    // before let it go holding bytes.
    Leading leading{.session_holds = wait_set >= 0 && ctx.stream->holds_bytes()};
    const bool to_runtime = wait_set < 0 || read_as_host(holding, wait, held, leading);
    const reading::Actions let_go = apply(reading::HostLetsGo{wait.loop(), to_runtime});
    if (wait_set >= 0) host_stream_->let_go_descriptor();
    run(let_go);
    return true;
  }

  void withdraw(support::HostLoopRef loop) noexcept override { run(apply(reading::HostWithdraws{loop})); }

  // The watch's wait ended (on the runtime).
  void watch_ended(bool fired) { run(apply(reading::WatchFired{fired})); }

  // The link's reader is gone: nobody leads again.
  void drop() { run(apply(reading::Dropped{})); }

  // A failed read: what the task has always done with it, by whichever
  // holder met it.
  void fail_reading(const Holding& holding, ReadFailure& failure) {
    log::log(failure.level, kReaderWriterTarget, "Failed to read response from socket. Error: {}",
             failure.error.to_string());
    const bool reconnect = does_dispatcher_error_require_reconnect(failure.error);
    if (reconnect || failure.out_of_frame) {
      if (failure.out_of_frame) ctx.stream->close();
      holding.stop_reason() = std::move(failure.error);
      ctx.healthy->store(false);
      ctx.reconnect.notify_one();
    }
  }

  // Routes one packet; a failure takes the link down.
  void route_packet(const Holding& holding, ReadPacket& packet, support::Resume resume) {
    log::trace(kReaderWriterTarget, "Processing new packet received from remote.");
    if (auto routed =
            route(ctx, ctx.strategy->process_packet_received(packet.header, std::move(packet.payload)), resume);
        !routed) {
      log::error(kReaderWriterTarget, "Failed to process packet received from remote. Error: {}",
                 routed.error().to_string());
      holding.stop_reason() = std::move(routed.error());
      ctx.healthy->store(false);
    }
  }

 private:
  reading::Actions apply(const reading::Event& event) {
    std::lock_guard lock(mutex_);
    return reading::step(state_, event);
  }

  // What a step asked, with no lock held.
  void run(const reading::Actions& actions) {
    if (actions.leave_reactor && host_stream_ != nullptr) (void)host_stream_->leave_reactor();
    if (actions.arm_watch && host_stream_ != nullptr) host_stream_->arm_watch();
    if (actions.wake_task) task_wake.notify_one();
    if (actions.poke) actions.poke->poke();
  }

  // One read into the emptied buffer: nothing after a failure (handled).
  // `readable`: a wait saw the socket readable since the last read.
  std::optional<HostReadableStream::ReadNow> read_once(const Holding& holding, bool readable) {
    auto got = host_stream_->read_now(holding.source().space(), readable);
    if (!got) {
      ReadFailure failure = read_failure(got.error(), false);
      fail_reading(holding, failure);
      return std::nullopt;
    }
    holding.source().filled(got->read);
    return *got;
  }

  // What a leading host knows between its reads (reading::LeaderView).
  struct Leading {
    bool session_holds = false;
    bool read_came_empty = false;
    bool must_read = false;
    // Told to the next read: a wait saw the socket readable since the last.
    bool readable = false;
  };

  // Reads and routes, one packet at a time, until the loop has work and
  // nothing is held above the socket; true when the task must take
  // the role on (a packet in pieces, whose payload it reads under its
  // deadline; a failure, after which it fails every waiter; a waiter on the
  // runtime; the process's exit, during which a host thread leaves the TLS
  // library alone; part of a record, when this host has work).
  bool read_as_host(const Holding& holding, support::HostLeadWait& wait, HostReadableStream::HostWaitSet held,
                    Leading& leading) {
    for (;;) {
      const reading::LeaderView view{
          .buffered = framed(holding.source().buffered()),
          .session_holds = leading.session_holds,
          .read_came_empty = leading.read_came_empty,
          .must_read = leading.must_read,
          .has_work = wait.has_work(),
          .exiting = support::process_exiting(),
          .healthy = ctx.healthy->load(),
          .runtime_waiter = ctx.response_map.runtime_waiters() > 0,
      };
      switch (reading::leader_next(view)) {
        case reading::LeaderMove::RouteOne: {
          std::optional<ReadPacket> whole = take_whole_packet(holding.source());
          route_packet(holding, *whole, support::Resume::Later);
          continue;
        }
        case reading::LeaderMove::Read: {
          const std::optional<HostReadableStream::ReadNow> got =
              read_once(holding, std::exchange(leading.readable, false));
          if (!got) return true;
          leading.session_holds = got->held;
          leading.read_came_empty = got->read == 0;
          if (got->read > 0) {
            wait.count_read();
          } else {
            // Empty: what comes from now on, while this host is awake, wakes
            // the watch.
            leading.must_read = false;
          }
          continue;
        }
        case reading::LeaderMove::Sleep:
          if (wait.sleep_until_readable(held.set, held.wake_fd)) {
            leading.readable = true;
            leading.must_read = true;
            leading.read_came_empty = false;
          }
          continue;
        case reading::LeaderMove::LetGo: return false;
        case reading::LeaderMove::ToRuntime:
          // The payload's deadline counts from the end of its header.
          if (view.buffered == Framed::PartOfPayload) holding.header_done() = ctx.clock->now();
          return true;
      }
    }
  }

  HostReadableStream* host_stream_ = nullptr;
  std::mutex mutex_;
  reading::State state_;
  // `state_.hosts_wait_here` as hosts look at it before they say it.
  std::atomic<bool> hosts_wait_here_{false};
  HolderState held_;
};

asio::awaitable<void> reader_task(std::shared_ptr<ReadingRole> reading) {
  ReadingRole& r = *reading;
  ReaderContext& ctx = r.ctx;
  while (ctx.healthy->load()) {
    const std::optional<ReadingRole::TaskTurn> turn = r.task_may_read();
    if (!turn) {
      co_await r.task_wake.notified();
      continue;
    }
    const ReadingRole::Holding* holding = &turn->holding;
    PacketSource& source = holding->source();
    const reading::TaskMove move = reading::task_next(turn->probe, framed(source.buffered()));
    if (move == reading::TaskMove::Probe) {
      // Granted with nothing left to route: what the watch saw, if nobody
      // read it since. A failure is handled as the leader's are.
      (void)r.probe(*holding);
      continue;
    }
    holding->stop_reason() = DispatcherError::ReaderClosed{};
    std::expected<ReadPacket, ReadFailure> packet =
        std::unexpected(ReadFailure{DispatcherError::ReaderClosed{}, false});
    if (move == reading::TaskMove::Receive) {
      // Nothing left of the last read: wait for the next bytes straight away.
      auto got = co_await ctx.stream->read_some(source.space());
      if (got) {
        source.filled(*got);
        continue;
      }
      packet = std::unexpected(read_failure(got.error(), false));
    } else if (move == reading::TaskMove::Route) {
      packet = std::move(*take_whole_packet(source));
    } else {
      auto read = co_await read_packet(ctx, source, std::exchange(holding->header_done(), std::nullopt));
      packet = std::move(read);
    }
    if (packet) {
      // The reader holds no lock here and runs from the runtime itself, so
      // the waiting request may resume on this thread at once.
      r.route_packet(*holding, *packet, support::Resume::Here);
      continue;
    }
    r.fail_reading(*holding, packet.error());
  }
  ctx.response_map.exit_all_active_operations(r.task_ended());
}

}  // namespace

namespace detail {

std::size_t wire_size(const OutgoingPacket& packet) {
  if (const auto* bytes = std::get_if<wire::PacketBytes>(&packet)) return bytes->size();
  const auto& request = std::get<wire::HsmRequest>(packet);
  return wire::korv_msg_fixed::kSize + request.extended_header_slice().size() + request.payload_slice().size();
}

// The packets waiting when a writer takes the turn go out in one stream
// write: one TLS record and one system call for a burst of requests. Requests are laid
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

  void add(WriterQueue::Item item) {
    bytes_ += wire_size(item.first);
    items_.push_back(std::move(item));
  }
  // Takes what is queued, from the front, up to the limits.
  void gather(std::vector<WriterQueue::Item>& queued) {
    std::size_t taken = 0;
    while (taken < queued.size() && items_.size() < kMaxPackets && bytes_ < kMaxBytes) {
      add(std::move(queued[taken++]));
    }
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  // The bytes to write: a lone packet's own bytes, or everything joined.
  std::span<const std::uint8_t> bytes() {
    if (items_.size() == 1) {
      if (const auto* bytes = std::get_if<wire::PacketBytes>(&items_.front().first)) return bytes->bytes();
    }
    // Laid out once per batch, however often a holder asks.
    if (!joined_.empty()) return joined_;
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
    bytes_ = 0;
  }

 private:
  std::vector<WriterQueue::Item> items_;
  std::size_t bytes_ = 0;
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

// The link's write turn (WriterQueue): who writes now, what waits for that
// writer, and what the writer needs to write and to fail a write.
//
// Locks: `mutex` guards `writing` and `queued` alone; nothing is taken under
// it and it is never held across a write. The batch is only the holder's.
struct WriteTurn {
  WriteTurn(std::shared_ptr<ByteStream> write_half, std::shared_ptr<StandardDispatcherStrategy> link_strategy,
            ResponseMap map, std::shared_ptr<std::atomic<bool>> healthy_flag, support::Notify reconnect_notify)
      : stream(std::move(write_half)),
        strategy(std::move(link_strategy)),
        response_map(std::move(map)),
        healthy(std::move(healthy_flag)),
        reconnect(std::move(reconnect_notify)) {}

  std::shared_ptr<ByteStream> stream;
  std::shared_ptr<StandardDispatcherStrategy> strategy;
  ResponseMap response_map;
  std::shared_ptr<std::atomic<bool>> healthy;
  support::Notify reconnect;

  std::mutex mutex;
  // An exchange or the task holds the turn.
  bool writing = false;
  // Packets that came while the turn was held, in the order they came.
  std::vector<WriterQueue::Item> queued;
  WriteBatch batch;

  // A failed write, by whichever holder met it: every packet of the write
  // hears of it, and a failure that calls for a new link, or a write cut off
  // midway, takes the link down.
  void fail_write(const IoError& failure, bool out_of_frame) {
    log::log(io_failure_level(failure), kWriterTarget, "Failed write to socket. Error: {}", failure.debug_string());
    DispatcherError error = map_io_error_to_dispatcher_error("Write to socket failed.", failure);
    // The link is marked down before any waiter hears of the failure: a
    // caller woken by its error must not find it still healthy and send
    // into it again. The stream is closed after the waiters have their
    // error (the write's own, not the reader's disconnection), and the
    // monitor hears last, when the link is wholly down.
    const bool take_down = does_dispatcher_error_require_reconnect(error) || out_of_frame;
    if (take_down) healthy->store(false);
    // Nobody may wait under an id (a one-way packet): routing then only logs.
    for (const auto& [packet, id] : batch.items()) {
      (void)send_packet_to_dispatcher(true, id, std::unexpected(error), *strategy, response_map);
    }
    if (take_down) {
      stream->close();
      reconnect.notify_one();
    }
  }

  // The holder's batch was written (or failed): the next one from what
  // queued, or the turn let go (true). A link that went down lets it go with
  // what queued dropped unwritten; those requests end by their deadline or
  // the link's end.
  bool next_or_let_go() {
    batch.clear();
    std::lock_guard lock(mutex);
    if (queued.empty() || !healthy->load()) {
      queued.clear();
      writing = false;
      return true;
    }
    batch.gather(queued);
    return false;
  }
};

}  // namespace detail

namespace {

struct WriterContext {
  support::UnboundedReceiver<WriterHandoff> handoffs;
  std::shared_ptr<detail::WriteTurn> turn;
};

// Holds the turn only when an exchange hands it over: writes what it was
// handed, waiting as the stream must, then what queued meanwhile.
asio::awaitable<void> writer_task(WriterContext ctx) {
  detail::WriteTurn& turn = *ctx.turn;
  for (;;) {
    std::optional<WriterHandoff> handoff = ctx.handoffs.try_recv();
    if (!handoff) {
      // Parked without a coroutine frame; nothing queued after the wake-up
      // means every sender is gone.
      co_await ctx.handoffs.ready();
      handoff = ctx.handoffs.try_recv();
    }
    if (!handoff) {
      log::debug(kWriterTarget, "Writer task exited as all connected streams were dropped.");
      co_return;
    }
    std::size_t taken = handoff->taken;
    for (bool let_go = false; !let_go;) {
      const std::span<const std::uint8_t> bytes = turn.batch.bytes();
      WriteOutcome outcome = co_await turn.stream->write_all(bytes.subspan(std::min(taken, bytes.size())));
      if (outcome.error) turn.fail_write(*outcome.error, taken + outcome.written > 0);
      taken = 0;
      let_go = turn.next_or_let_go();
    }
    if (!turn.healthy->load()) {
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
  if (HostReadableStream* host_stream = stream->host_readable();
      host_stream != nullptr &&
      host_stream->prepare_host_reading([weak = std::weak_ptr<ReadingRole>(role)](bool fired) {
        if (auto alive = weak.lock()) alive->watch_ended(fired);
      })) {
    role->allow_hosts(host_stream);
  }
  task_ = spawn_link_task(stream, executor, reader_task(std::move(role)));
}

Reader::~Reader() {
  static_cast<ReadingRole&>(*reading_).drop();
  response_map_.exit_all_active_operations(DispatcherError::Disconnected{"Reader was dropped."});
}

std::shared_ptr<detail::WriteTurn> make_write_turn(std::shared_ptr<ByteStream> write_half,
                                                   std::shared_ptr<StandardDispatcherStrategy> strategy,
                                                   ResponseMap response_map, std::shared_ptr<std::atomic<bool>> healthy,
                                                   support::Notify reconnect) {
  return std::make_shared<detail::WriteTurn>(std::move(write_half), std::move(strategy), std::move(response_map),
                                             std::move(healthy), std::move(reconnect));
}

std::expected<void, DispatcherError> WriterQueue::write(OutgoingPacket packet, std::uint64_t unique_id) {
  detail::WriteTurn& turn = *turn_;
  {
    std::lock_guard lock(turn.mutex);
    // Past the request path's health check as a write took the link down:
    // written now, it would fail again and notify the reconnect twice.
    if (!healthy_->load())
      return std::unexpected(DispatcherError::Disconnected{"Send Failed. Dispatcher is now disconnected."});
    if (turn.writing) {
      // The holder takes it into its next write.
      turn.queued.emplace_back(std::move(packet), unique_id);
      return {};
    }
    turn.writing = true;
  }
  turn.batch.add(Item(std::move(packet), unique_id));
  return write_held(unique_id);
}

std::expected<void, DispatcherError> WriterQueue::write_held(std::uint64_t unique_id) {
  detail::WriteTurn& turn = *turn_;
  for (;;) {
    const std::optional<WriteNow> now = turn.stream->write_now(turn.batch.bytes());
    if (!now) return hand_to_task(0, unique_id);
    if (now->error) {
      // The writer's failure rules, met on this thread.
      turn.fail_write(*now->error, now->taken > 0);
    } else if (!now->done) {
      return hand_to_task(now->taken, unique_id);
    }
    if (turn.next_or_let_go()) return {};
  }
}

std::expected<void, DispatcherError> WriterQueue::hand_to_task(std::size_t taken, std::uint64_t unique_id) {
  // The task resumes on the caller's thread when that thread runs the
  // runtime and the stream's strand is free; the caller holds no lock.
  if (!sender_.send(WriterHandoff{taken}, support::Resume::Here)) return {};
  log::error(kWriterTarget, "Writer closed or dropped. Error: SendError {{ .. }}");
  healthy_->store(false);
  const DispatcherError error = DispatcherError::Disconnected{"Send to socket write task failed."};
  detail::WriteTurn& turn = *turn_;
  // The batch's other packets were their exchanges' to write, and wait.
  for (const auto& [packet, id] : turn.batch.items()) {
    if (id != unique_id)
      (void)send_packet_to_dispatcher(true, id, std::unexpected(error), *turn.strategy, turn.response_map);
  }
  (void)turn.next_or_let_go();
  return std::unexpected(error);
}

Writer::Writer(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> write_half,
               std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map,
               support::Notify reconnect) {
  auto healthy = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = support::make_unbounded_channel<WriterHandoff>();
  auto stream = write_half;
  auto turn = make_write_turn(std::move(write_half), std::move(strategy), std::move(response_map), healthy,
                              std::move(reconnect));
  queue_ = std::make_shared<WriterQueue>(std::move(healthy), std::move(sender), turn);
  task_ = spawn_link_task(stream, executor, writer_task(WriterContext{std::move(receiver), std::move(turn)}));
  log::trace(kWriterTarget, "Successfully spawned writer task.");
}

}  // namespace quillon::link
