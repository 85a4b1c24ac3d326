#pragma once
// The order of the link's locks, carried by their types. Each lock of the
// link's I/O is a `RankedMutex` of its rank; a thread holding one takes only a
// lock of a greater rank, and none at all under a lock that takes nothing
// under it. Debug builds check every acquisition against the locks the thread
// holds and report one out of order (`set_lock_order_violation_handler`; by
// default a message on stderr and an abort, as a failed assertion does);
// release builds compile the check away, and the types are the bare mutexes.
//
// Locks are never held across a wait or a `co_await`, so what a thread holds
// is the thread's own: the check keeps it in a few bytes of thread-local state.

#include "link/spin_then_sleep_mutex.hpp"

#include <cstdint>
#include <mutex>
#include <string_view>

#if !defined(NDEBUG)
#define QUILLON_LOCK_ORDER_CHECK 1
#endif

namespace quillon::link::detail {

// Outer to inner.
enum class LockRank : std::uint8_t {
  // A `ResponseMap` shard's: taken with none of the others held, and none of
  // them under it.
  ResponseShard,
  // The TLS stream's session lock (link/tls_stream.hpp): every TLS step, the
  // socket's place in the reactor, the two epoll sets, the watch's wait.
  StreamSession,
  // The records taken for sending and their send; under the session lock.
  StreamSend,
  // The hosts holding the stream's descriptors; alone or under the session
  // lock.
  StreamHold,
  // The write turn's (link/write_turn.cpp): who writes, what queued.
  WriteTurn,
  // The reading role's state (reader_writer.cpp).
  ReadingRole,
  // The end-to-end session's (link/e2e/e2e_connection.hpp): one record sealed
  // or opened, one verdict.
  E2eSession,
};

// Whether nothing ranked is taken under a lock of `rank`.
constexpr bool takes_nothing_under(LockRank rank) {
  return rank != LockRank::StreamSession;
}

// Whether a thread holding a lock of `held` may take one of `taken`.
constexpr bool may_take_under(LockRank held, LockRank taken) {
  return !takes_nothing_under(held) && held < taken;
}

std::string_view lock_rank_name(LockRank rank);

// Told of an acquisition out of order, before the lock is taken.
using LockOrderViolationHandler = void (*)(LockRank held, LockRank taken);

#ifdef QUILLON_LOCK_ORDER_CHECK
inline constexpr bool kLockOrderChecked = true;
// Returns the handler it replaces; `nullptr` puts the default back.
LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler handler);
void note_lock_taking(LockRank rank);
void note_lock_released(LockRank rank);
#else
inline constexpr bool kLockOrderChecked = false;
inline LockOrderViolationHandler set_lock_order_violation_handler(LockOrderViolationHandler) {
  return nullptr;
}
inline void note_lock_taking(LockRank) {}
inline void note_lock_released(LockRank) {}
#endif

template <LockRank Rank, class Mutex = std::mutex>
class RankedMutex {
 public:
  static constexpr LockRank kRank = Rank;

  RankedMutex() = default;
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    note_lock_taking(Rank);
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    note_lock_released(Rank);
  }

 private:
  Mutex mutex_;
};

using StreamSessionMutex = RankedMutex<LockRank::StreamSession, SpinThenSleepMutex>;
using StreamSendMutex = RankedMutex<LockRank::StreamSend>;
using StreamHoldMutex = RankedMutex<LockRank::StreamHold>;
using WriteTurnMutex = RankedMutex<LockRank::WriteTurn>;
using ReadingRoleMutex = RankedMutex<LockRank::ReadingRole>;
using ResponseShardMutex = RankedMutex<LockRank::ResponseShard>;
using E2eSessionMutex = RankedMutex<LockRank::E2eSession, SpinThenSleepMutex>;

}  // namespace quillon::link::detail
