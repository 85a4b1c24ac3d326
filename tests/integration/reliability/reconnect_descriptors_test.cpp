// An HSM's connection made again while the process has just the descriptors
// its two links hold free: a connect makes two sockets, and everything else it
// opens (the CA files, the system trust the TLS contexts look up) it must open
// with no socket of its own held, or not at all. The HSM runs in a process of
// its own, so that its side of each link takes no descriptor of this one.
#include "provider/hsm_connection.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/descriptors_run_out.hpp"
#include "tests/link/run_async.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon::provider {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// This process's open sockets.
std::size_t open_sockets() {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    count += fs::read_symlink(entry.path(), error).string().starts_with("socket:");
  }
  return count;
}

class ReconnectDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simulator_.started()) << simulator_.start_failure();
    authentication_.trust_anchors = std::vector<std::string>{read_text(dir_ / "hsm-ca.pem")};
    authentication_.client_identity = link::ServerAuthenticationData{
        read_text(dir_ / "client-cert.pem"), support::SecretString(read_text(dir_ / "client-key.pem"))};
    authentication_.hsm_ca_file_path = (dir_ / "hsm-ca.pem").string();
  }

  std::shared_ptr<HsmConnection> make_connection() {
    HsmConnectionTimings timings;
    timings.connect.link.connect_timeout = 60s;
    timings.connect.link.connect_retries = 0;
    timings.connect.keep_alive = link::KeepAliveSettings({.period = 24h});
    return HsmConnection::create(HsmConnectionOptions{
        .authentication_data = authentication_,
        .network_data = {},
        .sdk_version = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"),
        .cluster_message_handler = nullptr,
        .hsm_info = link::HsmInfo(simulator_.addresses().at(0), static_cast<std::uint16_t>(simulator_.port(0)),
                                  std::nullopt, std::nullopt, true),
        .request_timeout = 60s,
        .shared_connection = false,
        .retry = nullptr,
        .clear_key_extraction_disabled = true,
        .reconnect_notifier = {},
        .timings = std::move(timings),
        .connect_watch = nullptr,
        .answer_peers = nullptr,
    });
  }

  quillon::testing::TempDir temp_{"quillon-descriptors"};
  fs::path dir_ = temp_.path();
  quillon::testing::SimulatorProgram simulator_{QUILLON_SIMULATOR_PATH, 1, {"--dir", dir_.string()}};
  link::AuthenticationData authentication_;
  quillon::testing::TestRuntime runtime_{2};
};

TEST_F(ReconnectDescriptors, AnHsmIsConnectedAgainWithJustTheDescriptorsItsTwoLinksHeld) {
  // The first connect makes what the process keeps once made (the runtime's
  // reactor, the TLS library's state, the look-up's own); then the links go,
  // and with them their sockets.
  const std::size_t before = open_sockets();
  auto connection = make_connection();
  auto connected = runtime_.run(connection->connect_and_update_state({}));
  ASSERT_TRUE(connected) << connected.error().to_string();
  ASSERT_EQ(open_sockets() - before, 2u) << "two links, one socket each";
  runtime_.run(connection->to_disconnected({}));
  ASSERT_TRUE(quillon::testing::eventually([&] { return open_sockets() == before; }));

  // The monitor's repair, with as many descriptors free as the links held.
  {
    quillon::testing::DescriptorsRunOut run_out(2);
    runtime_.run(HsmConnection::reconnect_if_not_reconnecting(connection, {}));
    EXPECT_EQ(runtime_.run(connection->state()), InternalStateDiscriminants::Ready);
    EXPECT_TRUE(runtime_.run(connection->is_healthy()));
    EXPECT_FALSE(quillon::testing::DescriptorsRunOut::one_more_opens());
  }
  EXPECT_EQ(open_sockets() - before, 2u);
  runtime_.run(connection->to_disconnected({}));
}

}  // namespace
}  // namespace quillon::provider
