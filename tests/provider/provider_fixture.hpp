#pragma once
// Shared set-up of the HSM connection tests: a simulated HSM with a test
// command that echoes its input, the client's authentication data for it,
// stand-ins for the cluster's pool (its cluster-message receiver and its
// state updater) that record what the connection hands them, and a
// connection builder with every wait injectable.

#include "provider/hsm_connection.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/simulator.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/e2e_requests.hpp"
#include "tests/link/run_async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

namespace quillon::provider::testing {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using quillon::testing::TestRuntime;

inline constexpr std::uint16_t kEchoOpcode = 0x0F0F;
inline constexpr std::uint8_t kPlainEchoType = 0x7E;

std::string read_text(const std::filesystem::path& path);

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
      ClusterInfo info) override;
  asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>> get_connection_pool_arc()
      override;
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
  // Each cleanup tells its start and waits for a release while set.
  bool hold_cleanup = false;
  support::Notify cleanup_started;
  support::Notify release_cleanup;

  asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;
  asio::awaitable<std::expected<void, CleanupHsmConnectionError>> cleanup_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;
};

// A command the simulated HSM answers with "echo:" and the request's input.
std::optional<simulator::Packet> echo(std::atomic<int>& handled, const simulator::Packet& request);

class ProviderTest : public ::testing::Test {
 protected:
  // Out of line, as the bodies below: the members are built and torn down by
  // code compiled once, not in every test source.
  ProviderTest();
  ~ProviderTest() override;

  void SetUp() override;

  link::HsmInfo hsm_info() const {
    return link::HsmInfo("127.0.0.1", port_override.value_or(sim->hsm(0).port()), std::nullopt, std::nullopt, true);
  }

  std::shared_ptr<HsmConnection> make_connection(bool shared_link = false,
                                                 std::unique_ptr<link::Retry> retry = nullptr);
  std::shared_ptr<HsmConnection> connected(bool shared_link = false, std::unique_ptr<link::Retry> retry = nullptr);

  // A test command for the session the connection's `handle` names.
  static wire::HsmRequest echo_request(std::uint32_t session_handle, const std::string& input);

  std::uint32_t management_handle(HsmConnection& connection);
  std::uint32_t cryptographic_handle(HsmConnection& connection);

  simulator::SessionSetupState session_setup();

  // The port the connections are made to instead of the simulated HSM's.
  std::optional<std::uint16_t> port_override;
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
