// The end-to-end channel against the simulated HSM: the session set-up over a
// real link, many requests in flight at once with their replies opened out of
// order, and the HSM's replays, far-ahead numbers and error statuses turned
// into the channel's errors. A test command on the simulated HSM answers each
// request with its own input, so every reply can be matched to its request.

#include "link/e2e/e2e_connection.hpp"
#include "link/e2e/e2e_exchange.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/simulator.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/e2e_requests.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

namespace quillon::link::e2e {
namespace {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using quillon::testing::TestRuntime;
using E = E2eEncryptionError;

constexpr std::uint16_t kEchoOpcode = 0x0F0F;
constexpr std::uint32_t kAppId = 0x1234;
constexpr auto kReplyTimeout = 10s;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct CountingMetrics final : E2eExchangeMetrics {
  void add_error() override { ++errors; }
  void add_success() override { ++successes; }
  void increment_pending_requests() override { ++pending; }
  void decrement_pending_requests() override { --pending; }
  std::atomic<int> errors{0};
  std::atomic<int> successes{0};
  std::atomic<int> pending{0};
};

// A command the simulated HSM answers with "echo:" and the request's input,
// or with the status the input names ("status:<n>").
std::optional<simulator::Packet> echo(simulator::DeviceState&, const simulator::Packet& request) {
  auto inner = simulator::e2e::read_request_packet_data(request.payload);
  if (!inner) return simulator::make_reply(request, 129);
  std::string input(inner->input.begin(), inner->input.end());
  if (input.starts_with("status:")) return simulator::make_reply(request, std::stoul(input.substr(7)));
  std::string output = "echo:" + input;
  return simulator::make_reply(request, 0, std::vector<std::uint8_t>(output.begin(), output.end()));
}

wire::HsmRequest echo_request(const std::string& input) {
  return quillon::testing::request_with_input(kEchoOpcode, input);
}

std::string payload_text(const wire::HsmResponse& response) {
  return {response.payload().begin(), response.payload().end()};
}

class E2eChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.threads = 2;
    options.trace_file = dir.path() / "trace.txt";
    options.trace_name = quillon::testing::current_test_name();
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    sim->hsm(0).device().on_opcode(kEchoOpcode, echo);
    const auto& files = sim->files();
    authentication.trust_anchors = {read_text(files.hsm_ca)};
    authentication.client_identity =
        ServerAuthenticationData{read_text(files.client_cert), support::SecretString(read_text(files.client_key))};
    authentication.hsm_ca_file_path = files.hsm_ca.string();
    hsm.emplace("127.0.0.1", sim->hsm(0).port(), std::nullopt, std::nullopt, true);
    link = open_link();
  }

  std::shared_ptr<ServerConnection> open_link() {
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.emplace_back(std::move(rx));
    LinkSettings settings;
    settings.connect_timeout = 5s;
    settings.clock = clock;
    auto opened = runtime.run(ServerConnection::create(authentication, {}, *hsm, std::move(tx), reconnect, settings));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::shared_ptr<ServerConnection>(std::move(*opened));
  }

  std::expected<TavrinE2eConnection, E> establish(bool management = true) {
    return runtime.run(TavrinE2eConnection::create(link, OpenSslE2eHandshakeSetup(authentication), kAppId, management));
  }

  TavrinE2eConnection established() {
    auto session = establish();
    if (!session) throw std::runtime_error(session.error().to_string());
    return std::move(*session);
  }

  asio::awaitable<E2eExchangeResult> exchange(TavrinE2eConnection session, std::string input,
                                              std::chrono::nanoseconds timeout = kReplyTimeout) {
    return send_e2e<wire::HsmResponse>(echo_request(input), link, std::move(session), timeout, metrics);
  }

  E2eExchangeResult run_exchange(const TavrinE2eConnection& session, const std::string& input) {
    return runtime.run(exchange(session, input));
  }

  // The trace's lines of one kind ("recv", "send-inner", ...), hex bytes only.
  std::vector<std::string> traced(std::string_view kind) {
    std::vector<std::string> out;
    std::istringstream lines(read_text(dir.path() / "trace.txt"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string when, hsm_field, link_field, direction, bytes;
      fields >> when >> hsm_field >> link_field >> direction >> bytes;
      if (direction == kind) out.push_back(bytes);
    }
    return out;
  }

  LogCapture capture;
  TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;
  CheckedAuthenticationData authentication;
  std::optional<HsmInfo> hsm;
  support::Notify reconnect;
  std::vector<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
  // Reply deadlines pass only when the test moves this clock.
  std::shared_ptr<quillon::testing::ManualClock> clock = std::make_shared<quillon::testing::ManualClock>();
  std::shared_ptr<ServerConnection> link;
  std::shared_ptr<CountingMetrics> metrics = std::make_shared<CountingMetrics>();
};

// ---------------------------------------------------------------------------
// Set-up

TEST_F(E2eChannelTest, EstablishesASessionAndCarriesARequest) {
  auto session = establish();
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  EXPECT_NE(session->session_handle(), 0u);
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Successfully negotiated E2E handshake."));
  EXPECT_TRUE(capture.contains(log::Level::Trace, fmt::format("E2e session handle: {:x}", session->session_handle())));

  auto reply = run_exchange(*session, "one request");
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:one request");
  EXPECT_EQ(reply->header().status, 0u);
  EXPECT_EQ(metrics->successes, 1);
  EXPECT_EQ(metrics->pending, 0);

  // On the wire: the init (app id, management flag), the two handshake steps
  // and one record each way, which the trace also shows decrypted.
  const auto received = traced("recv");
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].substr(96, 2), "4b");
  EXPECT_EQ(received[0].substr(112), "3412000001000000");
  EXPECT_EQ(received[1].substr(96, 2), "43");
  EXPECT_EQ(received[2].substr(96, 2), "45");
  const auto inner_requests = traced("recv-inner");
  const auto inner_replies = traced("send-inner");
  ASSERT_EQ(inner_requests.size(), 1u);
  ASSERT_EQ(inner_replies.size(), 1u);
  const auto hex = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  };
  EXPECT_TRUE(inner_requests[0].ends_with(hex("one request")));
  EXPECT_TRUE(inner_replies[0].ends_with(hex("echo:one request")));
  EXPECT_EQ(received[3].find(hex("one request")), std::string::npos);
}

// The channel's one send carries each kind of exchange alike: a plain
// request, a request framed into locked memory, a reply opened into locked
// memory. Each reaches the HSM whole, comes back opened and is counted once.
TEST_F(E2eChannelTest, EachKindOfExchangeGoesThroughTheOneSend) {
  using Outcome = std::expected<std::string, E2eExchangeError>;
  const auto text_of = [](auto reply) -> Outcome {
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::string(reply->payload().begin(), reply->payload().end());
  };
  struct Case {
    const char* kind;
    std::function<Outcome(const TavrinE2eConnection&, const std::string&)> send;
  };
  const std::vector<Case> cases = {
      {"plain",
       [&](const TavrinE2eConnection& session, const std::string& input) {
         return text_of(
             runtime.run(send_e2e<wire::HsmResponse>(echo_request(input), link, session, kReplyTimeout, metrics)));
       }},
      {"secret request",
       [&](const TavrinE2eConnection& session, const std::string& input) {
         const wire::HsmRequest plain = echo_request(input);
         const auto extended = plain.extended_header_slice();
         const auto body = plain.payload_slice();
         auto secret = wire::SecretHsmRequest::create(plain.header(), {extended.begin(), extended.end()},
                                                      support::SecretVec::from({body.begin(), body.end()}));
         if (!secret) throw std::runtime_error(secret.error().to_string());
         return text_of(runtime.run(send_e2e<wire::HsmResponse>(*secret, link, session, kReplyTimeout, metrics)));
       }},
      {"secret reply",
       [&](const TavrinE2eConnection& session, const std::string& input) {
         return text_of(runtime.run(
             send_e2e<wire::SecretHsmResponse>(echo_request(input), link, session, kReplyTimeout, metrics)));
       }},
  };
  auto session = established();
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string input = fmt::format("a {} exchange", c.kind);
    auto reply = c.send(session, input);
    ++sent;
    ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
    EXPECT_EQ(*reply, "echo:" + input);
    EXPECT_EQ(metrics->successes, sent);
    EXPECT_EQ(metrics->errors, 0);
    EXPECT_EQ(metrics->pending, 0);
  }
  EXPECT_EQ(traced("recv-inner").size(), cases.size());
}

TEST_F(E2eChannelTest, SetUpFailuresEndTheSetUpWithTheirOwnError) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected;
    std::size_t commands_sent;
  };
  const std::vector<Case> cases = {
      {"missing HSM CA file", [&] { authentication.hsm_ca_file_path = "/nonexistent/hsm-ca.pem"; },
       "Invalid Certificate Authority file location: /nonexistent/hsm-ca.pem. The file named by hsm_ca_file cannot be "
       "used: No such file or directory.",
       0},
      {"init refused", [&] { sim->hsm(0).faults().answer_with_status(0x4B, 130); },
       "Failed to process initialize response from the HSM.", 1},
      {"hello answered with the wrong type", [&] { sim->hsm(0).faults().answer_with_type(0x43, 0x47); },
       "E2E handshake step. Response type failed: 68. Reason: Invalid message type received from the dispatcher. "
       "received: 71, expected: 68",
       2},
      {"key exchange refused", [&] { sim->hsm(0).faults().answer_with_status(0x45, 0x44400082); },
       "E2E handshake step. Response type failed: 71. Reason: HSM returned an error during E2E handshake.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = traced("recv").size();
    const std::string ca_file = authentication.hsm_ca_file_path;
    c.arrange();
    auto session = establish();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().to_string(), c.expected);
    EXPECT_EQ(traced("recv").size() - before, c.commands_sent);
    sim->hsm(0).faults().clear();
    authentication.hsm_ca_file_path = ca_file;
  }
  // The link is none the worse: a new session on it works.
  auto session = establish(false);
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  EXPECT_TRUE(run_exchange(*session, "after").has_value());
}

// ---------------------------------------------------------------------------
// Many requests

TEST_F(E2eChannelTest, ManyConcurrentRequestsGetTheirOwnRepliesOpenedOutOfOrder) {
  auto session = established();
  sim->hsm(0).e2e_faults().reorder_replies(8);
  constexpr int kRequests = 64;
  std::vector<support::JoinHandle<E2eExchangeResult>> running;
  for (int i = 0; i < kRequests; ++i) {
    running.push_back(
        support::create_child_task_on_cluster(runtime.executor(), exchange(session, fmt::format("request {}", i))));
  }
  for (int i = 0; i < kRequests; ++i) {
    auto outcome = runtime.run(running[i].join());
    ASSERT_TRUE(outcome && *outcome) << (outcome ? (*outcome).error().to_string() : "task lost");
    EXPECT_EQ(payload_text(**outcome), fmt::format("echo:request {}", i));
  }
  EXPECT_EQ(metrics->successes, kRequests);
  EXPECT_EQ(metrics->pending, 0);

  // The replies were opened at the numbers they carried, not in their order.
  std::vector<std::uint64_t> opened;
  for (const auto& event : capture.events()) {
    if (event.message.starts_with("Setting sequence number to ")) {
      opened.push_back(std::stoull(event.message.substr(std::string_view("Setting sequence number to ").size())));
    }
  }
  ASSERT_EQ(opened.size(), static_cast<std::size_t>(kRequests));
  EXPECT_FALSE(std::is_sorted(opened.begin(), opened.end()));
  std::sort(opened.begin(), opened.end());
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(opened[i], static_cast<std::uint64_t>(i + 1));
}

// ---------------------------------------------------------------------------
// Refused replies

TEST_F(E2eChannelTest, AReplayedReplyIsRefused) {
  auto session = established();
  ASSERT_TRUE(run_exchange(session, "first").has_value());
  sim->hsm(0).e2e_faults().replay_last_reply();
  auto replayed = run_exchange(session, "second");
  ASSERT_FALSE(replayed.has_value());
  const auto* channel = replayed.error().get_if<E2eExchangeError::Channel>();
  ASSERT_NE(channel, nullptr) << replayed.error().to_string();
  EXPECT_TRUE(channel->error.is<E::Disconnected>());
  EXPECT_EQ(replayed.error().to_string(),
            "E2E connection to the HSM is disconnected. Error: Unordered sequence number handling failed. Error: "
            "Sequence number 1 has already been processed.");
  EXPECT_FALSE(replayed.error().retryable());
  // The HSM's header showed no error: both replies count as successes.
  EXPECT_EQ(metrics->successes, 2);
  EXPECT_EQ(metrics->pending, 0);
}

TEST_F(E2eChannelTest, NumbersUpTo1023AheadAreAcceptedAndFurtherOnesFail) {
  auto session = established();
  ASSERT_TRUE(run_exchange(session, "at 1").has_value());
  // 1024 is the farthest a window at base 1 reaches.
  sim->hsm(0).e2e_faults().skip_sequence_numbers(1022);
  auto farthest = run_exchange(session, "at 1024");
  ASSERT_TRUE(farthest.has_value()) << farthest.error().to_string();
  EXPECT_EQ(payload_text(*farthest), "echo:at 1024");
  EXPECT_EQ(session.window_base(), 897u);

  // From base 897, 1921 is out of reach.
  sim->hsm(0).e2e_faults().skip_sequence_numbers(1921 - 1025);
  auto beyond = run_exchange(session, "at 1921");
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().to_string(), "Failed to decrypt using e2e.");
  EXPECT_TRUE(beyond.error().retryable());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Sequence number 1921 is outside of window."));
  EXPECT_EQ(session.window_base(), 897u);
}

TEST_F(E2eChannelTest, ErrorStatusesOfTheHsmBecomeChannelErrors) {
  auto session = established();
  struct Case {
    std::uint32_t status;
    std::string text;
    int errors_counted;
  };
  const auto category = wire::from_u32_to_qv1_firmware_error(168);
  ASSERT_TRUE(category.has_value());
  const std::vector<Case> cases = {
      {0x44400085, "E2E connection to the HSM is disconnected. Error: Server reported memory issues. Disconnecting.",
       0},
      {168, "Received error from the server. Error: " + category->to_string(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const int errors_before = metrics->errors;
    sim->hsm(0).e2e_faults().answer_records_with_status(c.status);
    auto outcome = run_exchange(session, "refused");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), c.text);
    EXPECT_EQ(metrics->errors - errors_before, c.errors_counted);
  }
  // A command's own failure travels inside the record, as the reply's status.
  auto failed_command = run_exchange(session, "status:168");
  ASSERT_TRUE(failed_command.has_value()) << failed_command.error().to_string();
  EXPECT_EQ(failed_command->header().status, 168u);
  EXPECT_EQ(metrics->pending, 0);
}

TEST_F(E2eChannelTest, ALostReplyCostsANumberAndNothingElse) {
  auto session = established();
  sim->hsm(0).faults().add({simulator::Match::command(kEchoOpcode), simulator::fault::NoReply{}, 1});
  auto pending = support::create_child_task_on_cluster(runtime.executor(), exchange(session, "lost", 300ms));
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(simulator::Match::command(kEchoOpcode)));
  clock->advance(300ms);
  auto joined = runtime.run(pending.join());
  ASSERT_TRUE(joined.has_value());
  auto& lost = *joined;
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().is<E2eExchangeError::Link>()) << lost.error().to_string();
  EXPECT_EQ(metrics->successes + metrics->errors, 0);
  EXPECT_EQ(metrics->pending, 0);

  auto next = run_exchange(session, "next");
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_EQ(payload_text(*next), "echo:next");
  // The lost request's record had number 1; the next one carries 2.
  const auto received = traced("recv");
  EXPECT_EQ(received.back().substr(112, 16), "0000000000000002");
}

TEST_F(E2eChannelTest, AnAbandonedExchangeGivesItsCountBackAndLeavesNothingBehind) {
  auto session = established();
  auto arrived = std::make_shared<std::promise<void>>();
  auto at_hsm = arrived->get_future();
  sim->hsm(0).device().on_opcode(kEchoOpcode,
                                 [arrived](simulator::DeviceState& state, const simulator::Packet& request) {
                                   auto inner = simulator::e2e::read_request_packet_data(request.payload);
                                   if (inner && std::string(inner->input.begin(), inner->input.end()) == "abandoned")
                                     arrived->set_value();
                                   return echo(state, request);
                                 });
  sim->hsm(0).faults().add({simulator::Match::command(kEchoOpcode), simulator::fault::NoReply{}, 1});
  auto abandoned = support::create_child_task_on_cluster(runtime.executor(), exchange(session, "abandoned", 60s));
  ASSERT_EQ(at_hsm.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(metrics->pending, 1);
  abandoned.abort();
  auto outcome = runtime.run(abandoned.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_EQ(metrics->pending, 0);

  auto next = run_exchange(session, "next");
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_EQ(payload_text(*next), "echo:next");
}

}  // namespace
}  // namespace quillon::link::e2e
