// A link made while the process is short of descriptors, against the
// simulated HSM. What one link holds once it is up (its end-to-end session
// set up and a host's request carried) is counted on a link made with
// descriptors to spare; the simulator runs in this process, so its end of
// the link is counted too. A link whose first attempt finds no descriptor
// free comes up once that many are: it sets its session up, which reads the
// HSM CA file, and carries a host's request, and it then holds all of them,
// nothing of its failed attempt left open.

#include "link/e2e/e2e_connection.hpp"
#include "link/server_connection.hpp"
#include "simulator/simulator.hpp"
#include "support/async/host_loop.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/descriptors_run_out.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"
#include "wire/commands/handshake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace quillon::link::short_of_descriptors_test {
namespace {

using namespace std::chrono_literals;
using quillon::testing::DescriptorsRunOut;

constexpr std::uint32_t kAppId = 0x1234;

std::string text_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every descriptor of the process but the one that lists them.
int open_descriptors() {
  int count = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A link with its end-to-end session, up.
struct UpLink {
  std::shared_ptr<ServerConnection> link;
  std::optional<e2e::TavrinE2eConnection> session;
};

class ShortOfDescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.threads = 2;
    options.trace_name = quillon::testing::current_test_name();
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    const auto& files = sim->files();
    authentication.trust_anchors = {text_of(files.hsm_ca)};
    authentication.client_identity =
        ServerAuthenticationData{text_of(files.client_cert), support::SecretString(text_of(files.client_key))};
    authentication.hsm_ca_file_path = files.hsm_ca.string();
    hsm.emplace("127.0.0.1", sim->hsm(0).port(), std::nullopt, std::nullopt, true);
  }

  std::expected<std::unique_ptr<ServerConnection>, CreationError> open_link(LinkSettings settings = {}) {
    settings.clock = clock;
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.push_back(std::move(rx));
    return runtime.run(ServerConnection::create(authentication, {}, *hsm, std::move(tx), reconnect, settings));
  }
  std::expected<e2e::TavrinE2eConnection, e2e::E2eEncryptionError> establish(std::shared_ptr<ServerConnection> link) {
    return runtime.run(
        e2e::TavrinE2eConnection::create(std::move(link), e2e::OpenSslE2eHandshakeSetup(authentication), kAppId, true));
  }
  // A request from this thread, as a host sends it: the first a host sends
  // on a link.
  std::string host_request(ServerConnection& link) {
    auto sent = support::block_on_here(
        runtime.context(),
        link.send(wire::server_handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9).value(),
                  60s));
    if (!sent) return "the host's call did not end";
    return *sent ? std::string() : sent->error().to_string();
  }
  // A link made with descriptors to spare, brought up as every link here is.
  void bring_up(UpLink& up) {
    auto opened = open_link();
    ASSERT_TRUE(opened) << opened.error().to_string();
    up.link = std::move(*opened);
    auto session = establish(up.link);
    ASSERT_TRUE(session) << session.error().to_string();
    up.session.emplace(std::move(*session));
    ASSERT_EQ(host_request(*up.link), "");
  }

  quillon::testing::TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  quillon::testing::TestRuntime runtime;
  CheckedAuthenticationData authentication;
  std::optional<HsmInfo> hsm;
  support::Notify reconnect;
  std::vector<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
  std::shared_ptr<quillon::testing::ManualClock> clock = std::make_shared<quillon::testing::ManualClock>();
};

TEST_F(ShortOfDescriptorsTest, ALinkComesUpOnceALinksWorthIsFreeAndThenHoldsItAll) {
  // What the process makes once (the resolver's own reactor, with its first
  // link; this thread's wake-up, with its first lead) is made before the
  // count, with a first link kept open as the counted one is.
  ASSERT_TRUE(quillon::testing::give_host_loop_its_wake_up(runtime.context()));
  UpLink first;
  ASSERT_NO_FATAL_FAILURE(bring_up(first));
  const int before = open_descriptors();
  UpLink counted;
  ASSERT_NO_FATAL_FAILURE(bring_up(counted));
  const int worth = open_descriptors() - before;
  std::cout << "[descriptors] a link up holds " << worth << ", the simulator's end included\n";

  DescriptorsRunOut run_out(0);
  int retries = 0;
  LinkSettings settings;
  // The back-off before the first attempt's second try: the process's other
  // work lets a link's worth go meanwhile, and takes no more.
  settings.retry_sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
    if (++retries == 1) run_out.give_back(worth);
    co_return;
  };
  // Attempts as a reconnecting HSM connection makes them, each a link and
  // its session, until one holds.
  constexpr int kAttempts = 5;
  const auto first_attempt = std::chrono::steady_clock::now();
  std::shared_ptr<ServerConnection> link;
  std::optional<e2e::TavrinE2eConnection> session;
  std::string failed = "no attempt";
  int attempts = 0;
  while (!link && attempts < kAttempts) {
    ++attempts;
    auto opened = open_link(settings);
    if (!opened) {
      failed = opened.error().to_string();
      continue;
    }
    std::shared_ptr<ServerConnection> made = std::move(*opened);
    auto established = establish(made);
    if (!established) {
      failed = established.error().to_string();
      continue;
    }
    session.emplace(std::move(*established));
    link = std::move(made);
  }
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(link) << "no attempt of " << kAttempts << " with a link's worth free set its session up: " << failed;
  std::cout << "[descriptors] back at attempt " << attempts << ", "
            << std::chrono::duration<double, std::milli>(back - first_attempt).count() << " ms after the first\n";
  EXPECT_EQ(attempts, 1) << "an attempt with a link's worth free failed: " << failed;
  EXPECT_EQ(retries, 1) << "the first try found descriptors free";
  EXPECT_EQ(host_request(*link), "");
  EXPECT_FALSE(DescriptorsRunOut::one_more_opens())
      << "the link holds less than the one made with descriptors to spare: what hosts read with was not made, or "
         "the failed attempt left something open";
}

}  // namespace
}  // namespace quillon::link::short_of_descriptors_test
