// A link to a simulated HSM that misbehaves: it answers with random bytes,
// cut packets or lying lengths, stops answering, or presents a certificate
// the client must refuse. Every caller gets a reply or an error within its
// time-out, nothing crashes, and the HSM stays usable over a new link.
// Deadlines here run on the real clock: they are what is under test, and
// each is far longer than a loopback reply takes on a loaded machine.

#include "link/server_connection.hpp"
#include "simulator/simulator.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/run_async.hpp"
#include "wire/commands/cluster_info.hpp"
#include "wire/commands/handshake.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillon::link {
namespace {

namespace handshake = wire::server_handshake;
namespace sim = quillon::simulator;
using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using quillon::testing::TestRuntime;
using Outcome = std::expected<wire::HsmResponse, RequestError>;

// A caller's time-out where the HSM is expected not to answer, and where it is.
constexpr auto kHostileWait = 3s;
constexpr auto kReplyWait = 60s;
constexpr std::uint8_t kVersionType = 10;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class HostileHsm : public ::testing::Test {
 protected:
  void start_simulator(sim::ServerCertificates certificates = sim::ServerCertificates::Valid) {
    sim::SimulatorOptions options;
    options.files_dir = dir.path();
    options.threads = 2;
    options.server_certificates = certificates;
    options.trace_name = quillon::testing::current_test_name();
    auto started = sim::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    simulator = std::move(*started);
    const auto& files = simulator->files();
    authentication.trust_anchors = {read_text(files.hsm_ca)};
    authentication.client_identity =
        ServerAuthenticationData{read_text(files.client_cert), support::SecretString(read_text(files.client_key))};
  }

  std::expected<std::unique_ptr<ServerConnection>, CreationError> open(std::uint32_t retries = 3) {
    LinkSettings settings;
    settings.connect_retries = retries;
    settings.retry_sleep = [](std::chrono::nanoseconds) -> asio::awaitable<void> { co_return; };
    settings.payload_deadline = 2s;
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.emplace(std::move(rx));
    HsmInfo hsm("127.0.0.1", simulator->hsm(0).port(), std::nullopt, std::nullopt, true);
    return runtime.run(ServerConnection::create(authentication, {}, hsm, std::move(tx), reconnect, settings));
  }

  std::unique_ptr<ServerConnection> open_ok() {
    auto opened = open();
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  Outcome version(ServerConnection& link, std::chrono::nanoseconds wait = kReplyWait) {
    return runtime.run(
        link.send(handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9).value(), wait));
  }

  // A request on `link` whose reply is checked by its own parser.
  bool answers(ServerConnection& link, std::chrono::nanoseconds wait = kReplyWait) {
    auto reply = version(link, wait);
    return reply && handshake::process_component_version_response(*reply).has_value();
  }

  LogCapture capture;
  TempDir dir;
  std::unique_ptr<sim::Simulator> simulator;
  TestRuntime runtime;
  CheckedAuthenticationData authentication;
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
};

// A hostile reply never reaches its caller as a good answer; the link goes on
// answering or gives itself up, and a new link to the same HSM works.
TEST_F(HostileHsm, HostileRepliesEndInErrorsAndTheHsmStaysUsable) {
  start_simulator();
  struct Case {
    const char* name;
    sim::GarbleKind kind;
    std::uint64_t seed;  // of the random bytes
  };
  const Case cases[] = {
      {"random bytes", sim::GarbleKind::RandomBytes, 1},
      {"other random bytes", sim::GarbleKind::RandomBytes, 2},
      {"truncated packet", sim::GarbleKind::Truncated, 1},
      {"length beyond the payload", sim::GarbleKind::LengthTooLong, 1},
      {"length short of the payload", sim::GarbleKind::LengthTooShort, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = open_ok();
    ASSERT_TRUE(answers(*link));
    simulator->hsm(0).faults().add({sim::Match::message(kVersionType), sim::fault::Garble{c.kind, c.seed}, 1});
    auto hostile = version(*link, kHostileWait);
    if (hostile) {
      EXPECT_FALSE(handshake::process_component_version_response(*hostile).has_value())
          << "a garbled reply was read as a good one";
    }
    // The link either answers again or has given itself up; a few tries
    // let deadlines it set for the hostile bytes pass.
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered && link->is_healthy(); ++attempt) {
      answered = answers(*link, kHostileWait);
    }
    EXPECT_TRUE(answered || !link->is_healthy());
    simulator->hsm(0).faults().clear();
    auto fresh = open_ok();
    EXPECT_TRUE(answers(*fresh));
  }
}

// An HSM that accepts requests and never answers: every caller times out as
// configured, all of them, and other commands on the link go on.
TEST_F(HostileHsm, StalledCallersTimeOutAndNoneIsLeftWaiting) {
  start_simulator();
  auto link = open_ok();
  simulator->hsm(0).faults().add({sim::Match::message(kVersionType), sim::fault::NoReply{}, std::nullopt});
  std::vector<support::JoinHandle<Outcome>> callers;
  for (int i = 0; i < 16; ++i) {
    callers.push_back(support::create_child_task_on_cluster(
        runtime.executor(),
        link->send(handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9).value(),
                   kHostileWait)));
  }
  // Meanwhile the link carries what the HSM does answer.
  auto info = runtime.run(link->send(wire::cluster_info::create_cluster_info_request(), kReplyWait));
  EXPECT_TRUE(info.has_value()) << info.error().to_string();
  for (auto& caller : callers) {
    auto outcome = runtime.run(caller.join());
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().to_string(),
              "Timeout trying to handle the request. Error: Timeout trying to receive response from server");
    EXPECT_TRUE(outcome->error().retryable());
  }
  simulator->hsm(0).faults().clear();
  EXPECT_TRUE(answers(*link));
}

// Certificates the client must refuse, each with the reason it was refused.
TEST_F(HostileHsm, ServerCertificatesTheClientMustNotTrustAreRefused) {
  struct Case {
    const char* name;
    sim::ServerCertificates certificates;
    const char* reason;  // the verification result in the logged handshake error
  };
  const Case cases[] = {
      {"wrong server name", sim::ServerCertificates::WrongName, "hostname mismatch"},
      {"expired", sim::ServerCertificates::Expired, "certificate has expired"},
      {"unknown CA", sim::ServerCertificates::UnknownIssuer, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    start_simulator(c.certificates);
    auto opened = open();
    ASSERT_FALSE(opened.has_value());
    // The reason is in the error, not only in the log; no retry can cure it.
    const std::string refused =
        std::string("Tls connection to the server failed to establish. Reason: the HSM's certificate was refused: ") +
        c.reason + ".";
    EXPECT_EQ(opened.error().to_string(), "Failed to establish connection with the server. " + refused);
    EXPECT_FALSE(opened.error().retryable());
    EXPECT_EQ(simulator->hsm(0).accepted_connections(), 1u) << "one handshake, with retries allowed";
    EXPECT_TRUE(capture.contains(log::Level::Error, "Received non-retryable error: " + refused +
                                                        ". For Operation tls_connect_with_timeout. Not going to "
                                                        "retry."));
    bool reasoned = false;
    for (const auto& event : capture.events()) {
      reasoned =
          reasoned || (event.message.rfind("Failed to negotiate TLS connection with the server. Error: ", 0) == 0 &&
                       event.message.find(c.reason) != std::string::npos);
    }
    EXPECT_TRUE(reasoned) << c.reason;
    simulator.reset();
  }
  // The valid certificates of the same simulator setup are accepted.
  start_simulator();
  EXPECT_TRUE(open(0).has_value());
}

}  // namespace
}  // namespace quillon::link
