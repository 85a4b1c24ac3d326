/*
 * Checks how Semaphore hands out permits and how OnceCell passes on the right to initialise,
 * including what happens when a waiter or a running load is cancelled. Apart from the first test,
 * which uses only immediate calls, coroutines are spawned on an io_context and advance when the
 * test drains it. Permits are released, or a Notify signalled, between drains, and the log, the
 * result vector and the run counter then show who was served and in which order.
 */
#include "support/async/notify.hpp"
#include "support/async/once_cell.hpp"
#include "support/async/semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

namespace quillon::support {
namespace {

using namespace asio::experimental::awaitable_operators;

void drain_semaphore_context(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(Semaphore, TakesSeveralPermitsAtOnceReleasesAndForgets) {
  Semaphore s(10);
  auto seven = s.try_acquire(7);
  ASSERT_TRUE(seven.has_value());
  // Only 3 of the 10 permits are left, so a request for 4 fails and must not take those 3; the
  // next line still gets them.
  EXPECT_FALSE(s.try_acquire(4).has_value());  // all or nothing
  auto three = s.try_acquire(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(s.available_permits(), 0u);
  seven->release();
  EXPECT_EQ(s.available_permits(), 7u);
  three->forget();  // gone for good
  // Destroying a forgotten permit gives nothing back: the count stays at 7 and the 3 are lost to
  // the semaphore.
  three.reset();
  EXPECT_EQ(s.available_permits(), 7u);
  s.add_permits(1);
  EXPECT_EQ(s.available_permits(), 8u);
  { auto dropped = s.try_acquire(8); }
  EXPECT_EQ(s.available_permits(), 8u);
}

asio::awaitable<void> take(Semaphore& s, std::size_t n, std::vector<std::string>& log, std::string name,
                           std::optional<SemaphorePermit>& keep) {
  SemaphorePermit p = co_await s.acquire(n);
  log.push_back(name);
  // Moved out to the test so that the permits outlive this coroutine; kept in `p`, they would go
  // back as soon as it ended, and the next waiter would be let in at once.
  keep = std::move(p);
}

TEST(Semaphore, WaitersAreServedInOrderAndAWaitingHeadIsNotOvertaken) {
  asio::io_context io;
  Semaphore s(2);
  std::vector<std::string> log;
  // Declared after the semaphore, so any permits still held here are destroyed before it.
  std::optional<SemaphorePermit> big, small;
  auto holder = s.try_acquire(2);
  asio::co_spawn(io, take(s, 2, log, "big", big), asio::detached);
  asio::co_spawn(io, take(s, 1, log, "small", small), asio::detached);
  drain_semaphore_context(io);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(s.try_acquire(1).has_value());  // others wait
  holder.reset();
  // Both permits come back and "big" takes them together, which leaves "small" parked until `big`
  // is reset.
  drain_semaphore_context(io);
  EXPECT_EQ(log, std::vector<std::string>{"big"});
  big.reset();
  drain_semaphore_context(io);
  EXPECT_EQ(log, (std::vector<std::string>{"big", "small"}));
}

TEST(Semaphore, ACancelledWaiterLetsTheOnesBehindItIn) {
  asio::io_context io;
  Semaphore s(1);
  auto holder = s.try_acquire(1);
  std::vector<std::string> log;
  std::optional<SemaphorePermit> big, small;
  Notify give_up;
  // Asks for 5 where only 1 exists, so it can never be served and leaves the queue only through
  // `give_up`.
  asio::co_spawn(io, take(s, 5, log, "big", big) || give_up.notified(), asio::detached);
  asio::co_spawn(io, take(s, 1, log, "small", small), asio::detached);
  drain_semaphore_context(io);
  holder.reset();
  drain_semaphore_context(io);
  EXPECT_TRUE(log.empty());  // the head still asks for 5
  give_up.notify_one();
  // No permit is released at this point. The one freed earlier is still available, so removing the
  // head must by itself let "small" in.
  drain_semaphore_context(io);
  EXPECT_EQ(log, std::vector<std::string>{"small"});
}

using Loaded = std::expected<int, std::string>;

asio::awaitable<Loaded> loader(int value, Notify& go, int& runs, bool fail) {
  ++runs;
  co_await go.notified();
  if (fail) co_return std::unexpected(std::string("failed"));
  co_return value;
}

asio::awaitable<void> get(OnceCell<int>& cell, int value, Notify& go, int& runs, bool fail, std::vector<Loaded>& out) {
  // The lambda is no coroutine: it passes `value` and `fail` by value into loader's own frame, so
  // the load does not depend on the closure afterwards.
  Loaded r = co_await cell.get_or_try_init([&, value, fail] { return loader(value, go, runs, fail); });
  out.push_back(r);
}

TEST(OnceCell, OneInitialiserRunsAndAFailurePassesTheTurnOn) {
  asio::io_context io;
  OnceCell<int> cell;
  Notify go;
  int runs = 0;
  std::vector<Loaded> out;
  // Each caller brings a different value, so the results show whose loader ran: 1 would fail, 2
  // succeeds, and 3 must never appear, because the third caller receives the stored 2.
  asio::co_spawn(io, get(cell, 1, go, runs, true, out), asio::detached);
  asio::co_spawn(io, get(cell, 2, go, runs, false, out), asio::detached);
  asio::co_spawn(io, get(cell, 3, go, runs, false, out), asio::detached);
  drain_semaphore_context(io);
  EXPECT_EQ(runs, 1);
  // Each signal ends one load. The first caller keeps its own error, and the second starts a new
  // load that parks on `go` again.
  go.notify_one();
  drain_semaphore_context(io);
  EXPECT_EQ(runs, 2);  // the failure handed the turn to the second caller
  go.notify_one();
  drain_semaphore_context(io);
  EXPECT_EQ(runs, 2);  // the third found the value
  EXPECT_EQ(out, (std::vector<Loaded>{std::unexpected(std::string("failed")), 2, 2}));
  // take() empties the cell as well as returning the value, so it counts as uninitialised
  // afterwards.
  EXPECT_EQ(cell.take(), 2);
  EXPECT_FALSE(cell.initialized());
}

TEST(OnceCell, AnAbandonedLoadReturnsTheTurn) {
  asio::io_context io;
  OnceCell<int> cell;
  Notify go, give_up;
  int runs = 0;
  std::vector<Loaded> out;
  asio::co_spawn(io, get(cell, 1, go, runs, false, out) || give_up.notified(), asio::detached);
  asio::co_spawn(io, get(cell, 2, go, runs, false, out), asio::detached);
  drain_semaphore_context(io);
  give_up.notify_one();
  drain_semaphore_context(io);
  // The second load has started although `go` was never signalled; cancelling the first was enough
  // to hand over the turn. The abandoned caller never reaches its push_back, so `out` ends up with
  // a single entry.
  EXPECT_EQ(runs, 2);
  go.notify_one();
  drain_semaphore_context(io);
  EXPECT_EQ(out, std::vector<Loaded>{2});
  EXPECT_EQ(cell.get(), 2);
}

}  // namespace
}  // namespace quillon::support
