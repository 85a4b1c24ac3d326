// A caller waiting for a usable HSM, through the real pool and the connects
// of its connections: it is served as the connect that makes its HSM usable
// ends, wherever it is in its tries and whichever of the two comes first,
// and past its tries it waits for a connect under way to an HSM that answered
// since it began to wait, as long as the HSM answers it, and for nothing
// else.

#include "provider/connection_monitor.hpp"
#include "provider/connection_selection.hpp"
#include "tests/provider/held_waits.hpp"
#include "tests/provider/pool_fixture.hpp"
#include "tests/provider/silent_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <iostream>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Connections = std::vector<std::shared_ptr<HsmConnection>>;

long whole_ms(Clock::duration span) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// What a caller got, and when.
struct Served {
  Connections connections;
  Clock::time_point at;
};

class WaitTest : public PoolTest {
 protected:
  // A caller on a strand of its own, as the system's tasks run.
  std::future<Served> start_caller(ConnectionSelectionSettings settings) {
    return asio::co_spawn(
        asio::make_strand(runtime.executor()),
        [](std::shared_ptr<ConnectionPool> target, ConnectionSelectionSettings chosen) -> asio::awaitable<Served> {
          auto found = co_await get_usable_hsm_connections(std::move(target), std::move(chosen));
          co_return Served{std::move(found), Clock::now()};
        }(pool, std::move(settings)),
        asio::use_future);
  }
  // A connect of `connection`, as the monitor's repair makes it; when it ended.
  std::future<Clock::time_point> start_connect(std::shared_ptr<HsmConnection> connection) {
    return asio::co_spawn(
        asio::make_strand(runtime.executor()),
        [](std::shared_ptr<HsmConnection> target, StateUpdater state_updater) -> asio::awaitable<Clock::time_point> {
          auto connected = co_await target->connect_and_update_state(state_updater);
          (void)connected;
          co_return Clock::now();
        }(std::move(connection), updater),
        asio::use_future);
  }
  // Until the connect of `connection` is held in its login.
  void until_its_login_is_held() {
    auto started = fake_updater->replay_started.notified();
    runtime.run(std::move(started));
  }
  // Entered into the pool without a connect.
  std::shared_ptr<HsmConnection> enter(const link::HsmInfo& hsm, bool shared_link = false) {
    auto connection = pool->make_connection(hsm, ClusterMessageHandler(std::nullopt, pool, updater), 10s, shared_link);
    runtime.run([](std::shared_ptr<ConnectionPool> target, link::HsmInfo key,
                   std::shared_ptr<HsmConnection> entry) -> asio::awaitable<void> {
      auto guard = co_await target->hsm_connections_lock.write();
      target->hsm_connections.emplace(key, std::move(entry));
      target->publish_connections();
    }(pool, hsm, connection));
    return connection;
  }
  // Ends the caller's window under way: true when it began another, false
  // when it gave up instead.
  bool window_ends_into_another(std::future<Served>& caller) {
    const int began = waits.windows.now();
    waits.go_on.notify_one();
    const bool settled = quillon::testing::eventually(
        [&] { return waits.windows.now() > began || caller.wait_for(0s) == std::future_status::ready; });
    return settled && waits.windows.now() > began;
  }
  // A creation's wait for HSM 2, the HSM it makes its keys on, beside the
  // other two; each of its looks counted.
  std::future<Connections> start_creation_wait(Count& looks) {
    return asio::co_spawn(asio::make_strand(runtime.executor()),
                          usable_once_connect_to_settles(pool, info(2), std::chrono::hours(24), std::chrono::hours(24),
                                                         [&looks] { looks.add(); }),
                          asio::use_future);
  }
  // Whether that wait, past its first look, waits for HSM 2's connect.
  bool creation_waits(Count& looks) {
    return looks.wait_for(1) && quillon::testing::eventually([&] {
             return capture.contains(log::Level::Debug,
                                     "2 usable HSMs without HSM 127.0.0.1:" + std::to_string(port(2)) +
                                         ": waiting for the connects under way");
           });
  }
  std::string waiting_line(std::size_t hsm) const {
    return "Operation get_hsm_connection: no usable HSM after 7 retries, but the connect to HSM 127.0.0.1:" +
           std::to_string(port(hsm)) +
           " is under way and the HSM answers it: waiting for it while it answers (at most 4000ms without an answer)";
  }
  static constexpr std::string_view kGaveUp =
      "Operation get_hsm_connection failed after 7 retries with error: Connection retry attempts on HSM failed";

  HeldWaits waits;
};

TEST_F(WaitTest, ACallerIsServedAsItsHsmBecomesReadyNotAtItsNextTry) {
  insert({info(2)});
  auto connection = connection_of(2);
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));

  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto connected = start_connect(connection);
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "the caller waited for its next try";
  const Served served = caller.get();
  const Clock::time_point ready_at = connected.get();
  ASSERT_EQ(served.connections.size(), 1u);
  EXPECT_EQ(served.connections[0], connection);
  EXPECT_EQ(waits.tries.now(), 1) << "its first try's wait never ended";
  std::cout << "[served] " << std::chrono::duration_cast<std::chrono::microseconds>(served.at - ready_at).count()
            << " us after its HSM's connect ended\n";
}

// The caller looked, found nothing, and, before it waits, the connect ends:
// run to its end on the runtime's other threads while the caller's thread
// is held where it goes to wait.
TEST_F(WaitTest, AConnectEndingBetweenACallersLookAndItsWaitWakesIt) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  Count tries;
  std::future<Clock::time_point> connected;
  const support::Notify never;
  ConnectionSelectionSettings settings{.sleep = [&](std::chrono::nanoseconds) {
    tries.add();
    if (!connected.valid()) {
      connected = start_connect(connection);
      connected.wait();
    }
    return [](support::Notify forever) -> asio::awaitable<void> { co_await forever.notified(); }(never);
  }};
  auto caller = start_caller(std::move(settings));
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "an end before the wait began was lost";
  const Served served = caller.get();
  ASSERT_EQ(served.connections.size(), 1u);
  EXPECT_EQ(served.connections[0], connection);
  EXPECT_EQ(tries.now(), 1);
}

// The caller's look and the connect's end close together, in both orders
// of their starts and whatever interleaving the runtime's threads make of
// them: the caller is served at once, or woken at the end, never left to its
// next try. Each connect is held in its login until the caller is started.
TEST_F(WaitTest, EveryOrderOfACallersLookAndAConnectsEndServesTheCaller) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  fake_updater->hold_replay = true;
  int at_once = 0;
  int woken = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) runtime.run(connection->to_disconnected(updater));
    auto connected = start_connect(connection);
    until_its_login_is_held();
    HeldWaits held;
    std::future<Served> caller;
    if (round % 2 == 0) {
      fake_updater->release_replay.notify_one();
      caller = start_caller(held.settings());
    } else {
      caller = start_caller(held.settings());
      fake_updater->release_replay.notify_one();
    }
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "the caller was left to its next try";
    const Served served = caller.get();
    connected.get();
    ASSERT_EQ(served.connections.size(), 1u);
    EXPECT_LE(held.tries.now(), 1);
    ++(held.tries.now() == 0 ? at_once : woken);
  }
  std::cout << "[orders] served at once " << at_once << ", woken by the end " << woken << "\n";
}

TEST_F(WaitTest, PastItsTriesACallerWaitsForAConnectToAnHsmThatAnsweredSinceItBegan) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  // The HSM answers the connect, which is held in its login.
  fake_updater->hold_replay = true;
  auto connected = start_connect(connection);
  until_its_login_is_held();

  waits.let_tries_go(7);
  ASSERT_TRUE(waits.windows.wait_for(1)) << "the caller gave up with the connect under way";
  EXPECT_TRUE(capture.contains(log::Level::Info, waiting_line(2)));
  fake_updater->release_replay.notify_one();
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  const Served served = caller.get();
  ASSERT_EQ(served.connections.size(), 1u);
  EXPECT_EQ(served.connections[0], connection);
  EXPECT_EQ(capture.count(kGaveUp), 0u);
  connected.get();
}

// The HSM answers the connect slowly, each answer within a window: the
// caller waits on past the first window, and is served. So it does beside
// another HSM whose connect answered first and has been silent since: the
// caller goes by the latest answer of any connect, not by that one's.
class KeepsAnsweringTest : public WaitTest, public ::testing::WithParamInterface<bool> {
 protected:
  KeepsAnsweringTest() {
    // The silent HSM's connect stays under way for as long as the test runs.
    tune_pool = [](ConnectionPoolSettings& settings) { settings.timings.connect.setup_timeout = 24h; };
  }
};

TEST_P(KeepsAnsweringTest, PastItsTriesACallerWaitsWhileTheHsmKeepsAnsweringTheConnect) {
  const bool beside_a_silent_hsm = GetParam();
  insert({info(2)});
  auto connection = connection_of(2);
  const auto details = simulator::Match::message(244);
  sim->hsm(2).faults().add({details, simulator::fault::Hold{}, 1});
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  std::shared_ptr<HsmConnection> silent;
  if (beside_a_silent_hsm) {
    sim->hsm(0).faults().add({simulator::Match::any(), simulator::fault::NoReply{}, std::nullopt});
    silent = enter(info(0));
  }
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  std::future<Clock::time_point> silent_connected;
  if (beside_a_silent_hsm) {
    silent_connected = start_connect(silent);
    // Its TCP connect accepted and its TLS handshake done, before the other
    // HSM's first answer.
    ASSERT_TRUE(quillon::testing::eventually([&] { return pool->connect_watch().answers() == 2; }));
  }
  fake_updater->hold_replay = true;
  auto connected = start_connect(connection);
  ASSERT_TRUE(sim->hsm(2).wait_for_requests(details, 1));

  waits.let_tries_go(7);
  ASSERT_TRUE(waits.windows.wait_for(1));
  // The HSM answers within the first window; the connect goes on to its
  // login, held there.
  ASSERT_TRUE(quillon::testing::eventually([&] {
    sim->hsm(2).release_held_replies();
    return fake_updater->replays.load() == 1;
  }));
  ASSERT_TRUE(window_ends_into_another(caller)) << "the caller gave up at the end of a window the HSM answered in";
  fake_updater->release_replay.notify_one();
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  const Served served = caller.get();
  ASSERT_EQ(served.connections.size(), 1u);
  EXPECT_EQ(served.connections[0], connection);
  EXPECT_EQ(waits.windows.now(), 2);
  connected.get();
  if (beside_a_silent_hsm) {
    EXPECT_TRUE(silent->connecting_now());
    sim->hsm(0).go_down();
    silent_connected.get();
  }
}

INSTANTIATE_TEST_SUITE_P(Beside, KeepsAnsweringTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& shape) {
                           return shape.param ? "AnHsmGoneSilent" : "Nothing";
                         });

// Every step of the set-up that the HSM answers counts as its answer, the
// sessions' authorisations and the partition's information among them: a
// window in which the HSM answered only one of those, late, the connect then
// waiting on the next step, keeps the caller waiting. Over one link and over
// two (where the cryptographic link's set-up follows the management
// session's authorisation at once).
class StepsAnsweredLateTest : public WaitTest, public ::testing::WithParamInterface<bool> {
 protected:
  StepsAnsweredLateTest() {
    // A bound for a broken exchange, as the pool's others: the held replies
    // are let go by the test.
    tune_pool = [](ConnectionPoolSettings& settings) { settings.timings.connect.setup_timeout = 60s; };
  }
};

TEST_P(StepsAnsweredLateTest, PastItsTriesACallerWaitsWhileTheHsmAnswersEachStepOfTheConnect) {
  const bool shared_link = GetParam();
  const auto authorization = simulator::Match::command(221);
  const auto partition = simulator::Match::command(162);
  // Each held until the test lets it go: every session's authorisation, and
  // the partition's information.
  sim->hsm(2).faults().add({authorization, simulator::fault::Hold{}, std::size_t{shared_link ? 1u : 2u}});
  sim->hsm(2).faults().add({partition, simulator::fault::Hold{}, 1});
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto connection = enter(info(2), shared_link);
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  fake_updater->hold_replay = true;
  auto connected = start_connect(connection);
  ASSERT_TRUE(sim->hsm(2).wait_for_requests(authorization, 1));
  waits.let_tries_go(7);
  ASSERT_TRUE(waits.windows.wait_for(1));

  // One window each: what the HSM answers in it, and the request (or the
  // login) that shows the connect went on to wait for its next step. A held
  // reply is held once its request is counted, and the next is not asked
  // before it is let go, so each release lets go of one reply.
  struct Window {
    const char* answered;
    std::function<bool()> next_step_waits;
  };
  const auto requested = [this](simulator::Match match, std::size_t times) {
    return [this, match, times] { return sim->hsm(2).wait_for_requests(match, times); };
  };
  const auto login_held = [this] {
    return quillon::testing::eventually([this] { return fake_updater->replays.load() == 1; });
  };
  std::vector<Window> windows;
  if (shared_link) {
    windows.push_back({"the session's authorisation", requested(partition, 1)});
  } else {
    windows.push_back(
        {"the management session's authorisation, then the cryptographic link's set-up", requested(authorization, 2)});
    windows.push_back({"the cryptographic session's authorisation", requested(partition, 1)});
  }
  windows.push_back({"the partition's information", login_held});
  for (const Window& window : windows) {
    SCOPED_TRACE(window.answered);
    sim->hsm(2).release_held_replies();
    ASSERT_TRUE(window.next_step_waits());
    ASSERT_TRUE(window_ends_into_another(caller)) << "the caller gave up at the end of a window the HSM answered in";
  }
  fake_updater->release_replay.notify_one();
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  const Served served = caller.get();
  ASSERT_EQ(served.connections.size(), 1u);
  EXPECT_EQ(served.connections[0], connection);
  EXPECT_EQ(capture.count(kGaveUp), 0u);
  connected.get();
}

INSTANTIATE_TEST_SUITE_P(Links, StepsAnsweredLateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& shape) { return shape.param ? "One" : "Two"; });

TEST_F(WaitTest, PastItsTriesACallerGivesUpAsTheConnectItWaitsForFails) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  fake_updater->hold_replay = true;
  using U = UpdateHsmConnectionStateError;
  fake_updater->replay_outcome =
      std::unexpected(U(U::Login{core::LoginError(core::CommonDeviceError(core::CommonDeviceError::DeviceError))}));
  auto connected = start_connect(connection);
  until_its_login_is_held();

  waits.let_tries_go(7);
  ASSERT_TRUE(waits.windows.wait_for(1));
  // The login fails: the connect ends without a usable HSM, and the caller
  // with it, its bound still held.
  fake_updater->release_replay.notify_one();
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "the caller waited out its bound";
  EXPECT_TRUE(caller.get().connections.empty());
  EXPECT_TRUE(capture.contains(log::Level::Error, kGaveUp));
  connected.get();
}

TEST_F(WaitTest, AConnectWhoseHsmAnsweredBeforeTheCallerBeganHoldsItNotPastItsTries) {
  insert({info(2)});
  auto connection = connection_of(2);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  fake_updater->hold_replay = true;
  auto connected = start_connect(connection);
  until_its_login_is_held();

  auto caller = start_caller(waits.settings());
  waits.let_tries_go(7);
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(caller.get().connections.empty());
  EXPECT_EQ(waits.windows.now(), 0);
  fake_updater->release_replay.notify_one();
  connected.get();
}

// An HSM that accepts the links and the requests and answers none: the
// caller waits for its connect past its tries only until the end of the
// first window, in which the HSM answered nothing.
TEST_F(WaitTest, ACallerBesideAnHsmThatAcceptsAndNeverAnswersGivesUpAfterAWindow) {
  insert({info(2)});
  auto connection = connection_of(2);
  sim->hsm(2).faults().add({simulator::Match::any(), simulator::fault::NoReply{}, std::nullopt});
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  auto connected = start_connect(connection);
  // Its TCP connect accepted and its TLS handshake done.
  ASSERT_TRUE(quillon::testing::eventually([&] { return pool->connect_watch().answers() == 2; }));

  waits.let_tries_go(7);
  ASSERT_TRUE(waits.windows.wait_for(1));
  EXPECT_TRUE(capture.contains(log::Level::Info, waiting_line(2)));
  waits.go_on.notify_one();
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(caller.get().connections.empty());
  EXPECT_TRUE(connection->connecting_now()) << "the connect it gave up on is still under way";
  EXPECT_TRUE(capture.contains(log::Level::Error, kGaveUp));
  // The HSM goes away, and the connect with it.
  sim->hsm(2).go_down();
  connected.get();
}

// The same with the system's waits: the caller fails 7.5 s after it began
// (its 3.5 s of tries and one 4 s window), the connect it gave up on still
// under way (its HSM's set-up answer is due within 20 s).
TEST_F(WaitTest, BesideAnHsmThatAcceptsAndNeverAnswersACallerFailsAfterItsTriesAndOneWindow) {
  insert({info(2)});
  auto connection = connection_of(2);
  sim->hsm(2).faults().add({simulator::Match::any(), simulator::fault::NoReply{}, std::nullopt});
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  const auto began = Clock::now();
  auto caller = start_caller({});
  // It waits, and the HSM answers it after that.
  ASSERT_TRUE(capture.wait_for_count(
      "Receive error: Connection retry attempts on HSM failed. For Operation get_hsm_connection. Going to retry. "
      "Attempts 0/7",
      1));
  auto connected = start_connect(connection);
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
  const Served served = caller.get();
  EXPECT_TRUE(served.connections.empty());
  EXPECT_TRUE(connection->connecting_now()) << "the caller waited for the connect's own limit";
  EXPECT_GE(served.at - began, 7500ms);
  EXPECT_TRUE(capture.contains(log::Level::Info, waiting_line(2)));
  std::cout << "[silent HSM] the caller failed " << whole_ms(served.at - began) << " ms after it began to wait\n";
  sim->hsm(2).go_down();
  connected.get();
}

// An attempt whose TCP connect was accepted, but that failed and waits out
// its back-off, is no connect that holds a caller: a port that takes TCP
// connections and closes each in its TLS handshake, the back-off held.
class WaitBackOffTest : public WaitTest {
 protected:
  WaitBackOffTest() { tune_pool = connects_backing_off_a_day(1, back_offs); }
  SilentListener silent;
  Count back_offs;
};

TEST_F(WaitBackOffTest, AnAttemptThatFailedAfterItsTcpConnectWasAcceptedHoldsNobody) {
  auto connection = enter(link::HsmInfo("127.0.0.1", silent.port(), std::nullopt, std::nullopt, true));
  auto caller = start_caller(waits.settings());
  ASSERT_TRUE(waits.tries.wait_for(1));
  auto connected = start_connect(connection);
  ASSERT_TRUE(silent.accept_and_close());
  ASSERT_TRUE(back_offs.wait_for(1));
  ASSERT_TRUE(connection->connecting_now());
  EXPECT_EQ(pool->connect_watch().answers(), 1u) << "the attempt's TCP connect was accepted";
  waits.let_tries_go(7);
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "the caller waited for a connect in its back-off";
  EXPECT_TRUE(caller.get().connections.empty());
  EXPECT_EQ(waits.windows.now(), 0);
  // Ended, the back-off lets the connect make its last attempt and give up.
  ASSERT_TRUE(pool->end_longest_connect_back_off({connection}));
  ASSERT_TRUE(silent.accept_and_close());
  connected.get();
}

// A creation short of HSMs waits for a connect under way only while it might
// be answered: one to an HSM still away (refused, waiting out its back-off)
// holds it for the first answer's window, not for the whole limit. With no
// window at all the wait ends at once, whatever the limit.
TEST_F(WaitBackOffTest, ACreationShortOfHsmsWaitsForAConnectNeverAnsweredOnlyForTheFirstAnswersWindow) {
  insert({info(0)});
  auto away = enter(info(2));
  auto connected = start_connect(away);
  ASSERT_TRUE(back_offs.wait_for(1));
  ASSERT_TRUE(away->connecting_now());
  ASSERT_FALSE(away->connect_answered()) << "its HSM refused the connect";
  auto settled = asio::co_spawn(
      asio::make_strand(runtime.executor()),
      usable_once_connects_settle(pool, 2, std::chrono::hours(24), std::chrono::nanoseconds(0)), asio::use_future);
  ASSERT_EQ(settled.wait_for(60s), std::future_status::ready) << "the wait ran on past its window";
  const auto usable = settled.get();
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0]->hsm_info(), info(0));
  EXPECT_FALSE(
      capture.contains(log::Level::Debug, "1 usable HSMs of the 2 wanted: waiting for the connects under way"));
  EXPECT_TRUE(away->connecting_now()) << "the connect it gave up on is still under way";
  ASSERT_TRUE(pool->end_longest_connect_back_off({away}));
  connected.get();
}

// The HSM keys are made on, connecting again (its links dropped) while two
// others are usable: the creation waits for that HSM's connect, held in its
// login, and gets it once the connect ends; a connect to another HSM holds
// no wait for it.
TEST_F(WaitTest, ACreationWaitsForTheConnectOfTheHsmItMakesKeysOnAlone) {
  insert({info(0), info(1)});
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto creating = enter(info(2));
  fake_updater->hold_replay = true;
  auto connected = start_connect(creating);
  until_its_login_is_held();
  ASSERT_TRUE(creating->connect_under_way());
  Count looks;
  auto settled = start_creation_wait(looks);
  ASSERT_TRUE(creation_waits(looks));
  EXPECT_NE(settled.wait_for(0s), std::future_status::ready) << "two usable HSMs ended the wait for the third";
  fake_updater->release_replay.notify_one();
  ASSERT_EQ(settled.wait_for(60s), std::future_status::ready);
  connected.get();
  const auto usable = settled.get();
  EXPECT_EQ(usable.size(), 3u);
  EXPECT_TRUE(std::any_of(usable.begin(), usable.end(), [&](const auto& one) { return one == creating; }));

  // Another HSM's connect under way: the one waited for is not connecting,
  // and the wait ends at its first look.
  runtime.run(creating->to_disconnected(updater));
  auto other = connection_of(1);
  runtime.run(other->to_disconnected(updater));
  auto reconnected = start_connect(other);
  until_its_login_is_held();
  auto at_once =
      asio::co_spawn(asio::make_strand(runtime.executor()),
                     usable_once_connect_to_settles(pool, info(2), std::chrono::hours(24)), asio::use_future);
  ASSERT_EQ(at_once.wait_for(60s), std::future_status::ready) << "another HSM's connect held the wait";
  const auto without = at_once.get();
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0]->hsm_info(), info(0));
  fake_updater->release_replay.notify_one();
  reconnected.get();
}

// The HSM keys are made on, its link just lost: a look before its
// reconnect's connect begins (the link lost and the monitor not yet there,
// or the reconnect clearing the old state) waits for that reconnect rather
// than leave the HSM at once.
enum class LookBeforeConnect { LinkJustLost, ReconnectClearingTheOldState };

class LinkLostTest : public WaitTest, public ::testing::WithParamInterface<LookBeforeConnect> {
 protected:
  // The monitor's reconnect of `connection`.
  std::future<void> start_reconnect(std::shared_ptr<HsmConnection> connection) {
    return asio::co_spawn(asio::make_strand(runtime.executor()),
                          HsmConnection::reconnect_if_not_reconnecting(std::move(connection), updater),
                          asio::use_future);
  }
};

TEST_P(LinkLostTest, ACreationLookingBeforeTheReconnectOfItsHsmBeginsWaitsForIt) {
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  insert({info(0), info(1), info(2)});
  auto creating = connection_of(2);
  sim->hsm(2).close_links();
  ASSERT_TRUE(quillon::testing::eventually([&] { return !creating->healthy_now(); }));
  std::future<void> reconnected;
  if (GetParam() == LookBeforeConnect::ReconnectClearingTheOldState) {
    fake_updater->hold_cleanup = true;
    auto started = fake_updater->cleanup_started.notified();
    reconnected = start_reconnect(creating);
    runtime.run(std::move(started));
  }
  ASSERT_FALSE(creating->connect_under_way());
  Count looks;
  auto settled = start_creation_wait(looks);
  ASSERT_TRUE(creation_waits(looks)) << "the look ended the wait with the HSM's reconnect still to begin";
  if (GetParam() == LookBeforeConnect::LinkJustLost) {
    reconnected = start_reconnect(creating);
  } else {
    fake_updater->release_cleanup.notify_one();
  }
  ASSERT_EQ(settled.wait_for(60s), std::future_status::ready);
  reconnected.get();
  const auto usable = settled.get();
  EXPECT_EQ(usable.size(), 3u);
  EXPECT_TRUE(std::any_of(usable.begin(), usable.end(), [&](const auto& one) { return one == creating; }));
  // The reconnect's mark went with its connect: down again, the connection
  // is no connect due.
  fake_updater->hold_cleanup = false;
  runtime.run(creating->to_disconnected(updater));
  EXPECT_FALSE(creating->connect_under_way_or_due()) << "the reconnect's mark outlived its connect";
}

INSTANTIATE_TEST_SUITE_P(Looks, LinkLostTest,
                         ::testing::Values(LookBeforeConnect::LinkJustLost,
                                           LookBeforeConnect::ReconnectClearingTheOldState),
                         [](const auto& each) {
                           return each.param == LookBeforeConnect::LinkJustLost ? "LinkJustLost"
                                                                                : "ReconnectClearingTheOldState";
                         });

// The real monitor and waits, every HSM down 2 s, and each reconnect taking
// 2.5 s (three handshake answers, each 850 ms late): more than is left of the
// tries of a caller that began to wait as the HSMs went down. Every waiting
// caller is served by the HSMs that come back.
class OutageTest : public WaitTest {
 protected:
  OutageTest() {
    tune_pool = [](ConnectionPoolSettings& settings) {
      // The system's back-off between a link's connect attempts.
      settings.timings.connect.link = link::LinkSettings{};
      settings.timings.connect.link.connect_timeout = 60s;
    };
  }
};

TEST_F(OutageTest, EveryCallerWaitingThroughItIsServedWhenEachReconnectTakesLong) {
  constexpr int kCallers = 8;
  insert({info(0), info(1)});
  auto monitor = start_connection_monitor(runtime.executor(), pool, updater);
  for (std::size_t i : {0u, 1u}) sim->hsm(i).go_down();
  ASSERT_TRUE(quillon::testing::eventually([&] { return healthy_ports().empty(); }));
  const auto down_at = Clock::now();
  std::vector<std::future<Served>> callers;
  for (int c = 0; c < kCallers; ++c) callers.push_back(start_caller({}));

  // The outage itself, the one time the test spends on purpose.
  std::this_thread::sleep_for(2s);
  for (std::size_t i : {0u, 1u}) {
    sim->hsm(i).faults().delay_handshake_answers(850ms);
    ASSERT_EQ(sim->hsm(i).come_back(), "");
  }
  const auto back_at = Clock::now();
  int failed = 0;
  std::string served_at;
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
    const Served served = caller.get();
    if (served.connections.empty()) ++failed;
    served_at += " " + std::to_string(whole_ms(served.at - back_at));
  }
  std::cout << "[outage] " << kCallers << " callers began to wait " << whole_ms(back_at - down_at)
            << " ms before the return; " << failed << " failed; served (ms after the return):" << served_at << "\n";
  EXPECT_EQ(failed, 0);
  // Every connect ends before the test does, on time again, each back-off
  // ended by a waiting caller's pass.
  for (std::size_t i : {0u, 1u}) sim->hsm(i).faults().clear_rules();
  ASSERT_TRUE(quillon::testing::eventually([&] {
    pool->signal_waiting_caller();
    return healthy_ports() == ports_of({0, 1});
  }));
}

}  // namespace
}  // namespace quillon::provider::testing
