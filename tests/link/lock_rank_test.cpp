// The lock-order check of the link's ranked locks: an acquisition against the
// order is reported before the lock is taken, naming both ranks; the orders
// the link's code takes them in pass, however they are let go.

#include "link/lock_rank.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::link::detail {
namespace {

struct Report {
  LockRank held;
  LockRank taken;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& report, std::ostream* out) {
  *out << lock_rank_name(report.taken) << " under " << lock_rank_name(report.held);
}

std::vector<Report>& reports() {
  thread_local std::vector<Report> seen;
  return seen;
}

void record_violation(LockRank held, LockRank taken) {
  reports().push_back({held, taken});
}

// The link's ranks over a lock that locks nothing: the check is the rank's,
// and the inversions made here on purpose would otherwise be a thread
// sanitizer's report too.
struct NoLock {
  void lock() {}
  void unlock() {}
};
template <class Ranked>
using Unlocked = RankedMutex<Ranked::kRank, NoLock>;

class LockOrderCheck : public ::testing::Test {
 protected:
  LockOrderCheck() {
    reports().clear();
    previous_ = set_lock_order_violation_handler(&record_violation);
  }
  ~LockOrderCheck() override { set_lock_order_violation_handler(previous_); }

  Unlocked<StreamSessionMutex> session;
  Unlocked<StreamSessionMutex> other_session;
  Unlocked<StreamSendMutex> send;
  Unlocked<StreamHoldMutex> hold;
  Unlocked<WriteTurnMutex> turn;
  Unlocked<ReadingRoleMutex> role;
  Unlocked<ResponseShardMutex> shard;
  Unlocked<E2eSessionMutex> e2e;

 private:
  LockOrderViolationHandler previous_ = nullptr;
};

// Only a debug build checks; the suite runs on one, so a check compiled away
// there is a failure, not a skip.
TEST_F(LockOrderCheck, IsOnInTheBuildThatRunsTheTests) {
  ASSERT_TRUE(kLockOrderChecked);
}

TEST_F(LockOrderCheck, ReportsEachLockTakenOutOfOrder) {
  ASSERT_TRUE(kLockOrderChecked);
  struct Case {
    const char* name;
    std::function<void()> nest;
    std::vector<Report> expected;
  };
  const auto under = [](auto& outer, auto& inner) {
    return [&outer, &inner] {
      std::lock_guard first(outer);
      std::lock_guard second(inner);
    };
  };
  const std::vector<Case> cases = {
      // The orders the stream takes them in.
      {"send under session", under(session, send), {}},
      {"hold under session", under(session, hold), {}},
      // Inverted.
      {"session under send", under(send, session), {{LockRank::StreamSend, LockRank::StreamSession}}},
      {"session under hold", under(hold, session), {{LockRank::StreamHold, LockRank::StreamSession}}},
      // A leaf takes nothing under it, whatever the ranks.
      {"hold under send", under(send, hold), {{LockRank::StreamSend, LockRank::StreamHold}}},
      {"session under the role", under(role, session), {{LockRank::ReadingRole, LockRank::StreamSession}}},
      {"role under the write turn", under(turn, role), {{LockRank::WriteTurn, LockRank::ReadingRole}}},
      {"a shard under the e2e session", under(e2e, shard), {{LockRank::E2eSession, LockRank::ResponseShard}}},
      // A shard is taken with nothing else held.
      {"a shard under the session", under(session, shard), {{LockRank::StreamSession, LockRank::ResponseShard}}},
      // Two of one rank have no order between them.
      {"two sessions", under(session, other_session), {{LockRank::StreamSession, LockRank::StreamSession}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports().clear();
    c.nest();
    EXPECT_EQ(reports(), c.expected);
  }
}

// A write seals under the session lock, takes the send lock and lets the
// session's go before it sends: what is held then is the send lock alone,
// and once both went a lock is checked against nothing.
TEST_F(LockOrderCheck, ForgetsEachLockAsItIsLetGoInAnyOrder) {
  ASSERT_TRUE(kLockOrderChecked);
  {
    std::unique_lock sealing(session);
    std::unique_lock sending(send);
    sealing.unlock();
    std::lock_guard again(session);
    EXPECT_EQ(reports(), (std::vector<Report>{{LockRank::StreamSend, LockRank::StreamSession}}));
  }
  reports().clear();
  { std::lock_guard alone(shard); }
  EXPECT_TRUE(reports().empty());
}

TEST(LockOrderCheckDeath, StopsTheProgramByDefaultNamingBothLocks) {
  ASSERT_TRUE(kLockOrderChecked);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ReadingRoleMutex role;
        StreamSessionMutex session;
        std::lock_guard held(role);
        std::lock_guard taken(session);
      },
      "lock order violated: the stream session lock taken while the reading role lock is held");
}

}  // namespace
}  // namespace quillon::link::detail
