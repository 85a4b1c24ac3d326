// The reading role over every ordering of its events: a small world of host
// threads, the reader task, the watch, the socket and what the link holds
// above it (records the TLS session took in ahead, a packet in pieces in the
// packet buffer) runs the role's callers themselves (link/reading_callers.hpp,
// the functions reader_writer.cpp calls, over this world's `ModelIo`) and the
// decisions the TLS stream makes (link/session_bytes.hpp, as tls_stream.cpp
// makes them). The world plays the I/O those callers ask for (a read, a sleep
// on the socket, a route), and every step any part of it may take next is
// taken in turn, to the end of every path: a host's operation ending without
// its reply (its deadline, its signature answered elsewhere) at any point of
// a hand-over, parked, poked or leading, and a runtime waiter's. The actions a
// step returns are run as steps of their own, later, as the role runs them
// once its lock is let go. In every state it reaches, bytes received are read
// without a new request: some step of the link's own is left that reads them.

#include "link/reading_role.hpp"

#include "link/framing.hpp"
#include "link/reading_callers.hpp"
#include "link/session_bytes.hpp"
#include "wire/packet_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::link {
namespace {

using reading::Holder;

constexpr int kMaxHosts = 3;
// Owners of a packet besides the hosts 0..2.
constexpr std::uint8_t kRuntime = 3;
constexpr std::uint8_t kNobody = 4;

// Loops stand for host threads; never poked here, only compared.
support::HostLoopRef host_ref(int index) {
  static std::array<std::uint64_t, kMaxHosts> cells{};
  return support::HostLoopRef(reinterpret_cast<support::detail::HostLoop*>(&cells.at(index)));
}

int host_index(const support::HostLoopRef& ref) {
  for (int i = 0; i < kMaxHosts; ++i) {
    if (host_ref(i) == ref) return i;
  }
  return -1;
}

// What one TLS record carries: a whole packet, the first or the second piece
// of a packet, or the peer's close_notify.
enum class Rec : std::uint8_t { Packet, Head, Tail, Close };
struct Record {
  Rec kind = Rec::Packet;
  std::uint8_t owner = kNobody;
};
// A record as the socket holds it: whole, or the front or back of it when it
// came in two segments.
enum class Part : std::uint8_t { Whole, Front, Back };
struct Chunk {
  Record record;
  Part part = Part::Whole;
};

// A handful of values kept in place, so that copying a world allocates
// nothing.
template <class T, std::size_t N>
class Few {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& front() const { return items_[0]; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  void push_back(const T& value) { items_.at(size_++) = value; }
  // Drops the first `n`.
  void drop_front(std::size_t n) {
    for (std::size_t i = n; i < size_; ++i) items_[i - n] = items_[i];
    size_ -= n;
  }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

// A world's state packed into bytes, a byte a field (World::key): equal
// exactly when the states are. Fixed in size and kept in place, so that the
// millions of states a world reaches cost no allocation each (under the
// ci build's AddressSanitizer, allocations and a node-based map of strings
// took most of the walk's time and over a gigabyte).
struct StateKey {
  static constexpr std::size_t kCapacity = 63;
  std::array<char, kCapacity> bytes{};
  std::uint8_t size = 0;

  void put(int v) { bytes.at(size++) = static_cast<char>(v); }
  std::string_view view() const { return {bytes.data(), size}; }
};

// The states seen so far, numbered in the order they were first seen: an
// open-addressing table of state numbers over the keys kept in one array.
class StateIndex {
 public:
  // The number of `key`'s state, and whether it was first seen now (then it
  // gets the next number).
  std::pair<std::uint32_t, bool> emplace(const StateKey& key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == 0) {
        keys_.push_back(key);
        slots_[at] = static_cast<std::uint32_t>(keys_.size());
        return {slots_[at] - 1, true};
      }
      if (keys_[slots_[at] - 1].view() == key.view()) return {slots_[at] - 1, false};
    }
  }
  std::size_t size() const { return keys_.size(); }

 private:
  static std::size_t hash(const StateKey& key) { return std::hash<std::string_view>{}(key.view()); }
  void grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, slots_.size() * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t number = 0; number < keys_.size(); ++number) {
      std::size_t at = hash(keys_[number]) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = number + 1;
    }
    slots_ = std::move(slots);
  }
  std::vector<StateKey> keys_;
  std::vector<std::uint32_t> slots_;  // a state's number + 1; 0: free
};

// What the packet buffer holds: how far it frames, and whose packet.
struct Buffer {
  Framed framed = Framed::Nothing;
  std::uint8_t owner = kNobody;
};

// Bytes for each state of the buffer, for the link's own framing to judge.
std::span<const std::uint8_t> framing_bytes_of(Framed framed) {
  static const auto header = [] {
    wire::korv_msg_fixed h{};
    h.in_len = 4;
    const auto b = h.to_bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }();
  static const std::vector<std::uint8_t> part_of_header(header.begin(), header.begin() + 20);
  static const std::vector<std::uint8_t> part_of_payload = [] {
    std::vector<std::uint8_t> v = header;
    v.resize(v.size() + 2);
    return v;
  }();
  static const std::vector<std::uint8_t> whole = [] {
    std::vector<std::uint8_t> v = header;
    v.resize(v.size() + 4);
    return v;
  }();
  switch (framed) {
    case Framed::Nothing: return {};
    case Framed::PartOfHeader: return part_of_header;
    case Framed::PartOfPayload: return part_of_payload;
    case Framed::Whole: return whole;
    case Framed::BadHeader: break;
  }
  return {};
}

Framed framed_of(const Buffer& buffer) {
  return framed(framing_bytes_of(buffer.framed));
}

enum class HostPhase : std::uint8_t {
  Idle,       // no exchange
  Waiting,    // registered; its loop is about to try to lead
  Parked,     // found the role held (or may not lead); asleep until poked or given work
  Leading,    // holds the role, awake, between two of its decisions
  Asleep,     // holds the role, asleep on the socket and its wake-up
  Finishing,  // its loop has work: it runs it and withdraws its offer
};

enum class TaskPhase : std::uint8_t {
  Asking,   // about to ask whether it may read
  Parked,   // does not hold the role; waits for its wake-up
  Probing,  // reads what can be read now
  Routing,  // routes the whole packet buffered
  Reading,  // about to read, waiting for bytes if it must
  Waiting,  // waits in the reactor for the socket
  Framing,  // finishes a packet in pieces
  Ended,
};

struct Host {
  HostPhase phase = HostPhase::Idle;
  std::uint8_t exchanges_left = 0;
  bool asked = false;     // its request is out
  bool answered = false;  // its reply was sent (or never will be)
  bool has_work = false;  // its loop has its reply, or its failure
  bool late = false;      // gave up: its reply, when it comes, is nobody's
  bool poked = false;
  bool poke_pending = false;
  // What it knows while it leads.
  reading::Leading leading;
};

// What the world may still do of its own.
struct Budget {
  std::uint8_t runtime_waiters = 0;
  std::uint8_t unsolicited = 0;
  // Waiters whose operation ends without their reply, at any point: a
  // deadline, a signature answered elsewhere, a caller withdrawn.
  std::uint8_t deadlines = 0;
  // Replies sent with a packet of the peer's own behind them.
  std::uint8_t own_behind = 0;
  // The peer's close_notify, behind a reply or a packet of its own.
  std::uint8_t closes = 0;
  // Replies sent in pieces: a record of the packet's first part and one of
  // the rest, that second record cut over two segments.
  std::uint8_t splits = 0;
  std::uint8_t payload_deadlines = 0;
  std::uint8_t exit_marks = 0;
  std::uint8_t drops = 0;
  std::uint8_t stream_closes = 0;
};

enum class WatchEnd : std::uint8_t { None, Fired, Closed };

// What hosts read the link with (the host's set, its wake-up, the watch):
// made by the first host that comes, or found impossible to make (the
// process out of descriptors), for good either way.
enum class HostReading : std::uint8_t { Unmade, Made, Failed };

struct World {
  reading::State role;
  std::array<Host, kMaxHosts> hosts{};
  int host_count = 0;
  TaskPhase task = TaskPhase::Asking;
  bool task_permit = false;
  bool task_wake_pending = false;
  // A runtime waiter: its exchange under way, counted by the response map,
  // then said; its reply, and whether it gave up (its reply, when it comes,
  // is nobody's).
  bool runtime_active = false;
  bool runtime_counted = false;
  bool runtime_said = false;
  bool runtime_answered = false;
  bool runtime_late = false;
  // The bytes, from the wire up.
  Few<Chunk, 8> socket;
  Few<Record, 8> session;         // whole records the session took in
  std::optional<Record> partial;  // the front of a record whose back is on its way
  bool drained = true;
  bool close_received = false;
  Buffer buffer;
  // The second half of a record cut over two segments, still to be sent.
  std::optional<Record> back_due;
  // The watch: actions to start its wait, its wait, its end to be told, and
  // whether the socket is on the watch set's ready list (the kernel lists it
  // there at an arrival that woke no host in the host's set).
  std::uint8_t arms_pending = 0;
  bool watch_pending = false;
  WatchEnd watch_end = WatchEnd::None;
  bool watch_listed = false;
  // Whether the socket is in the watch's set (an arrival that woke no host
  // reaches the watch only then), and whether a call placing it is still to
  // run. One stands for many: each places the socket where the role's latest
  // step wants it, so a second still to run adds nothing the first does not.
  bool watch_in_set = true;
  bool place_pending = false;
  bool healthy = true;
  bool exiting = false;
  bool reader_ended = false;  // TaskEnded or Dropped
  bool dropped = false;
  bool stream_closed = false;
  bool peer_closed = false;  // sent its close_notify: sends nothing more
  Budget budget;
  // A receive takes at most this many chunks (0: all the socket holds).
  std::uint8_t room = 0;
  // Whether the first piece of a packet holds its whole header.
  bool head_holds_header = false;
  // Whether an arrival that wakes a host asleep in the host's set goes no
  // further (the kernel's exclusive waiters), or reaches the watch too.
  bool exclusive = true;
  bool together = true;
  HostReading host_reading = HostReading::Made;
  // What the first host's set-up comes to.
  bool host_reading_can_be_made = true;

  StateKey key() const {
    StateKey k;
    auto put = [&k](int v) { k.put(v); };
    put(static_cast<int>(role.holder));
    put(role.leader ? host_index(*role.leader) : -1);
    put(role.hosts_wait_here | role.watch_armed << 1 | role.arrival_noted << 2 | role.task_reads_once << 3);
    put(role.baton ? host_index(*role.baton) : -1);
    put(static_cast<int>(role.parked.size()));
    for (const auto& p : role.parked) put(host_index(p));
    for (int i = 0; i < host_count; ++i) {
      const Host& h = hosts[i];
      put(static_cast<int>(h.phase));
      put(h.exchanges_left);
      put(h.asked | h.answered << 1 | h.has_work << 2 | h.late << 3 | h.poked << 4 | h.poke_pending << 5);
      put(h.leading.must_read | h.leading.read_came_empty << 1 | h.leading.session_holds << 2 |
          h.leading.readable << 3);
    }
    put(static_cast<int>(task));
    put(task_permit | task_wake_pending << 1 | runtime_counted << 2 | runtime_said << 3 | runtime_answered << 4 |
        runtime_active << 5 | runtime_late << 6);
    put(static_cast<int>(socket.size()));
    for (const Chunk& c : socket)
      put(static_cast<int>(c.record.kind) | c.record.owner << 2 | static_cast<int>(c.part) << 5);
    put(static_cast<int>(session.size()));
    for (const Record& r : session) put(static_cast<int>(r.kind) | r.owner << 2);
    put(partial ? static_cast<int>(partial->kind) | partial->owner << 2 : 127);
    put(back_due ? static_cast<int>(back_due->kind) | back_due->owner << 2 : 127);
    put(static_cast<int>(buffer.framed) | buffer.owner << 3);
    put(drained | close_received << 1 | watch_pending << 2 | watch_listed << 3 | healthy << 4 | exiting << 5 |
        reader_ended << 6);
    put(dropped | stream_closed << 1 | peer_closed << 2);
    put(static_cast<int>(watch_end));
    put(static_cast<int>(host_reading));
    put(arms_pending);
    put(place_pending | watch_in_set << 1 | role.watch_muted << 2);
    put(budget.runtime_waiters | budget.unsolicited << 2 | budget.deadlines << 4);
    put(budget.own_behind | budget.closes << 2 | budget.splits << 4);
    put(budget.payload_deadlines | budget.exit_marks << 2 | budget.drops << 4 | budget.stream_closes << 6);
    return k;
  }
};

bool waiting(const Host& h) {
  return h.phase == HostPhase::Waiting || h.phase == HostPhase::Parked || h.phase == HostPhase::Leading ||
         h.phase == HostPhase::Asleep;
}

bool socket_readable(const World& w) {
  return !w.socket.empty() || w.stream_closed;
}

SessionBytes session_bytes(const World& w) {
  return SessionBytes{w.drained, false, !w.session.empty() || w.partial.has_value(), w.close_received};
}

bool above_socket(const World& w) {
  return !w.session.empty() || w.partial || w.buffer.framed != Framed::Nothing;
}

// A fault of the code under test, found in the middle of a move.
struct Fault {
  std::string what;
};

// Bytes arrive: they wake the host asleep on the socket, if one is, and
// (with exclusive waiters) nobody else; else the watch lists them, and ends
// its wait if one is pending.
using Segment = Few<Chunk, 8>;

void arrive(World& w, const Segment& segment) {
  for (const Chunk& c : segment) w.socket.push_back(c);
  bool woke_host = false;
  for (int i = 0; i < w.host_count; ++i) {
    Host& h = w.hosts[i];
    if (h.phase != HostPhase::Asleep) continue;
    h.phase = HostPhase::Leading;
    h.leading.woke(true);
    woke_host = true;
  }
  if (woke_host && w.exclusive) return;
  if (!w.watch_in_set) return;
  w.watch_listed = true;
  if (w.watch_pending) {
    w.watch_pending = false;
    w.watch_end = WatchEnd::Fired;
  }
}

// The stream is closed: its socket shut down (which ends a host's sleep on
// it) and the watch closed (which ends its wait).
void close_stream(World& w) {
  if (w.stream_closed) return;
  w.stream_closed = true;
  if (w.watch_pending) {
    w.watch_pending = false;
    w.watch_end = WatchEnd::Closed;
  }
  for (int i = 0; i < w.host_count; ++i) {
    Host& h = w.hosts[i];
    if (h.phase != HostPhase::Asleep) continue;
    h.phase = HostPhase::Leading;
    h.leading.woke(true);
  }
}

// An exchange that ends without its reply: a reply on its way is nobody's.
void forget_reply_of(World& w, std::uint8_t owner) {
  auto orphan = [owner](Record& r) {
    if (r.owner == owner) r.owner = kNobody;
  };
  for (Chunk& c : w.socket) orphan(c.record);
  for (Record& r : w.session) orphan(r);
  if (w.partial) orphan(*w.partial);
  if (w.back_due) orphan(*w.back_due);
  if (w.buffer.owner == owner) w.buffer.owner = kNobody;
}

// The waiters fail: the link's reader is gone (the task ended, or the reader
// was dropped). New exchanges fail at their registration from now on.
void fail_every_waiter(World& w) {
  for (int i = 0; i < w.host_count; ++i) {
    Host& h = w.hosts[i];
    if (!waiting(h) || h.has_work) continue;
    h.has_work = true;
    h.answered = true;
    forget_reply_of(w, static_cast<std::uint8_t>(i));
  }
  if (w.runtime_counted) {
    w.runtime_counted = false;
    w.runtime_answered = true;
    forget_reply_of(w, kRuntime);
  }
}

// A packet reaches its owner's waiter (or nobody).
void deliver(World& w, std::uint8_t owner) {
  if (owner != kNobody && w.buffer.framed == Framed::Nothing && !w.session.empty() &&
      w.session.front().kind == Rec::Close) {
    throw Fault{
        "a reply was routed with the close behind it still in the TLS session: its waiter may send into "
        "the closed session"};
  }
  if (owner < w.host_count) {
    Host& h = w.hosts[owner];
    if (waiting(h) && !h.has_work && !h.late) h.has_work = true;
  } else if (owner == kRuntime && w.runtime_counted) {
    w.runtime_counted = false;
  }
}

// A receive: as many chunks as its room takes; the socket counts as drained
// once a receive came up short of its room.
void receive(World& w) {
  std::size_t n = w.socket.size();
  if (w.room > 0 && n > w.room) n = w.room;
  for (std::size_t i = 0; i < n; ++i) {
    const Chunk c = w.socket[i];
    switch (c.part) {
      case Part::Whole: w.session.push_back(c.record); break;
      case Part::Front: w.partial = c.record; break;
      case Part::Back:
        w.session.push_back(*w.partial);
        w.partial.reset();
        break;
    }
  }
  w.socket.drop_front(n);
  w.drained = w.socket.empty();
}

enum class Got : std::uint8_t { Bytes, Nothing, Failed };

// One read of the TLS session (SSL_read): a whole record if it holds one,
// else what receives bring in until one is whole or the socket is empty.
Got session_read(World& w, Record& out) {
  auto take = [&w, &out]() -> std::optional<Got> {
    if (w.session.empty()) return std::nullopt;
    out = w.session.front();
    w.session.drop_front(1);
    if (out.kind == Rec::Close) {
      w.close_received = true;
      return Got::Failed;
    }
    return Got::Bytes;
  };
  if (auto got = take()) return *got;
  for (;;) {
    if (w.drained) return Got::Nothing;
    if (w.stream_closed) return Got::Failed;
    if (w.socket.empty()) {
      w.drained = true;
      return Got::Nothing;
    }
    receive(w);
    if (auto got = take()) return *got;
  }
}

void fill(World& w, const Record& r, bool head_holds_header) {
  switch (r.kind) {
    case Rec::Packet: w.buffer = Buffer{Framed::Whole, r.owner}; break;
    case Rec::Head: w.buffer = Buffer{head_holds_header ? Framed::PartOfPayload : Framed::PartOfHeader, r.owner}; break;
    case Rec::Tail: w.buffer = Buffer{Framed::Whole, r.owner}; break;
    case Rec::Close: break;
  }
}

// A read without waiting (TlsByteStream::read_now).
Got stream_read_now(World& w, bool readable, bool& held) {
  if (w.stream_closed) return Got::Failed;
  if (readable) w.drained = false;
  Got got = Got::Nothing;
  if (!must_wait_to_read(session_bytes(w))) {
    Record r;
    got = session_read(w, r);
    if (got == Got::Bytes) fill(w, r, w.head_holds_header);
  }
  held = holds_bytes(session_bytes(w));
  return got;
}

// A read's failure: out of frame when part of a packet was consumed.
struct ModelFailure {
  bool out_of_frame = false;
};
struct ModelRead {
  std::size_t read = 0;
  bool held = false;
};

// A leading host's loop, as its lead sees it.
struct ModelWait {
  World& w;
  int i;
  bool has_work() const { return w.hosts[i].has_work; }
  void count_read() {}
  support::HostLoopRef loop() const { return host_ref(i); }
  // Ends at once (a poke is taken by the sleep it ends; a socket readable
  // already), or the host sleeps until bytes, its work or a poke wake it.
  std::optional<bool> sleep() {
    if (!w.session.empty() || w.close_received) {
      throw Fault{"a host sleeps on the socket while the TLS session holds a record it took in"};
    }
    Host& h = w.hosts[i];
    if (h.poked) {
      h.poked = false;
      return false;
    }
    if (socket_readable(w)) return true;
    h.phase = HostPhase::Asleep;
    return std::nullopt;
  }
};

// What the role's callers read, route and wake with, played in the world.
// The actions a step returns are queued, to be run as steps of their own.
struct ModelIo {
  World& w;
  // The host whose step this is, if one's.
  int host = -1;

  reading::Actions apply(const reading::Event& event) { return reading::step(w.role, event); }
  void run(const reading::Actions& a) {
    if ((a.place_watch || a.arm_watch || a.leave_reactor) && w.host_reading != HostReading::Made) {
      throw Fault{"the watch or the reactor was asked of a link hosts cannot read, which has no watch"};
    }
    if (a.place_watch) w.place_pending = true;
    if (a.arm_watch) ++w.arms_pending;
    if (a.wake_task) w.task_wake_pending = true;
    if (a.poke) w.hosts.at(host_index(*a.poke)).poke_pending = true;
  }
  bool task_holds() const { return w.role.holder == Holder::Runtime; }
  bool hosts_can_read() const { return w.host_reading == HostReading::Made; }
  bool reads_now() const { return true; }
  // One call stands for the set-up and the wait of any host that comes
  // while another makes it: both leave with its outcome.
  void set_up_host_reading() {
    if (host < 0) throw Fault{"what hosts read with was made by no host"};
    if (w.host_reading != HostReading::Unmade) return;
    w.host_reading = w.host_reading_can_be_made ? HostReading::Made : HostReading::Failed;
  }
  bool healthy() const { return w.healthy; }
  void mark_down() { w.healthy = false; }
  bool runtime_waiter() const { return w.runtime_counted; }
  bool exiting() const { return w.exiting; }
  Framed buffered() const { return framed_of(w.buffer); }
  // A host asks the TLS library nothing once the process's exit is marked.
  bool session_holds() const {
    if (host >= 0 && w.exiting) throw Fault{"a host asked the TLS session after the process's exit was marked"};
    return holds_bytes(session_bytes(w));
  }
  std::expected<ModelRead, ModelFailure> read_now(bool readable) {
    if (host >= 0 && w.exiting) throw Fault{"a host read the link after the process's exit was marked"};
    bool held = false;
    const Got got = stream_read_now(w, readable, held);
    if (got == Got::Failed) return std::unexpected(ModelFailure{false});
    return ModelRead{got == Got::Bytes ? 1u : 0u, held};
  }
  std::optional<std::uint8_t> take_whole() {
    if (w.buffer.framed != Framed::Whole) return std::nullopt;
    return std::exchange(w.buffer, Buffer{}).owner;
  }
  void route(std::uint8_t owner, reading::RoutedBy) { deliver(w, owner); }
  void log_failure(const ModelFailure&) {}
  bool takes_link_down(const ModelFailure&) const { return true; }
  bool out_of_frame(const ModelFailure& failure) const { return failure.out_of_frame; }
  void stop_with(ModelFailure&) {}
  // The part of a packet consumed is gone with the stream.
  void close_stream() {
    ::quillon::link::close_stream(w);
    w.buffer = Buffer{};
  }
  void ask_reconnect() {}
  void header_done_now() {}
  bool hold_for_host(ModelWait&) const {
    if (w.host_reading != HostReading::Made) throw Fault{"a host leads a link whose host reading was never made"};
    return !w.stream_closed;
  }
  void let_go_descriptor() {}
  void fail_waiters() { fail_every_waiter(w); }
};

// A failure of the task's own read, out of frame when it had part of a packet.
void task_read_failed(World& w) {
  ModelIo io{w};
  ModelFailure failure{w.buffer.framed != Framed::Nothing};
  (void)reading::fail_reading(io, failure);
}

// Every step some part of the world may take next.
enum class MoveKind : std::uint8_t {
  HostPokeArrives,
  HostRegisters,
  HostWouldLead,
  HostWakesToWork,
  HostWakesPoked,
  HostLeadsOn,
  HostWokenToWork,
  HostWithdraws,
  HostGivesUp,
  PeerAnswers,
  PeerAnswersLate,
  PeerAnswersWithOwnBehind,
  PeerClosesBehind,
  PeerAnswersInPieces,
  PeerSendsTheRest,
  PeerAnswersTogether,
  PeerSendsOwn,
  PeerSendsOwnThenCloses,
  TaskWakes,
  TaskAsks,
  TaskProbes,
  TaskRoutes,
  TaskReads,
  TaskReactorWakes,
  TaskFrames,
  TaskPayloadDeadline,
  TaskWoken,
  WatchArmed,
  WatchPlaced,
  WatchEndTold,
  RuntimeRegisters,
  RuntimeSays,
  RuntimeGivesUp,
  RuntimeDone,
  ExitMarked,
  ReaderDropped,
  StreamCloses,
};

struct Move {
  MoveKind kind;
  std::uint8_t who = 0;
};

std::string name_of(const Move& m) {
  const std::string host = "host " + std::to_string(m.who) + ": ";
  switch (m.kind) {
    case MoveKind::HostPokeArrives: return host + "poke arrives";
    case MoveKind::HostRegisters: return host + "registers a waiter";
    case MoveKind::HostWouldLead: return host + "would lead";
    case MoveKind::HostWakesToWork: return host + "wakes to its work";
    case MoveKind::HostWakesPoked: return host + "wakes poked and would lead";
    case MoveKind::HostLeadsOn: return host + "leads on";
    case MoveKind::HostWokenToWork: return host + "woken to its work";
    case MoveKind::HostWithdraws: return host + "withdraws";
    case MoveKind::HostGivesUp: return host + "its operation ends without its reply";
    case MoveKind::PeerAnswers:
      return m.who == kRuntime ? "peer: answers the runtime waiter" : "peer: answers host " + std::to_string(m.who);
    case MoveKind::PeerAnswersLate:
      return m.who == kRuntime ? "peer: answers the runtime waiter late"
                               : "peer: answers host " + std::to_string(m.who) + " late";
    case MoveKind::PeerAnswersWithOwnBehind:
      return "peer: answers host " + std::to_string(m.who) + " with a packet of its own in the segment";
    case MoveKind::PeerClosesBehind:
      return "peer: answers host " + std::to_string(m.who) + " with its close_notify in the segment";
    case MoveKind::PeerAnswersInPieces:
      return "peer: answers host " + std::to_string(m.who) + " in pieces, a record cut at the segment's end";
    case MoveKind::PeerSendsTheRest: return "peer: sends the rest of the cut record";
    case MoveKind::PeerAnswersTogether: return "peer: answers every request due in one segment";
    case MoveKind::PeerSendsOwn: return "peer: sends a packet of its own";
    case MoveKind::PeerSendsOwnThenCloses: return "peer: sends a packet of its own with its close_notify behind";
    case MoveKind::TaskWakes: return "task: wakes";
    case MoveKind::TaskAsks: return "task: asks";
    case MoveKind::TaskProbes: return "task: reads what is there";
    case MoveKind::TaskRoutes: return "task: routes";
    case MoveKind::TaskReads: return "task: reads";
    case MoveKind::TaskReactorWakes: return "task: the reactor says readable";
    case MoveKind::TaskFrames: return "task: reads on for the packet in pieces";
    case MoveKind::TaskPayloadDeadline: return "task: the payload's deadline passes";
    case MoveKind::TaskWoken: return "task: woken";
    case MoveKind::WatchArmed: return "watch: armed";
    case MoveKind::WatchPlaced: return "watch: the socket placed";
    case MoveKind::WatchEndTold: return "watch: its end is told";
    case MoveKind::RuntimeRegisters: return "runtime: a waiter registers";
    case MoveKind::RuntimeSays: return "runtime: the waiter says it";
    case MoveKind::RuntimeGivesUp: return "runtime: the waiter ends without its reply";
    case MoveKind::RuntimeDone: return "runtime: the waiter is done";
    case MoveKind::ExitMarked: return "the process's exit is marked";
    case MoveKind::ReaderDropped: return "the link's reader is dropped";
    case MoveKind::StreamCloses: return "the stream is closed";
  }
  return "?";
}

// The requests whose replies the peer may send now.
std::vector<std::uint8_t> due(const World& w) {
  std::vector<std::uint8_t> out;
  if (w.peer_closed) return out;
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    if (h.asked && !h.answered && !h.late) out.push_back(static_cast<std::uint8_t>(i));
  }
  if (w.runtime_counted && w.runtime_said && !w.runtime_answered) out.push_back(kRuntime);
  return out;
}

std::vector<Move> moves(const World& w) {
  std::vector<Move> out;
  auto add = [&out](MoveKind kind, int who = 0) { out.push_back(Move{kind, static_cast<std::uint8_t>(who)}); };
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    if (h.poke_pending) add(MoveKind::HostPokeArrives, i);
    switch (h.phase) {
      case HostPhase::Idle:
        if (h.exchanges_left > 0) add(MoveKind::HostRegisters, i);
        break;
      case HostPhase::Waiting: add(MoveKind::HostWouldLead, i); break;
      case HostPhase::Parked:
        if (h.has_work) {
          add(MoveKind::HostWakesToWork, i);
        } else if (h.poked) {
          add(MoveKind::HostWakesPoked, i);
        }
        break;
      case HostPhase::Leading: add(MoveKind::HostLeadsOn, i); break;
      case HostPhase::Asleep:
        // Bytes wake it as they arrive (`arrive`); its wake-up, for work.
        if (h.has_work) add(MoveKind::HostWokenToWork, i);
        break;
      case HostPhase::Finishing: add(MoveKind::HostWithdraws, i); break;
    }
    // Its deadline, its signature answered elsewhere, its caller withdrawn:
    // parked, poked, leading or asleep on the socket, its reply sent or not.
    if (waiting(h) && h.asked && !h.has_work && w.budget.deadlines > 0) add(MoveKind::HostGivesUp, i);
    if (h.late && !h.answered && !w.peer_closed) add(MoveKind::PeerAnswersLate, i);
  }
  const std::vector<std::uint8_t> replies = due(w);
  for (std::uint8_t r : replies) {
    add(MoveKind::PeerAnswers, r);
    if (w.budget.own_behind > 0) add(MoveKind::PeerAnswersWithOwnBehind, r);
    if (w.budget.closes > 0) add(MoveKind::PeerClosesBehind, r);
    if (w.budget.splits > 0 && r < kRuntime && !w.back_due) add(MoveKind::PeerAnswersInPieces, r);
  }
  if (w.together && replies.size() > 1) add(MoveKind::PeerAnswersTogether);
  if (w.back_due) add(MoveKind::PeerSendsTheRest);
  if (!w.peer_closed && w.budget.unsolicited > 0) {
    add(MoveKind::PeerSendsOwn);
    if (w.budget.closes > 0) add(MoveKind::PeerSendsOwnThenCloses);
  }

  switch (w.task) {
    case TaskPhase::Parked:
      if (w.task_permit) add(MoveKind::TaskWakes);
      break;
    case TaskPhase::Asking: add(MoveKind::TaskAsks); break;
    case TaskPhase::Probing: add(MoveKind::TaskProbes); break;
    case TaskPhase::Routing: add(MoveKind::TaskRoutes); break;
    case TaskPhase::Reading: add(MoveKind::TaskReads); break;
    case TaskPhase::Waiting:
      if (socket_readable(w)) add(MoveKind::TaskReactorWakes);
      break;
    case TaskPhase::Framing: add(MoveKind::TaskFrames); break;
    case TaskPhase::Ended: break;
  }
  if (w.task_wake_pending) add(MoveKind::TaskWoken);
  if ((w.task == TaskPhase::Framing || w.task == TaskPhase::Waiting) && w.buffer.framed == Framed::PartOfPayload &&
      w.budget.payload_deadlines > 0) {
    add(MoveKind::TaskPayloadDeadline);
  }

  if (w.arms_pending > 0) add(MoveKind::WatchArmed);
  if (w.place_pending) add(MoveKind::WatchPlaced);
  if (w.watch_end != WatchEnd::None) add(MoveKind::WatchEndTold);

  if (!w.runtime_active && w.budget.runtime_waiters > 0 && w.healthy && !w.reader_ended) {
    add(MoveKind::RuntimeRegisters);
  }
  if (w.runtime_active && !w.runtime_said) add(MoveKind::RuntimeSays);
  if (w.runtime_counted && w.budget.deadlines > 0) add(MoveKind::RuntimeGivesUp);
  if (w.runtime_late && !w.runtime_answered && !w.peer_closed) add(MoveKind::PeerAnswersLate, kRuntime);
  if (w.runtime_said && !w.runtime_counted) add(MoveKind::RuntimeDone);

  if (w.budget.exit_marks > 0) add(MoveKind::ExitMarked);
  if (w.budget.drops > 0) add(MoveKind::ReaderDropped);
  if (w.budget.stream_closes > 0 && !w.stream_closed) add(MoveKind::StreamCloses);
  return out;
}

// The task would suspend (park, or wait in the reactor): a dropped reader's
// task is stopped there.
void suspend_task(World& w, TaskPhase phase) {
  w.task = w.dropped ? TaskPhase::Ended : phase;
}

// A read of the task (TlsByteStream::read_some, or read_packet's for a
// packet in pieces): it waits for the reactor first when the session says
// so; a packet made whole is routed at once.
void task_read(World& w, bool after_wait, TaskPhase then) {
  if (w.stream_closed) {
    task_read_failed(w);
    w.task = TaskPhase::Asking;
    return;
  }
  if (!after_wait && must_wait_to_read(session_bytes(w))) {
    suspend_task(w, TaskPhase::Waiting);
    return;
  }
  if (after_wait) w.drained = false;
  Record r;
  switch (session_read(w, r)) {
    case Got::Bytes:
      fill(w, r, w.head_holds_header);
      if (then == TaskPhase::Framing && w.buffer.framed == Framed::Whole) {
        ModelIo io{w};
        std::uint8_t owner = std::exchange(w.buffer, Buffer{}).owner;
        reading::task_routes(io, owner);
        w.task = TaskPhase::Asking;
        return;
      }
      w.task = then;
      return;
    case Got::Nothing: suspend_task(w, TaskPhase::Waiting); return;
    case Got::Failed:
      task_read_failed(w);
      w.task = TaskPhase::Asking;
      return;
  }
}

// The phase to go back to once the reactor said readable.
bool task_framing(const World& w) {
  return in_pieces(w.buffer.framed);
}

void host_lets_go(World& w, int i, bool to_runtime, bool held) {
  Host& h = w.hosts[i];
  ModelIo io{w, i};
  const reading::Actions a = reading::host_lets_go(io, host_ref(i), to_runtime, held);
  if (!to_runtime && a.wake_task) {
    throw Fault{"a leader that let the role go without handing it to the task woke the task"};
  }
  if (a.granted) throw Fault{"a leader that let the role go was granted it again"};
  h.leading = reading::Leading{};
  h.phase = h.has_work ? HostPhase::Finishing : HostPhase::Waiting;
}

// The loop would sleep (reading::lead, its first steps).
void host_would_lead(World& w, int i) {
  Host& h = w.hosts[i];
  // The loop runs what it was given before it would sleep.
  if (h.has_work) {
    h.phase = HostPhase::Finishing;
    return;
  }
  h.poked = false;
  ModelIo io{w, i};
  const bool led = reading::host_would_lead(io, host_ref(i));
  if (led && w.exiting) throw Fault{"a host took the role after the process's exit was marked"};
  if (!led) {
    h.phase = HostPhase::Parked;
    return;
  }
  ModelWait wait{w, i};
  if (!io.hold_for_host(wait)) {
    // The stream was closed: the task takes the role on and meets it.
    host_lets_go(w, i, true, false);
    return;
  }
  h.leading = reading::start_leading(io);
  h.phase = HostPhase::Leading;
}

// One decision of a leading host and what it does (reading::leader_step).
void host_leads_on(World& w, int i) {
  Host& h = w.hosts[i];
  ModelIo io{w, i};
  ModelWait wait{w, i};
  if (const std::optional<bool> done = reading::leader_step(io, h.leading, wait)) host_lets_go(w, i, *done, true);
}

void task_asks(World& w) {
  ModelIo io{w};
  const bool holds = io.task_holds();
  switch (reading::task_turn(io)) {
    case reading::TaskStep::End:
      reading::task_ends(io);
      w.reader_ended = true;
      w.task = TaskPhase::Ended;
      return;
    case reading::TaskStep::Park:
      if (holds && w.runtime_counted) throw Fault{"the task gave the role up while a waiter on the runtime waits"};
      suspend_task(w, TaskPhase::Parked);
      return;
    case reading::TaskStep::Probe: w.task = TaskPhase::Probing; return;
    case reading::TaskStep::Route: w.task = TaskPhase::Routing; return;
    case reading::TaskStep::Receive: w.task = TaskPhase::Reading; return;
    case reading::TaskStep::FramePieces: w.task = TaskPhase::Framing; return;
  }
}

Segment whole(std::initializer_list<Record> records) {
  Segment out;
  for (const Record& r : records) out.push_back(Chunk{r, Part::Whole});
  return out;
}

Segment chunks(std::initializer_list<Chunk> list) {
  Segment out;
  for (const Chunk& c : list) out.push_back(c);
  return out;
}

void mark_answered(World& w, std::uint8_t owner) {
  if (owner == kRuntime) {
    w.runtime_answered = true;
  } else {
    w.hosts[owner].answered = true;
  }
}

void take(World& w, const Move& m) {
  const int i = m.who;
  switch (m.kind) {
    case MoveKind::HostPokeArrives: {
      Host& h = w.hosts[i];
      h.poke_pending = false;
      h.poked = true;
      // A poke ends a leader's sleep (and is taken by it).
      if (h.phase == HostPhase::Asleep) {
        h.poked = false;
        h.phase = HostPhase::Leading;
        h.leading.woke(false);
      }
      return;
    }
    case MoveKind::HostRegisters: {
      Host& h = w.hosts[i];
      ModelIo io{w, i};
      reading::host_waiter_arriving(io);
      --h.exchanges_left;
      h.answered = h.has_work = h.late = false;
      if (w.reader_ended || !w.healthy) {
        // Refused at its registration: the exchange ends at once.
        h.has_work = true;
        h.answered = true;
        h.phase = HostPhase::Finishing;
        return;
      }
      h.asked = true;
      h.phase = HostPhase::Waiting;
      return;
    }
    case MoveKind::HostWouldLead:
    case MoveKind::HostWakesPoked: host_would_lead(w, i); return;
    case MoveKind::HostWakesToWork: w.hosts[i].phase = HostPhase::Finishing; return;
    case MoveKind::HostLeadsOn: host_leads_on(w, i); return;
    case MoveKind::HostWokenToWork:
      w.hosts[i].phase = HostPhase::Leading;
      w.hosts[i].leading.woke(false);
      return;
    case MoveKind::HostWithdraws: {
      ModelIo io{w, i};
      reading::host_withdraws(io, host_ref(i));
      Host& h = w.hosts[i];
      h.phase = HostPhase::Idle;
      h.has_work = false;
      h.asked = false;
      return;
    }
    case MoveKind::HostGivesUp: {
      // Its loop gets the operation's end; a reply sent already, or sent
      // later, is nobody's.
      Host& h = w.hosts[i];
      --w.budget.deadlines;
      h.has_work = true;
      if (h.answered) {
        forget_reply_of(w, static_cast<std::uint8_t>(i));
      } else {
        h.late = true;
      }
      return;
    }
    case MoveKind::RuntimeGivesUp:
      --w.budget.deadlines;
      w.runtime_counted = false;
      if (w.runtime_answered) {
        forget_reply_of(w, kRuntime);
      } else {
        w.runtime_late = true;
      }
      return;
    case MoveKind::PeerAnswers:
      mark_answered(w, m.who);
      arrive(w, whole({Record{Rec::Packet, m.who}}));
      return;
    case MoveKind::PeerAnswersLate:
      mark_answered(w, m.who);
      arrive(w, whole({Record{Rec::Packet, kNobody}}));
      return;
    case MoveKind::PeerAnswersWithOwnBehind:
      --w.budget.own_behind;
      mark_answered(w, m.who);
      arrive(w, whole({Record{Rec::Packet, m.who}, Record{Rec::Packet, kNobody}}));
      return;
    case MoveKind::PeerClosesBehind:
      --w.budget.closes;
      mark_answered(w, m.who);
      w.peer_closed = true;
      arrive(w, whole({Record{Rec::Packet, m.who}, Record{Rec::Close, kNobody}}));
      return;
    case MoveKind::PeerAnswersInPieces:
      --w.budget.splits;
      mark_answered(w, m.who);
      w.back_due = Record{Rec::Tail, m.who};
      arrive(w, chunks({Chunk{Record{Rec::Head, m.who}, Part::Whole}, Chunk{Record{Rec::Tail, m.who}, Part::Front}}));
      return;
    case MoveKind::PeerSendsTheRest: {
      const Record rest = *w.back_due;
      w.back_due.reset();
      arrive(w, chunks({Chunk{rest, Part::Back}}));
      return;
    }
    case MoveKind::PeerAnswersTogether: {
      Segment segment;
      for (std::uint8_t r : due(w)) {
        mark_answered(w, r);
        segment.push_back(Chunk{Record{Rec::Packet, r}, Part::Whole});
      }
      arrive(w, segment);
      return;
    }
    case MoveKind::PeerSendsOwn:
      --w.budget.unsolicited;
      arrive(w, whole({Record{Rec::Packet, kNobody}}));
      return;
    case MoveKind::PeerSendsOwnThenCloses:
      --w.budget.unsolicited;
      --w.budget.closes;
      w.peer_closed = true;
      arrive(w, whole({Record{Rec::Packet, kNobody}, Record{Rec::Close, kNobody}}));
      return;
    case MoveKind::TaskWakes:
      w.task_permit = false;
      w.task = TaskPhase::Asking;
      return;
    case MoveKind::TaskAsks: task_asks(w); return;
    case MoveKind::TaskProbes: {
      ModelIo io{w};
      reading::task_probes(io);
      w.task = TaskPhase::Asking;
      return;
    }
    case MoveKind::TaskRoutes: {
      ModelIo io{w};
      reading::task_routes_whole(io);
      w.task = TaskPhase::Asking;
      return;
    }
    case MoveKind::TaskReads: task_read(w, false, TaskPhase::Asking); return;
    case MoveKind::TaskReactorWakes:
      task_read(w, true, task_framing(w) ? TaskPhase::Framing : TaskPhase::Asking);
      return;
    case MoveKind::TaskFrames: task_read(w, false, TaskPhase::Framing); return;
    case MoveKind::TaskPayloadDeadline:
      --w.budget.payload_deadlines;
      // The alarm closes the stream (whatever came later could not be
      // framed), which ends the task's read with the payload time-out.
      task_read_failed(w);
      w.task = TaskPhase::Asking;
      return;
    case MoveKind::TaskWoken:
      w.task_wake_pending = false;
      w.task_permit = true;
      return;
    case MoveKind::WatchArmed:
      --w.arms_pending;
      if (w.stream_closed) {
        w.watch_end = WatchEnd::Closed;
        return;
      }
      // The kernel looks at the set's ready list as the wait starts: bytes
      // it listed that are still there end it at once.
      if (w.watch_listed && socket_readable(w)) {
        w.watch_end = WatchEnd::Fired;
        return;
      }
      w.watch_listed = false;
      w.watch_pending = true;
      return;
    case MoveKind::WatchPlaced: {
      w.place_pending = false;
      // As the stream places it: where the role's latest step wants it, and
      // nowhere once the stream is closed.
      const bool in = !w.role.watch_muted;
      if (w.stream_closed || in == w.watch_in_set) return;
      w.watch_in_set = in;
      // Taken out, the set lists it no more; put back, the kernel lists it
      // at once when it is readable, which ends a wait pending.
      w.watch_listed = in && socket_readable(w);
      if (w.watch_listed && w.watch_pending) {
        w.watch_pending = false;
        w.watch_end = WatchEnd::Fired;
      }
      return;
    }
    case MoveKind::WatchEndTold: {
      const bool fired = w.watch_end == WatchEnd::Fired;
      w.watch_end = WatchEnd::None;
      ModelIo io{w};
      reading::watch_ended(io, fired);
      return;
    }
    case MoveKind::RuntimeRegisters:
      --w.budget.runtime_waiters;
      w.runtime_active = true;
      w.runtime_counted = true;
      w.runtime_answered = false;
      w.runtime_late = false;
      return;
    case MoveKind::RuntimeSays: {
      w.runtime_said = true;
      ModelIo io{w};
      reading::runtime_waiter_arrived(io);
      return;
    }
    case MoveKind::RuntimeDone:
      w.runtime_said = false;
      w.runtime_active = false;
      return;
    case MoveKind::ExitMarked:
      --w.budget.exit_marks;
      w.exiting = true;
      return;
    case MoveKind::ReaderDropped:
      --w.budget.drops;
      {
        ModelIo io{w};
        reading::dropped(io);
      }
      w.reader_ended = true;
      w.dropped = true;
      fail_every_waiter(w);
      if (w.task == TaskPhase::Parked || w.task == TaskPhase::Waiting) w.task = TaskPhase::Ended;
      return;
    case MoveKind::StreamCloses:
      --w.budget.stream_closes;
      close_stream(w);
      return;
  }
}

std::string describe(const World& w) {
  static constexpr const char* kHolders[] = {"runtime", "host", "vacant", "closed"};
  static constexpr const char* kPhases[] = {"idle", "waiting", "parked", "leading", "asleep", "finishing"};
  static constexpr const char* kTask[] = {"asking",  "parked",  "probing", "routing",
                                          "reading", "waiting", "framing", "ended"};
  static constexpr const char* kRec[] = {"packet", "head", "tail", "close"};
  auto owner = [](std::uint8_t o) {
    return o == kRuntime ? std::string("runtime") : o == kNobody ? std::string("nobody") : "host " + std::to_string(o);
  };
  auto record = [&](const Record& r) { return std::string(kRec[static_cast<int>(r.kind)]) + " of " + owner(r.owner); };
  std::string out = std::string("\n  role: ") + kHolders[static_cast<int>(w.role.holder)];
  if (w.runtime_active) {
    out += std::string("\n  runtime waiter:") + (w.runtime_counted ? " counted" : "") +
           (w.runtime_said ? " said" : "") + (w.runtime_answered ? " answered" : "") + (w.runtime_late ? " late" : "");
  }
  if (w.role.leader) out += " leader " + std::to_string(host_index(*w.role.leader));
  if (w.role.baton) out += " baton " + std::to_string(host_index(*w.role.baton));
  out += " parked " + std::to_string(w.role.parked.size());
  out += w.role.watch_armed ? " armed" : "";
  out += w.role.arrival_noted ? " noted" : "";
  out += w.role.task_reads_once ? " task-reads-once" : "";
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    out += "\n  host " + std::to_string(i) + ": " + kPhases[static_cast<int>(h.phase)] + (h.asked ? " asked" : "") +
           (h.has_work ? " work" : "") + (h.late ? " late" : "") + (h.answered ? " answered" : "") +
           (h.poked ? " poked" : "") + (h.poke_pending ? " poke-pending" : "");
  }
  out += std::string("\n  task: ") + kTask[static_cast<int>(w.task)] + (w.task_permit ? " permit" : "") +
         (w.task_wake_pending ? " wake-pending" : "");
  out += "\n  socket:";
  for (const Chunk& c : w.socket) {
    out += " [" + record(c.record) + (c.part == Part::Front ? " front" : c.part == Part::Back ? " back" : "") + "]";
  }
  out += "\n  session:";
  for (const Record& r : w.session) out += " [" + record(r) + "]";
  if (w.partial) out += " [front of " + record(*w.partial) + "]";
  out += std::string(w.drained ? " drained" : "") + (w.close_received ? " close taken in" : "");
  out += "\n  buffer: " + std::to_string(static_cast<int>(w.buffer.framed)) + " of " + owner(w.buffer.owner);
  out += "\n  watch:" + std::string(w.watch_pending ? " pending" : "") +
         (w.watch_end == WatchEnd::Fired    ? " fired"
          : w.watch_end == WatchEnd::Closed ? " closed"
                                            : "") +
         (w.arms_pending ? " arming" : "") + (w.watch_listed ? " listed" : "") + (w.watch_in_set ? "" : " socket-out") +
         (w.place_pending ? " placing" : "") + (w.role.watch_muted ? " muted" : "");
  out += std::string("\n  link:") + (w.healthy ? " healthy" : " down") + (w.exiting ? " exiting" : "") +
         (w.reader_ended ? " reader-ended" : "") + (w.stream_closed ? " stream-closed" : "") +
         (w.peer_closed ? " peer-closed" : "");
  return out;
}

// What must hold in every state reached.
std::optional<std::string> broken(const World& w) {
  int leading = -1;
  int leaders = 0;
  for (int i = 0; i < w.host_count; ++i) {
    const HostPhase p = w.hosts[i].phase;
    if (p == HostPhase::Leading || p == HostPhase::Asleep) {
      leading = i;
      ++leaders;
    }
  }
  const reading::State& s = w.role;
  if (leaders > 1) return "two hosts read at once";
  if (w.reader_ended && s.holder != Holder::Closed) return "the link's reader ended and the role is not closed";
  if (w.host_reading != HostReading::Made && (s.holder == Holder::Host || s.holder == Holder::Vacant)) {
    return "the task let the role go on a link hosts cannot read";
  }
  if (s.hosts_wait_here && w.host_reading == HostReading::Unmade) {
    return "hosts wait on the link and what they read with was never set up";
  }
  if (s.holder != Holder::Closed) {
    if ((leaders == 1) != (s.holder == Holder::Host)) return "the hosts that read are not the role's holder";
    if (leaders == 1 && (!s.leader || host_index(*s.leader) != leading)) return "another host holds the role";
    const bool task_reads = w.task == TaskPhase::Probing || w.task == TaskPhase::Routing ||
                            w.task == TaskPhase::Reading || w.task == TaskPhase::Waiting ||
                            w.task == TaskPhase::Framing;
    if (task_reads && s.holder != Holder::Runtime) return "the task reads without the role";
  }
  if (s.holder == Holder::Runtime && w.task == TaskPhase::Parked && !w.task_permit && !w.task_wake_pending) {
    return "the task holds the role asleep, with no wake-up on its way";
  }
  if (s.holder == Holder::Vacant) {
    if (above_socket(w) && !w.stream_closed) return "the role was given up with bytes held above the socket";
    // The socket in the watch's set, or on its way back there; a closed
    // stream ends the watch's wait wherever the socket is.
    const bool placed = w.stream_closed || w.watch_in_set || (w.place_pending && !s.watch_muted);
    const bool watched = w.watch_end != WatchEnd::None || ((w.watch_pending || w.arms_pending > 0) && placed);
    bool host_coming = false;
    if (s.baton) {
      const Host& b = w.hosts.at(host_index(*s.baton));
      host_coming = b.poke_pending || b.poked || b.phase == HostPhase::Waiting || b.phase == HostPhase::Finishing;
    }
    if (!watched && !host_coming) return "nobody reads and the socket is not watched";
    if (!s.parked.empty() && !s.baton) return "nobody reads and no parked host is poked";
  }
  return std::nullopt;
}

// What must hold once nothing can move any more.
std::optional<std::string> broken_at_rest(const World& w) {
  if (w.healthy && !w.reader_ended && (!w.socket.empty() || above_socket(w))) {
    return "bytes arrived and nobody read them";
  }
  if (w.close_received || w.peer_closed) {
    if (w.healthy) return "the peer closed its session and the link is still healthy";
  }
  for (int i = 0; i < w.host_count; ++i) {
    const Host& h = w.hosts[i];
    if (h.phase != HostPhase::Idle || h.exchanges_left > 0) {
      return "host " + std::to_string(i) + " still waits for its exchange";
    }
  }
  if (w.runtime_counted) return "the waiter on the runtime still waits";
  return std::nullopt;
}

// Steps from outside the link: a new request, a waiter's time running out, the
// peer's bytes, the process's or the link's end. Bytes received are read by
// the link's own steps, none of these.
bool from_outside(MoveKind kind) {
  switch (kind) {
    case MoveKind::HostRegisters:
    case MoveKind::HostGivesUp:
    case MoveKind::RuntimeRegisters:
    case MoveKind::RuntimeGivesUp:
    case MoveKind::TaskPayloadDeadline:
    case MoveKind::ExitMarked:
    case MoveKind::ReaderDropped:
    case MoveKind::StreamCloses:
    case MoveKind::PeerAnswers:
    case MoveKind::PeerAnswersLate:
    case MoveKind::PeerAnswersWithOwnBehind:
    case MoveKind::PeerClosesBehind:
    case MoveKind::PeerAnswersInPieces:
    case MoveKind::PeerSendsTheRest:
    case MoveKind::PeerAnswersTogether:
    case MoveKind::PeerSendsOwn:
    case MoveKind::PeerSendsOwnThenCloses: return true;
    default: return false;
  }
}

// Bytes received and not read: in the socket, whole records in the TLS
// session, a whole packet in the buffer (a packet in pieces waits for the
// peer's rest).
bool unread(const World& w) {
  return !w.socket.empty() || !w.session.empty() || w.buffer.framed == Framed::Whole;
}

// What must hold of the steps left: on a live link, bytes received are read
// without a new request (or anything else from outside) to make it happen.
std::optional<std::string> waits_for_outside(const World& w, const std::vector<Move>& next) {
  if (!w.healthy || w.reader_ended || !unread(w)) return std::nullopt;
  const bool own_step = std::any_of(next.begin(), next.end(), [](const Move& m) { return !from_outside(m.kind); });
  if (own_step) return std::nullopt;
  return std::string(
      "bytes received wait for a new request, a deadline or the peer: no step of the link's own is left");
}

struct Explored {
  std::size_t states = 0;
  std::size_t at_rest = 0;
  std::size_t longest = 0;
  std::optional<std::string> fault;
};

// Every state reachable from `start`, each checked; from each, a state at
// rest must be reachable (nothing loops for ever without it).
Explored explore(const World& start) {
  Explored out;
  StateIndex index;
  // Every transition, from and to.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<bool> rests;
  std::vector<std::uint32_t> depth;
  std::vector<std::uint32_t> parent;
  std::vector<Move> via;
  std::deque<std::pair<World, std::uint32_t>> queue;
  auto path_to = [&](std::uint32_t at) {
    std::vector<std::string> steps;
    while (at != 0) {
      steps.push_back(name_of(via[at]));
      at = parent[at];
    }
    std::string text;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) text += "\n  " + *it;
    return text;
  };
  // The world at `at`, replayed from the start along its path.
  auto world_at = [&](std::uint32_t at) {
    std::vector<Move> steps;
    while (at != 0) {
      steps.push_back(via[at]);
      at = parent[at];
    }
    World w = start;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) take(w, *it);
    return w;
  };
  index.emplace(start.key());
  rests.push_back(false);
  depth.push_back(0);
  parent.push_back(0);
  via.push_back(Move{MoveKind::TaskAsks});
  queue.emplace_back(start, 0);
  std::vector<Move> next;
  while (!queue.empty()) {
    auto [world, at] = std::move(queue.front());
    queue.pop_front();
    if (auto fault = broken(world)) {
      out.fault = *fault + ", after:" + path_to(at) + describe(world);
      return out;
    }
    next = moves(world);
    if (auto fault = waits_for_outside(world, next)) {
      out.fault = *fault + ", after:" + path_to(at) + describe(world);
      return out;
    }
    if (next.empty()) {
      rests[at] = true;
      ++out.at_rest;
      if (auto fault = broken_at_rest(world)) {
        out.fault = *fault + ", at rest after:" + path_to(at) + describe(world);
        return out;
      }
    }
    for (const Move& move : next) {
      World moved = world;
      try {
        take(moved, move);
      } catch (const Fault& fault) {
        out.fault = fault.what + ", at: " + name_of(move) + ", after:" + path_to(at) + describe(world);
        return out;
      }
      const auto [number, fresh] = index.emplace(moved.key());
      if (fresh) {
        rests.push_back(false);
        depth.push_back(depth[at] + 1);
        parent.push_back(at);
        via.push_back(move);
        out.longest = std::max<std::size_t>(out.longest, depth.back());
        queue.emplace_back(std::move(moved), number);
      }
      edges.emplace_back(at, number);
    }
  }
  out.states = rests.size();
  // Backwards from the states at rest, over the transitions sorted by
  // where they lead.
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::uint32_t> first_into(rests.size() + 1, 0);
  for (const auto& e : edges) ++first_into[e.second + 1];
  for (std::size_t i = 1; i < first_into.size(); ++i) first_into[i] += first_into[i - 1];
  std::vector<bool> reaches_rest = rests;
  std::vector<std::uint32_t> stack;
  for (std::uint32_t i = 0; i < rests.size(); ++i) {
    if (rests[i]) stack.push_back(i);
  }
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    for (std::uint32_t e = first_into[at]; e < first_into[at + 1]; ++e) {
      const std::uint32_t from = edges[e].first;
      if (!reaches_rest[from]) {
        reaches_rest[from] = true;
        stack.push_back(from);
      }
    }
  }
  for (std::uint32_t i = 0; i < reaches_rest.size(); ++i) {
    if (!reaches_rest[i]) {
      const World w = world_at(i);
      std::string names;
      for (const Move& move : moves(w)) names += "\n    " + name_of(move);
      out.fault = "a state from which nothing comes to rest, after:" + path_to(i) + describe(w) + "\n  moves:" + names;
      return out;
    }
  }
  return out;
}

struct Setting {
  const char* name;
  int hosts;
  std::uint8_t exchanges_each;
  Budget budget;
  // The task has read the link's first exchange and hosts wait here.
  bool hosts_used_the_link;
  bool exclusive = true;
  std::uint8_t room = 0;
  bool head_holds_header = false;
  bool together = true;
  // A fresh link's first host cannot make what hosts read with.
  bool host_reading_fails = false;
};

// A world's name: the test's name then holds nothing that moves from one
// build to the next (GoogleTest would print the setting's bytes).
std::ostream& operator<<(std::ostream& out, const Setting& setting) {
  return out << setting.name;
}

class ReadingRoleOrders : public ::testing::TestWithParam<Setting> {};

TEST_P(ReadingRoleOrders, OneReaderOrNoneWatchedAndNothingLeftUnreadInEveryOrder) {
  const Setting& setting = GetParam();
  World start;
  start.host_count = setting.hosts;
  for (int i = 0; i < setting.hosts; ++i) start.hosts[i].exchanges_left = setting.exchanges_each;
  start.budget = setting.budget;
  if (setting.hosts_used_the_link) start.role.hosts_wait_here = true;
  // A used link's hosts made what they read with; a fresh link's first host
  // makes it.
  start.host_reading = setting.hosts_used_the_link ? HostReading::Made : HostReading::Unmade;
  start.host_reading_can_be_made = !setting.host_reading_fails;
  start.exclusive = setting.exclusive;
  start.room = setting.room;
  start.head_holds_header = setting.head_holds_header;
  start.together = setting.together;
  const Explored explored = explore(start);
  ASSERT_FALSE(explored.fault.has_value()) << *explored.fault;
  // Deep enough to hold the faults this guards against (a hand-over, a
  // poked host that leaves, an arrival meanwhile): each path runs to its end.
  EXPECT_GE(explored.longest, 12u);
  EXPECT_GT(explored.at_rest, 0u);
  std::cout << setting.name << ": " << explored.states << " states, " << explored.at_rest << " at rest, longest path "
            << explored.longest << " steps\n";
}

// Budget{runtime waiters, unsolicited, deadlines, own behind, closes, splits,
// payload deadlines, exit marks, drops, stream closes}.
INSTANTIATE_TEST_SUITE_P(
    Worlds, ReadingRoleOrders,
    ::testing::Values(
        // Two hosts, twice each, with a packet of the peer's own and a late
        // answer: hand-overs between hosts and vacancies between exchanges,
        // replies alone or in one segment.
        Setting{"TwoHostsTwice", 2, 2, Budget{0, 1, 1}, true},
        // Three hosts once each: a poked host that leaves passes it on.
        Setting{"ThreeHosts", 3, 1, Budget{0, 0, 1}, true, true, 0, false, false},
        // Two hosts and a keep-alive, two of whose operations end without
        // their replies at any point of a hand-over (the leader, a parked
        // host, the one poked, the runtime waiter), the replies coming late.
        Setting{"HostsAndAKeepAliveGivingUp", 2, 1, Budget{1, 0, 2}, true, true, 0, false, false},
        // A runtime waiter beside two hosts (a keep-alive), on a fresh link
        // the task reads first and on a used one.
        Setting{"HostsAndAKeepAlive", 2, 1, Budget{1, 1, 0}, false},
        Setting{"HostsAndAKeepAliveOnAUsedLink", 2, 1, Budget{1, 0, 1}, true},
        // A reply with a packet of the peer's own behind it, and the peer's
        // close_notify behind a reply or a packet of its own.
        Setting{"OwnPacketsAndCloses", 2, 1, Budget{0, 1, 0, 1, 1}, true},
        Setting{"ClosesOnAFreshLink", 2, 1, Budget{0, 1, 0, 0, 1}, false},
        // A fresh link whose first host finds no descriptors for what hosts
        // read with: the task reads for every host, beside a keep-alive,
        // a packet of the peer's own and a close behind a reply.
        Setting{"AFreshLinkHostsCannotRead", 2, 1, Budget{1, 1, 1, 0, 1}, false, true, 0, false, true, true},
        // A reply in pieces over two records, the second cut over two
        // segments: its header in pieces, then its payload, under the
        // payload deadline.
        Setting{"PacketInPiecesHeader", 2, 1, Budget{0, 0, 0, 0, 0, 1}, true},
        Setting{"PacketInPiecesPayload", 2, 1, Budget{0, 0, 0, 0, 0, 1, 1}, true, true, 0, true},
        // The process's exit marked at any point.
        Setting{"TheExitMark", 2, 1, Budget{0, 1, 0, 0, 0, 0, 0, 1}, true},
        // The reader dropped, the stream closed (its watch with it) at any
        // point; hosts arriving after that.
        Setting{"TheLinksEnd", 2, 2, Budget{0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, true},
        // A receive with room for two records only, so that bytes stay in
        // the socket while the session hands out what it took, and a host
        // that leads without being woken by bytes receives more than one.
        Setting{"SmallReceives", 2, 1, Budget{0, 2, 0}, true, true, 2},
        // A kernel whose every waiter on the socket wakes.
        Setting{"TwoHostsTwiceEveryWaiterWoken", 2, 2, Budget{0, 1, 1}, true, false, 0, false, false}),
    [](const ::testing::TestParamInfo<Setting>& param_info) { return std::string(param_info.param.name); });

// A hand-over to a host poked to lead leaves the socket unwatched (that host
// reads what the socket holds before it sleeps on it); with nobody to poke,
// or once the poked host passes with nobody after it, the watch is armed.
TEST(ReadingRoleHandOver, ArmsTheWatchOnlyWhenNoHostIsOnItsWay) {
  const support::HostLoopRef a = host_ref(0);
  const support::HostLoopRef b = host_ref(1);
  const support::HostLoopRef c = host_ref(2);
  auto state = [](Holder holder, std::optional<support::HostLoopRef> leader, std::vector<support::HostLoopRef> parked,
                  std::optional<support::HostLoopRef> baton) {
    reading::State s;
    s.holder = holder;
    s.leader = leader;
    s.hosts_wait_here = true;
    s.parked = std::move(parked);
    s.baton = baton;
    return s;
  };
  struct Case {
    const char* name;
    reading::State before;
    reading::Event event;
    std::optional<support::HostLoopRef> poked;
    bool armed;
  };
  const Case cases[] = {
      {"the leader lets go to a parked host", state(Holder::Host, a, {b}, std::nullopt), reading::HostLetsGo{a, false},
       b, false},
      {"the leader lets go to nobody", state(Holder::Host, a, {}, std::nullopt), reading::HostLetsGo{a, false},
       std::nullopt, true},
      {"the task gives the role to a parked host", state(Holder::Runtime, std::nullopt, {b}, std::nullopt),
       reading::TaskAsks{false}, b, false},
      {"the poked host leaves, another parked", state(Holder::Vacant, std::nullopt, {c}, b), reading::HostWithdraws{b},
       c, false},
      {"the poked host leaves, nobody after it", state(Holder::Vacant, std::nullopt, {}, b), reading::HostWithdraws{b},
       std::nullopt, true},
      {"the poked host may not lead, nobody after it", state(Holder::Vacant, std::nullopt, {}, b),
       reading::HostWouldLead{b, false}, std::nullopt, true},
  };
  for (const Case& test : cases) {
    reading::State s = test.before;
    const reading::Actions actions = reading::step(s, test.event);
    EXPECT_EQ(s.holder, Holder::Vacant) << test.name;
    EXPECT_EQ(actions.poke, test.poked) << test.name;
    EXPECT_EQ(s.baton, test.poked) << test.name;
    EXPECT_EQ(actions.arm_watch, test.armed) << test.name;
    EXPECT_EQ(s.watch_armed, test.armed) << test.name;
    EXPECT_FALSE(actions.wake_task) << test.name;
  }
}

// A reply that beats its host into its sleep reaches the watch, which ends
// its wait while the host leads: the leader, which reads that reply, lets go
// with no read of its own to make sure of it, and the watch is armed again,
// so that what it saw, if still in the socket, ends the new wait at once.
TEST(ReadingRoleHandOver, AWatchThatSawBytesUnderALeaderIsArmedAgainAsItLetsGo) {
  const support::HostLoopRef a = host_ref(0);
  reading::State s;
  s.holder = Holder::Vacant;
  s.hosts_wait_here = true;
  s.watch_armed = true;
  ASSERT_TRUE(reading::step(s, reading::HostWouldLead{a, true}).granted);
  EXPECT_EQ(reading::step(s, reading::WatchFired{true}), reading::Actions{});
  const reading::Actions let_go = reading::step(s, reading::HostLetsGo{a, false});
  EXPECT_FALSE(let_go.granted);
  EXPECT_TRUE(let_go.arm_watch);
  EXPECT_FALSE(let_go.wake_task);
  EXPECT_EQ(s.holder, Holder::Vacant);
  EXPECT_TRUE(s.watch_armed);
}

// Hosts queued behind a leader pass the role from hand to hand: the socket
// leaves the watch's set as the first parks, so that arrivals while the
// leader is awake wake no worker, and comes back (the watch's wait still
// pending) only as the role goes vacant with nobody parked. A lone caller,
// which never parks, never moves it.
TEST(ReadingRoleHandOver, TheSocketLeavesTheWatchWhileHostsQueueAndComesBackAsTheRoleGoesVacant) {
  const support::HostLoopRef a = host_ref(0);
  const support::HostLoopRef b = host_ref(1);
  reading::State s;
  s.holder = Holder::Vacant;
  s.hosts_wait_here = true;
  s.watch_armed = true;
  struct Step {
    const char* name;
    reading::Event event;
    bool placed;
    bool muted;
  };
  const Step alone[] = {
      {"a leads", reading::HostWouldLead{a, true}, false, false},
      {"a lets go to nobody", reading::HostLetsGo{a, false}, false, false},
      {"a leads again", reading::HostWouldLead{a, true}, false, false},
  };
  const Step queued[] = {
      {"b parks behind a", reading::HostWouldLead{b, true}, true, true},
      {"a lets go to b", reading::HostLetsGo{a, false}, false, true},
      {"b leads", reading::HostWouldLead{b, true}, false, true},
      {"a parks behind b", reading::HostWouldLead{a, true}, false, true},
      {"b lets go to a", reading::HostLetsGo{b, false}, false, true},
      {"a leads", reading::HostWouldLead{a, true}, false, true},
      {"a lets go to nobody", reading::HostLetsGo{a, false}, true, false},
  };
  for (const auto& steps : {std::span<const Step>(alone), std::span<const Step>(queued)}) {
    for (const Step& step : steps) {
      const reading::Actions actions = reading::step(s, step.event);
      EXPECT_EQ(actions.place_watch, step.placed) << step.name;
      EXPECT_EQ(s.watch_muted, step.muted) << step.name;
      // The wait stays pending throughout: putting the socket back is all a
      // vacancy after the queue costs.
      EXPECT_FALSE(actions.arm_watch) << step.name;
      EXPECT_TRUE(s.watch_armed) << step.name;
    }
  }
  EXPECT_EQ(s.holder, Holder::Vacant);
}

}  // namespace
}  // namespace quillon::link
