#pragma once
// The reading role's callers, written once: the reader task's turns, a host's
// lead, and what each holder does with what it reads. They run over `Io`,
// what the link reads, routes and wakes with: reader_writer.cpp's, over the
// TLS stream, the packet buffer and the response map, and the one of
// tests/link/reading_role_test.cpp's model, which plays those in a small
// world and takes each call as one step among the others it may take, so
// that what the test runs over every ordering is what the link runs.
//
// What `Io` offers (the model's and the link's alike):
//   Actions apply(const Event&)          the step, under the role's lock
//   void run(const Actions&)             what it asked, the lock let go
//   bool task_holds()                    the task holds the role
//   bool hosts_can_read(), healthy(), runtime_waiter(), exiting()
//   bool reads_now()                     the stream offers `read_now`, which
//                                        the task may use whether or not
//                                        hosts can read
//   void set_up_host_reading()           makes what hosts read with, once:
//                                        `hosts_can_read` holds from its
//                                        success on
//   Framed buffered()                    what the packet buffer frames
//   bool session_holds()                 the TLS session holds bytes
//   std::expected<R, Failure> read_now(bool readable)
//                                        one read into the emptied buffer,
//                                        without waiting (R has `read` and
//                                        `held`, as HostReadableStream's)
//   std::optional<Packet> take_whole()   the whole packet buffered
//   void route(Packet&, RoutedBy)        a failure takes the link down
//   bool takes_link_down(const Failure&), out_of_frame(const Failure&)
//   void log_failure(const Failure&), stop_with(Failure&), mark_down(),
//        close_stream(), ask_reconnect()
//   void header_done_now()               the task's payload deadline runs
//                                        from now
//   bool hold_for_host(Wait&), void let_go_descriptor()
//   void fail_waiters()                  the reader's end, to every waiter
// and `Wait`, a leading host's loop: has_work(), count_read(), loop(), and
// std::optional<bool> sleep() (the sleep on the socket and the loop's
// wake-up: whether bytes ended it; the model's, nothing while its host
// sleeps, the world waking it later through `Leading::woke`).

#include "link/framing.hpp"
#include "link/reading_role.hpp"
#include "support/async/host_lead.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace quillon::link::reading {

// Who routes a packet: the task, whose waiter may resume on its thread at
// once, or a leading host, which queues it for its waiter and reads on.
enum class RoutedBy : std::uint8_t { Task, Host };

// What a leading host knows between its reads (its part of `LeaderView`).
struct Leading {
  // The TLS session holds bytes, as its last read left it.
  bool session_holds = false;
  // The last read found nothing it could read without the socket.
  bool read_came_empty = false;
  // Bytes woke this host: it reads them to the end before it looks at its
  // work.
  bool must_read = false;
  // Told to the next read: a wait saw the socket readable since the last.
  bool readable = false;

  // The sleep on the socket ended, `readable` when bytes ended it.
  void woke(bool by_bytes) {
    if (!by_bytes) return;
    readable = true;
    must_read = true;
    read_came_empty = false;
  }
  friend bool operator==(const Leading&, const Leading&) = default;
};

// What the reader task does with its turn.
enum class TaskStep : std::uint8_t {
  // The link is down: the task ends (`task_ends`).
  End,
  // It does not hold the role: it waits to be woken.
  Park,
  // Reads what the socket holds now (`task_probes`).
  Probe,
  // Routes the whole packet buffered (`task_routes_whole`).
  Route,
  // Waits for bytes and reads them.
  Receive,
  // Finishes the packet in pieces (its header without limit, its payload
  // within the payload deadline) and routes it (`task_routes`).
  FramePieces,
};

// A failed read, by whichever holder met it: the link down, the stream
// closed when out of frame, the reconnect asked. `reconnect_later`: the
// caller has a packet in hand to route first (the reconnect fails every
// waiter, that packet's too) and asks for the reconnect itself when this
// returns true.
template <class Io, class Failure>
bool fail_reading(Io& io, Failure& failure, bool reconnect_later = false) {
  io.log_failure(failure);
  if (!io.takes_link_down(failure)) return false;
  if (io.out_of_frame(failure)) io.close_stream();
  io.stop_with(failure);
  io.mark_down();
  if (reconnect_later) return true;
  io.ask_reconnect();
  return false;
}

// One read into the emptied buffer: nothing after a failure (handled).
// `reconnect_owed`: set instead of asking for the reconnect, by a caller with
// a packet in hand.
template <class Io>
auto read_once(Io& io, bool readable, bool* reconnect_owed = nullptr)
    -> std::optional<typename decltype(io.read_now(readable))::value_type> {
  auto got = io.read_now(readable);
  if (!got) {
    const bool owed = fail_reading(io, got.error(), reconnect_owed != nullptr);
    if (reconnect_owed != nullptr) *reconnect_owed = owed;
    return std::nullopt;
  }
  return *got;
}

// The task's question before each turn, and what it does with the turn.
template <class Io>
TaskStep task_turn(Io& io) {
  if (!io.healthy()) return TaskStep::End;
  const bool holds = io.task_holds();
  // Held by the task, the role stays the task's until it asks. What it
  // holds is looked at with the role's lock let go: the stream's lock is not
  // taken under it, and the buffer is read only by the holder.
  const bool must_read = holds && task_must_read(TaskView{
                                      .hosts_can_read = io.hosts_can_read(),
                                      .healthy = io.healthy(),
                                      .runtime_waiter = io.runtime_waiter(),
                                      .buffered = io.buffered(),
                                      .session_holds = io.session_holds(),
                                  });
  const Actions actions = io.apply(TaskAsks{must_read});
  io.run(actions);
  if (!actions.granted) return TaskStep::Park;
  switch (task_next(actions.probe, io.buffered())) {
    case TaskMove::Probe: return TaskStep::Probe;
    case TaskMove::Route: return TaskStep::Route;
    case TaskMove::Receive: return TaskStep::Receive;
    case TaskMove::FramePieces: return TaskStep::FramePieces;
  }
  return TaskStep::Receive;
}

// Granted with nothing left to route: reads what the watch saw, if nobody
// read it since. A failure is handled as the leader's are.
template <class Io>
void task_probes(Io& io) {
  (void)read_once(io, true);
}

// Routes a packet the task read. Its waiter may resume on this thread at
// once and send again, so what the session holds behind the packet is taken
// in first; the reconnect a failure there asks for comes after the packet.
template <class Io, class Packet>
void task_routes(Io& io, Packet& packet) {
  const Framed left = io.buffered();
  bool reconnect = false;
  // The session is asked only once the buffer is empty: asking takes its lock.
  if (io.reads_now() && left == Framed::Nothing && read_behind_first(left, io.session_holds(), false)) {
    (void)read_once(io, false, &reconnect);
  }
  io.route(packet, RoutedBy::Task);
  if (reconnect) io.ask_reconnect();
}

template <class Io>
void task_routes_whole(Io& io) {
  auto packet = io.take_whole();
  if (packet) task_routes(io, *packet);
}

// The task's end: nobody reads again, and every waiter fails.
template <class Io>
void task_ends(Io& io) {
  io.run(io.apply(TaskEnded{}));
  io.fail_waiters();
}

// A host's loop would sleep: true when it took the role. At exit the loop
// sleeps on its futex (the exit may be freeing the TLS library) and the watch
// hands what arrives to the task.
template <class Io>
bool host_would_lead(Io& io, support::HostLoopRef loop) {
  const bool may_lead = host_may_lead(LeadView{
      .hosts_can_read = io.hosts_can_read(),
      .exiting = io.exiting(),
      .healthy = io.healthy(),
  });
  const Actions taken = io.apply(HostWouldLead{loop, may_lead});
  io.run(taken);
  return taken.granted;
}

// What a host that took the role knows: what the session holds as the role
// came (nothing, unless a holder before let it go holding bytes).
template <class Io>
Leading start_leading(Io& io) {
  return Leading{.session_holds = io.session_holds()};
}

// What a leading host learns from one read: false when it failed.
template <class Got, class Wait>
bool took_in(const std::optional<Got>& got, Wait& wait, Leading& leading) {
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

// One decision of a leading host and what it does: reads and routes, one
// packet at a time, until its loop has work and nothing is held above the
// socket. Once it stops, whether the task must take the role on (a packet in
// pieces, whose payload the task reads under its deadline; a failure, after
// which the task fails every waiter; a waiter on the runtime; the process's
// exit, during which a host thread leaves the TLS library alone; part of a
// record while this host has work).
template <class Io, class Wait>
std::optional<bool> leader_step(Io& io, Leading& leading, Wait& wait) {
  const LeaderView view{
      .buffered = io.buffered(),
      .session_holds = leading.session_holds,
      .read_came_empty = leading.read_came_empty,
      .must_read = leading.must_read,
      .has_work = wait.has_work(),
      .exiting = io.exiting(),
      .healthy = io.healthy(),
      .runtime_waiter = io.runtime_waiter(),
  };
  switch (leader_next(view)) {
    case LeaderMove::RouteOne: {
      auto whole = io.take_whole();
      // A parked host whose reply this is runs on at once.
      bool reconnect = false;
      const bool failed = read_behind_first(io.buffered(), leading.session_holds, view.exiting) &&
                          !took_in(read_once(io, false, &reconnect), wait, leading);
      if (whole) io.route(*whole, RoutedBy::Host);
      if (reconnect) io.ask_reconnect();
      if (failed) return true;
      return std::nullopt;
    }
    case LeaderMove::Read:
      if (!took_in(read_once(io, std::exchange(leading.readable, false)), wait, leading)) return true;
      return std::nullopt;
    case LeaderMove::Sleep:
      if (const std::optional<bool> woke = wait.sleep()) leading.woke(*woke);
      return std::nullopt;
    case LeaderMove::LetGo: return false;
    case LeaderMove::ToRuntime:
      // The payload's deadline counts from the end of its header.
      if (view.buffered == Framed::PartOfPayload) io.header_done_now();
      return true;
  }
  return true;
}

// The leader lets the role go, to the task or to whoever is next; `held`:
// it held the stream's descriptors, which it lets go before anyone it wakes
// could want them.
template <class Io>
Actions host_lets_go(Io& io, support::HostLoopRef loop, bool to_runtime, bool held) {
  const Actions actions = io.apply(HostLetsGo{loop, to_runtime});
  if (held) io.let_go_descriptor();
  io.run(actions);
  return actions;
}

// A host's lead, whole: false when it did not take the role; else true once
// it led and let go.
template <class Io, class Wait>
bool lead(Io& io, Wait& wait) {
  if (!host_would_lead(io, wait.loop())) return false;
  const bool held = io.hold_for_host(wait);
  bool to_runtime = true;
  if (held) {
    Leading leading = start_leading(io);
    for (;;) {
      if (const std::optional<bool> done = leader_step(io, leading, wait)) {
        to_runtime = *done;
        break;
      }
    }
  }
  (void)host_lets_go(io, wait.loop(), to_runtime, held);
  return true;
}

// The other calls of the role, one event each.
template <class Io>
void runtime_waiter_arrived(Io& io) {
  io.run(io.apply(RuntimeWaiterArrived{}));
}
// A host says it waits here, having made what hosts read the link with if it
// is the first (`set_up_host_reading`, once; a host that comes while another
// makes them waits for that one's outcome): until a host says it, the role
// stays the task's, so no step sees hosts able to read before the set-up.
template <class Io>
void host_waiter_arriving(Io& io) {
  io.set_up_host_reading();
  io.run(io.apply(HostWaiterArriving{}));
}
template <class Io>
void host_withdraws(Io& io, support::HostLoopRef loop) {
  io.run(io.apply(HostWithdraws{loop}));
}
template <class Io>
void watch_ended(Io& io, bool fired) {
  io.run(io.apply(WatchFired{fired}));
}
template <class Io>
void dropped(Io& io) {
  io.run(io.apply(Dropped{}));
}

}  // namespace quillon::link::reading
