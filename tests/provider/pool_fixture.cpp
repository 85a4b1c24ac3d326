/*
 * Starts three simulated HSMs, two of them listening, and builds an empty connection pool whose
 * settings come from the simulator's certificate files. The simulator must therefore exist before
 * pool_settings is called, and the switches of a derived fixture must be set before SetUp reads
 * them. Tests connect HSMs through the insert helpers and then compare sorted port lists. The
 * helpers block on the test runtime; inserting takes the pool's write lock, while pool_ports and
 * connection_of take the read lock.
 */
#include "tests/provider/pool_fixture.hpp"

#include <algorithm>

namespace quillon::provider::testing {

PoolTest::PoolTest() = default;
PoolTest::~PoolTest() = default;

void PoolTest::SetUp() {
  simulator::SimulatorOptions options;
  options.files_dir = dir.path();
  options.hsm_count = 3;
  options.threads = 2;
  // All HSMs start closed, so that SetUp can open the first two and leave the third to the test.
  options.listening = false;
  if (address_per_hsm) {
    options.address = "127.0.0.2";
    options.address_per_hsm = true;
  }
  auto started = simulator::Simulator::start(std::move(options));
  // On failure this returns from SetUp before the missing simulator is dereferenced.
  ASSERT_TRUE(started) << started.error();
  sim = std::move(*started);
  // The third HSM refuses connections until a test lets it listen.
  for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(sim->hsm(i).start_listening(), "");
  pool = ConnectionPool::create(pool_settings());
}

ConnectionPoolSettings PoolTest::pool_settings() {
  const auto& files = sim->files();
  ConnectionPoolSettings settings;
  settings.authentication_data.trust_anchors = std::vector<std::string>{read_text(files.hsm_ca)};
  settings.authentication_data.client_identity =
      link::ServerAuthenticationData{read_text(files.client_cert), support::SecretString(read_text(files.client_key))};
  settings.authentication_data.hsm_ca_file_path = files.hsm_ca.string();
  settings.sdk_version = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os");
  settings.persistent_key_handle_mitigation_tracker = tracker;
  // Bounds for a broken exchange, not waits: a loaded CI machine running the
  // sanitized tests side by side has taken more than ten seconds for one
  // handshake and login.
  settings.request_timeout = 60s;
  settings.timings.connect.link.connect_timeout = 60s;
  // A connect to an HSM that is not listening fails after one attempt, with no repeats.
  settings.timings.connect.link.connect_retries = 0;
  // No keep-alive exchange adds to the metrics while a test reads them.
  settings.timings.connect.keep_alive = link::KeepAliveSettings({.period = 24h});
  settings.timings.answer_clock = answer_clock;
  // The flag is inverted: a fixture that leaves clear_key_extraction false gets a pool with
  // extraction disabled.
  settings.clear_key_extraction_disabled = !clear_key_extraction;
  // Runs last so that a fixture's changes override every value set above. It also applies to
  // settings fetched for a second pool.
  if (tune_pool) tune_pool(settings);
  return settings;
}

std::vector<std::expected<void, CreationError>> PoolTest::insert(std::vector<link::HsmInfo> infos,
                                                                 std::optional<std::string> file) {
  return runtime.run(
      [](std::shared_ptr<ConnectionPool> target, std::vector<link::HsmInfo> entries, StateUpdater state_updater,
         std::optional<std::string> path) -> asio::awaitable<std::vector<std::expected<void, CreationError>>> {
        // The guard lives until the awaited call has ended, so nobody else taking this lock sees a
        // half-finished insertion.
        auto guard = co_await target->hsm_connections_lock.write();
        co_return co_await connect_and_insert_into_connection_pool(std::move(entries), target, state_updater, path, 10s,
                                                                   false);
      }(pool, std::move(infos), updater, std::move(file)));
}

// Takes the same steps as insert, but the caller chooses pool and updater, and no file path is
// passed on.
std::vector<std::expected<void, CreationError>> PoolTest::insert_into(std::shared_ptr<ConnectionPool> target,
                                                                      std::vector<link::HsmInfo> infos,
                                                                      StateUpdater state_updater) {
  return runtime.run([](std::shared_ptr<ConnectionPool> into, std::vector<link::HsmInfo> entries,
                        StateUpdater replay) -> asio::awaitable<std::vector<std::expected<void, CreationError>>> {
    auto guard = co_await into->hsm_connections_lock.write();
    co_return co_await connect_and_insert_into_connection_pool(std::move(entries), into, replay, std::nullopt, 10s,
                                                               false);
  }(std::move(target), std::move(infos), std::move(state_updater)));
}

std::vector<std::uint16_t> PoolTest::healthy_ports() {
  auto healthy = runtime.run(ConnectionPool::get_hsm_connections(pool));
  std::vector<std::uint16_t> ports;
  for (const auto& connection : healthy) ports.push_back(connection->hsm_info().port());
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::uint16_t> PoolTest::pool_ports() {
  return runtime.run([](std::shared_ptr<ConnectionPool> target) -> asio::awaitable<std::vector<std::uint16_t>> {
    auto guard = co_await target->hsm_connections_lock.read();
    std::vector<std::uint16_t> ports;
    // Takes the keys as they are, without asking about health, so a port listed here may be absent
    // from healthy_ports.
    for (const auto& [key, connection] : target->hsm_connections) ports.push_back(key.port());
    std::sort(ports.begin(), ports.end());
    co_return ports;
  }(pool));
}

std::shared_ptr<HsmConnection> PoolTest::connection_of(std::size_t index) {
  return runtime.run(
      [](std::shared_ptr<ConnectionPool> target, link::HsmInfo key) -> asio::awaitable<std::shared_ptr<HsmConnection>> {
        auto guard = co_await target->hsm_connections_lock.read();
        auto found = target->hsm_connections.find(key);
        // Null means that the pool has no entry under this HSM's info. A connection that is found
        // is shared, so it stays valid after the lock is released.
        co_return found == target->hsm_connections.end() ? nullptr : found->second;
      }(pool, info(index)));
}

// With address_per_hsm the HSMs share one port, so such a list then tells only how many there are,
// not which.
std::vector<std::uint16_t> PoolTest::ports_of(std::initializer_list<std::size_t> indexes) const {
  std::vector<std::uint16_t> ports;
  for (auto index : indexes) ports.push_back(port(index));
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace quillon::provider::testing
