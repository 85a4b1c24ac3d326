// Listing the usable connections with the bounded fixed retry: found at
// once without a word, found after the pool was repaired during the waits,
// or given up after eight attempts with the retry lines. And a creation's
// wait for the connects under way: through a connect's login, and for a
// connect that ends between the wait's two reads.

#include "provider/connection_selection.hpp"

#include "support/async/race.hpp"
#include "support/async/task.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/provider/pool_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace quillon::provider::testing {
namespace {

using SelectionTest = PoolTest;

TEST_F(SelectionTest, HealthyConnectionsAreReturnedAtOnce) {
  insert({info(0), info(2)});
  int sleeps = 0;
  auto found =
      runtime.run(get_usable_hsm_connections(pool, {.sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
                                               ++sleeps;
                                               co_return;
                                             }}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->hsm_info(), info(0));
  EXPECT_EQ(sleeps, 0);
  EXPECT_FALSE(pool->take_waiting_caller()) << "a caller served at once asks the monitor for nothing";
  EXPECT_EQ(capture.count("Receive error: Connection retry attempts on HSM failed. For Operation get_hsm_connection. "
                          "Going to retry. Attempts 0/7"),
            0u);
}

TEST_F(SelectionTest, GivesUpAfterEightAttempts) {
  insert({info(2)});
  std::vector<std::chrono::nanoseconds> waits;
  int signalled = 0;
  auto found = runtime.run(
      get_usable_hsm_connections(pool, {.sleep = [&](std::chrono::nanoseconds wait) -> asio::awaitable<void> {
                                   waits.push_back(wait);
                                   // Each wait follows a signal for the monitor.
                                   if (pool->take_waiting_caller()) ++signalled;
                                   co_return;
                                 }}));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>(7, 500ms));
  EXPECT_EQ(signalled, 7);
  EXPECT_FALSE(pool->take_waiting_caller()) << "the last try, after which nobody waits, asked for a pass";
  for (int i = 0; i < 7; ++i) {
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Receive error: Connection retry attempts on HSM failed. For Operation "
                                 "get_hsm_connection. Going to retry. Attempts " +
                                     std::to_string(i) + "/7"));
    QUILLON_GCC_ACCESS_WARNINGS_ON
  }
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Operation get_hsm_connection failed after 7 retries with error: Connection retry "
                               "attempts on HSM failed"));
}

TEST_F(SelectionTest, AConnectionRepairedDuringTheWaitsIsFoundByTheNextAttempt) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  int sleeps = 0;
  auto found =
      runtime.run(get_usable_hsm_connections(pool, {.sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
                                               if (++sleeps == 2) {
                                                 auto connected = co_await connection->connect_and_update_state({});
                                                 EXPECT_TRUE(connected.has_value());
                                               }
                                             }}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], connection);
  EXPECT_EQ(sleeps, 2);
}

// A creation that finds one usable HSM while another connects again waits for
// that connect while its HSM answers it; with none under way it waits for
// nothing.
TEST_F(SelectionTest, AConnectUnderWayToAnHsmThatAnswersItIsWaitedForUpToTheLimit) {
  insert({info(0), info(1)});
  auto first = runtime.run(usable_once_connects_settle(pool, 2, 60s));
  EXPECT_EQ(first.size(), 2u);
  auto returning = connection_of(1);
  runtime.run(returning->to_disconnected(updater));
  auto alone = runtime.run(usable_once_connects_settle(pool, 2, 60s));
  EXPECT_EQ(alone.size(), 1u);
  // Its connect answered (TCP and TLS) and waits at its first request.
  constexpr std::uint8_t kServerVersion = 10;
  const std::size_t asked = sim->hsm(1).requests().count(simulator::Match::message(kServerVersion));
  sim->hsm(1).faults().add({simulator::Match::message(kServerVersion), simulator::fault::Hold{}, 1});
  auto connecting = support::create_child_task_on_cluster(runtime.executor(), returning->connect_and_update_state({}));
  ASSERT_TRUE(sim->hsm(1).wait_for_requests(simulator::Match::message(kServerVersion), asked + 1));
  // No window for a first answer: the wait goes on for the connect that had
  // its answers, and ends with it.
  auto waiting =
      support::create_child_task_on_cluster(runtime.executor(), usable_once_connects_settle(pool, 2, 60s, 0s));
  ASSERT_TRUE(capture.wait_for_count("1 usable HSMs of the 2 wanted: waiting for the connects under way", 1));
  sim->hsm(1).release_held_replies();
  auto connected = runtime.run(connecting.join());
  ASSERT_TRUE(connected && connected->has_value());
  auto both = runtime.run(waiting.join());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
}

// Its link made, a connect logs in and sets up before the connection is
// ready: it is under way until then, and the wait goes on for it and ends
// with it.
TEST_F(SelectionTest, AConnectWhoseLinkIsMadeIsWaitedForThroughItsLogin) {
  insert({info(0), info(1)});
  auto returning = connection_of(1);
  runtime.run(returning->to_disconnected(updater));
  fake_updater->hold_replay = true;
  auto connecting =
      support::create_child_task_on_cluster(runtime.executor(), returning->connect_and_update_state(updater));
  runtime.run(fake_updater->replay_started.notified());
  ASSERT_FALSE(returning->connecting_now()) << "its link is made";
  auto waiting =
      support::create_child_task_on_cluster(runtime.executor(), usable_once_connects_settle(pool, 2, 60s, 0s));
  const std::string waits = "1 usable HSMs of the 2 wanted: waiting for the connects under way";
  ASSERT_TRUE(quillon::testing::eventually([&] { return capture.count(waits) > 0 || waiting.is_finished(); }));
  EXPECT_FALSE(waiting.is_finished()) << "the wait ended with the connect in its login";
  fake_updater->release_replay.notify_one();
  auto connected = runtime.run(connecting.join());
  ASSERT_TRUE(connected && connected->has_value());
  auto both = runtime.run(waiting.join());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
}

// The wait reads the connects under way before the usable connections: a
// connect that becomes ready between the two reads is found usable, not
// taken for one that ended without its HSM. Here it ends exactly there.
TEST_F(SelectionTest, AConnectReadyBetweenTheWaitsTwoReadsIsFoundUsable) {
  insert({info(0), info(1)});
  auto returning = connection_of(1);
  runtime.run(returning->to_disconnected(updater));
  fake_updater->hold_replay = true;
  auto connected = asio::co_spawn(asio::make_strand(runtime.executor()), returning->connect_and_update_state(updater),
                                  asio::use_future);
  runtime.run(fake_updater->replay_started.notified());
  int looks = 0;
  const auto end_the_connect = [&] {
    if (looks++ > 0) return;
    fake_updater->release_replay.notify_one();
    connected.wait();
  };
  auto settled = runtime.run(usable_once_connects_settle(pool, 2, 60s, 0s, end_the_connect));
  ASSERT_EQ(connected.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(connected.get().has_value());
  EXPECT_EQ(settled.size(), 2u);
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace quillon::provider::testing
