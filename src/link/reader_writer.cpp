#include "link/reader_writer.hpp"

#include "link/dispatch_routing.hpp"
#include "link/framing.hpp"
#include "link/link_tasks.hpp"
#include "link/lock_rank.hpp"
#include "link/packet_reader.hpp"
#include "link/reading_role.hpp"
#include "log/log.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/process_exit.hpp"

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::link {

namespace {
constexpr std::string_view kReaderWriterTarget = "quillon_provider_common::dispatcher::reader";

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
  // holder met it. `reconnect_later`: the caller has a packet in hand to
  // route first (the reconnect fails every waiter, that packet's too), and
  // asks for the reconnect itself when this returns true.
  bool fail_reading(const Holding& holding, ReadFailure& failure, bool reconnect_later = false) {
    log::log(failure.level, kReaderWriterTarget, "Failed to read response from socket. Error: {}",
             failure.error.to_string());
    const bool reconnect = does_dispatcher_error_require_reconnect(failure.error);
    if (reconnect || failure.out_of_frame) {
      if (failure.out_of_frame) ctx.stream->close();
      holding.stop_reason() = std::move(failure.error);
      ctx.healthy->store(false);
      if (reconnect_later) return true;
      ctx.reconnect.notify_one();
    }
    return false;
  }

  // Routes a packet the task read. Its waiter may resume on this thread at
  // once and send again, so what the session holds behind the packet is
  // taken in first.
  void route_as_task(const Holding& holding, ReadPacket& packet) {
    const Framed left = framed(holding.source().buffered());
    bool reconnect = false;
    // The session is asked only once the buffer is empty: asking takes its lock.
    if (host_stream_ != nullptr && left == Framed::Nothing &&
        reading::read_behind_first(left, ctx.stream->holds_bytes(), false)) {
      (void)read_once(holding, false, &reconnect);
    }
    route_packet(holding, packet, support::Resume::Here);
    if (reconnect) ctx.reconnect.notify_one();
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
    const reading::Actions actions = reading::step(state_, event);
    if (actions.place_watch) watch_out_.store(state_.watch_muted);
    return actions;
  }

  // What a step asked, with no lock held.
  void run(const reading::Actions& actions) {
    if (actions.leave_reactor && host_stream_ != nullptr) (void)host_stream_->leave_reactor();
    if (actions.place_watch && host_stream_ != nullptr) host_stream_->place_watch(watch_out_);
    if (actions.arm_watch && host_stream_ != nullptr) host_stream_->arm_watch();
    if (actions.wake_task) task_wake.notify_one();
    if (actions.poke) actions.poke->poke();
  }

  // One read into the emptied buffer: nothing after a failure (handled).
  // `readable`: a wait saw the socket readable since the last read.
  // `reconnect_owed`: set instead of asking for the reconnect, by a caller
  // with a packet in hand (fail_reading).
  std::optional<HostReadableStream::ReadNow> read_once(const Holding& holding, bool readable,
                                                       bool* reconnect_owed = nullptr) {
    auto got = host_stream_->read_now(holding.source().space(), readable);
    if (!got) {
      ReadFailure failure = read_failure(got.error(), false);
      const bool owed = fail_reading(holding, failure, reconnect_owed != nullptr);
      if (reconnect_owed != nullptr) *reconnect_owed = owed;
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

  // What a leading host learns from one read: false when it failed.
  static bool took_in(const std::optional<HostReadableStream::ReadNow>& got, support::HostLeadWait& wait,
                      Leading& leading) {
    if (!got) return false;
    leading.session_holds = got->held;
    leading.read_came_empty = got->read == 0;
    if (got->read > 0) {
      wait.count_read();
    } else {
      // Empty: what comes from now on, while this host is awake, wakes the
      // watch.
      leading.must_read = false;
    }
    return true;
  }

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
          // A parked host whose reply this is runs on at once.
          bool reconnect = false;
          const bool failed =
              reading::read_behind_first(framed(holding.source().buffered()), leading.session_holds, view.exiting) &&
              !took_in(read_once(holding, false, &reconnect), wait, leading);
          route_packet(holding, *whole, support::Resume::Later);
          if (reconnect) ctx.reconnect.notify_one();
          if (failed) return true;
          continue;
        }
        case reading::LeaderMove::Read:
          if (!took_in(read_once(holding, std::exchange(leading.readable, false)), wait, leading)) return true;
          continue;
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
      r.route_as_task(*holding, *packet);
      continue;
    }
    r.fail_reading(*holding, packet.error());
  }
  ctx.response_map.exit_all_active_operations(r.task_ended());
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

}  // namespace quillon::link
