// Sixteen host threads sign through the engine while the HSMs holding the key
// fail: one goes away (listener closed, every link dropped) and comes back,
// or all answer "busy" for a while. Every call returns a signature that
// verifies or fails with its reason; none returns garbage, and the cluster
// serves every call again once the fault has passed.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;
// The client's monitor looks at its connections every three seconds: the
// calls after an outage stop failing within two of its periods and as many
// of the same run's fault-free rounds (every signer one call) as make up the
// rest, the machine's load lengthening those rounds too.
constexpr auto kMonitorPeriod = 3s;
constexpr int kRecoveryRounds = 50;
constexpr auto kPhaseLimit = 90s;

// This process's TCP connections to `address`:`port` that are still
// established, as the kernel lists them: a link the engine closed is past
// that state at once, whoever still reads the other end.
std::size_t established_connections_to(const std::string& address, std::uint16_t port) {
  const in_addr_t wanted = ::inet_addr(address.c_str());
  std::FILE* table = std::fopen("/proc/self/net/tcp", "r");
  if (table == nullptr) return ~std::size_t{0};
  std::size_t count = 0;
  char line[512];
  (void)std::fgets(line, sizeof line, table);  // the heading
  while (std::fgets(line, sizeof line, table) != nullptr) {
    unsigned slot = 0, local_address = 0, local_port = 0, remote_address = 0, remote_port = 0, state = 0;
    if (std::sscanf(line, " %u: %X:%X %X:%X %X", &slot, &local_address, &local_port, &remote_address, &remote_port,
                    &state) != 6) {
      continue;
    }
    constexpr unsigned kEstablished = 1;
    count += remote_address == wanted && remote_port == port && state == kEstablished;
  }
  std::fclose(table);
  return count;
}

class EngineUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.start(dir_, "debug"), ""); }

  void TearDown() override {
    stop_signers();
    cluster_.stop();
    if (HasFailure()) {
      // The engine's own account of what went wrong.
      std::ifstream log(dir_ / "engine.log");
      std::cout << "[engine log]\n" << log.rdbuf() << "\n";
    }
  }

  void start_signers() { signers_.start(kThreads); }
  void stop_signers() { signers_.stop(); }

  // Waits for the next request that reaches `hsm` after `handled` of them,
  // until `until`; false when that passed.
  bool next_request(std::size_t hsm, std::size_t& handled, Clock::time_point until) {
    if (Clock::now() >= until) return false;
    const auto left = std::chrono::duration_cast<sim::Duration>(until - Clock::now());
    cluster_.simulator().hsm(hsm).wait_for_requests(sim::Match::any(), ++handled, left);
    return true;
  }

  // Declared first, so that it goes last, after the cluster that writes in it.
  quillon::testing::TempDir temp_{"quillon-outage"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
  Tally tally_;
  Signers signers_{cluster_, tally_};
};

TEST_F(EngineUnderFaults, SignersRideOutALostHsmAndItRejoinsAfterItsReturn) {
  constexpr std::size_t kDown = 1;
  auto& hsm = cluster_.simulator().hsm(kDown);
  start_signers();
  // Every thread is signing, and the HSM about to go has been taking its share.
  ASSERT_TRUE(tally_.wait([](const Tally& t) { return t.verified >= kThreads * 8; }, kPhaseLimit));
  const auto rounds_from = Clock::now();
  ASSERT_TRUE(tally_.wait([](const Tally& t) { return t.verified >= kThreads * 16; }, kPhaseLimit));
  const auto round = (Clock::now() - rounds_from) / 8;
  EXPECT_GT(cluster_.seen(kDown, kEcdsaSignOpcode), 0u) << "the balancer never chose the HSM that goes down";

  const auto down_at = Clock::now();
  hsm.go_down();
  const long at_outage = tally_.attempted_now();
  // Within the monitor's period the other two carry every call: a long run
  // of calls without a failure, counted from after the outage.
  ASSERT_TRUE(
      tally_.wait([&](const Tally& t) { return t.attempted - at_outage >= kThreads * 20 && t.streak >= kThreads * 20; },
                  kPhaseLimit))
      << "calls kept failing after the outage: " << tally_.summary();
  {
    std::lock_guard lock(tally_.mutex);
    if (tally_.last_failure > down_at) {
      const auto bound = 2 * kMonitorPeriod + kRecoveryRounds * round;
      const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
      };
      EXPECT_LT(tally_.last_failure - down_at, bound)
          << "calls failed " << ms(tally_.last_failure - down_at) << " ms into the outage; a fault-free round took "
          << ms(round) << " ms";
    }
  }

  // Back again: it is reconnected, the login is replayed on it, and it signs.
  const std::size_t logins_before = cluster_.seen(kDown, kLoginOpcode);
  const std::size_t signed_while_down = cluster_.seen(kDown, kEcdsaSignOpcode);
  ASSERT_EQ(hsm.come_back(), "");
  const auto until = Clock::now() + kPhaseLimit;
  std::size_t handled = hsm.requests().count(sim::Match::any());
  while (cluster_.seen(kDown, kLoginOpcode) <= logins_before ||
         cluster_.seen(kDown, kEcdsaSignOpcode) <= signed_while_down) {
    ASSERT_TRUE(next_request(kDown, handled, until)) << "the HSM was not used again after its return";
  }
  stop_signers();
  std::cout << "[outage] " << tally_.summary() << "\n";

  std::lock_guard lock(tally_.mutex);
  EXPECT_EQ(tally_.garbage, 0) << "a call returned a signature that does not verify";
  EXPECT_EQ(tally_.attempted, tally_.verified + tally_.failed + tally_.garbage);
  RecordProperty("failed_calls", static_cast<int>(tally_.failed));
}

// Every HSM answers the next signatures "busy": the calls that meet them are
// retried or fail with the busy error, and none returns garbage; once the
// HSMs have given their busy answers, every call succeeds again.
TEST_F(EngineUnderFaults, BusyHsmsAreRetriedOrReportedAndThenServeAgain) {
  constexpr std::size_t kBusyPerHsm = 40;
  start_signers();
  ASSERT_TRUE(tally_.wait([](const Tally& t) { return t.verified >= kThreads * 4; }, kPhaseLimit));
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
    cluster_.simulator().hsm(i).device().throttling().throttle(sim::Match::command(kEcdsaSignOpcode), kBusyPerHsm);
  }
  const auto until = Clock::now() + kPhaseLimit;
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
    auto& hsm = cluster_.simulator().hsm(i);
    std::size_t handled = hsm.requests().count(sim::Match::any());
    while (hsm.device().throttling().throttled() < kBusyPerHsm) {
      ASSERT_TRUE(next_request(i, handled, until)) << "HSM " << i << " was not asked enough";
    }
  }
  const long after_busy = tally_.attempted_now();
  ASSERT_TRUE(tally_.wait(
      [&](const Tally& t) { return t.attempted - after_busy >= kThreads * 10 && t.streak >= kThreads * 10; },
      kPhaseLimit))
      << "calls kept failing after the busy answers ran out: " << tally_.summary();
  stop_signers();
  std::cout << "[busy] " << tally_.summary() << "\n";
  std::lock_guard lock(tally_.mutex);
  EXPECT_EQ(tally_.garbage, 0);
  EXPECT_EQ(tally_.attempted, tally_.verified + tally_.failed + tally_.garbage);
}

// The end-to-end channel under load. Replies sealed out of order are all
// accepted; a replayed reply and one numbered far ahead are refused (those
// calls fail, nothing else), and the cluster then serves every call again.
TEST_F(EngineUnderFaults, EndToEndRepliesOutOfOrderAreTakenAndReplayedOrFarAheadOnesRefused) {
  auto& simulator = cluster_.simulator();
  for (std::size_t i = 0; i < simulator.size(); ++i) simulator.hsm(i).e2e_faults().reorder_replies(4);
  start_signers();
  ASSERT_TRUE(tally_.wait([](const Tally& t) { return t.verified >= kThreads * 20; }, kPhaseLimit));
  {
    std::lock_guard lock(tally_.mutex);
    EXPECT_EQ(tally_.failed, 0) << "a reply opened out of order was refused";
  }

  for (std::size_t i = 0; i < simulator.size(); ++i) simulator.hsm(i).e2e_faults().clear();
  simulator.hsm(0).e2e_faults().replay_last_reply(2);
  simulator.hsm(2).e2e_faults().skip_sequence_numbers(5000);
  // Both faults are spent once each HSM has sealed a few more replies.
  const auto until = Clock::now() + kPhaseLimit;
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    std::size_t handled = simulator.hsm(i).requests().count(sim::Match::any());
    const std::size_t enough = handled + 4;
    while (handled < enough) ASSERT_TRUE(next_request(i, handled, until)) << "HSM " << i << " was not asked";
  }
  const long after_faults = tally_.attempted_now();
  ASSERT_TRUE(tally_.wait(
      [&](const Tally& t) { return t.attempted - after_faults >= kThreads * 20 && t.streak >= kThreads * 20; },
      kPhaseLimit))
      << "calls kept failing after the refused replies: " << tally_.summary();
  stop_signers();
  std::cout << "[end-to-end] " << tally_.summary() << "\n";
  std::lock_guard lock(tally_.mutex);
  EXPECT_EQ(tally_.garbage, 0);
  EXPECT_EQ(tally_.attempted, tally_.verified + tally_.failed + tally_.garbage);
}

// One HSM keeps every signature's answer back. A signature sent to it goes
// to another HSM once its answer wait has passed and returns from there; the
// attempt on the silent HSM stays parked on its link, which it holds while
// the link holds it. The host then lets go of the engine: nobody is left to
// drop that link, and the engine's finish must close it all the same, with
// every other link: none is left established towards any HSM.
TEST_F(EngineUnderFaults, AHostThatLetsGoOfTheEngineAfterAnHsmLeftASignatureUnansweredFindsNoHsmHoldingALink) {
  constexpr std::size_t kSilent = 1;
  auto& simulator = cluster_.simulator();
  simulator.hsm(kSilent).faults().hold_replies(sim::Match::command(kEcdsaSignOpcode));
  {
    EC_KEY* key = cluster_.engine_key();
    EC_KEY* verifier = cluster_.public_key();
    unsigned char digest[32] = {7};
    // The balancer spreads the calls over the three HSMs: the silent one
    // gets one soon, and none after it (it is suspected until it answers).
    for (int n = 0; n < 200 && cluster_.seen(kSilent, kEcdsaSignOpcode) == 0; ++n) {
      digest[1] = static_cast<unsigned char>(n);
      sign_once(key, verifier, digest, tally_);
    }
    EC_KEY_free(verifier);
    EC_KEY_free(key);
  }
  ASSERT_GT(cluster_.seen(kSilent, kEcdsaSignOpcode), 0u) << "no signature was sent to the silent HSM";
  {
    std::lock_guard lock(tally_.mutex);
    ASSERT_EQ(tally_.verified, tally_.attempted)
        << "a call did not return a signature that verifies: " << tally_.attempted - tally_.verified;
  }
  ASSERT_GT(established_connections_to(simulator.hsm(kSilent).address(), simulator.hsm(kSilent).port()), 0u)
      << "the engine has no link to the silent HSM: nothing is parked on one";

  cluster_.release_engine();
  for (std::size_t i = 0; i < simulator.size(); ++i) {
    EXPECT_EQ(established_connections_to(simulator.hsm(i).address(), simulator.hsm(i).port()), 0u)
        << "the finished engine still holds a link to HSM " << i;
  }
  // The held answer, released now, finds no link to arrive on.
  simulator.hsm(kSilent).release_held_replies();
}

}  // namespace
}  // namespace quillon::reliability
