#pragma once
// Fault injection for one simulated HSM, set from tests while the HSM runs.
// Rules are matched against each request in the order they were added; the
// first live match decides what happens to that request's reply. A global
// reply delay applies to every reply on top of that.
//
// Whether the device core still processes the request:
//   NoReply, Delay, HeaderThenStall, WrongType, Hold, Garble: yes (the HSM did the work;
//     only the reply is lost, late, cut, mislabelled or held back);
//   Status, CloseLink: no (the HSM refused or went away before acting).

#include "simulator/base/garble.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::simulator {

struct Header;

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
// so a failure repeats).
enum class ReplyOrder { Arrival, Shuffled };

struct FaultRule {
  Match match;
  FaultAction action;
  std::optional<std::size_t> times;  // absent: every matching request
};

struct FaultDecision {
  std::optional<FaultAction> action;
  Duration reply_delay{0};
};

// Thread-safe: tests change it while link coroutines consult it.
class FaultPlan {
 public:
  void add(FaultRule rule);
  void clear();  // removes every rule and the reply delay
  // Every `every`-th request's reply (all of them for 1) goes out `delay`
  // late.
  void set_reply_delay(Duration delay, std::size_t every = 1);

  // Shorthands for the common cases.
  void stop_keep_alives();
  void answer_with_status(std::uint8_t msg_type, std::uint32_t status_code);
  void answer_with_type(std::uint8_t msg_type, std::uint8_t reply_type);
  void stall_reply(Match match, Duration by);
  void header_then_stall(Match match, Duration stall = kForever);
  void close_on(Match match);
  void hold_replies(Match match);

  // Consumes one use of the first matching rule.
  FaultDecision decide(const Header& request);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
  Duration reply_delay_{0};
  std::size_t delay_every_ = 1;
  std::size_t decided_ = 0;  // requests decided since the delay was set
};

}  // namespace quillon::simulator
