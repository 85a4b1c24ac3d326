// Choosing a connection by weight among live connections to simulated HSMs:
// pending requests and recent failures lower a weight, stale results stop
// counting once the machine has been up longer than the window, and
// connections without metrics are never chosen.

#include "provider/load_balancer.hpp"

#include "provider/answer_watch.hpp"
#include "tests/provider/pool_fixture.hpp"

namespace quillon::provider::testing {
namespace {

class LoadBalancerTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    insert({info(0), info(1)});
    first = connection_of(0);
    second = connection_of(1);
    ASSERT_TRUE(first && second);
  }

  std::shared_ptr<HsmConnectionMetrics> metrics(const std::shared_ptr<HsmConnection>& connection) {
    return runtime.run(connection->metrics()).value();
  }

  std::shared_ptr<HsmConnection> choose(const DefaultLoadBalancer& balancer,
                                        std::vector<std::shared_ptr<HsmConnection>> candidates) {
    return runtime.run(balancer.get_connection(std::move(candidates)));
  }

  std::shared_ptr<HsmConnection> first;
  std::shared_ptr<HsmConnection> second;
};

TEST_F(LoadBalancerTest, TheLighterConnectionIsChosen) {
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
  EXPECT_EQ(balancer.debug_string(),
            "DefaultLoadBalancer { data_freshness_window: 120s, weight_provider: DefaultWeightProvider { "
            "max_weight_factor: 100, min_weight_factor: 0 } }");

  // The only holder of every pending request weighs 0 + 100.
  metrics(first)->increment_pending_requests();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {first, second}), second);
  metrics(first)->decrement_pending_requests();

  // Connecting and keep-alives record a few successes; against this many
  // failures the ratio factor falls to 0.
  for (int i = 0; i < 10000; ++i) metrics(second)->add_error();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {second, first}), first);
  EXPECT_EQ(runtime.run(DefaultWeightProvider().get_connection_weight(second, 0, 0)), 100u);
  EXPECT_EQ(runtime.run(DefaultWeightProvider().get_connection_weight(first, 4, 3)), 125u);

  // A single candidate is chosen whatever it weighs.
  EXPECT_EQ(choose(balancer, {second}), second);
}

TEST_F(LoadBalancerTest, AnHsmThatLeftASignatureUnansweredGetsNoWorkWhileAnotherCanTakeIt) {
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
  // The suspected one would be the lighter.
  metrics(second)->increment_pending_requests();
  first->answer_watch()->begin_overdue();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {first, second}), second);
  // When every candidate is suspected one is still chosen.
  second->answer_watch()->begin_overdue();
  EXPECT_EQ(choose(balancer, {first, second}), first);
  second->answer_watch()->end_overdue();
  // Answered: used again at once.
  first->answer_watch()->end_overdue();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {second, first}), first);
  metrics(second)->decrement_pending_requests();
}

TEST_F(LoadBalancerTest, EqualWeightsAreChosenAtRandom) {
  DefaultLoadBalancer balancer;
  bool seen_first = false;
  bool seen_second = false;
  // Each draw is a fair coin: 64 draws all alike happen once in 2^63 runs.
  for (int i = 0; i < 64 && !(seen_first && seen_second); ++i) {
    auto chosen = choose(balancer, {first, second});
    seen_first = seen_first || chosen == first;
    seen_second = seen_second || chosen == second;
  }
  EXPECT_TRUE(seen_first && seen_second);
}

TEST_F(LoadBalancerTest, StaleResultsExpireOnlyAfterTheMachineHasBeenUpLongerThanTheWindow) {
  metrics(first)->add_error();
  metrics(first)->add_success();
  const auto later = [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); };

  // The machine's uptime is asked at every pick until it passes the window,
  // and never after.
  int young_asked = 0;
  DefaultLoadBalancer young(LoadBalancerSettings{.uptime_seconds =
                                                     [&young_asked] {
                                                       ++young_asked;
                                                       return std::uint64_t{120};
                                                     },
                                                 .now = later});
  choose(young, {first});
  choose(young, {first});
  EXPECT_EQ(young_asked, 2);
  EXPECT_EQ(metrics(first)->error_count(), 1u);
  EXPECT_GE(metrics(first)->success_count(), 1u);

  int old_asked = 0;
  DefaultLoadBalancer old(LoadBalancerSettings{.uptime_seconds =
                                                   [&old_asked] {
                                                     ++old_asked;
                                                     return std::uint64_t{121};
                                                   },
                                               .now = later});
  choose(old, {first});
  // Only the test records failures, so none can have come in since.
  EXPECT_EQ(metrics(first)->error_count(), 0u);
  metrics(first)->add_error();
  choose(old, {first});
  EXPECT_EQ(metrics(first)->error_count(), 0u) << "later picks expire stale results too";
  EXPECT_EQ(old_asked, 1);
}

TEST_F(LoadBalancerTest, NothingToChooseFrom) {
  DefaultLoadBalancer balancer;
  EXPECT_EQ(choose(balancer, {}), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "No connections to choose from during balancing"));

  // A connection that went away since it was listed has no metrics.
  runtime.run(second->to_disconnected({}));
  EXPECT_EQ(choose(balancer, {second}), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Best connection: none selected"));
  EXPECT_EQ(choose(balancer, {second, first}), first);
}

}  // namespace
}  // namespace quillon::provider::testing
