#include "link/reader_writer.hpp"

#include "link/dispatch_routing.hpp"
#include "link/framing.hpp"
#include "link/link_tasks.hpp"
#include "link/lock_rank.hpp"
#include "link/packet_reader.hpp"
#include "link/reading_callers.hpp"
#include "link/reading_role.hpp"
#include "log/log.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/process_exit.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::link {

namespace {
constexpr std::string_view kReaderWriterTarget = "quillon_provider_common::dispatcher::reader";

// Asked by a reader with nothing in hand (all it read routed) as it comes to
// wait for bytes. While a deadline waits for the reader, the link is looked
// at now: holding nothing unread, every reply that arrived before the wait
// began has been routed (link/reader_catch_up.hpp). No look is made
// otherwise.
void tell_deadlines_if_caught_up(const ReaderContext& ctx) {
  if (ctx.deadlines) ctx.deadlines->catch_up().tell_if_caught_up(*ctx.stream);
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

// Who reads the link (link/reading_role.hpp is the state machine; its
// callers are link/reading_callers.hpp's, over this role's `Io`): the reader
// task, one host thread, or nobody with the socket watched. One holder at a
// time frames the bytes of the shared `PacketSource` and routes each packet
// before it frames the next, so the receipt judges replies in the order they
// arrived, whoever reads.
//
// Locks: `mutex_` guards `state_` alone and is the innermost lock: nothing is
// taken under it (the stream's session lock, the response map's shard locks
// and the loops' locks are all taken with it let go), and it is never held
// across a wait, a read or a wake-up. What a step asks is done after it is
// let go (`Io::run`).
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

  // Before anyone else sees the role: the stream's half hosts read with,
  // which they may once what they lead with is made (`host_waiter_arriving`),
  // and what its watch tells when its wait ends.
  void offer_hosts(HostReadableStream* host_half, std::function<void(bool fired)> watch_ended) {
    host_half_ = host_half;
    watch_ended_ = std::move(watch_ended);
  }

  ReaderContext ctx;
  // The task parks on it while it does not hold the role.
  support::Notify task_wake;
  // The task waits for bytes with nothing read in hand (not the rest of a
  // packet begun). Touched on the stream's strand only.
  bool task_receives = false;

  // The reader task's turn: what it does, and what it reads with.
  struct TaskTurn {
    reading::TaskStep step;
    Holding holding;
  };
  TaskTurn task_turn() {
    Io io{*this};
    const reading::TaskStep step = reading::task_turn(io);
    return TaskTurn{step, Holding(&held_)};
  }
  void task_probes() {
    Io io{*this};
    reading::task_probes(io);
  }
  void task_routes_whole() {
    Io io{*this};
    reading::task_routes_whole(io);
  }
  void task_routes(ReadPacket& packet) {
    Io io{*this};
    reading::task_routes(io, packet);
  }
  void fail_reading(ReadFailure& failure) {
    Io io{*this};
    (void)reading::fail_reading(io, failure);
  }
  void task_ends() {
    Io io{*this};
    reading::task_ends(io);
  }

  // Said after the waiter's registration, so that the task, once it holds
  // the role, counts it before it could give the role up again.
  void runtime_waiter_arrived() override {
    Io io{*this};
    reading::runtime_waiter_arrived(io);
  }

  // Said before the waiter's registration: whoever routes its reply (the
  // task, before the host could lead) then knows that hosts wait here.
  void host_waiter_arriving() override {
    if (hosts_wait_here_.load(std::memory_order_acquire)) return;
    Io io{*this};
    reading::host_waiter_arriving(io);
    hosts_wait_here_.store(true, std::memory_order_release);
  }

  bool lead(support::HostLeadWait& wait) override {
    Io io{*this};
    LeadWait lead_wait{wait, {}, ctx};
    return reading::lead(io, lead_wait);
  }

  void withdraw(support::HostLoopRef loop) noexcept override {
    Io io{*this};
    reading::host_withdraws(io, loop);
  }

  // The watch's wait ended (on the runtime).
  void watch_ended(bool fired) {
    Io io{*this};
    reading::watch_ended(io, fired);
  }

  // The link's reader is gone: nobody leads again.
  void drop() {
    Io io{*this};
    reading::dropped(io);
  }

 private:
  // A leading host's loop, and the descriptors it sleeps on.
  struct LeadWait {
    support::HostLeadWait& wait;
    HostReadableStream::HostWaitSet held;
    ReaderContext& ctx;
    bool has_work() const { return wait.has_work(); }
    void count_read() { wait.count_read(); }
    support::HostLoopRef loop() const { return wait.loop(); }
    // A leader sleeps with nothing in hand.
    std::optional<bool> sleep() {
      tell_deadlines_if_caught_up(ctx);
      return wait.sleep_until_readable(held.set, held.wake_fd);
    }
  };

  // What the role's callers read, route and wake with (link/reading_callers.hpp).
  struct Io {
    ReadingRole& r;

    reading::Actions apply(const reading::Event& event) {
      std::lock_guard lock(r.mutex_);
      const reading::Actions actions = reading::step(r.state_, event);
      if (actions.place_watch) r.watch_out_.store(r.state_.watch_muted);
      return actions;
    }
    void run(const reading::Actions& actions) {
      HostReadableStream* host = r.host_stream_.load(std::memory_order_acquire);
      if (actions.leave_reactor && host != nullptr) (void)host->leave_reactor();
      if (actions.place_watch && host != nullptr) host->place_watch(r.watch_out_);
      if (actions.arm_watch && host != nullptr) host->arm_watch();
      if (actions.wake_task) r.task_wake.notify_one();
      if (actions.poke) actions.poke->poke();
    }
    bool task_holds() {
      std::lock_guard lock(r.mutex_);
      return r.state_.holder == reading::Holder::Runtime;
    }

    bool hosts_can_read() const { return r.host_stream_.load(std::memory_order_acquire) != nullptr; }
    bool reads_now() const { return r.host_half_ != nullptr; }
    void set_up_host_reading() { r.set_up_host_reading(); }
    bool healthy() const { return r.ctx.healthy->load(); }
    void mark_down() { r.ctx.healthy->store(false); }
    bool runtime_waiter() const { return r.ctx.response_map.runtime_waiters() > 0; }
    bool exiting() const { return support::process_exiting(); }
    Framed buffered() const { return framed(r.held_.source.buffered()); }
    bool session_holds() { return r.ctx.stream->holds_bytes(); }

    std::expected<HostReadableStream::ReadNow, ReadFailure> read_now(bool readable) {
      auto got = r.host_half_->read_now(r.held_.source.space(), readable);
      if (!got) return std::unexpected(read_failure(got.error(), false));
      r.held_.source.filled(got->read);
      return *got;
    }
    std::optional<ReadPacket> take_whole() { return take_whole_packet(r.held_.source); }
    // A failure takes the link down.
    void route(ReadPacket& packet, reading::RoutedBy by) {
      log::trace(kReaderWriterTarget, "Processing new packet received from remote.");
      const support::Resume resume = by == reading::RoutedBy::Task ? support::Resume::Here : support::Resume::Later;
      if (auto routed = ::quillon::link::route(
              r.ctx, r.ctx.strategy->process_packet_received(packet.header, std::move(packet.payload)), resume);
          !routed) {
        log::error(kReaderWriterTarget, "Failed to process packet received from remote. Error: {}",
                   routed.error().to_string());
        r.held_.stop_reason = std::move(routed.error());
        mark_down();
      }
    }

    void log_failure(const ReadFailure& failure) {
      log::log(failure.level, kReaderWriterTarget, "Failed to read response from socket. Error: {}",
               failure.error.to_string());
    }
    bool takes_link_down(const ReadFailure& failure) {
      return does_dispatcher_error_require_reconnect(failure.error) || failure.out_of_frame;
    }
    bool out_of_frame(const ReadFailure& failure) { return failure.out_of_frame; }
    void close_stream() { r.ctx.stream->close(); }
    void stop_with(ReadFailure& failure) { r.held_.stop_reason = std::move(failure.error); }
    void ask_reconnect() { r.ctx.reconnect.notify_one(); }
    void header_done_now() { r.held_.header_done = r.ctx.clock->now(); }

    bool hold_for_host(LeadWait& wait) {
      wait.held = r.host_stream_.load(std::memory_order_acquire)->hold_for_host();
      return wait.held.set >= 0;
    }
    void let_go_descriptor() { r.host_stream_.load(std::memory_order_acquire)->let_go_descriptor(); }
    void fail_waiters() { r.ctx.response_map.exit_all_active_operations(std::move(r.held_.stop_reason)); }
  };

  // What hosts read with (three descriptors) is made as the first host comes
  // to wait here, not with the link: the attempt that connects the link's HSM
  // reads CA files once the link is up (its end-to-end session's set-up), and
  // with the three made and held by then, a process with just a link's worth
  // of descriptors free failed that read, attempt after attempt. Hosts come
  // only once the attempt succeeded. Until the first, and for good when the
  // three cannot be made, the task reads. No step sees what a link hosts
  // could read from its start would not show: the role stays the task's until
  // the first host says it waits here, and that host made them first.
  void set_up_host_reading() {
    std::call_once(host_set_up_, [this] {
      if (host_half_ != nullptr && host_half_->prepare_host_reading(std::move(watch_ended_))) {
        host_stream_.store(host_half_, std::memory_order_release);
      }
    });
  }

  // There from the link's start: its read that never waits serves the
  // task too, which reads behind a packet it routes on any link that has it.
  HostReadableStream* host_half_ = nullptr;
  std::function<void(bool fired)> watch_ended_;
  std::once_flag host_set_up_;
  // `host_half_` once hosts may lead: null until then, and for good when
  // what they lead with could not be made.
  std::atomic<HostReadableStream*> host_stream_{nullptr};
  detail::ReadingRoleMutex mutex_;
  reading::State state_;
  // `state_.hosts_wait_here` as hosts look at it before they say it.
  std::atomic<bool> hosts_wait_here_{false};
  // `state_.watch_muted` as the stream reads it when it places the socket,
  // written with every step that changes it.
  std::atomic<bool> watch_out_{false};
  HolderState held_;
};

asio::awaitable<void> reader_task(std::shared_ptr<ReadingRole> reading) {
  ReadingRole& r = *reading;
  ReaderContext& ctx = r.ctx;
  for (;;) {
    const ReadingRole::TaskTurn turn = r.task_turn();
    const ReadingRole::Holding& holding = turn.holding;
    switch (turn.step) {
      case reading::TaskStep::End: r.task_ends(); co_return;
      case reading::TaskStep::Park: co_await r.task_wake.notified(); continue;
      case reading::TaskStep::Probe: r.task_probes(); continue;
      case reading::TaskStep::Route:
        holding.stop_reason() = DispatcherError::ReaderClosed{};
        r.task_routes_whole();
        continue;
      case reading::TaskStep::Receive: {
        holding.stop_reason() = DispatcherError::ReaderClosed{};
        // Nothing left of the last read: wait for the next bytes straight away.
        r.task_receives = true;
        auto got = co_await ctx.stream->read_some(holding.source().space());
        r.task_receives = false;
        if (got) {
          holding.source().filled(*got);
          continue;
        }
        ReadFailure failure = read_failure(got.error(), false);
        r.fail_reading(failure);
        continue;
      }
      case reading::TaskStep::FramePieces: {
        holding.stop_reason() = DispatcherError::ReaderClosed{};
        auto read = co_await read_packet(ctx, holding.source(), std::exchange(holding.header_done(), std::nullopt));
        if (read) {
          // The reader holds no lock here and runs from the runtime itself,
          // so the waiting request may resume on this thread at once.
          r.task_routes(*read);
          continue;
        }
        r.fail_reading(read.error());
        continue;
      }
    }
  }
}

}  // namespace

Reader::Reader(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> read_half,
               std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map,
               support::Notify reconnect, std::chrono::nanoseconds payload_deadline,
               std::shared_ptr<const LinkClock> clock, std::shared_ptr<ReplyDeadlineWatch> deadlines)
    : healthy_(std::make_shared<std::atomic<bool>>(true)), response_map_(response_map) {
  auto stream = read_half;
  auto role = std::make_shared<ReadingRole>(ReaderContext{std::move(read_half), std::move(strategy),
                                                          std::move(response_map), healthy_, std::move(reconnect),
                                                          payload_deadline, std::move(clock), deadlines});
  reading_ = role;
  if (deadlines) {
    // The task waits inside the stream's read, which may take bytes in and
    // wait again without returning. The role holds the stream: the stream
    // holds the role only weakly.
    stream->on_read_wait([deadlines, weak = std::weak_ptr<ReadingRole>(role)] {
      if (!deadlines->catch_up().awaited()) return;
      const std::shared_ptr<ReadingRole> alive = weak.lock();
      if (alive && alive->task_receives) tell_deadlines_if_caught_up(alive->ctx);
    });
  }
  if (HostReadableStream* host_stream = stream->host_readable(); host_stream != nullptr) {
    role->offer_hosts(host_stream, [weak = std::weak_ptr<ReadingRole>(role)](bool fired) {
      if (auto alive = weak.lock()) alive->watch_ended(fired);
    });
  }
  task_ = spawn_link_task(stream, executor, reader_task(std::move(role)));
}

Reader::~Reader() {
  static_cast<ReadingRole&>(*reading_).drop();
  response_map_.close_as_dropped(DispatcherError::Disconnected{"Reader was dropped."});
}

}  // namespace quillon::link
