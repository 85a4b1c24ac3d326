#pragma once
// Who reads a link, as one state machine: the reader task on the runtime, one
// host thread waiting for a reply on the link, or nobody (with the socket
// watched for readability in the runtime's reactor, so that whatever the HSM
// sends is read at once), until the link's reader is gone.
//
// `step` is the only thing that changes the state: it takes one event and
// returns what must be done once the lock that guards the state is let go
// (no I/O, no wake-up and no other lock inside it), so that every ordering of
// the events can be tried without a socket (tests/link/reading_role_test.cpp).
// What an event needs to know of the world (whether the task must read on,
// whether a host may lead) the caller tells in the event, and the caller
// decides it with the calls at the end of this header, from what the link
// holds at that moment: the same calls the test's model makes, so that the
// model runs the decisions the role's callers (reader_writer.cpp) run.

#include "link/framing.hpp"
#include "support/async/host_lead.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::link::reading {

enum class Holder : std::uint8_t {
  // The reader task reads, waiting in the runtime's reactor.
  Runtime,
  // One host thread reads, asleep in its own wait on the socket.
  Host,
  // Nobody reads; a host poked to lead is on its way (`baton`), and reads
  // what the socket holds before it sleeps, or else the socket is watched
  // (`watch_armed`, or an arming is among the actions of the step that left
  // it so) and a packet that arrives gives the role to the task.
  Vacant,
  // The link's reader is gone: nobody leads again.
  Closed,
};

struct State {
  Holder holder = Holder::Runtime;
  // The host that reads, while `holder` is Host.
  std::optional<support::HostLoopRef> leader;
  // A host has registered a waiter on the link: the task gives the role up
  // whenever it need not read on.
  bool hosts_wait_here = false;
  // The watch's wait is pending (or being started): bytes that arrive with
  // no host asleep on the socket end it.
  bool watch_armed = false;
  // The socket is out of the watch's set: hosts queue behind the holder, so
  // the role goes from hand to hand and no arrival needs the watch, whose
  // every wake-up then would be the runtime's for nothing (an arrival while
  // the leader is awake reaches it, its wait pending or not). Put back as
  // the role goes vacant with nobody poked.
  bool watch_muted = false;
  // The watch saw bytes while the role was vacant that the host poked to
  // lead, on its way, has not been seen to read since.
  bool arrival_noted = false;
  // The task was handed the role (by the watch, a host, a runtime waiter):
  // it reads what the socket holds before it may give the role up again, or
  // bytes that came would be left for a watch that fires at once, again and
  // again.
  bool task_reads_once = false;
  // Hosts that found the role held, poked in turn when it is let go, and the
  // one poked last, until it leads, parks again or leaves.
  std::vector<support::HostLoopRef> parked;
  std::optional<support::HostLoopRef> baton;
  friend bool operator==(const State&, const State&) = default;
};

// The task, before each read. `must_read`: it has something to finish (a
// packet half framed, a failure to meet), a waiter on the runtime waits, or
// no host can read this link.
struct TaskAsks {
  bool must_read;
};
// The task ended (the link is down and every waiter failed).
struct TaskEnded {};
// A waiter on the runtime registered (after its registration).
struct RuntimeWaiterArrived {};
// A host is about to register a waiter (before its registration, so that
// whoever routes its reply knows hosts wait here).
struct HostWaiterArriving {};
// A host's loop would sleep and may lead: `may_lead` is false when it must
// not read now (the process exits, the link is down).
struct HostWouldLead {
  support::HostLoopRef loop;
  bool may_lead;
};
// The leading host stops: its loop has work. `to_runtime`: the task must read
// on (a packet came in pieces, a read failed, a waiter on the runtime waits).
struct HostLetsGo {
  support::HostLoopRef loop;
  bool to_runtime;
};
// The host's operation no longer waits on the link (from any thread).
struct HostWithdraws {
  support::HostLoopRef loop;
};
// The watch's wait ended: `fired` when the socket became readable, false
// when the watch was closed.
struct WatchFired {
  bool fired;
};
// The link's reader was dropped.
struct Dropped {};

using Event = std::variant<TaskAsks, TaskEnded, RuntimeWaiterArrived, HostWaiterArriving, HostWouldLead, HostLetsGo,
                           HostWithdraws, WatchFired, Dropped>;

// What the step asks of its caller, once the lock is let go.
struct Actions {
  // TaskAsks: the task reads on. HostWouldLead: the host leads.
  bool granted = false;
  // TaskAsks, granted: only to read what the socket holds now, without
  // waiting for more (the watch may have seen bytes a holder read since).
  bool probe = false;
  // Take the socket out of the reactor (the task gave the role up): with no
  // wait of the task pending, arrivals then wake nobody on the runtime but
  // the watch. Best effort; a socket left in costs wake-ups, not bytes.
  bool leave_reactor = false;
  // Put the socket in the watch's set or take it out, as `watch_muted` is
  // when the caller does it: read then, so that of the calls of several
  // steps, run in any order, the last leaves what the last step chose.
  bool place_watch = false;
  // Start the watch's wait.
  bool arm_watch = false;
  // Wake the task: it holds the role now.
  bool wake_task = false;
  // Poke this host's loop to lead.
  std::optional<support::HostLoopRef> poke;
  friend bool operator==(const Actions&, const Actions&) = default;
};

// The transition function.
Actions step(State& state, const Event& event);

// The decisions of the role's callers, each from what its caller sees.
//
// Bytes above the socket are those read in and not yet routed: records the
// TLS session holds (whole or in part) and the packet buffer's bytes. The
// role is given up only when there are none: no wait on the socket sees
// them, so whoever holds the role reads them, one routed packet at a time.

// What the task sees before it asks whether it may go on reading.
struct TaskView {
  // Hosts may read this link at all.
  bool hosts_can_read = true;
  bool healthy = true;
  // A waiter on the runtime waits for a reply.
  bool runtime_waiter = false;
  // What the packet buffer holds, and whether the TLS session holds bytes.
  Framed buffered = Framed::Nothing;
  bool session_holds = false;
};
// `TaskAsks::must_read`.
bool task_must_read(const TaskView& view);

// What the task does with a turn it was granted (`probe`: granted only to
// read what the socket holds now).
enum class TaskMove : std::uint8_t {
  // Read what can be read now, without waiting.
  Probe,
  // Route the whole packet buffered.
  Route,
  // Wait for bytes and read them.
  Receive,
  // Finish the packet in pieces: its header without limit, its payload
  // within the payload deadline.
  FramePieces,
};
TaskMove task_next(bool probe, Framed buffered);

// Whether the holder that took a whole packet out of the buffer reads what
// the TLS session holds behind it before it routes the packet: the packet's
// waiter may send its next request the moment it has its reply, and a
// close_notify the session already took in must have taken the link down by
// then, or that request goes into the closed session. `left`: what the
// buffer holds after the packet; a host leaves the TLS library alone once
// the process's exit is marked.
bool read_behind_first(Framed left, bool session_holds, bool exiting);

// What a host sees when its loop would sleep and it may lead.
struct LeadView {
  bool hosts_can_read = true;
  // The process's exit is marked: the exit may be freeing the TLS library.
  bool exiting = false;
  bool healthy = true;
};
// `HostWouldLead::may_lead`.
bool host_may_lead(const LeadView& view);

// What the leading host sees between its reads.
struct LeaderView {
  Framed buffered = Framed::Nothing;
  // The TLS session holds bytes, as its last read left it.
  bool session_holds = false;
  // The last read found nothing it could read without the socket.
  bool read_came_empty = false;
  // Bytes woke this host: it reads them to the end before it looks at its
  // work.
  bool must_read = false;
  bool has_work = false;
  bool exiting = false;
  bool healthy = true;
  bool runtime_waiter = false;
};
enum class LeaderMove : std::uint8_t {
  // Route the whole packet buffered.
  RouteOne,
  // Read what can be read without waiting.
  Read,
  // Sleep until the socket is readable or the loop is woken.
  Sleep,
  // Let the role go (`HostLetsGo{to_runtime: false}`).
  LetGo,
  // Hand the role to the task (`HostLetsGo{to_runtime: true}`): a packet
  // in pieces, a failure, a waiter on the runtime, the exit, or part of a
  // record the session holds while this host has work.
  ToRuntime,
};
LeaderMove leader_next(const LeaderView& view);

}  // namespace quillon::link::reading
