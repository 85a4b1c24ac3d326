#pragma once
// Three simulated HSMs (the third refusing connections until a test lets it
// listen) and an empty connection pool for them, with a recording state
// updater.

#include "provider/connection_pool.hpp"
#include "provider_fixture.hpp"

namespace quillon::provider::testing {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.hsm_count = 3;
    options.threads = 2;
    options.listening = false;
    if (address_per_hsm) {
      options.address = "127.0.0.2";
      options.address_per_hsm = true;
    }
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    // The third HSM refuses connections until a test lets it listen.
    for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(sim->hsm(i).start_listening(), "");

    const auto& files = sim->files();
    ConnectionPoolSettings settings;
    settings.authentication_data.trust_anchors = std::vector<std::string>{read_text(files.hsm_ca)};
    settings.authentication_data.client_identity = link::ServerAuthenticationData{
        read_text(files.client_cert), support::SecretString(read_text(files.client_key))};
    settings.authentication_data.hsm_ca_file_path = files.hsm_ca.string();
    settings.sdk_version = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os");
    settings.persistent_key_handle_mitigation_tracker = tracker;
    // Bounds for a broken exchange, not waits: a loaded CI machine running the
    // sanitized tests side by side has taken more than ten seconds for one
    // handshake and login.
    settings.request_timeout = 60s;
    settings.timings.connect.link.connect_timeout = 60s;
    settings.timings.connect.link.connect_retries = 0;
    // No keep-alive exchange adds to the metrics while a test reads them.
    settings.timings.keep_alive_period = 24h;
    settings.clear_key_extraction_disabled = !clear_key_extraction;
    pool = ConnectionPool::create(std::move(settings));
  }

  link::HsmInfo info(std::size_t index) const {
    return link::HsmInfo(sim->hsm(index).address(), sim->hsm(index).port(), std::nullopt, std::nullopt, true);
  }

  std::vector<std::expected<void, CreationError>> insert(std::vector<link::HsmInfo> infos,
                                                         std::optional<std::string> file = std::nullopt) {
    return runtime.run(
        [](std::shared_ptr<ConnectionPool> target, std::vector<link::HsmInfo> entries, StateUpdater state_updater,
           std::optional<std::string> path) -> asio::awaitable<std::vector<std::expected<void, CreationError>>> {
          auto guard = co_await target->hsm_connections_lock.write();
          co_return co_await connect_and_insert_into_connection_pool(std::move(entries), target, state_updater, path,
                                                                     10s, false);
        }(pool, std::move(infos), updater, std::move(file)));
  }

  std::vector<std::uint16_t> healthy_ports() {
    auto healthy = runtime.run(ConnectionPool::get_hsm_connections(pool));
    std::vector<std::uint16_t> ports;
    for (const auto& connection : healthy) ports.push_back(connection->hsm_info().port());
    std::sort(ports.begin(), ports.end());
    return ports;
  }

  std::vector<std::uint16_t> pool_ports() {
    return runtime.run([](std::shared_ptr<ConnectionPool> target) -> asio::awaitable<std::vector<std::uint16_t>> {
      auto guard = co_await target->hsm_connections_lock.read();
      std::vector<std::uint16_t> ports;
      for (const auto& [key, connection] : target->hsm_connections) ports.push_back(key.port());
      std::sort(ports.begin(), ports.end());
      co_return ports;
    }(pool));
  }

  std::shared_ptr<HsmConnection> connection_of(std::size_t index) {
    return runtime.run([](std::shared_ptr<ConnectionPool> target,
                          link::HsmInfo key) -> asio::awaitable<std::shared_ptr<HsmConnection>> {
      auto guard = co_await target->hsm_connections_lock.read();
      auto found = target->hsm_connections.find(key);
      co_return found == target->hsm_connections.end() ? nullptr : found->second;
    }(pool, info(index)));
  }

  std::uint16_t port(std::size_t index) const { return sim->hsm(index).port(); }
  // The ports of the HSMs named, in the order the listings sort them.
  std::vector<std::uint16_t> ports_of(std::initializer_list<std::size_t> indexes) const {
    std::vector<std::uint16_t> ports;
    for (auto index : indexes) ports.push_back(port(index));
    std::sort(ports.begin(), ports.end());
    return ports;
  }

  // Set by a derived fixture's constructor: HSM i on 127.0.0.(2+i), one port.
  bool address_per_hsm = false;
  // Set by a derived fixture's constructor: the cluster allows clear-key
  // extraction.
  bool clear_key_extraction = false;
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
