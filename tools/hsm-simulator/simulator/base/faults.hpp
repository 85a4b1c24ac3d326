#pragma once
// Fault injection for one simulated HSM, set from tests while the HSM runs.
// Rules are matched against each request in the order they were added; the
// first live match decides what happens to that request's reply. A global
// reply delay applies to every reply on top of that, and a shape (below)
// says how the reply is written, whatever the rules did with it.
//
// Whether the device core still processes the request:
//   NoReply, Delay, HeaderThenStall, WrongType, Hold, Garble: yes (the HSM did the work;
//     only the reply is lost, late, cut, mislabelled or held back);
//   Status, CloseLink: no (the HSM refused or went away before acting).

#include "simulator/base/garble.hpp"
#include "simulator/base/packet.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::simulator {

using Duration = std::chrono::nanoseconds;
inline constexpr Duration kForever = Duration::max();

// Which requests a rule applies to; an absent field matches anything.
struct Match {
  std::optional<std::uint8_t> msg_type;
  std::optional<std::uint16_t> opcode;

  static Match any() { return {}; }
  static Match message(std::uint8_t type) { return {type, std::nullopt}; }
  static Match command(std::uint16_t code) { return {std::nullopt, code}; }
  bool matches(const Header& request) const;
};

namespace fault {
struct NoReply {};  // never answer
struct Delay {
  Duration by;
};  // answer late, e.g. past the client's deadline
struct HeaderThenStall {
  Duration stall;
};  // header now, payload after `stall` (kForever: never);
    // the link sends nothing else meanwhile
struct Status {
  std::uint32_t code;
};  // answer with this status and no payload
struct WrongType {
  std::uint8_t msg_type;
};                    // answer with this message type
struct CloseLink {};  // close the link instead of answering
struct Hold {};       // keep the reply until the test releases the held replies
                      // (SimulatedHsm::release_held_replies); other replies go on
struct Garble {
  GarbleKind kind;
  std::uint64_t seed = 1;  // the random bytes, so a failure repeats
};                         // send hostile bytes in place of the reply (see garble.hpp)
}  // namespace fault

using FaultAction = std::variant<fault::NoReply, fault::Delay, fault::HeaderThenStall, fault::Status, fault::WrongType,
                                 fault::CloseLink, fault::Hold, fault::Garble>;

// The order in which held replies are sent when released: as their requests
// arrived, or shuffled (a fixed permutation for a given number of replies,
// so a failure repeats); or, `Together`, as they arrived and all in one
// segment, each in a TLS record of its own, so that one receive of the
// client takes them all.
enum class ReplyOrder { Arrival, Shuffled, Together };

// How a reply goes onto the wire, as a real network shapes it: the shapes
// the client must read whole without waiting for the next arrival. Each
// record is a TLS record of its own; a segment is one write to the socket.
namespace shape {
// This reply and the next matching ones are held until `count` of them
// are, then written in one segment.
struct Together {
  std::size_t count = 2;
};
// The reply sealed as three records, cut inside its header and inside its
// payload (two, cut inside the header, when it has no payload), written as
// segments that each end inside a record, `pause` apart.
struct Split {
  Duration pause = std::chrono::milliseconds(20);
};
// The reply, then the HSM's close_notify, in one segment. The link then
// sends nothing more and stays open until the client ends it.
struct CloseBehind {};
// The reply, then a packet of the HSM's own (`own`, no request's id), in
// one segment.
struct OwnBehind {
  Packet own;
};
}  // namespace shape

using ReplyShape = std::variant<shape::Together, shape::Split, shape::CloseBehind, shape::OwnBehind>;

struct ShapeRule {
  Match match;
  ReplyShape shape;
  std::size_t times = 1;
};

struct FaultRule {
  Match match;
  FaultAction action;
  std::optional<std::size_t> times;  // absent: every matching request
};

struct FaultDecision {
  std::optional<FaultAction> action;
  Duration reply_delay{0};
  std::optional<ReplyShape> shape;
};

// Thread-safe: tests change it while link coroutines consult it.
class FaultPlan {
 public:
  void add(FaultRule rule);
  void clear();        // removes every rule, shape and the reply delay
  void clear_rules();  // removes every rule and the reply delay; shapes not yet made stay
  // Every `every`-th request's reply (all of them for 1) goes out `delay`
  // late.
  void set_reply_delay(Duration delay, std::size_t every = 1);
  // An HSM late in phases: the replies decided in the first `late_for` of
  // each period of `late_for + on_time_for`, the periods counted from this
  // call, go out `delay` late, the others on time.
  void set_reply_delay_phases(Duration delay, Duration late_for, Duration on_time_for);
  // The clock the phases are read from (steady_clock's now by default), so
  // that a test can step through them.
  void set_phase_clock(std::function<std::chrono::steady_clock::time_point()> now);

  // Shorthands for the common cases.
  void stop_keep_alives();
  void answer_with_status(std::uint8_t msg_type, std::uint32_t status_code);
  void answer_with_type(std::uint8_t msg_type, std::uint8_t reply_type);
  void stall_reply(Match match, Duration by);
  void header_then_stall(Match match, Duration stall = kForever);
  void close_on(Match match);
  void hold_replies(Match match);
  // Every answer of the server handshake (the daemon version, the server
  // details of either link) goes out `by` late: a connect that takes long,
  // as a loaded HSM or host makes it, while the HSM answers everything else
  // on time. A connect waits for three such answers.
  void delay_handshake_answers(Duration by);
  // The next `times` matching replies are written in `shape` (for
  // shape::Together, `count` replies are one use each).
  void shape_replies(Match match, ReplyShape shape, std::size_t times = 1);

  // Consumes one use of the first matching rule.
  FaultDecision decide(const Header& request);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::vector<ShapeRule> shapes_;
  Duration reply_delay_{0};
  std::size_t delay_every_ = 1;
  std::size_t decided_ = 0;  // requests decided since the delay was set
  Duration late_for_{0};     // 0: no phases, every reply alike
  Duration on_time_for_{0};
  std::chrono::steady_clock::time_point phases_from_{};
  std::function<std::chrono::steady_clock::time_point()> now_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace quillon::simulator
