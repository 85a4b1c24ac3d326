// Listing the usable connections with the bounded fixed retry: found at
// once without a word, found after the pool was repaired during the waits,
// or given up after eight attempts with the retry lines.

#include "provider/connection_selection.hpp"

#include "support/gcc_access_warnings.hpp"
#include "tests/provider/pool_fixture.hpp"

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

}  // namespace
}  // namespace quillon::provider::testing
