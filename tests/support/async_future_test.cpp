/*
 * Drives SharedFuture and SharableMaybeDone on an io_context that the test thread polls by hand,
 * so a coroutine moves only when the test drains the context. The work is usually slow_work, which
 * counts its start and then parks on a Notify. A test spawns awaiters, drains to let them park,
 * signals, and drains again, since spawning or signalling alone does not run the code under test
 * to its result. Outcomes gather in a vector in order of completion, and the run counter tells a
 * shared run from a repeated one.
 */
#include "support/async/notify.hpp"
#include "support/async/sharable_maybe_done.hpp"
#include "support/async/shared_future.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quillon::support {
namespace {

using namespace asio::experimental::awaitable_operators;

void drain_future_context(asio::io_context& io) {
  // poll() returns once nothing is ready, even with coroutines still parked, but it leaves a
  // context that ran out of work stopped; without restart() the next poll() would run nothing.
  io.restart();
  io.poll();
}

asio::awaitable<std::string> slow_work(Notify& go, int& runs) {
  // Counted before the wait, so a test can tell that the work has started while it is still
  // parked.
  ++runs;
  co_await go.notified();
  co_return "done";
}

asio::awaitable<void> get_into(const SharedFuture<std::string>& future, std::vector<std::string>& out) {
  out.push_back(co_await future.get());
}

TEST(SharedFuture, EveryAwaiterGetsACopyAndTheWorkRunsOnce) {
  asio::io_context io;
  Notify go;
  int runs = 0;
  SharedFuture<std::string> future(slow_work(go, runs));
  std::vector<std::string> results;
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, get_into(future, results), asio::detached);
  drain_future_context(io);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(future.is_ready());
  // One signal is enough for three results because a single run waits on `go`; had each awaiter
  // started its own run, two of them would stay parked.
  go.notify_one();
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>(3, "done")));
  asio::co_spawn(io, get_into(future, results), asio::detached);  // after completion: at once
  drain_future_context(io);
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(runs, 1);
}

TEST(SharedFuture, AReadyFutureAnswersEveryAwaiterWithItsValue) {
  asio::io_context io;
  auto future = SharedFuture<std::string>::ready("known");
  EXPECT_TRUE(future.is_ready());
  std::vector<std::string> results;
  for (int i = 0; i < 2; ++i) asio::co_spawn(io, get_into(future, results), asio::detached);
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>(2, "known")));
}

asio::awaitable<void> get_or_give_up(const SharedFuture<std::string>& future, std::vector<std::string>& out,
                                     Notify& give_up) {
  // The `||` cancels whichever side loses. Index 0 means the future answered, index 1 that
  // `give_up` came first and the get() was cancelled.
  auto r = co_await (future.get() || give_up.notified());
  out.push_back(r.index() == 0 ? std::get<0>(r) : "gave up");
}

TEST(SharedFuture, TheWorkGoesOnWhenItsFirstAwaiterIsCancelled) {
  asio::io_context io;
  Notify go, give_up;
  int runs = 0;
  SharedFuture<std::string> future(slow_work(go, runs));
  std::vector<std::string> results;
  asio::co_spawn(io, get_or_give_up(future, results, give_up), asio::detached);
  drain_future_context(io);
  ASSERT_EQ(runs, 1);  // the work waits for `go`
  give_up.notify_one();
  drain_future_context(io);
  ASSERT_EQ(results, (std::vector<std::string>{"gave up"}));
  // This awaiter arrives after the cancellation. It must pick up the run already begun, so `runs`
  // stays at 1; a restarted run would make it 2.
  asio::co_spawn(io, get_into(future, results), asio::detached);
  go.notify_one();
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>{"gave up", "done"}));
  EXPECT_EQ(runs, 1);
}

asio::awaitable<void> ask(const SharableMaybeDone<std::string>& once, std::vector<std::string>& out) {
  auto output = co_await once.try_get_output();
  // An empty optional is recorded as "none", which keeps "someone else took the output" apart from
  // the output itself.
  out.push_back(output.value_or("none"));
}

TEST(SharableMaybeDone, TheFirstAskerGetsTheOutputAndLaterOnesNothing) {
  asio::io_context io;
  Notify go;
  int runs = 0;
  // Takes a callable rather than a coroutine, since one coroutine object can run only once and a
  // cancelled run has to be replaceable by a new one. The lambda holds references, so `go` and
  // `runs` are declared before `once`.
  SharableMaybeDone<std::string> once([&] { return slow_work(go, runs); });
  std::vector<std::string> results;
  asio::co_spawn(io, ask(once, results), asio::detached);
  asio::co_spawn(io, ask(once, results), asio::detached);
  drain_future_context(io);
  EXPECT_TRUE(results.empty());  // the second waits for the first's run
  go.notify_one();
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>{"done", "none"}));
  asio::co_spawn(io, ask(once, results), asio::detached);
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>{"done", "none", "none"}));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(once.is_done());
}

asio::awaitable<void> ask_or_give_up(const SharableMaybeDone<std::string>& once, std::vector<std::string>& out,
                                     Notify& give_up) {
  auto r = co_await (once.try_get_output() || give_up.notified());
  // Two layers are unpacked here: the variant index says whether the ask was cancelled, and the
  // optional inside index 0 says whether this caller received the output.
  out.push_back(r.index() == 0 ? std::get<0>(r).value_or("none") : "gave up");
}

// A run cut short by cancellation does not count: the next caller runs the
// work again instead of being told it was already done.
TEST(SharableMaybeDone, ACancelledRunLetsTheNextCallerRunTheWork) {
  asio::io_context io;
  Notify go, give_up;
  int runs = 0;
  SharableMaybeDone<std::string> once([&] { return slow_work(go, runs); });
  std::vector<std::string> results;
  asio::co_spawn(io, ask_or_give_up(once, results, give_up), asio::detached);
  drain_future_context(io);
  ASSERT_EQ(runs, 1);  // the run has started and waits for `go`
  give_up.notify_one();
  drain_future_context(io);
  ASSERT_EQ(results, (std::vector<std::string>{"gave up"}));
  EXPECT_FALSE(once.is_done());
  asio::co_spawn(io, ask(once, results), asio::detached);
  drain_future_context(io);
  // Signalled only after the second run has parked. The cancelled first run must not use up this
  // wake-up, or "done" would never be recorded.
  go.notify_one();
  drain_future_context(io);
  EXPECT_EQ(results, (std::vector<std::string>{"gave up", "done"}));
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quillon::support
