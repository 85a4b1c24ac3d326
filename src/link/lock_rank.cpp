#include "link/lock_rank.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quillon::link::detail {

std::string_view lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::ResponseShard: return "response map shard";
    case LockRank::StreamSession: return "stream session";
    case LockRank::StreamSend: return "stream send";
    case LockRank::StreamHold: return "stream hold";
    case LockRank::WriteTurn: return "write turn";
    case LockRank::ReadingRole: return "reading role";
    case LockRank::E2eSession: return "end-to-end session";
  }
  return "unknown";
}

#ifdef QUILLON_LOCK_ORDER_CHECK

namespace {

// What the check found is a fault of the code, not of a run: stop where it
// happened, as a failed assertion does.
void abort_on_lock_order_violation(LockRank held, LockRank taken) {
  const std::string_view held_name = lock_rank_name(held);
  const std::string_view taken_name = lock_rank_name(taken);
  std::fprintf(stderr, "lock order violated: the %.*s lock taken while the %.*s lock is held\n",
               static_cast<int>(taken_name.size()), taken_name.data(), static_cast<int>(held_name.size()),
               held_name.data());
  std::abort();
}

std::atomic<LockOrderViolationHandler> violation_handler{nullptr};

// The ranks of the locks this thread holds, in the order taken. No thread
// of the link holds more than two at once; past the room the rest are
// counted, not checked.
struct HeldRanks {
  static constexpr int kRoom = 8;
  LockRank ranks[kRoom];
  int count = 0;
  int beyond_room = 0;
};
thread_local HeldRanks held_ranks;

}  // namespace

LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler handler) {
  return violation_handler.exchange(handler);
}

void note_lock_taking(LockRank rank) {
  HeldRanks& held = held_ranks;
  for (int i = 0; i < held.count; ++i) {
    if (may_take_under(held.ranks[i], rank)) continue;
    LockOrderViolationHandler handler = violation_handler.load();
    (handler != nullptr ? handler : abort_on_lock_order_violation)(held.ranks[i], rank);
    break;
  }
  if (held.count == HeldRanks::kRoom) {
    ++held.beyond_room;
    return;
  }
  held.ranks[held.count++] = rank;
}

// Locks are let go in any order (a write's records are sent under the send
// lock after the session lock was let go): the last of the rank goes.
void note_lock_released(LockRank rank) {
  HeldRanks& held = held_ranks;
  if (held.beyond_room > 0) {
    --held.beyond_room;
    return;
  }
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] != rank) continue;
    for (int j = i; j + 1 < held.count; ++j) held.ranks[j] = held.ranks[j + 1];
    --held.count;
    return;
  }
}

#endif

}  // namespace quillon::link::detail
