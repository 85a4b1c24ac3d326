#include "support/async/async_mutex.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/notify.hpp"
#include "support/async/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::support {
namespace {

using namespace asio::experimental::awaitable_operators;

// Runs everything ready. An io_context that ran out of work stops, so it is
// restarted first.
void drain_lock_context(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Coroutines in these tests take what they use as parameters: a capturing
// lambda coroutine would outlive its captures.

asio::awaitable<void> lock_and_record(AsyncMutex& mutex, std::vector<std::string>& log, std::string name,
                                      Notify& release) {
  auto guard = co_await mutex.lock();
  log.push_back(name);
  co_await release.notified();
}

TEST(AsyncMutex, GrantsInArrivalOrderAndNoNewcomerBarges) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> order;
  std::vector<std::unique_ptr<Notify>> releases;
  for (const char* name : {"first", "second", "third", "fourth"}) {
    releases.push_back(std::make_unique<Notify>());
    asio::co_spawn(io, lock_and_record(mutex, order, name, *releases.back()), asio::detached);
    drain_lock_context(io);  // each one parks before the next arrives
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  // The lock is free of holders for a moment between hand-overs, but a
  // newcomer never gets it while others wait.
  EXPECT_FALSE(mutex.try_lock().has_value());
  for (auto& r : releases) {
    r->notify_one();
    drain_lock_context(io);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

// Waits for the lock, or gives up when the test says so.
asio::awaitable<void> lock_unless_given_up(AsyncMutex& mutex, std::vector<std::string>& log, std::string name,
                                           Notify& give_up) {
  auto result = co_await (mutex.lock() || give_up.notified());
  log.push_back(name + (result.index() == 0 ? " locked" : " gave up"));
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndTheNextOneGetsTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> order;
  Notify release_first, release_late, give_up;
  asio::co_spawn(io, lock_and_record(mutex, order, "holder", release_first), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, lock_unless_given_up(mutex, order, "impatient", give_up), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, lock_and_record(mutex, order, "patient", release_late), asio::detached);
  drain_lock_context(io);
  ASSERT_EQ(order, (std::vector<std::string>{"holder"}));  // both wait, "impatient" in the middle
  give_up.notify_one();
  drain_lock_context(io);
  ASSERT_EQ(order, (std::vector<std::string>{"holder", "impatient gave up"}));
  release_first.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "impatient gave up", "patient"}));
  release_late.notify_one();
  drain_lock_context(io);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

asio::awaitable<void> read_and_record(AsyncRwLock& lock, std::vector<std::string>& log, std::string name,
                                      Notify& release) {
  auto guard = co_await lock.read();
  log.push_back(name);
  co_await release.notified();
}
asio::awaitable<void> write_and_record(AsyncRwLock& lock, std::vector<std::string>& log, std::string name,
                                       Notify& release) {
  auto guard = co_await lock.write();
  log.push_back(name);
  co_await release.notified();
}

asio::awaitable<void> read_then_write(AsyncRwLock& lock, std::vector<std::string>& log) {
  {
    auto guard = co_await lock.read();
    log.push_back("read");
  }
  auto guard = co_await lock.write();
  log.push_back("wrote");
}

// A free lock costs its taker no pass of the executor's queue: the whole
// coroutine runs within the one handler that starts it.
TEST(AsyncRwLock, AFreeLockIsTakenWithoutWaitingForTheQueue) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> order;
  asio::co_spawn(io, read_then_write(lock, order), asio::detached);
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"read", "wrote"}));
  drain_lock_context(io);
  std::vector<std::string> later;
  Notify release;
  asio::co_spawn(io, read_and_record(lock, later, "held", release), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, write_and_record(lock, later, "writer", release), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(later, (std::vector<std::string>{"held"}));  // a taken lock still makes the writer wait
  release.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(later, (std::vector<std::string>{"held", "writer"}));
  release.notify_one();
  drain_lock_context(io);
}

TEST(AsyncRwLock, ReadersShareAndQueueBehindAWaitingWriter) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> order;
  Notify r1, r2, w, r3, r4;
  asio::co_spawn(io, read_and_record(lock, order, "r1", r1), asio::detached);
  asio::co_spawn(io, read_and_record(lock, order, "r2", r2), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2"}));  // shared
  asio::co_spawn(io, write_and_record(lock, order, "w", w), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, read_and_record(lock, order, "r3", r3), asio::detached);
  asio::co_spawn(io, read_and_record(lock, order, "r4", r4), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(order.size(), 2u);  // the writer waits for r1, r2; r3, r4 wait behind it
  r1.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(order.size(), 2u);
  r2.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "w"}));
  w.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "w", "r3", "r4"}));  // both readers at once
  r3.notify_one();
  r4.notify_one();
  drain_lock_context(io);
}

asio::awaitable<void> write_unless_given_up(AsyncRwLock& lock, std::vector<std::string>& log, Notify& give_up) {
  auto result = co_await (lock.write() || give_up.notified());
  log.push_back(result.index() == 0 ? "writer locked" : "writer gave up");
}

TEST(AsyncRwLock, ReadersQueuedBehindACancelledWriterGoAhead) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> order;
  Notify r1, r2, give_up;
  asio::co_spawn(io, read_and_record(lock, order, "r1", r1), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, write_unless_given_up(lock, order, give_up), asio::detached);
  drain_lock_context(io);
  asio::co_spawn(io, read_and_record(lock, order, "r2", r2), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1"}));  // r2 waits behind the writer
  give_up.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "writer gave up", "r2"}));
  r1.notify_one();
  r2.notify_one();
  drain_lock_context(io);
}

asio::awaitable<void> wait_and_count(Notify& notify, int& count) {
  co_await notify.notified();
  ++count;
}

TEST(Notify, KeepsOneWakeUpSentBeforeAnyoneWaits) {
  asio::io_context io;
  Notify notify;
  int woken = 0;
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
  asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(woken, 1);
  notify.notify_one();
  drain_lock_context(io);
  EXPECT_EQ(woken, 2);

  asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
  asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
  drain_lock_context(io);
  notify.notify_waiters();
  drain_lock_context(io);
  EXPECT_EQ(woken, 4);
  asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(woken, 4);  // notify_waiters left no permit behind
  notify.notify_one();
  io.run();
  EXPECT_EQ(woken, 5);
}

asio::awaitable<void> watch_changes(WatchReceiver<int> rx, std::vector<int>& seen) {
  for (;;) {
    // (gcc 12 miscompiles a bare `co_await` as a loop condition.)
    bool changed = co_await rx.changed();
    if (!changed) break;
    seen.push_back(rx.borrow());
  }
  seen.push_back(-1);
}

TEST(Watch, WaitersSeeTheLatestValueAndTheEnd) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  std::vector<int> seen;
  asio::co_spawn(io, watch_changes(rx, seen), asio::detached);
  drain_lock_context(io);
  EXPECT_TRUE(seen.empty());
  tx.send(1);
  tx.send(2);  // before the waiter runs: only the latest is seen
  drain_lock_context(io);
  EXPECT_EQ(seen, (std::vector<int>{2}));
  EXPECT_EQ(tx.receiver_count(), 2u);
  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow_and_update(), 2);
  tx.send(3);
  drain_lock_context(io);
  { auto gone = std::move(tx); }
  io.run();
  EXPECT_EQ(seen, (std::vector<int>{2, 3, -1}));
}

asio::awaitable<void> wait_for_change_or_give_up(WatchReceiver<int>& rx, Notify& give_up,
                                                 std::optional<std::size_t>& winner) {
  auto first = co_await (rx.changed() || give_up.notified());
  winner = first.index();
}
asio::awaitable<void> wait_for_change(WatchReceiver<int>& rx, std::optional<bool>& changed) {
  changed = co_await rx.changed();
}

// The wait is cancelled after its wake-up was posted (the give-up is
// delivered first, the change second): the change must stay unseen.
TEST(Watch, AWaitCancelledAfterItsWakeUpLeavesTheChangeUnseen) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  Notify give_up;
  std::optional<std::size_t> winner;
  asio::co_spawn(io, wait_for_change_or_give_up(rx, give_up, winner), asio::detached);
  drain_lock_context(io);
  give_up.notify_one();
  tx.send(1);
  drain_lock_context(io);
  ASSERT_EQ(winner, 1u);
  std::optional<bool> changed;
  asio::co_spawn(io, wait_for_change(rx, changed), asio::detached);
  drain_lock_context(io);
  EXPECT_EQ(changed, true);
  EXPECT_EQ(rx.borrow(), 1);
}

}  // namespace
}  // namespace quillon::support
