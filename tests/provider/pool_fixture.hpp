#pragma once
// Three simulated HSMs (the third refusing connections until a test lets it
// listen) and an empty connection pool for them, with a recording state
// updater.

#include "provider/connection_pool.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/provider/provider_fixture.hpp"

#include <functional>

namespace quillon::provider::testing {

class PoolTest : public ::testing::Test {
 protected:
  // Out of line, as the bodies below: the members are built and torn down by
  // code compiled once, not in every test source.
  PoolTest();
  ~PoolTest() override;

  void SetUp() override;

  link::HsmInfo info(std::size_t index) const {
    return link::HsmInfo(sim->hsm(index).address(), sim->hsm(index).port(), std::nullopt, std::nullopt, true);
  }

  std::vector<std::expected<void, CreationError>> insert(std::vector<link::HsmInfo> infos,
                                                         std::optional<std::string> file = std::nullopt);
  // The settings `pool` was made with, for another pool of the same HSMs (a
  // second provider connection), and the connection of HSMs into it.
  ConnectionPoolSettings pool_settings();
  std::vector<std::expected<void, CreationError>> insert_into(std::shared_ptr<ConnectionPool> target,
                                                              std::vector<link::HsmInfo> infos,
                                                              StateUpdater state_updater);
  std::vector<std::uint16_t> healthy_ports();
  std::vector<std::uint16_t> pool_ports();
  std::shared_ptr<HsmConnection> connection_of(std::size_t index);

  std::uint16_t port(std::size_t index) const { return sim->hsm(index).port(); }
  // The ports of the HSMs named, in the order the listings sort them.
  std::vector<std::uint16_t> ports_of(std::initializer_list<std::size_t> indexes) const;

  // Set by a derived fixture's constructor: HSM i on 127.0.0.(2+i), one port.
  bool address_per_hsm = false;
  // Set by a derived fixture's constructor: the cluster allows clear-key
  // extraction.
  bool clear_key_extraction = false;
  // Set by a derived fixture's constructor: changes the pool's settings
  // before the pool is made (a retry policy, a wait the test holds).
  std::function<void(ConnectionPoolSettings&)> tune_pool;
  // The signatures' answer waits: they end only when a test moves it.
  std::shared_ptr<quillon::testing::ManualClock> answer_clock = std::make_shared<quillon::testing::ManualClock>();
  LogCapture capture;
  TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;
  std::shared_ptr<PersistentKeyMitigationTracker> tracker = std::make_shared<PersistentKeyMitigationTracker>();
  std::shared_ptr<FakeStateUpdater> fake_updater = std::make_shared<FakeStateUpdater>();
  StateUpdater updater = fake_updater;
  std::shared_ptr<ConnectionPool> pool;
};

}  // namespace quillon::provider::testing
