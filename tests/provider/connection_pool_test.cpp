// The cluster's pool against three simulated HSMs: entering and connecting
// HSMs side by side, listing the healthy ones, and applying the cluster
// information the HSMs send, with the saved file.

#include "link/link_tasks.hpp"
#include "tests/provider/pool_fixture.hpp"
#include "wire/commands/cluster_info.hpp"

#include <nlohmann/json.hpp>

namespace quillon::provider::testing {
namespace {

TEST_F(PoolTest, EntersEveryHsmConnectsThemAndListsTheHealthyOnes) {
  auto results = insert({info(0), info(1), info(2)});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_TRUE(results[1].has_value());
  ASSERT_FALSE(results[2].has_value());
  EXPECT_TRUE(results[2].error().is<CreationError::Internal>());
  EXPECT_TRUE(capture.wait_for_prefix_count(
      "Failed to connect to HSM 127.0.0.1:" + std::to_string(port(2)) + " with internal error: ", 1));
  EXPECT_EQ(fake_updater->replays.load(), 2);

  // The failed HSM stays in the pool, disconnected, but is not handed out.
  EXPECT_EQ(pool_ports(), ports_of({0, 1, 2}));
  EXPECT_EQ(runtime.run(connection_of(2)->state()), InternalStateDiscriminants::Disconnected);
  EXPECT_EQ(healthy_ports(), ports_of({0, 1}));

  // An HSM already in the pool is skipped and yields no result.
  EXPECT_TRUE(insert({info(1)}).empty());
  EXPECT_EQ(capture.count("HSM Connection already in pool " + info(1).debug_string()), 1u);
}

TEST_F(PoolTest, ErrorsAndTrackerLookup) {
  EXPECT_EQ(CreationError(CreationError::NotEnoughHsm{0, 1}).to_string(), "Need at least 1 HSMs, but 0 HSMs provided");
  EXPECT_EQ(CreationError(CreationError::NotEnoughHsm{0, 1}).debug_string(), "NotEnoughHsm(0, 1)");
  EXPECT_FALSE(CreationError(CreationError::NotEnoughHsm{0, 1}).error_cause());
  EXPECT_FALSE(CreationError(CreationError::NotEnoughHsm{0, 1}).retryable());

  EXPECT_EQ(pool->get_persistent_key_handle_mitigation_tracker_arc(), tracker);
  tracker.reset();
  EXPECT_EQ(pool->get_persistent_key_handle_mitigation_tracker_arc(), nullptr);
}

ClusterInfo message(std::uint32_t version, std::vector<link::HsmInfo> servers) {
  return ClusterInfo{std::move(servers), version};
}

link::HsmInfo announced(std::uint16_t port, bool enabled, std::uint32_t node) {
  return link::HsmInfo("127.0.0.1", port, 1u, node, enabled);
}

TEST_F(PoolTest, AppliesEachClusterVersionOnceAndFollowsItsMembers) {
  const auto file = (dir.path() / "cluster-info.json").string();
  insert({info(0), info(1)}, file);
  auto sender = connection_of(0);
  ASSERT_NE(sender, nullptr);
  ClusterMessageHandler handler(file, pool, updater);
  EXPECT_EQ(handler.debug_string(), "ClusterMessageHandler { cluster_info_filepath: Some(\"" + file + "\") }");

  // Version 0 is never applied: the pool starts there.
  ASSERT_TRUE(runtime.run(handler.handle_cluster_info_message(message(0, {sender->hsm_info()}))).has_value());
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "Cluster version 0 is up to date. Ignoring cluster version received: 0."));
  EXPECT_FALSE(std::filesystem::exists(file));

  // HSM 1 is disabled, HSM 2 is new: the first goes, the second comes and is
  // connected by a task of its own.
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  auto applied = runtime.run(handler.handle_cluster_info_message(
      message(4, {sender->hsm_info(), announced(port(1), false, 11), announced(port(2), true, 12)})));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(pool->cluster_version.load(), 4u);
  EXPECT_EQ(pool_ports(), ports_of({0, 2}));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "Adding new connection: " + info(2).debug_string() + " to cluster configuration."));
  ASSERT_TRUE(capture.wait_for_count("HSM 127.0.0.1:" + std::to_string(port(2)) + " is connected and ready", 1));
  EXPECT_EQ(healthy_ports(), ports_of({0, 2}));

  // The same version again, from another HSM, changes nothing.
  ASSERT_TRUE(runtime.run(handler.handle_cluster_info_message(message(4, {announced(port(1), true, 11)}))).has_value());
  EXPECT_EQ(pool_ports(), ports_of({0, 2}));
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "Cluster version 4 is up to date. Ignoring cluster version received: 4."));

  // The saved file: the sender first in its zone, keys in byte order.
  const auto zone = runtime.run(sender->hsm_info().zone_id());
  const auto node_id = runtime.run(sender->hsm_info().node_id());
  ASSERT_TRUE(zone && node_id);
  nlohmann::json expected = {{"servers", {{"zones", nlohmann::json::array()}}}, {"version", 4}};
  auto server = [](const std::string& enabled, std::uint16_t port, std::uint32_t node) {
    return nlohmann::json{{"enabled", enabled}, {"hostname", "127.0.0.1"}, {"nodeid", node}, {"port", port}};
  };
  std::map<std::uint32_t, nlohmann::json> zones;
  zones[*zone].push_back(server("yes", port(0), *node_id));
  zones[1].push_back(server("no", port(1), 11));
  zones[1].push_back(server("yes", port(2), 12));
  for (auto& [id, list] : zones) expected["servers"]["zones"].push_back({{"Zoneid", id}, {"server_list", list}});
  EXPECT_EQ(read_text(file), expected.dump(2));
}

// An HSM the cluster information announces is connected by a task of its
// own. The runtime's wind-down (the engine finishing) cutting that connect
// at its version exchange is the stop's: told at DEBUG, no CC001.
TEST_F(PoolTest, AnAnnouncedHsmsConnectTheStopCutsIsNoFault) {
  insert({info(0)});
  auto sender = connection_of(0);
  ASSERT_NE(sender, nullptr);
  ClusterMessageHandler handler(std::nullopt, pool, updater);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  const auto version_exchange = simulator::Match::message(10);
  sim->hsm(2).faults().hold_replies(version_exchange);
  capture.clear();
  auto applied =
      runtime.run(handler.handle_cluster_info_message(message(2, {sender->hsm_info(), announced(port(2), true, 12)})));
  ASSERT_TRUE(applied.has_value());
  ASSERT_TRUE(sim->hsm(2).wait_for_requests(version_exchange, 1));
  (void)runtime.run(
      link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));

  const std::string stopped = "Connect to HSM 127.0.0.1:" + std::to_string(port(2)) + " ended by the stop. Error: ";
  const auto ended = [&] {
    const auto events = capture.events();
    return std::any_of(events.begin(), events.end(), [&](const auto& event) {
      return event.message.starts_with(stopped) || event.message.starts_with("CC001");
    });
  };
  ASSERT_TRUE(quillon::testing::eventually(ended));
  for (const auto& event : capture.events()) {
    if (event.message.starts_with(stopped)) {
      EXPECT_EQ(event.level, log::Level::Debug);
    }
    EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
  }
  sim->hsm(2).release_held_replies();
}

TEST_F(PoolTest, AnUnknownZoneIdFailsTheSavingButNotTheUpdate) {
  const auto file = (dir.path() / "cluster-info.json").string();
  insert({info(0), info(1)}, file);
  ClusterMessageHandler handler(file, pool, updater);
  // A sender whose ids nobody has learnt yet.
  auto applied = runtime.run(handler.handle_cluster_info_message(message(2, {info(0)})));
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Failed to save cluster info to file due to HSM does not have zone id set yet."));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(pool_ports(), ports_of({0}));

  // Once the pool is gone, the handler says so.
  pool.reset();
  auto gone = runtime.run(handler.handle_cluster_info_message(message(3, {info(0)})));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().to_string(), "Underlying ConnectionPool was terminated");
}

class DiscoveryTest : public PoolTest {
 public:
  DiscoveryTest() { address_per_hsm = true; }
};

TEST_F(DiscoveryTest, PeersAreNamedByAddressAndReachedOnThePortOfTheHsmAsked) {
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  EXPECT_EQ(port(1), port(0));
  EXPECT_EQ(port(2), port(0));
  insert({info(0)});
  auto asked = connection_of(0);
  ASSERT_NE(asked, nullptr);
  auto reply = runtime.run(asked->send_to_management_server(wire::cluster_info::create_cluster_info_request()));
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  auto nodes = wire::cluster_info::process_cluster_response(*reply);
  ASSERT_TRUE(nodes.has_value()) << nodes.error().to_string();
  std::vector<link::HsmInfo> peers;
  for (const auto& node : *nodes) peers.emplace_back(node.hostname, port(0), node.zone_id, node.node_id, true);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0], info(1));
  EXPECT_EQ(peers[1], info(2));

  for (const auto& result : insert(peers)) EXPECT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(healthy_ports().size(), 3u);
}

}  // namespace
}  // namespace quillon::provider::testing
