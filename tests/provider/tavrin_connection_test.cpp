// The provider connection of a cluster of three simulated HSMs, each on an
// address of its own sharing one port: the start-up connects every HSM (the
// configured one, then the peers its cluster information names) and asks
// them what the cluster allows; requests are balanced by weight; an HSM that
// goes down is repaired by the monitor, which replays the login on it; a
// cluster-information message changes the pool and is saved; sessions are
// opened, numbered and forgotten when closed.

#include "provider/front/tavrin_connection.hpp"

#include "link/link_tasks.hpp"
#include "simulator/base/out_of_band.hpp"
#include "tests/link/held_look_up.hpp"
#include "tests/provider/session_fixture.hpp"
#include "tests/provider/silent_listener.hpp"
#include "wire/commands/cluster_info.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>
#include <set>

namespace quillon::provider::testing {
namespace {

using core::Feature;

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.hsm_count = 3;
    options.threads = 2;
    options.address = "127.0.0.2";
    options.address_per_hsm = true;
    options.trace_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    answer_features(0, {"EcdsaVerify"});
    answer_features(1, {"EcdhWithKdf", "EcdsaVerify"});
    sim->hsm(2).device().with_state([](simulator::DeviceState& state) {
      state.extension.client_data.mode = simulator::ClientDataAnswer::Mode::UnknownMessage;
    });
  }

  void answer_features(std::size_t index, std::vector<std::string> features) {
    sim->hsm(index).device().with_state(
        [&](simulator::DeviceState& state) { state.extension.client_data.allowed_features = features; });
  }

  config::QuillonCluster cluster(std::vector<config::HsmDetails> servers) const {
    const auto& files = sim->files();
    config::ClusterDetails details;
    details.hsm_ca_file = files.hsm_ca.string();
    details.ca_cert_path = files.trust_anchor_dir.string();
    details.client_cert_path = files.client_cert.string();
    details.client_key_path = files.client_key.string();
    details.servers = std::move(servers);
    details.options = config::Options{};
    return config::QuillonCluster{"qv1", std::move(details)};
  }
  config::HsmDetails server(std::size_t index) const {
    return config::HsmDetails{sim->hsm(index).address(), sim->hsm(index).port(), true};
  }

  TavrinConnectionSettings settings() {
    TavrinConnectionSettings out;
    out.timings.connect.link.connect_timeout = 10s;
    out.timings.connect.link.connect_retries = 0;
    out.timings.connect.keep_alive = link::KeepAliveSettings({.period = 24h});
    // Passes run on the connections' signals only.
    out.monitor.period = 24h;
    out.selection.retries = 2;
    out.selection.sleep = [](std::chrono::nanoseconds) -> asio::awaitable<void> { co_return; };
    // No metric is old enough to expire.
    out.load_balancer.uptime_seconds = [] { return std::uint64_t{0}; };
    return out;
  }

  std::expected<std::shared_ptr<TavrinConnection>, TavrinProviderInitializationError> start(
      config::QuillonCluster entry, std::optional<config::GlobalOptions> global = std::nullopt) {
    return runtime.run(create_tavrin_connection(
        std::move(entry), std::move(global),
        core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"), false, settings()));
  }

  std::shared_ptr<TavrinConnection> start_all() {
    auto started = start(cluster({server(0)}));
    EXPECT_TRUE(started) << started.error().to_string();
    return started ? *started : nullptr;
  }

  static std::set<std::string> addresses(const std::vector<std::shared_ptr<HsmConnection>>& connections) {
    std::set<std::string> out;
    for (const auto& connection : connections) out.insert(connection->hsm_info().address());
    return out;
  }
  std::set<std::string> healthy(TavrinConnection& connection) {
    return addresses(runtime.run(connection.get_hsm_connections()));
  }
  std::set<std::string> pool_addresses(TavrinConnection& connection) {
    return runtime.run([](std::shared_ptr<ConnectionPool> pool) -> asio::awaitable<std::set<std::string>> {
      auto guard = co_await pool->hsm_connections_lock.read();
      std::set<std::string> out;
      for (const auto& [info, entry] : pool->hsm_connections) out.insert(info.address());
      co_return out;
    }(connection.connection_pool()));
  }
  std::set<std::string> all_addresses() const { return {"127.0.0.2", "127.0.0.3", "127.0.0.4"}; }

  std::string ready(std::size_t index) const {
    return "HSM " + sim->hsm(index).address() + ":" + std::to_string(sim->hsm(index).port()) +
           " is connected and ready";
  }

  LogCapture capture;
  TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;

  std::size_t logins(std::size_t index) {
    return sim->hsm(index).requests().count(simulator::Match::command(users::kLoginOpcode));
  }
  std::shared_ptr<TavrinSession> open(TavrinConnection& connection, core::SessionType type) {
    auto opened = runtime.run(connection.open_session(type));
    EXPECT_TRUE(opened);
    return opened ? std::dynamic_pointer_cast<TavrinSession>(*opened) : nullptr;
  }
  std::vector<std::uint64_t> registered(TavrinConnection& connection) {
    std::vector<std::uint64_t> ids;
    for (const auto& session : runtime.run(connection.provider_sessions()->live_sessions()))
      ids.push_back(session->session_id().inner);
    return ids;
  }
};

TEST_F(ClusterTest, ConnectsEveryHsmOfTheClusterAndLearnsWhatItAllows) {
  auto connection = start_all();
  ASSERT_TRUE(connection);
  // One server configured; its cluster information named the other two.
  EXPECT_EQ(pool_addresses(*connection), all_addresses());
  EXPECT_EQ(healthy(*connection), all_addresses());

  // The union of the answers; the HSM that does not know the request
  // contributes the single-HSM default.
  const FeatureSet expected = {Feature::EcdsaVerify, Feature::EcdhWithKdf, Feature::InsertMaskedUserObject,
                               Feature::EcdhWithDigestKdf};
  EXPECT_EQ(connection->client_data()->allowed_features(), expected);
  EXPECT_FALSE(connection->key_operation_options().enable_ecdsa_with_weak_hash);
  EXPECT_TRUE(connection->key_operation_options().validate_key_at_init);
  EXPECT_EQ(connection->request_timeout(), 20s);
  EXPECT_EQ(capture.count("Failed to discover other hsms in cluster. Error: "), 0u);
  EXPECT_TRUE(connection->debug_string().starts_with("Qv1Connection { load_balancer: DefaultLoadBalancer"));
  EXPECT_TRUE(connection->debug_string().ends_with(
      "session_id_generator: ProviderSessionIdGenerator { counter: 1 }, disable_key_availability_check: false, "
      "validate_key_at_init: true }"));
  // Nobody has logged in: nothing was replayed.
  EXPECT_EQ(logins(0) + logins(1) + logins(2), 0u);

  EXPECT_TRUE(runtime.run(connection->is_device_present()));
  EXPECT_TRUE(runtime.run(connection->key_availability_reachable()));
  auto types = runtime.run(connection->get_supported_operation_types());
  ASSERT_TRUE(types);
  EXPECT_EQ(types->size(), 75u);
}

TEST_F(ClusterTest, BalancesRequestsByWeight) {
  auto connection = start_all();
  ASSERT_TRUE(connection);
  auto usable = runtime.run(connection->get_hsm_connections());
  ASSERT_EQ(usable.size(), 3u);

  // Equal weights: every HSM gets requests.
  std::set<std::string> chosen;
  for (int i = 0; i < 60; ++i) chosen.insert(runtime.run(connection->get_hsm_connection(usable))->hsm_info().address());
  EXPECT_EQ(chosen, all_addresses());

  // Errors on two HSMs leave the third the heaviest, so it takes every request.
  for (const auto& candidate : usable) {
    if (candidate->hsm_info().address() == "127.0.0.4") continue;
    auto metrics = runtime.run(candidate->metrics());
    ASSERT_TRUE(metrics);
    for (int i = 0; i < 20; ++i) (*metrics)->add_error();
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(runtime.run(connection->get_hsm_connection(usable))->hsm_info().address(), "127.0.0.4");
  EXPECT_EQ(runtime.run(connection->get_hsm_connection({})), nullptr);
}

TEST_F(ClusterTest, SurvivesAnHsmGoingDownAndComingBackWithTheLoginReplayed) {
  for (std::size_t i = 0; i < 3; ++i) users::add_user(sim->hsm(i).device(), "alice", users::kCryptoUser, "alice-pw");
  auto connection = start_all();
  ASSERT_TRUE(connection);
  auto session = open(*connection, core::SessionType::ReadWrite);
  PasswordStrategy alice(core::Role::CryptoUser(), "alice", "alice-pw");
  auto logged_in = runtime.run(session->login(alice));
  ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  EXPECT_EQ(logins(1), 1u);

  // HSM 1 goes down: its links close and it refuses to serve again.
  sim->hsm(1).faults().add({simulator::Match{}, simulator::fault::CloseLink{}, std::nullopt});
  sim->hsm(1).close_links();
  ASSERT_TRUE(capture.wait_for_prefix_count("CC000: Failed to reconnect ", 1));
  EXPECT_EQ(healthy(*connection), (std::set<std::string>{"127.0.0.2", "127.0.0.4"}));

  // It comes back; the next pass connects it and logs the stored user in on
  // its new session before it counts as ready.
  sim->hsm(1).faults().clear();
  auto notifier = connection->connection_pool()->reconnect_notifier();
  notifier.notify_one();
  ASSERT_TRUE(capture.wait_for_count(ready(1), 2));
  EXPECT_EQ(healthy(*connection), all_addresses());
  EXPECT_EQ(logins(1), 2u);
  EXPECT_EQ(logins(0) + logins(2), 2u);
  EXPECT_EQ(users::logged_in(sim->hsm(1).device()).back(), "alice");
}

TEST_F(ClusterTest, OpensNumberedSessionsAndForgetsTheClosedOnes) {
  auto connection = start_all();
  ASSERT_TRUE(connection);
  auto first = open(*connection, core::SessionType::ReadWrite);
  auto second = open(*connection, core::SessionType::ReadOnly);
  auto third = open(*connection, core::SessionType::ReadWrite);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(second->session_type(), core::SessionType::ReadOnly);
  // Each session owns a copy of the cluster's retry strategy.
  ASSERT_NE(connection->retry(), nullptr);
  ASSERT_NE(first->retry_strategy(), nullptr);
  EXPECT_NE(first->retry_strategy(), connection->retry());
  EXPECT_NE(first->retry_strategy(), second->retry_strategy());
  EXPECT_EQ(first->retry_strategy()->debug_string(), connection->retry()->debug_string());
  // The connection is the host of each session's keys too (held here only
  // for the look: the sessions hold no connection).
  {
    auto keys_host = first->key_session()->provider_connection_arc();
    ASSERT_TRUE(keys_host);
    EXPECT_EQ(keys_host->get(), static_cast<KeyHost*>(connection.get()));
  }
  EXPECT_EQ(registered(*connection), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(capture.count("Successfully created session with id: ProviderSessionId { inner: 1 }"), 1u);
  // Opening sends nothing.
  EXPECT_EQ(logins(0) + logins(1) + logins(2), 0u);

  // Closing forgets the session and keeps the order of the rest; a second
  // close finds nothing to forget.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(runtime.run(second->close_session()));
  EXPECT_EQ(registered(*connection), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(capture.count("Closing session ProviderSessionId { inner: 2 }"), 2u);
  // A session merely released drops out of the registry by itself.
  first.reset();
  EXPECT_EQ(registered(*connection), (std::vector<std::uint64_t>{3}));

  // The registry holds no session alive, the sessions hold no connection.
  connection.reset();
  auto orphaned = runtime.run(third->close_session());
  ASSERT_FALSE(orphaned);
  EXPECT_EQ(orphaned.error().to_string(),
            "Communication with the device was lost during the execution of the function.");
}

TEST_F(ClusterTest, AppliesAClusterInformationMessageAndSavesIt) {
  const std::string file = (dir.path() / "cluster-info.json").string();
  auto entry = cluster({server(0)});
  entry.cluster.options->cluster_info_file = file;
  auto started = start(std::move(entry));
  ASSERT_TRUE(started) << started.error().to_string();
  auto connection = *started;
  ASSERT_EQ(pool_addresses(*connection), all_addresses());

  const std::uint16_t port = sim->hsm(0).port();
  ASSERT_GT(sim->hsm(0).send_unsolicited(simulator::cluster_info_message(
                5, {{"127.0.0.2", port, 1, 1, 1}, {"127.0.0.3", port, 1, 2, 1}, {"127.0.0.4", port, 2, 3, 0}})),
            0u);
  ASSERT_TRUE(capture.wait_for_prefix_count("HSMs to be removed: ", 1));
  EXPECT_EQ(pool_addresses(*connection), (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(connection->connection_pool()->cluster_version.load(), 5u);

  std::ifstream saved(file);
  const auto document = nlohmann::json::parse(saved, nullptr, false);
  ASSERT_FALSE(document.is_discarded());
  EXPECT_EQ(document["version"], 5);
  std::set<std::tuple<int, std::string, std::string>> saved_servers;
  for (const auto& zone : document["servers"]["zones"]) {
    for (const auto& listed : zone["server_list"]) {
      EXPECT_EQ(listed["port"], port);
      saved_servers.emplace(zone["Zoneid"].get<int>(), listed["hostname"].get<std::string>(),
                            listed["enabled"].get<std::string>());
    }
  }
  EXPECT_TRUE(saved_servers.contains({1, "127.0.0.3", "yes"})) << document.dump();
  EXPECT_TRUE(saved_servers.contains({2, "127.0.0.4", "no"})) << document.dump();
}

TEST_F(ClusterTest, ReportsEachHsmsDeviceInformation) {
  sim->hsm(1).device().with_state([](simulator::DeviceState& state) { state.session_setup.fips_state = 7; });
  auto connection = start_all();
  ASSERT_TRUE(connection);
  auto all = runtime.run(connection->get_all_device_info());
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);
  std::set<std::uint32_t> nodes;
  for (const auto& info : *all) {
    nodes.insert(info.node_id);
    EXPECT_EQ(info.cluster_identifier, "qv1");  // no cluster id configured
    EXPECT_EQ(info.model, "SIM-HSM");
    EXPECT_EQ(info.hardware_version_text, "3.1");
    EXPECT_EQ(info.info_text, "Simulated HSM");
    EXPECT_EQ(info.info_word, "build-7");
    EXPECT_EQ(info.manufacturer, "Meridu Semiconductors, Inc.");
    EXPECT_EQ(info.firmware_version, (core::FirmwareVersion{2, 9}));
    EXPECT_EQ(info.allowed_features.size(), 4u);
    EXPECT_EQ(info.fips_state, info.node_id == 2 ? "unknown" : "2 [FIPS mode with single factor authentication]");
  }
  EXPECT_EQ(nodes, (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(capture.count("Unknown FIPS state value: 7"), 1u);

  auto one = runtime.run(connection->get_device_info());
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(one->model, "SIM-HSM");
}

TEST_F(ClusterTest, StartUpFailures) {
  config::HsmDetails disabled = server(0);
  disabled.enable = false;
  config::HsmDetails disabled_too = server(1);
  disabled_too.enable = false;
  auto zero_timeout = cluster({server(0)});
  zero_timeout.cluster.options->client_execution_timeout_in_seconds = 0;
  struct Case {
    const char* name;
    config::QuillonCluster entry;
    std::string error;
  };
  Case cases[] = {
      {"the one server disabled", cluster({disabled}),
       "Need at least 1 HSMs, but 0 HSMs provided (the one server in the configuration is disabled)"},
      {"every server disabled", cluster({disabled, disabled_too}),
       "Need at least 1 HSMs, but 0 HSMs provided (all 2 servers in the configuration are disabled)"},
      {"timeout zero", std::move(zero_timeout), "Config key client_execution_timeout_in_seconds has invalid value 0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start(std::move(c.entry));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), c.error);
  }
  EXPECT_EQ(capture.count("Not enough HSMs are created successfully. Required 1, created 0."), 0u);
  // Refused before anything was sent.
  EXPECT_EQ(sim->hsm(0).requests().count(simulator::Match{}), 0u);
}

TEST_F(ClusterTest, AnExecutionTimeoutBeyondTheClocksRangeMeansALongWaitNotNone) {
  // Seconds the nanosecond clock cannot count must not wrap into a limit
  // that has passed before a request is sent.
  for (const std::uint64_t seconds : {std::uint64_t{10'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(seconds);
    auto entry = cluster({server(0)});
    entry.cluster.options->client_execution_timeout_in_seconds = seconds;
    auto started = start(std::move(entry));
    ASSERT_TRUE(started) << started.error().to_string();
    auto connection = *started;
    EXPECT_GE(connection->request_timeout(), std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100)));
    // The discovery went out with that limit and was answered.
    EXPECT_EQ(capture.count("Failed to discover other hsms in cluster. Error: "), 0u);
    EXPECT_EQ(pool_addresses(*connection), all_addresses());
  }
}

TEST_F(ClusterTest, NoReachableHsmFailsTheStartUpUnlessTheCheckIsOff) {
  // Nothing listens on that address.
  const config::HsmDetails nobody{"127.0.0.9", sim->hsm(0).port(), true};
  auto refused = start(cluster({nobody}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(capture.count("Not enough HSMs are created successfully. Required 1, created 0."), 1u);

  auto unchecked = start(cluster({nobody}), config::GlobalOptions{false});
  ASSERT_TRUE(unchecked) << unchecked.error().to_string();
  auto connection = *unchecked;
  // Nobody answered the feature query: the cluster default stands.
  EXPECT_EQ(connection->client_data()->allowed_features(), cluster_default_features());
  EXPECT_TRUE(connection->key_operation_options().enable_ecdsa_with_weak_hash);
  EXPECT_FALSE(runtime.run(connection->is_device_present()));
  EXPECT_EQ(capture.count("Operation get_hsm_connection failed after 2 retries with error: Connection retry attempts "
                          "on HSM failed"),
            1u);
  auto info = runtime.run(connection->get_device_info());
  ASSERT_FALSE(info);
  EXPECT_EQ(capture.count("No available connections to device"), 1u);
}

// A host that stops its children as they start up (a web server's stop)
// exits while the start-up connects its one HSM: in the address look-up (one
// the test holds, which fails once let go after the exit, as a slow name
// server's can), in the TLS handshake (a port that takes the connection and
// never answers), or in the back-off after a refused attempt. The start-up
// fails for the exit's sake and says so at DEBUG; nothing it logs names a
// time-out, and nothing is a warning or an error but the refused attempt's.
// A loopback port bound and never listened on: a connect to it is refused,
// and no other program can take the port while it is held.
class RefusingPort {
 public:
  RefusingPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("refusing port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ClusterTest, AStartUpTheExitCutsIsNoFault) {
  enum class Where { AddressLookUp, TlsHandshake, BackOff };
  struct Case {
    const char* name;
    Where where;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"in the address look-up", Where::AddressLookUp, 0},
      {"in the TLS handshake", Where::TlsHandshake, 0},
      {"in the back-off after a refused attempt", Where::BackOff, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    SilentListener silent;
    RefusingPort refusing;
    quillon::testing::HeldLookUp look_up;
    auto exiting = std::make_shared<std::atomic<bool>>(false);
    TavrinConnectionSettings tuned = settings();
    tuned.timings.connect.link.exiting = [exiting] { return exiting->load(); };
    config::HsmDetails target{"127.0.0.1", silent.port(), true};
    if (c.where == Where::AddressLookUp) tuned.timings.connect.link.look_up = look_up.look_up();
    if (c.where == Where::BackOff) {
      target.port = refusing.port();
      tuned.timings.connect.link.connect_retries = 2;
      tuned.timings.connect.link.retry_sleep = [exiting](std::chrono::nanoseconds) -> asio::awaitable<void> {
        exiting->store(true);
        co_return;
      };
    }
    auto starting = asio::co_spawn(
        runtime.executor(),
        create_tavrin_connection(cluster({target}), std::nullopt,
                                 core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"), false,
                                 std::move(tuned)),
        asio::use_future);
    if (c.where == Where::AddressLookUp) {
      ASSERT_TRUE(look_up.wait_until_asked(1));
      exiting->store(true);
      look_up.let_go(asio::error::host_not_found);
    } else if (c.where == Where::TlsHandshake) {
      ASSERT_TRUE(silent.wait_for_connection());
      exiting->store(true);
    }
    ASSERT_EQ(starting.wait_for(90s), std::future_status::ready);
    auto started = starting.get();
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error().to_string(), ::testing::HasSubstr("Connecting was stopped: the process is exiting."));

    const std::string hsm = "127.0.0.1:" + std::to_string(target.port);
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Connect to HSM " + hsm +
                                                        " ended by the stop. Error: Failed to initialize qv1 context. "
                                                        "Connecting was stopped: the process is exiting."));
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, "Start-up of the pool ended by the stop. Required 1 HSMs, created 0."));
    std::size_t warnings = 0;
    for (const auto& event : capture.events()) {
      EXPECT_LT(event.level, log::Level::Error) << event.target << ": " << event.message;
      EXPECT_EQ(event.message.find("Timeout"), std::string::npos) << event.target << ": " << event.message;
      if (event.level == log::Level::Warn) ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The runtime's wind-down (the engine finishing while a host's start-up
// still connects) cuts the start-up short at whichever exchange it waits:
// at the configured HSM's version exchange the pool's start-up ends for the
// stop's sake, at the cluster information that names the peers the
// discovery does, and the start-up goes on without them. Neither is an HSM's
// fault: nothing at WARN or above, and the end is told at DEBUG.
TEST_F(ClusterTest, AStartUpTheWindDownCutsIsNoFault) {
  struct Case {
    const char* name;
    simulator::Match held;
    bool started;
    std::string told;
  };
  const Case cases[] = {
      {"at the version exchange", simulator::Match::message(10), false,
       "Start-up of the pool ended by the stop. Required 1 HSMs, created 0."},
      {"at the cluster information", simulator::Match::message(wire::cluster_info::kClusterInfoMsgType), true,
       "Discovery of other hsms in cluster ended by the stop. Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A runtime whose links wound down stays so: one per start-up.
    TestRuntime stopping;
    sim->hsm(0).faults().clear();
    sim->hsm(0).faults().hold_replies(c.held);
    const std::size_t seen = sim->hsm(0).requests().count(c.held);
    capture.clear();
    auto starting = asio::co_spawn(
        stopping.executor(),
        create_tavrin_connection(cluster({server(0)}), std::nullopt,
                                 core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"), false,
                                 settings()),
        asio::use_future);
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(c.held, seen + 1));
    (void)stopping.run(
        link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));
    ASSERT_EQ(starting.wait_for(90s), std::future_status::ready);
    auto started = starting.get();
    EXPECT_EQ(started.has_value(), c.started);

    bool told = false;
    for (const auto& event : capture.events()) {
      told = told || (event.level == log::Level::Debug && event.message.starts_with(c.told));
      EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
    }
    EXPECT_TRUE(told);
    sim->hsm(0).release_held_replies();
  }
}

}  // namespace
}  // namespace quillon::provider::testing
