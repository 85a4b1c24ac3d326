// The pool's monitor against simulated HSMs: its first pass runs at once,
// a signal from a connection starts another, and an HSM that was down or
// whose links dropped is connected again.

#include "provider/connection_monitor.hpp"

#include "tests/provider/pool_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using MonitorTest = PoolTest;

std::string ready(std::uint16_t port) {
  return "HSM 127.0.0.1:" + std::to_string(port) + " is connected and ready";
}

TEST_F(MonitorTest, FirstPassAtOnceThenOnSignal) {
  insert({info(0), info(2)});
  // A period no test outlives: only the first tick and the signal start passes.
  auto monitor = start_connection_monitor(runtime.executor(), pool, updater, {.period = 24h});
  ASSERT_TRUE(capture.wait_for_prefix_count("CC000: Failed to reconnect " + info(2).debug_string(), 1));

  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto notifier = pool->reconnect_notifier();
  notifier.notify_one();
  ASSERT_TRUE(capture.wait_for_count(ready(port(2)), 1));
  EXPECT_EQ(healthy_ports(), ports_of({0, 2}));
  // The healthy connection was given a task too, and left alone.
  EXPECT_EQ(capture.count(ready(port(0))), 1u);
}

TEST_F(MonitorTest, AnHsmWhoseLinksDroppedIsConnectedAgain) {
  insert({info(0), info(1)});
  auto monitor = start_connection_monitor(runtime.executor(), pool, updater, {.period = 24h});
  ASSERT_TRUE(capture.wait_for_count(ready(port(1)), 1));
  const int replays = fake_updater->replays.load();

  // The reader of the dropped link signals the pool, whose monitor repairs it.
  sim->hsm(1).close_links();
  ASSERT_TRUE(capture.wait_for_count(ready(port(1)), 2));
  EXPECT_EQ(fake_updater->replays.load(), replays + 1);
  EXPECT_EQ(healthy_ports(), ports_of({0, 1}));
}

TEST_F(MonitorTest, EndsWhenThePoolIsGone) {
  auto monitor = start_connection_monitor(runtime.executor(), std::weak_ptr<ConnectionPool>(), updater);
  EXPECT_TRUE(capture.wait_for_count("Exiting connection pool monitor as connection pool has exited.", 1));
}

}  // namespace
}  // namespace quillon::provider::testing
