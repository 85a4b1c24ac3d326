#include "link/reading_role.hpp"

#include <algorithm>
#include <type_traits>

namespace quillon::link::reading {

namespace {

void forget_parked(State& s, support::HostLoopRef loop) {
  std::erase(s.parked, loop);
}

void take(State& s, Holder holder, std::optional<support::HostLoopRef> leader = std::nullopt) {
  s.holder = holder;
  s.leader = leader;
  // A new holder reads whatever the socket holds before it sleeps.
  s.arrival_noted = false;
  s.task_reads_once = holder == Holder::Runtime;
}

// Nobody holds the role: the first host that found it held is poked to take
// it (one wake-up per hand-over); bytes the watch saw meanwhile go to the
// task when no host is on its way. The socket is watched only while no host
// is on its way: the one poked reads what the socket holds before it sleeps
// on it, and passes the role on (here again) if it does not lead, so a watch
// armed for it would only cost the reactor a re-arming per hand-over.
void vacate(State& s, Actions& a) {
  s.holder = Holder::Vacant;
  s.leader.reset();
  if (!s.baton && !s.parked.empty()) {
    s.baton = s.parked.front();
    s.parked.erase(s.parked.begin());
    a.poke = s.baton;
  }
  if (s.arrival_noted && !s.baton) {
    take(s, Holder::Runtime);
    a.wake_task = true;
    return;
  }
  if (s.baton) return;
  if (s.watch_muted) {
    s.watch_muted = false;
    a.place_watch = true;
  }
  if (!s.watch_armed) {
    s.watch_armed = true;
    a.arm_watch = true;
  }
}

// The host poked last leaves the line (it leads, parks again or leaves).
bool drop_baton(State& s, support::HostLoopRef loop) {
  if (s.baton != loop) return false;
  s.baton.reset();
  return true;
}

struct Stepper {
  State& s;
  Actions a{};

  void operator()(const TaskAsks& e) {
    if (s.holder == Holder::Closed) {
      a.granted = true;
      return;
    }
    if (s.holder != Holder::Runtime) return;
    if (e.must_read || !s.hosts_wait_here || s.task_reads_once) {
      a.probe = !e.must_read && s.hosts_wait_here;
      s.task_reads_once = false;
      a.granted = true;
      return;
    }
    a.leave_reactor = true;
    vacate(s, a);
    // Bytes seen while the task held the role are the task's to read, and
    // it read on until it asked: nothing noted is left.
    a.granted = s.holder == Holder::Runtime;
    a.wake_task = false;
  }

  void operator()(const TaskEnded&) { close(); }
  void operator()(const Dropped&) { close(); }

  void operator()(const RuntimeWaiterArrived&) {
    if (s.holder != Holder::Vacant) return;
    take(s, Holder::Runtime);
    a.wake_task = true;
  }

  void operator()(const HostWaiterArriving&) { s.hosts_wait_here = true; }

  void operator()(const HostWouldLead& e) {
    if (!e.may_lead || s.holder == Holder::Closed) {
      leave(e.loop);
      return;
    }
    if (s.holder == Holder::Vacant) {
      forget_parked(s, e.loop);
      drop_baton(s, e.loop);
      take(s, Holder::Host, e.loop);
      a.granted = true;
      return;
    }
    if (std::find(s.parked.begin(), s.parked.end(), e.loop) == s.parked.end()) s.parked.push_back(e.loop);
    // Whoever holds the role now passes it on in turn.
    drop_baton(s, e.loop);
    // Until the role goes vacant with nobody parked, it goes from hand to
    // hand, and each arrival while its holder is awake would wake the
    // runtime through the watch.
    if (!s.watch_muted) {
      s.watch_muted = true;
      a.place_watch = true;
    }
  }

  void operator()(const HostLetsGo& e) {
    if (s.holder != Holder::Host || s.leader != e.loop) return;
    if (e.to_runtime) {
      take(s, Holder::Runtime);
      a.wake_task = true;
      return;
    }
    // Bytes the watch saw while this host led are read by now, or still in
    // the socket and on the watch set's ready list, where the watch, armed
    // again as the role goes vacant (its wait ended when it saw them), finds
    // them at once. No read of the leader's makes sure: the watch sees bytes
    // under a leader mostly when a reply beats its host into its sleep, which
    // the host then reads, and that read would cost a system call each time.
    vacate(s, a);
  }

  void operator()(const HostWithdraws& e) { leave(e.loop); }

  void operator()(const WatchFired& e) {
    s.watch_armed = false;
    if (!e.fired) {
      // Closed with the stream: nobody watches again. A role nobody holds or
      // comes for goes to the task, which meets the closed stream and fails
      // every waiter.
      if (s.holder == Holder::Vacant && !s.baton) {
        take(s, Holder::Runtime);
        a.wake_task = true;
      }
      return;
    }
    switch (s.holder) {
      case Holder::Vacant:
        if (s.baton) {
          // The host on its way reads it.
          s.arrival_noted = true;
          return;
        }
        take(s, Holder::Runtime);
        a.wake_task = true;
        return;
      case Holder::Host:
        // The leader reads it, or the watch armed again as it lets go finds
        // it (HostLetsGo).
      case Holder::Runtime:
      case Holder::Closed: return;
    }
  }

  // A host that will not lead now leaves the line; poked to lead, it pokes
  // the next in its place.
  void leave(support::HostLoopRef loop) {
    forget_parked(s, loop);
    if (!drop_baton(s, loop) || s.holder != Holder::Vacant) return;
    vacate(s, a);
  }

  void close() {
    s.holder = Holder::Closed;
    s.leader.reset();
    s.parked.clear();
    s.baton.reset();
    s.arrival_noted = false;
    s.task_reads_once = false;
  }
};

}  // namespace

Actions step(State& state, const Event& event) {
  Stepper stepper{state};
  std::visit(stepper, event);
  return stepper.a;
}

bool task_must_read(const TaskView& v) {
  return !v.hosts_can_read || !v.healthy || v.runtime_waiter || v.buffered != Framed::Nothing || v.session_holds;
}

TaskMove task_next(bool probe, Framed buffered) {
  if (probe) return TaskMove::Probe;
  switch (buffered) {
    case Framed::Nothing: return TaskMove::Receive;
    case Framed::Whole: return TaskMove::Route;
    case Framed::PartOfHeader:
    case Framed::PartOfPayload:
    case Framed::BadHeader: break;
  }
  return TaskMove::FramePieces;
}

bool read_behind_first(Framed left, bool session_holds, bool exiting) {
  return left == Framed::Nothing && session_holds && !exiting;
}

bool host_may_lead(const LeadView& v) {
  return v.hosts_can_read && !v.exiting && v.healthy;
}

namespace {
LeaderMove let_go(const LeaderView& v) {
  return v.runtime_waiter ? LeaderMove::ToRuntime : LeaderMove::LetGo;
}
}  // namespace

LeaderMove leader_next(const LeaderView& v) {
  if (!v.healthy) return LeaderMove::ToRuntime;
  if (v.buffered == Framed::Whole) return LeaderMove::RouteOne;
  if (v.buffered != Framed::Nothing) return LeaderMove::ToRuntime;
  if (v.exiting) return LeaderMove::ToRuntime;
  if (!v.read_came_empty) {
    // Records the session holds are read before the role goes, work or
    // not: no wait on the socket would see them.
    if (v.must_read || !v.has_work || v.session_holds) return LeaderMove::Read;
    return let_go(v);
  }
  if (v.session_holds) {
    // Part of a record: its rest comes through the socket, which this host
    // sleeps on; with work to run, the task waits for it instead.
    return v.has_work ? LeaderMove::ToRuntime : LeaderMove::Sleep;
  }
  if (v.has_work) return let_go(v);
  return LeaderMove::Sleep;
}

}  // namespace quillon::link::reading
