#pragma once
// Shared set-up of the HSM connection tests: a simulated HSM with a test
// command that echoes its input, the client's authentication data for it,
// stand-ins for the cluster's pool (its cluster-message receiver and its
// state updater) that record what the connection hands them, and a
// connection builder with every wait injectable.

#include "common/log_capture.hpp"
#include "common/temp_dir.hpp"
#include "link/e2e_requests.hpp"
#include "link/run_async.hpp"
#include "provider/hsm_connection.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/simulator.hpp"
#include "support/async/asio_alias.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace quillon::provider::testing {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using quillon::testing::TestRuntime;

inline constexpr std::uint16_t kEchoOpcode = 0x0F0F;
inline constexpr std::uint8_t kPlainEchoType = 0x7E;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string payload_text(const wire::HsmResponse& response) {
  return {response.payload().begin(), response.payload().end()};
}

// The pool as the out-of-band task sees it.
struct FakePool final : ConnectionPoolView {
  std::shared_ptr<PersistentKeyMitigationTracker> tracker = std::make_shared<PersistentKeyMitigationTracker>();
  std::shared_ptr<PersistentKeyMitigationTracker> get_persistent_key_handle_mitigation_tracker_arc() const override {
    return tracker;
  }
};

// Records the cluster information it is handed; copies share the record.
class RecordingReceiver final : public ClusterMessageReceiver {
 public:
  struct Record {
    std::mutex mutex;
    std::vector<ClusterInfo> received;
    support::Notify arrived;
    std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();  // null: the pool is gone
  };

  explicit RecordingReceiver(std::shared_ptr<Record> record = std::make_shared<Record>())
      : record_(std::move(record)) {}
  const std::shared_ptr<Record>& record() const { return record_; }

  std::string debug_string() const override { return "RecordingReceiver"; }
  asio::awaitable<std::expected<void, HandleClusterInfoMessageError>> handle_cluster_info_message(
      ClusterInfo info) override {
    auto record = record_;
    if (!record->pool) co_return std::unexpected(HandleClusterInfoMessageError::ConnectionPoolTerminated{});
    {
      std::lock_guard lock(record->mutex);
      record->received.push_back(std::move(info));
    }
    record->arrived.notify_one();
    co_return std::expected<void, HandleClusterInfoMessageError>{};
  }
  asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>> get_connection_pool_arc()
      override {
    auto record = record_;
    if (!record->pool) co_return std::unexpected(GetConnectionPoolError::ConnectionPoolTerminated{});
    co_return std::shared_ptr<ConnectionPoolView>(record->pool);
  }
  std::unique_ptr<ClusterMessageReceiver> boxed_clone() const override {
    return std::make_unique<RecordingReceiver>(record_);
  }

 private:
  std::shared_ptr<Record> record_;
};

// The pool's state updater: answers the login replay as told, counts the
// replays and clean-ups, and can hold a replay until the test lets it go.
class FakeStateUpdater final : public UpdateHsmConnectionState {
 public:
  std::expected<void, UpdateHsmConnectionStateError> replay_outcome;
  std::atomic<int> replays{0};
  std::atomic<int> cleanups{0};
  bool hold_replay = false;
  support::Notify replay_started;
  support::Notify release_replay;
  bool fail_cleanup = false;

  asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_hsm_connection_state(
      std::shared_ptr<HsmConnection>) override {
    ++replays;
    if (hold_replay) {
      replay_started.notify_one();
      co_await release_replay.notified();
    }
    co_return replay_outcome;
  }
  asio::awaitable<std::expected<void, CleanupHsmConnectionError>> cleanup_hsm_connection_state(
      std::shared_ptr<HsmConnection>) override {
    ++cleanups;
    if (fail_cleanup) co_return std::unexpected(CleanupHsmConnectionError{});
    co_return std::expected<void, CleanupHsmConnectionError>{};
  }
};

// A command the simulated HSM answers with "echo:" and the request's input.
inline std::optional<simulator::Packet> echo(std::atomic<int>& handled, const simulator::Packet& request) {
  ++handled;
  auto inner = simulator::e2e::read_request_packet_data(request.payload);
  if (!inner) return simulator::make_reply(request, 129);
  std::string output = "echo:" + std::string(inner->input.begin(), inner->input.end());
  return simulator::make_reply(request, 0, std::vector<std::uint8_t>(output.begin(), output.end()));
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.threads = 2;
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    sim->hsm(0).device().on_opcode(kEchoOpcode, [this](simulator::DeviceState&, const simulator::Packet& request) {
      return echo(echoed, request);
    });
    // A plain message the HSM answers with its payload reversed.
    sim->hsm(0).device().on_message(kPlainEchoType, [](simulator::DeviceState&, const simulator::Packet& request) {
      std::vector<std::uint8_t> reversed(request.payload.rbegin(), request.payload.rend());
      return std::optional(simulator::make_reply(request, 0, std::move(reversed)));
    });
    const auto& files = sim->files();
    authentication.trust_anchors = std::vector<std::string>{read_text(files.hsm_ca)};
    authentication.client_identity = link::ServerAuthenticationData{read_text(files.client_cert),
                                                                    support::SecretString(read_text(files.client_key))};
    authentication.hsm_ca_file_path = files.hsm_ca.string();
  }

  link::HsmInfo hsm_info() const {
    return link::HsmInfo("127.0.0.1", sim->hsm(0).port(), std::nullopt, std::nullopt, true);
  }

  std::shared_ptr<HsmConnection> make_connection(bool shared_link = false,
                                                 std::unique_ptr<link::Retry> retry = nullptr) {
    HsmConnectionTimings waits = timings;
    waits.connect.link.connect_timeout = 10s;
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
    });
  }

  std::shared_ptr<HsmConnection> connected(bool shared_link = false, std::unique_ptr<link::Retry> retry = nullptr) {
    auto connection = make_connection(shared_link, std::move(retry));
    auto outcome = runtime.run(connection->connect_and_update_state({}));
    if (!outcome) throw std::runtime_error(outcome.error().to_string());
    return connection;
  }

  // A test command for the session the connection's `handle` names.
  static wire::HsmRequest echo_request(std::uint32_t session_handle, const std::string& input) {
    auto request = quillon::testing::request_with_input(kEchoOpcode, input);
    request.set_session_handle(session_handle);
    return request;
  }

  std::uint32_t management_handle(HsmConnection& connection) {
    return runtime.run(connection.get_hsm_management_session_handle()).value();
  }
  std::uint32_t cryptographic_handle(HsmConnection& connection) {
    return runtime.run(connection.get_hsm_cryptographic_session_handle()).value();
  }

  simulator::SessionSetupState session_setup() {
    return sim->hsm(0).device().with_state([](simulator::DeviceState& state) { return state.session_setup; });
  }

  LogCapture capture;
  TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;
  link::AuthenticationData authentication;
  HsmConnectionTimings timings;
  support::Notify reconnect;
  std::shared_ptr<RecordingReceiver::Record> received = std::make_shared<RecordingReceiver::Record>();
  std::atomic<int> echoed{0};
};

}  // namespace quillon::provider::testing
