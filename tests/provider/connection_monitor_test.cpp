// The pool's monitor against simulated HSMs: its first pass runs at once,
// a signal from a connection starts another, and an HSM that was down or
// whose links dropped is connected again. A caller waiting for a usable HSM
// has a pass made for each of its tries, which ends the back-off of the
// connects under way, so that an HSM back within its tries serves it.

#include "provider/connection_monitor.hpp"

#include "provider/connection_selection.hpp"
#include "support/async/future_retry.hpp"
#include "tests/provider/held_waits.hpp"
#include "tests/provider/pool_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace quillon::provider::testing {
namespace {

using MonitorTest = PoolTest;

std::string ready(std::uint16_t port) {
  return "HSM 127.0.0.1:" + std::to_string(port) + " is connected and ready";
}

// The monitor's passes so far.
std::size_t passes(const LogCapture& capture) {
  const auto events = capture.events();
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [](const auto& event) { return event.message.starts_with("Monitor pass over "); }));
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

TEST_F(MonitorTest, EachTryOfAWaitingCallerGetsAPassAndThePassesEndWithIt) {
  insert({info(2)});
  auto monitor =
      start_connection_monitor(runtime.executor(), pool, updater, {.period = 24h, .pause_after_notification = 1ms});
  const std::string failed = "CC000: Failed to reconnect " + info(2).debug_string();
  ASSERT_TRUE(capture.wait_for_prefix_count(failed, 1));

  HeldWaits waits;
  auto caller = asio::co_spawn(asio::make_strand(runtime.executor()),
                               get_usable_hsm_connections(pool, waits.settings()), asio::use_future);
  for (int retry = 1; retry <= 7; ++retry) {
    ASSERT_TRUE(waits.tries.wait_for(retry));
    // The pass this try asked for, over the HSM that is still down.
    ASSERT_TRUE(capture.wait_for_prefix_count(failed, 1 + retry)) << "no pass for try " << retry;
    waits.go.notify_one();
  }
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(caller.get().empty());
  EXPECT_EQ(waits.windows.now(), 0) << "an HSM that refuses connections held the caller past its tries";
  EXPECT_EQ(passes(capture), 8u);
  // Its last try asked for nothing: a connection's signal then passes once.
  auto notifier = pool->reconnect_notifier();
  notifier.notify_one();
  ASSERT_TRUE(capture.wait_for_prefix_count(failed, 9));
  EXPECT_EQ(passes(capture), 9u);
}

// However many callers wait, each try asking for a pass, the monitor pauses
// after each pass they asked for (300 ms: at most about three passes a
// second), and a pass follows the pause only when a caller asked meanwhile.
TEST_F(MonitorTest, ThePauseAfterAPassCallersAskedForHoldsHoweverManyWait) {
  constexpr int kCallers = 16;
  insert({info(2)});
  // Owned by the pause too: the monitor's stop, as its handle goes, may come
  // after the test's end.
  auto pauses = std::make_shared<Count>();
  support::Notify resume;
  auto monitor = start_connection_monitor(runtime.executor(), pool, updater,
                                          {.period = 24h, .pause = [pauses, resume](std::chrono::nanoseconds wait) {
                                             if (wait == 300ms) pauses->add();
                                             return [](support::Notify go) -> asio::awaitable<void> {
                                               co_await go.notified();
                                             }(resume);
                                           }});
  const std::string failed = "CC000: Failed to reconnect " + info(2).debug_string();
  ASSERT_TRUE(capture.wait_for_prefix_count(failed, 1));

  std::vector<std::unique_ptr<HeldWaits>> waits;
  std::vector<std::future<std::vector<std::shared_ptr<HsmConnection>>>> callers;
  for (int c = 0; c < kCallers; ++c) {
    waits.push_back(std::make_unique<HeldWaits>());
    callers.push_back(asio::co_spawn(asio::make_strand(runtime.executor()),
                                     get_usable_hsm_connections(pool, waits.back()->settings()), asio::use_future));
  }
  // The first try of any caller starts a pass, after which the monitor pauses.
  ASSERT_TRUE(pauses->wait_for(1));
  // Every caller's every try asks for a pass meanwhile.
  for (auto& held : waits) held->let_tries_go(7);
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(caller.get().empty());
  }
  EXPECT_EQ(passes(capture), 2u) << "passes during the pause, one per try";
  EXPECT_EQ(pauses->now(), 1);
  // Past the pause, one pass for all that asked during it, and a pause again.
  resume.notify_one();
  ASSERT_TRUE(pauses->wait_for(2));
  EXPECT_EQ(passes(capture), 3u);
  // Nobody asked since: the next pass is the next signal's.
  resume.notify_one();
  pool->signal_waiting_caller();
  ASSERT_TRUE(pauses->wait_for(3));
  EXPECT_EQ(passes(capture), 4u);
  resume.notify_one();
}

// The pool's link connects back off longer than any test runs: only a pass
// that ends a back-off makes a connect under way try again. Each back-off is
// counted as it begins.
class BackOffTest : public PoolTest {
 protected:
  BackOffTest() { tune_pool = connects_backing_off_a_day(3, back_offs); }
  std::string tries_again(std::size_t hsm) const {
    return "a caller waits for a usable HSM: the connect to 127.0.0.1:" + std::to_string(port(hsm)) +
           " tries again now";
  }
  std::size_t passes_ending(std::size_t hsm) const {
    const auto events = capture.events();
    const std::string tail = tries_again(hsm);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& event) {
      return event.message.starts_with("Monitor pass over ") && event.message.ends_with(tail);
    }));
  }
  Count back_offs;
};

TEST_F(BackOffTest, APassEndsTheLongestBackOffOnlyWhenACallerWaits) {
  insert({info(0), info(1)});
  const auto pass = [&] { runtime.run(reconnect_unhealthy_connections(pool, updater)); };
  // HSM 0 goes down, then HSM 1: a pass starts each one's reconnect, whose
  // first attempt is refused.
  sim->hsm(0).go_down();
  ASSERT_TRUE(quillon::testing::eventually([&] { return healthy_ports() == ports_of({1}); }));
  pass();
  ASSERT_TRUE(back_offs.wait_for(1));
  sim->hsm(1).go_down();
  ASSERT_TRUE(quillon::testing::eventually([&] { return healthy_ports().empty(); }));
  pass();
  ASSERT_TRUE(back_offs.wait_for(2));

  pass();
  EXPECT_EQ(pool->connect_back_offs_ended(), 0u) << "a pass with nobody waiting";
  // Each pass a waiting caller asks for ends one back-off, the one that began
  // first; the connect tries again, is refused and waits behind the other.
  const struct {
    std::size_t hsm;
    std::size_t ended;  // its back-offs ended so far
  } ends[] = {{0, 1}, {1, 1}, {0, 2}};
  for (const auto& end : ends) {
    const int began = back_offs.now();
    pool->signal_waiting_caller();
    pass();
    ASSERT_TRUE(back_offs.wait_for(began + 1));
    EXPECT_EQ(passes_ending(end.hsm), end.ended) << "HSM " << end.hsm;
  }
  pass();
  EXPECT_EQ(pool->connect_back_offs_ended(), 3u) << "the next pass, nobody waiting since";

  // Both come back. HSM 1's connect, ended next, answers and is let finish:
  // a pass while it connects ends no other wait (its version exchange is
  // held until then); once it is connected the next pass ends HSM 0's.
  sim->hsm(1).faults().add({simulator::Match::message(10), simulator::fault::Hold{}, 1});
  ASSERT_EQ(sim->hsm(0).come_back(), "");
  ASSERT_EQ(sim->hsm(1).come_back(), "");
  pool->signal_waiting_caller();
  pass();
  ASSERT_TRUE(sim->hsm(1).wait_for_requests(simulator::Match::message(10), 1));
  pool->signal_waiting_caller();
  pass();
  EXPECT_EQ(pool->connect_back_offs_ended(), 4u) << "a pass while HSM 1's connect is under way";
  // The reply may be held a moment after its request was counted: released
  // until the connect has it.
  ASSERT_TRUE(quillon::testing::eventually([&] {
    sim->hsm(1).release_held_replies();
    return capture.count(ready(port(1))) == 2;
  }));
  pool->signal_waiting_caller();
  pass();
  EXPECT_EQ(passes_ending(0), 3u);
  ASSERT_TRUE(capture.wait_for_count(ready(port(0)), 2));
}

TEST_F(BackOffTest, ACallerWaitingThroughAnOutageIsServedByTheHsmBackWithinItsTries) {
  insert({info(0), info(1)});
  // A period no test outlives: the passes are the first and those signalled.
  auto monitor =
      start_connection_monitor(runtime.executor(), pool, updater, {.period = 24h, .pause_after_notification = 1ms});
  // Every HSM goes down, HSM 0 first: their readers' signals start the
  // reconnects, whose first attempts are refused.
  sim->hsm(0).go_down();
  ASSERT_TRUE(back_offs.wait_for(1));
  sim->hsm(1).go_down();
  ASSERT_TRUE(back_offs.wait_for(2));

  HeldWaits waits;
  auto caller = asio::co_spawn(asio::make_strand(runtime.executor()),
                               get_usable_hsm_connections(pool, waits.settings()), asio::use_future);
  // Its first try found none and asked for a pass, which ended HSM 0's
  // back-off: refused again.
  ASSERT_TRUE(waits.tries.wait_for(1));
  ASSERT_TRUE(back_offs.wait_for(3)) << "the connects waited out their back-off while a caller waited";
  // The pass tells of the back-off it ended after ending it: the connect may
  // have tried again and backed off before the line is in.
  EXPECT_TRUE(quillon::testing::eventually([&] { return passes_ending(0) == 1u; })) << passes_ending(0);
  // HSM 1 comes back; the caller's second try asks again, and the pass ends
  // HSM 1's back-off: it is connected and logged in again.
  ASSERT_EQ(sim->hsm(1).come_back(), "");
  const std::size_t accepted = sim->hsm(1).accepted_connections();
  waits.go.notify_one();
  ASSERT_TRUE(waits.tries.wait_for(2));
  ASSERT_TRUE(capture.wait_for_count(ready(port(1)), 2));
  EXPECT_GT(sim->hsm(1).accepted_connections(), accepted);
  waits.go.notify_one();

  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  const auto found = caller.get();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], connection_of(1));
  EXPECT_EQ(waits.tries.now(), 2);
  EXPECT_TRUE(quillon::testing::eventually([&] { return passes_ending(1) == 1u; })) << passes_ending(1);
  EXPECT_EQ(back_offs.now(), 3) << "a back-off ended for nobody";

  // HSM 0 comes back after the caller was served: the next waiting caller's
  // pass ends its back-off too.
  ASSERT_EQ(sim->hsm(0).come_back(), "");
  pool->signal_waiting_caller();
  ASSERT_TRUE(capture.wait_for_count(ready(port(0)), 2));
  EXPECT_EQ(healthy_ports(), ports_of({0, 1}));
}

}  // namespace
}  // namespace quillon::provider::testing
