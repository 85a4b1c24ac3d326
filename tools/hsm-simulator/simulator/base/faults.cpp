/*
 * Keeps the fault rules, reply shapes and delay settings of a simulated HSM and works out from
 * them what happens to each request's reply. Tests fill the plan through the setters and
 * shorthands, and decide reads it once per request, using up limited rules and shapes as it goes.
 * One mutex guards all of this state and is not recursive, so a method holding it must not call
 * another that locks.
 */
#include "simulator/base/faults.hpp"

#include "simulator/base/message_types.hpp"
#include "simulator/base/packet.hpp"

namespace quillon::simulator {

// Both conditions must hold, so a match with a type and an opcode needs both to agree.
bool Match::matches(const Header& request) const {
  return (!msg_type || *msg_type == request.msg_type) && (!opcode || *opcode == request.opcode);
}

// A rule with 0 uses is dropped here because decide decrements before it compares: 0 would wrap to
// the largest size_t and the rule would practically never run out.
void FaultPlan::add(FaultRule rule) {
  if (rule.times && *rule.times == 0) return;
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

// clear_rules takes the mutex itself, so it runs before the lock here. A decide that falls between
// the two steps finds no rules but still the shapes.
void FaultPlan::clear() {
  clear_rules();
  std::lock_guard lock(mutex_);
  shapes_.clear();
}

void FaultPlan::clear_rules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  reply_delay_ = Duration{0};
  delay_every_ = 1;
  late_for_ = on_time_for_ = Duration{0};
}

void FaultPlan::shape_replies(Match match, ReplyShape shape, std::size_t times) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  shapes_.push_back(ShapeRule{match, std::move(shape), times});
}

// Restarts the count and ends any phases. An `every` of 0 counts as 1.
void FaultPlan::set_reply_delay(Duration delay, std::size_t every) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
  delay_every_ = every == 0 ? 1 : every;
  decided_ = 0;
  late_for_ = on_time_for_ = Duration{0};
}

void FaultPlan::set_reply_delay_phases(Duration delay, Duration late_for, Duration on_time_for) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
  delay_every_ = 1;
  decided_ = 0;
  // No on-time phase: late throughout; no late phase: on time throughout.
  if (late_for <= Duration{0}) reply_delay_ = Duration{0};
  const bool alternates = late_for > Duration{0} && on_time_for > Duration{0};
  late_for_ = alternates ? late_for : Duration{0};
  on_time_for_ = alternates ? on_time_for : Duration{0};
  // Read from the current clock, so a test's clock has to be set before this call for the phases
  // to be measured on one time line.
  phases_from_ = now_();
}

// The clock is called with the mutex held, so it must not call back into this plan.
void FaultPlan::set_phase_clock(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

void FaultPlan::stop_keep_alives() {
  add({Match::message(msg::kKeepAlive), fault::NoReply{}, std::nullopt});
}

void FaultPlan::answer_with_status(std::uint8_t msg_type, std::uint32_t status_code) {
  add({Match::message(msg_type), fault::Status{status_code}, std::nullopt});
}

void FaultPlan::answer_with_type(std::uint8_t msg_type, std::uint8_t reply_type) {
  add({Match::message(msg_type), fault::WrongType{reply_type}, std::nullopt});
}

void FaultPlan::stall_reply(Match match, Duration by) {
  add({match, fault::Delay{by}, std::nullopt});
}

void FaultPlan::header_then_stall(Match match, Duration stall) {
  add({match, fault::HeaderThenStall{stall}, std::nullopt});
}

void FaultPlan::close_on(Match match) {
  // A single use: the next matching request, perhaps on a new link, is served normally.
  add({match, fault::CloseLink{}, 1});
}

void FaultPlan::hold_replies(Match match) {
  add({match, fault::Hold{}, std::nullopt});
}

void FaultPlan::delay_handshake_answers(Duration by) {
  // A Match holds one message type, so each answer needs its own rule; rules added earlier still
  // win.
  for (const std::uint8_t type : {msg::kDaemonVersion, msg::kManagementServerDetails, msg::kCryptoServerDetails}) {
    add({Match::message(type), fault::Delay{by}, std::nullopt});
  }
}

FaultDecision FaultPlan::decide(const Header& request) {
  std::lock_guard lock(mutex_);
  FaultDecision decision{std::nullopt, reply_delay_, std::nullopt};
  // Counts only when `every` is above 1. With 3, requests 1 and 2 go out on time and request 3
  // keeps the delay.
  if (delay_every_ > 1 && ++decided_ % delay_every_ != 0) decision.reply_delay = Duration{0};
  // With 2 s late and 3 s on time, 6 s after the start gives 6 % 5 = 1, still late; 8 s gives 3,
  // on time.
  if (on_time_for_ > Duration{0} && (now_() - phases_from_) % (late_for_ + on_time_for_) >= late_for_)
    decision.reply_delay = Duration{0};
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->match.matches(request)) continue;
    decision.action = it->action;
    // The action is copied before its rule can be erased, and the loop ends at once because
    // erasing invalidates the iterator.
    if (it->times && --*it->times == 0) rules_.erase(it);
    break;
  }
  // Shapes are matched independently of the rules, so one request can use up both a rule and a
  // shape.
  for (auto it = shapes_.begin(); it != shapes_.end(); ++it) {
    if (!it->match.matches(request)) continue;
    decision.shape = it->shape;
    if (--it->times == 0) shapes_.erase(it);
    break;
  }
  return decision;
}

}  // namespace quillon::simulator
