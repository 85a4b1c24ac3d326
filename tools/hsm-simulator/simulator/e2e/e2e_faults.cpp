/*
 * Keeps the planned faults as counters under one mutex: tests arm them and the channels take them,
 * one per call. Replays and skips add up over repeated calls, while the reorder group and the
 * status replace what was set before.
 */
#include "simulator/e2e/e2e_faults.hpp"

namespace quillon::simulator {

void E2eFaultPlan::reorder_replies(std::size_t group) {
  std::lock_guard lock(mutex_);
  reorder_group_ = group;
}

void E2eFaultPlan::replay_last_reply(std::size_t times) {
  std::lock_guard lock(mutex_);
  replays_ += times;
}

void E2eFaultPlan::skip_sequence_numbers(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  skip_ += count;
}

void E2eFaultPlan::answer_records_with_status(std::uint32_t code, std::size_t times) {
  std::lock_guard lock(mutex_);
  status_ = code;
  status_times_ = times;
}

// The status code itself may stay, since it is not read while its count is 0.
void E2eFaultPlan::clear() {
  std::lock_guard lock(mutex_);
  reorder_group_ = 0;
  replays_ = 0;
  skip_ = 0;
  status_times_ = 0;
}

std::optional<std::uint32_t> E2eFaultPlan::take_status() {
  std::lock_guard lock(mutex_);
  if (status_times_ == 0) return std::nullopt;
  --status_times_;
  return status_;
}

E2eFaultPlan::Sealing E2eFaultPlan::take_sealing() {
  std::lock_guard lock(mutex_);
  Sealing sealing;
  sealing.reorder_group = reorder_group_;
  // A replay needs no new number, so a pending skip stays for the next reply that is not a replay:
  // with 2 replays and a skip of 5, the third reply jumps by 5.
  if (replays_ > 0) {
    --replays_;
    sealing.replay = true;
    return sealing;
  }
  sealing.skip = skip_;
  skip_ = 0;
  return sealing;
}

}  // namespace quillon::simulator
