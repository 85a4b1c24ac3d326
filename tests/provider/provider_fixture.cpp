#include "tests/provider/provider_fixture.hpp"

#include <fstream>
#include <sstream>

namespace quillon::provider::testing {

// Returns the whole file; a path that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

asio::awaitable<std::expected<void, HandleClusterInfoMessageError>> RecordingReceiver::handle_cluster_info_message(
    ClusterInfo info) {
  // The coroutine takes its own share of the record, so the steps after this line do not depend on
  // the receiver staying alive.
  auto record = record_;
  // A null pool plays the terminated pool: the information is dropped, and no waiter is woken.
  if (!record->pool) co_return std::unexpected(HandleClusterInfoMessageError::ConnectionPoolTerminated{});
  {
    // The lock ends with this block, before the notification, so a woken test does not run into a
    // mutex still held here.
    std::lock_guard lock(record->mutex);
    record->received.push_back(std::move(info));
  }
  record->arrived.notify_one();
  co_return std::expected<void, HandleClusterInfoMessageError>{};
}

asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>>
RecordingReceiver::get_connection_pool_arc() {
  auto record = record_;
  if (!record->pool) co_return std::unexpected(GetConnectionPoolError::ConnectionPoolTerminated{});
  // Hands out the record's own pool, so repeated calls see the same mitigation tracker.
  co_return std::shared_ptr<ConnectionPoolView>(record->pool);
}

asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> FakeStateUpdater::update_hsm_connection_state(
    std::shared_ptr<HsmConnection>) {
  // Counted before the gate, so a held replay already shows in the count.
  ++replays;
  if (hold_replay) {
    // The start is announced before the wait: a test awaits replay_started, acts while the replay
    // is held, then notifies release_replay. Without that release the coroutine stays suspended.
    replay_started.notify_one();
    co_await release_replay.notified();
  }
  // Read after the gate, so a test can still change the outcome during the hold. Left at its
  // default it means success.
  co_return replay_outcome;
}

asio::awaitable<std::expected<void, CleanupHsmConnectionError>> FakeStateUpdater::cleanup_hsm_connection_state(
    std::shared_ptr<HsmConnection>) {
  ++cleanups;
  if (hold_cleanup) {
    cleanup_started.notify_one();
    co_await release_cleanup.notified();
  }
  // Also read after the gate, so the failure can be chosen while the cleanup is held.
  if (fail_cleanup) co_return std::unexpected(CleanupHsmConnectionError{});
  co_return std::expected<void, CleanupHsmConnectionError>{};
}

// A request that cannot be decoded is still counted, but gets a non-zero code. Otherwise the input
// "abc" comes back as "echo:abc" with code 0.
std::optional<simulator::Packet> echo(std::atomic<int>& handled, const simulator::Packet& request) {
  ++handled;
  auto inner = simulator::e2e::read_request_packet_data(request.payload);
  if (!inner) return simulator::make_reply(request, 129);
  std::string output = "echo:" + std::string(inner->input.begin(), inner->input.end());
  return simulator::make_reply(request, 0, std::vector<std::uint8_t>(output.begin(), output.end()));
}

ProviderTest::ProviderTest() = default;
ProviderTest::~ProviderTest() = default;

void ProviderTest::SetUp() {
  simulator::SimulatorOptions options;
  options.files_dir = dir.path();
  options.threads = 2;
  auto started = simulator::Simulator::start(std::move(options));
  // When this fails, gtest skips the test body, which would otherwise use a null sim.
  ASSERT_TRUE(started) << started.error();
  sim = std::move(*started);
  sim->hsm(0).device().on_opcode(
      kEchoOpcode, [this](simulator::DeviceState&, const simulator::Packet& request) { return echo(echoed, request); });
  // A plain message the HSM answers with its payload reversed.
  sim->hsm(0).device().on_message(kPlainEchoType, [](simulator::DeviceState&, const simulator::Packet& request) {
    // Reversing shows that the HSM handled the message: "ab" returns as "ba", which a mere copy
    // could not produce.
    std::vector<std::uint8_t> reversed(request.payload.rbegin(), request.payload.rend());
    return std::optional(simulator::make_reply(request, 0, std::move(reversed)));
  });
  const auto& files = sim->files();
  // The anchors hold the text of the CA file, while hsm_ca_file_path below holds the path of that
  // same file.
  authentication.trust_anchors = std::vector<std::string>{read_text(files.hsm_ca)};
  authentication.client_identity =
      link::ServerAuthenticationData{read_text(files.client_cert), support::SecretString(read_text(files.client_key))};
  authentication.hsm_ca_file_path = files.hsm_ca.string();
}

std::shared_ptr<HsmConnection> ProviderTest::make_connection(bool shared_link, std::unique_ptr<link::Retry> retry) {
  // Works on a copy, so the fixture's timings stay as the test set them. The link's connect
  // timeout is overwritten, so a test's own value for it has no effect.
  HsmConnectionTimings waits = timings;
  waits.connect.link.connect_timeout = 10s;
  // Builds the connection without opening it; connected() does that. hsm_info() reads the
  // simulator's port even when port_override is set.
  return HsmConnection::create(HsmConnectionOptions{
      .authentication_data = authentication,
      .network_data = {},
      .sdk_version = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"),
      .cluster_message_handler = std::make_unique<RecordingReceiver>(received),
      .hsm_info = hsm_info(),
      .request_timeout = 10s,
      .shared_connection = shared_link,
      .retry = std::move(retry),
      .clear_key_extraction_disabled = true,
      .reconnect_notifier = reconnect,
      .timings = std::move(waits),
      .connect_watch = nullptr,
      .answer_peers = nullptr,
  });
}

std::shared_ptr<HsmConnection> ProviderTest::connected(bool shared_link, std::unique_ptr<link::Retry> retry) {
  auto connection = make_connection(shared_link, std::move(retry));
  auto outcome = runtime.run(connection->connect_and_update_state({}));
  // Throws because a function that returns a value cannot use ASSERT; gtest reports the exception
  // as a failure of the test.
  if (!outcome) throw std::runtime_error(outcome.error().to_string());
  return connection;
}

wire::HsmRequest ProviderTest::echo_request(std::uint32_t session_handle, const std::string& input) {
  auto request = quillon::testing::request_with_input(kEchoOpcode, input);
  request.set_session_handle(session_handle);
  return request;
}

std::uint32_t ProviderTest::management_handle(HsmConnection& connection) {
  // value() throws when no handle could be had, so a test stops here and does not go on with a
  // made-up one.
  return runtime.run(connection.get_hsm_management_session_handle()).value();
}

std::uint32_t ProviderTest::cryptographic_handle(HsmConnection& connection) {
  return runtime.run(connection.get_hsm_cryptographic_session_handle()).value();
}

simulator::SessionSetupState ProviderTest::session_setup() {
  // Returns a copy taken inside with_state, a snapshot that later changes on the device do not
  // alter.
  return sim->hsm(0).device().with_state([](simulator::DeviceState& state) { return state.session_setup; });
}

}  // namespace quillon::provider::testing
