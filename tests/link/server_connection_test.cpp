// A link against the simulated HSM: mutual TLS on loopback, the handshake
// messages, many concurrent requests, and every injected fault turned into
// the link's error kinds and health changes. The link's deadlines run on a
// clock the test moves; back-off waits are recorded instead of slept.

#include "link/server_connection.hpp"

#include "link/keep_alive_worker.hpp"
#include "link/link_tasks.hpp"
#include "simulator/simulator.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/held_look_up.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/manual_ticks.hpp"
#include "tests/link/run_async.hpp"
#include "tests/link/test_pki.hpp"
#include "wire/commands/cluster_info.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/commands/keepalive.hpp"

#include <arpa/inet.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace quillon::link {
namespace {

namespace handshake = wire::server_handshake;
using namespace std::chrono_literals;
using quillon::testing::eventually;
using quillon::testing::LogCapture;
using quillon::testing::TestRuntime;
using simulator::Match;
using Opened = std::expected<std::unique_ptr<ServerConnection>, CreationError>;
using ServerConnectionOutcome = std::expected<wire::HsmResponse, RequestError>;

// How long a request waits for a reply that does come: long enough for a
// loaded machine, and within the test runtime's own limit.
constexpr auto kReplyWait = 60s;

std::string server_connection_read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using quillon::testing::TempDir;

// Back-off waits of the connect retries, recorded and not slept.
struct SleepRecorder {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::chrono::nanoseconds>> waits =
      std::make_shared<std::vector<std::chrono::nanoseconds>>();
  std::shared_ptr<std::function<void(std::size_t)>> on_wait = std::make_shared<std::function<void(std::size_t)>>();

  std::function<asio::awaitable<void>(std::chrono::nanoseconds)> sleep() const {
    return [m = mutex, w = waits, hook = on_wait](std::chrono::nanoseconds d) -> asio::awaitable<void> {
      std::size_t count;
      {
        std::lock_guard lock(*m);
        w->push_back(d);
        count = w->size();
      }
      if (*hook) (*hook)(count);
      co_return;
    };
  }
  std::vector<std::chrono::nanoseconds> recorded() const {
    std::lock_guard lock(*mutex);
    return *waits;
  }
};

// TCP_NODELAY of each connected IPv4 socket of this process with `port` at
// one end: the client ends (the peer's port) and the server ends (our own).
struct NoDelayOfEnds {
  std::vector<int> client;
  std::vector<int> server;
};

NoDelayOfEnds no_delay_of_ends(std::uint16_t port) {
  NoDelayOfEnds ends;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    int no_delay = -1;
    length = sizeof no_delay;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length) != 0) continue;
    if (ntohs(peer.sin_port) == port) ends.client.push_back(no_delay);
    if (ntohs(local.sin_port) == port) ends.server.push_back(no_delay);
  }
  return ends;
}

std::uint16_t unused_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { start_simulator(); }

  void start_simulator(bool listening = true) {
    simulator::SimulatorOptions options;
    options.files_dir = dir.path();
    options.threads = 2;
    options.listening = listening;
    options.trace_name = quillon::testing::current_test_name();
    auto started = simulator::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim = std::move(*started);
    const auto& files = sim->files();
    authentication.trust_anchors = {server_connection_read_text(files.hsm_ca)};
    authentication.client_identity =
        ServerAuthenticationData{server_connection_read_text(files.client_cert),
                                 support::SecretString(server_connection_read_text(files.client_key))};
    hsm.emplace("127.0.0.1", sim->hsm(0).port(), std::nullopt, std::nullopt, true);
  }

  // Back-off waits are recorded, not slept; reply and payload deadlines
  // pass when the test moves the clock. The connect time-out only ends a
  // wait that would otherwise never end, so it leaves room for a loaded
  // machine.
  LinkSettings fast_settings() {
    LinkSettings settings;
    settings.connect_timeout = 20s;
    settings.retry_sleep = sleeps.sleep();
    settings.payload_deadline = 2s;
    settings.clock = clock;
    return settings;
  }

  Opened open(std::optional<LinkSettings> settings = std::nullopt, config::NetworkData network = {}) {
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.emplace(std::move(rx));
    return runtime.run(ServerConnection::create(authentication, network, *hsm, std::move(tx), reconnect,
                                                settings ? *settings : fast_settings()));
  }

  std::unique_ptr<ServerConnection> open_ok() {
    auto opened = open();
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  support::JoinHandle<ServerConnectionOutcome> start(ServerConnection& link, wire::HsmRequest request,
                                                     std::chrono::nanoseconds timeout = kReplyWait) {
    return support::create_child_task_on_cluster(runtime.executor(), link.send(std::move(request), timeout));
  }

  bool notified_within(std::chrono::milliseconds limit) {
    return runtime.run([&]() -> asio::awaitable<bool> {
      using namespace asio::experimental::awaitable_operators;
      auto notify = reconnect;
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      auto winner = co_await (notify.notified() || timer.async_wait(asio::use_awaitable));
      co_return winner.index() == 0;
    }());
  }

  static wire::HsmRequest daemon_version() {
    return handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9).value();
  }

  LogCapture capture;
  TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;
  CheckedAuthenticationData authentication;
  std::optional<HsmInfo> hsm;
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
  SleepRecorder sleeps;
  std::shared_ptr<quillon::testing::ManualClock> clock = std::make_shared<quillon::testing::ManualClock>();
};

// ---------------------------------------------------------------------------
// A working link

TEST_F(LinkTest, ExchangesTheHandshakeMessagesAndAKeepAlive) {
  auto link = open_ok();
  EXPECT_TRUE(link->is_healthy());
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Created server dispatcher"));

  auto version = runtime.run(link->send(daemon_version(), kReplyWait));
  ASSERT_TRUE(version.has_value()) << version.error().to_string();
  auto parsed = handshake::process_component_version_response(*version);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();

  auto details =
      runtime.run(link->send(handshake::ManagementConnectionServerInfo::create_request().value(), kReplyWait));
  ASSERT_TRUE(details.has_value());
  auto server = handshake::ManagementConnectionServerInfo::process_response(std::move(*details).into_secret_response());
  ASSERT_TRUE(server.has_value()) << server.error().to_string();

  const auto sdk = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "Test OS");
  auto report = handshake::YwkClientVersionInfo::create_request(sdk);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(link->send_no_response(std::move(*report)).has_value());
  // The one-way report reached the HSM.
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(170)));
  auto reports = sim->hsm(0).device().with_state([](simulator::DeviceState& state) { return state.client_reports; });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].version_text, sdk.os_description + ":" + sdk.build_identifier);
  EXPECT_EQ(reports[0].major, sdk.major);

  auto crypto = runtime.run(link->send(
      handshake::CryptographicConnectionServerInfo::create_request(server->pairing_value()).value(), kReplyWait));
  ASSERT_TRUE(crypto.has_value());
  EXPECT_TRUE(handshake::CryptographicConnectionServerInfo::process_response(*crypto).has_value());

  auto keep_alive = runtime.run(link->send(wire::keep_alive::create_keepalive_request(), kReplyWait));
  ASSERT_TRUE(keep_alive.has_value());
  EXPECT_TRUE(wire::keep_alive::is_keepalive_response_valid(*keep_alive).has_value());
  EXPECT_TRUE(link->is_healthy());
}

// Requests and replies can go out in several writes each. With Nagle's
// algorithm on, a write after the first waits for the peer's delayed
// acknowledgement, tens of milliseconds per exchange.
TEST_F(LinkTest, NeitherEndWaitsForAcknowledgementsBeforeWriting) {
  auto link = open_ok();
  // A reply means the simulator has accepted and set up its end.
  ASSERT_TRUE(runtime.run(link->send(daemon_version(), kReplyWait)).has_value());
  const NoDelayOfEnds ends = no_delay_of_ends(sim->hsm(0).port());
  EXPECT_EQ(ends.client, std::vector<int>{1});
  EXPECT_EQ(ends.server, std::vector<int>{1});
}

// The HSM holds every reply until all requests are in, then answers in a
// shuffled order. Each request carries its own session handle, which the
// HSM echoes: a reply handed to the wrong caller of the same type shows.
TEST_F(LinkTest, CarriesManyConcurrentRequestsMatchedByIdAndByType) {
  auto link = open_ok();
  sim->hsm(0).faults().hold_replies(Match::any());
  struct Exchange {
    std::uint8_t type;
    std::uint32_t session;
    support::JoinHandle<ServerConnectionOutcome> outcome;
  };
  std::vector<Exchange> exchanges;
  auto start_with_session = [&](std::uint8_t type, wire::HsmRequest request) {
    const auto session = static_cast<std::uint32_t>(1000 + exchanges.size());
    request.set_session_handle(session);
    exchanges.push_back({type, session, start(*link, std::move(request))});
  };
  for (int i = 0; i < 120; ++i) {
    switch (i % 3) {
      case 0: start_with_session(10, daemon_version()); break;
      case 1: start_with_session(244, handshake::ManagementConnectionServerInfo::create_request().value()); break;
      default: start_with_session(33, wire::cluster_info::create_cluster_info_request()); break;
    }
  }
  start_with_session(3, wire::keep_alive::create_keepalive_request());
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::any(), exchanges.size()));
  sim->hsm(0).release_held_replies(simulator::ReplyOrder::Shuffled);
  for (auto& exchange : exchanges) {
    auto outcome = runtime.run(exchange.outcome.join());
    ASSERT_TRUE(outcome && *outcome) << int{exchange.type};
    EXPECT_EQ((**outcome).header().msg_type, exchange.type);
    EXPECT_EQ((**outcome).header().session_handle, exchange.session) << "a reply meant for another caller";
    EXPECT_EQ((**outcome).header().status, 0u);
  }
  EXPECT_TRUE(link->is_healthy());
}

TEST_F(LinkTest, AnOpeningBuiltFromTemporariesMayBeAwaitedLater) {
  auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
  // Every argument is a temporary that ends with this statement.
  auto opening = ServerConnection::create(CheckedAuthenticationData(authentication), config::NetworkData{},
                                          HsmInfo(*hsm), std::move(tx), reconnect, fast_settings());
  auto opened = runtime.run(std::move(opening));
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  auto version = runtime.run((*opened)->send(daemon_version(), kReplyWait));
  EXPECT_TRUE(version.has_value());
}

// ---------------------------------------------------------------------------
// Injected faults

TEST_F(LinkTest, HsmClosingTheLinkDisconnectsAndAsksForAReconnect) {
  auto link = open_ok();
  sim->hsm(0).faults().close_on(Match::message(10));
  auto outcome = runtime.run(link->send(daemon_version(), kReplyWait));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<RequestError::Disconnected>()) << outcome.error().to_string();
  EXPECT_FALSE(outcome.error().retryable());
  EXPECT_TRUE(notified_within(30s));
  EXPECT_FALSE(link->reader_healthy());

  auto after = runtime.run(link->send(daemon_version(), kReplyWait));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().to_string(),
            "Server is disconnected. Error: Tls disconnected. Reason: Send Failed. Dispatcher is now disconnected.");
}

TEST_F(LinkTest, PayloadStalledPastTheDeadlineFailsEveryWaiterAndClosesTheLink) {
  auto link = open_ok();
  sim->hsm(0).faults().header_then_stall(Match::message(10));
  auto stalled = start(*link, daemon_version());
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(10)));  // its cut reply is the first the HSM sends
  auto other = start(*link, handshake::ManagementConnectionServerInfo::create_request().value());
  // Registered before it was written: the deadline then finds it waiting.
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(handshake::kManagementServerInfoMsgType)));
  // The reader waits for the rest of the cut reply until the payload deadline.
  ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + 2s));
  clock->advance(2s);
  for (auto* exchange : {&stalled, &other}) {
    auto outcome = runtime.run(exchange->join());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().to_string(),
              "Timeout trying to handle the request. Error: Timeout trying to read payload of the request");
    EXPECT_TRUE(outcome->error().error_cause());
    EXPECT_FALSE(outcome->error().retryable());
  }
  EXPECT_TRUE(notified_within(30s));
  EXPECT_FALSE(link->is_healthy());
  // The link was closed rather than read on out of frame: the HSM sees its end.
  EXPECT_TRUE(eventually([&] { return sim->hsm(0).open_links() == 0; }));
}

TEST_F(LinkTest, LateReplyTimesOutAndThenArrivesOutOfBand) {
  auto link = open_ok();
  sim->hsm(0).faults().hold_replies(Match::message(10));
  auto late = start(*link, daemon_version(), 100ms);
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(10)));  // registered before it was written
  clock->advance(100ms);
  auto joined = runtime.run(late.join());
  ASSERT_TRUE(joined.has_value());
  auto& outcome = *joined;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "Timeout trying to handle the request. Error: Timeout trying to receive response from server");
  EXPECT_TRUE(outcome.error().retryable());
  EXPECT_EQ(outcome.error().source(), nullptr);

  sim->hsm(0).release_held_replies();
  auto stray = runtime.run(out_of_band->recv());
  ASSERT_TRUE(stray.has_value());
  EXPECT_EQ(stray->header().msg_type, 10);
  EXPECT_TRUE(link->is_healthy());
}

TEST_F(LinkTest, StatusAndWrongTypeRepliesReachTheCallerAndFreeTheReplyType) {
  auto link = open_ok();
  sim->hsm(0).faults().answer_with_status(10, 130);
  auto refused = runtime.run(link->send(daemon_version(), kReplyWait));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->header().status, 130u);
  EXPECT_FALSE(handshake::process_component_version_response(*refused).has_value());

  sim->hsm(0).faults().answer_with_type(3, 9);
  auto wrong = runtime.run(link->send(wire::keep_alive::create_keepalive_request(), kReplyWait));
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(wire::keep_alive::is_keepalive_response_valid(*wrong).has_value());

  sim->hsm(0).faults().clear();
  auto next = runtime.run(link->send(wire::keep_alive::create_keepalive_request(), kReplyWait));
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_TRUE(wire::keep_alive::is_keepalive_response_valid(*next).has_value());
}

TEST_F(LinkTest, SecondKeepAliveWhileOneIsPendingIsRefused) {
  auto link = open_ok();
  sim->hsm(0).faults().hold_replies(Match::message(3));
  auto first = start(*link, wire::keep_alive::create_keepalive_request(), 60s);
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(3)));
  auto second = runtime.run(link->send(wire::keep_alive::create_keepalive_request(), kReplyWait));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(),
            "Failed to send request to the Server. Error: Failed to append unique_id to packet.");
  sim->hsm(0).release_held_replies();
  EXPECT_TRUE(runtime.run(first.join()).value().has_value());
}

TEST_F(LinkTest, DroppingTheLinkFailsItsWaiters) {
  auto link = open_ok();
  sim->hsm(0).faults().stall_reply(Match::message(10), simulator::kForever);
  auto waiting = start(*link, daemon_version(), 60s);
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(10)));
  link.reset();
  auto outcome = runtime.run(waiting.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().to_string(),
            "Server is disconnected. Error: Tls disconnected. Reason: Reader was dropped.");
}

// The keep-alive sender of a connection with one link, as the connection
// layer provides it.
class LinkKeepAliveSender final : public KeepAliveSender {
 public:
  explicit LinkKeepAliveSender(ServerConnection& link) : link_(link) {}
  asio::awaitable<std::expected<void, KeepAliveError>> send_keepalive() override {
    auto reply = co_await link_.send(wire::keep_alive::create_keepalive_request(), timeout.load());
    if (!reply) co_return std::unexpected(KeepAliveError(core::box_error(std::move(reply.error()))));
    if (auto valid = wire::keep_alive::is_keepalive_response_valid(*reply); !valid) {
      co_return std::unexpected(KeepAliveError(valid.error()));
    }
    co_return std::expected<void, KeepAliveError>{};
  }
  std::string get_sender_id() const override { return "127.0.0.1"; }
  void mark_disconnected() override {
    link_.exit_all_active_operations(DispatcherError::Disconnected{"All pending messages cleared"});
  }

  // How long one keep-alive waits for its reply.
  std::atomic<std::chrono::nanoseconds> timeout{30s};

 private:
  ServerConnection& link_;
};

// The test hands out the worker's ticks; each waits for the keep-alive
// before it to be counted.
TEST_F(LinkTest, KeepAliveWorkerGivesUpOnAnHsmThatStopsAnswering) {
  auto link = open_ok();
  auto sender = std::make_shared<LinkKeepAliveSender>(*link);
  quillon::testing::ManualTicks ticks;
  KeepAliveWorker worker(runtime.executor(), KeepAliveSettings(), sender, reconnect, ticks.wait_until());
  for (std::size_t answered = 1; answered <= 3; ++answered) {
    ticks.release();
    ASSERT_TRUE(capture.wait_for_count("Keep-alive processed for 127.0.0.1", answered));
  }
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);

  sim->hsm(0).faults().stall_reply(Match::message(10), simulator::kForever);
  auto pending = start(*link, daemon_version(), 60s);
  // Written before the link fails, so it ends as a pending request cleared,
  // not as a send refused on a link already down.
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(10)));
  sim->hsm(0).faults().stop_keep_alives();
  sender->timeout = 150ms;  // no reply comes: each keep-alive times out
  for (std::size_t failed = 1; failed <= 3; ++failed) {
    ticks.release();
    // Registered with its deadline before it was written.
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(3), 3 + failed));
    clock->advance(150ms);
    ASSERT_TRUE(capture.wait_for_prefix_count("Keep-alive failed for 127.0.0.1. ", failed));
  }
  ticks.release();  // the worker may wait for one more tick before it sees the limit
  ASSERT_TRUE(capture.wait_for_count(
      "CC000: Maximum keep-alive attempts have been reached for 127.0.0.1. Stopping keep-alive task.", 1));
  runtime.run(worker.finished());
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_TRUE(notified_within(30s));
  auto outcome = runtime.run(pending.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().to_string(),
            "Server is disconnected. Error: Tls disconnected. Reason: All pending messages cleared");
}

// The runtime's wind-down (the engine finishing) fails a keep-alive that
// waits for its reply: that is the stop's doing, not the HSM's, told at DEBUG
// and not counted towards giving the HSM up.
TEST_F(LinkTest, AKeepAliveTheWindDownFailsIsNoFault) {
  auto link = open_ok();
  auto sender = std::make_shared<LinkKeepAliveSender>(*link);
  quillon::testing::ManualTicks ticks;
  KeepAliveWorker worker(runtime.executor(), KeepAliveSettings(), sender, reconnect, ticks.wait_until());
  sim->hsm(0).faults().stop_keep_alives();
  ticks.release();
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::message(3)));
  capture.clear();
  // The link is held here: its tasks are left running, which the wind-down
  // reports, and what matters is the keep-alive's end.
  (void)runtime.run(wind_down_links(DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));
  ASSERT_TRUE(capture.wait_for_prefix_count("Keep-alive failed for 127.0.0.1. ", 1));
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);
  for (const auto& event : capture.events()) {
    EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
  }
}

// ---------------------------------------------------------------------------
// Opening failures and retries

TEST_F(LinkTest, UnusableClientCertificateIsNotRetried) {
  authentication.client_identity->certificate_pem = "not a certificate";
  auto opened = open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(),
            "Failed to establish connection with the server. Invalid Client Certificate/Key provided for server "
            "connection.");
  EXPECT_FALSE(opened.error().retryable());
  EXPECT_TRUE(sleeps.recorded().empty());
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Received non-retryable error: Invalid Client Certificate/Key provided for server "
                               "connection.. For Operation tls_connect_with_timeout. Not going to retry."));
}

TEST_F(LinkTest, UnmappedAddressUnderStrictTranslationIsNotRetried) {
  auto opened = open(std::nullopt, config::NetworkData(config::TranslationType::Strict, config::NetworkData::Map{}));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(),
            "Failed to establish connection with the server. Invalid network mapping configuration provided.");
  EXPECT_TRUE(sleeps.recorded().empty());
  EXPECT_FALSE(capture.contains(log::Level::Trace, "Successfully created a TCP connection to the server."));
}

TEST_F(LinkTest, RefusedConnectionIsRetriedWithDoublingWaitsThenGivenUp) {
  hsm.emplace("127.0.0.1", unused_port(), std::nullopt, std::nullopt, true);
  auto opened = open();
  ASSERT_FALSE(opened.has_value());
  const std::string refused =
      "Failed to establish Tcp connection to server. HSM { IP: \"127.0.0.1\", Port: " + std::to_string(hsm->port()) +
      " } with Error Connection refused";
  EXPECT_EQ(opened.error().to_string(),
            "Failed to establish connection with the server after retries. Last attempt: " + refused);
  EXPECT_EQ(sleeps.recorded(), (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Receive error: " + refused + ". For Operation " +
                                                       "tls_connect_with_timeout. Going to retry. Attempts " +
                                                       std::to_string(attempt) + "/3"));
  }
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Operation tls_connect_with_timeout failed after 3 retries with error: " + refused));
}

// A name the resolver does not know may be known at the next attempt (a
// name service that was down, a record not yet published): it is retried.
TEST_F(LinkTest, UnresolvableHostIsATcpFailureAndIsRetried) {
  hsm.emplace("no-such-hsm.invalid", 2223, std::nullopt, std::nullopt, true);
  LinkSettings settings = fast_settings();
  settings.connect_retries = 1;
  auto opened = open(settings);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is<CreationError::ConnectionFailureAfterRetry>()) << opened.error().to_string();
  EXPECT_EQ(sleeps.recorded(), (std::vector<std::chrono::nanoseconds>{1s}));
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Operation tls_connect_with_timeout failed after 1 retries with error: Failed to "
                               "establish Tcp connection to server. HSM { IP: \"no-such-hsm.invalid\", Port: 2223 } "
                               "with Error could not resolve to any address"));
}

// The blocked set of each thread of this process, by thread id, as the
// kernel shows it (bit n-1 for signal n).
std::map<pid_t, std::uint64_t> blocked_signals_by_thread() {
  std::map<pid_t, std::uint64_t> blocked;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:\t", 0) == 0) {
        blocked[std::stoi(task.path().filename().string())] = std::stoull(line.substr(8), nullptr, 16);
      }
    }
  }
  return blocked;
}

// The threads that came since `before`, read while the context that runs
// `opening` (and owns the resolver's thread) still lives.
asio::awaitable<std::pair<Opened, std::map<pid_t, std::uint64_t>>> threads_new_after(
    asio::awaitable<Opened> opening, std::map<pid_t, std::uint64_t> before) {
  Opened opened = co_await std::move(opening);
  auto now = blocked_signals_by_thread();
  std::erase_if(now, [&](const auto& thread) { return before.contains(thread.first); });
  co_return std::pair{std::move(opened), std::move(now)};
}

// The system's resolver runs its look-ups on a thread of its own, which it
// starts at the first one, on the thread that asks: a host's thread may run
// that step of a link's, and the thread must not then take the host's signals.
TEST_F(LinkTest, TheResolversThreadLeavesTheHostsSignalsWhenAHostThreadStartsIt) {
  hsm.emplace("localhost", unused_port(), std::nullopt, std::nullopt, true);
  LinkSettings settings = fast_settings();
  settings.connect_retries = 0;
  sigset_t none;
  sigemptyset(&none);
  sigset_t saved;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &none, &saved), 0);
  auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
  auto [opened, started] = quillon::testing::run_on_fresh_context(
      threads_new_after(ServerConnection::create(authentication, {}, *hsm, std::move(tx), reconnect, settings),
                        blocked_signals_by_thread()));
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_FALSE(opened.has_value()) << "nothing listens on the port";
  ASSERT_FALSE(started.empty()) << "the look-up started no thread";
  for (const auto& [tid, blocked] : started) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1}) {
      EXPECT_TRUE((blocked >> (signal - 1)) & 1) << "thread " << tid << " takes signal " << signal;
    }
    EXPECT_FALSE((blocked >> (SIGSEGV - 1)) & 1) << "thread " << tid << " blocks its faults";
  }
}

// A configured or translated host that the C library would read as an
// address in another form (here the simulator's own 127.0.0.1) is looked up
// as nothing: no connection is made to where it leads. The text is the
// configuration's, so the refusal is final: one attempt, no back-off.
TEST_F(LinkTest, NonStandardIpv4FormsFailAsAFailedLookUpOnceAndForAll) {
  const std::uint16_t port = sim->hsm(0).port();
  const std::string reason =
      " (a part with a leading 0 is octal, with 0x hexadecimal, and fewer than four parts fill the last one); write "
      "an IPv4 address as four decimal octets without leading zeros";
  const struct {
    std::string configured;
    std::optional<std::string> translated;
    std::string refused;
  } cases[] = {
      {"0177.0.0.1", std::nullopt, "0177.0.0.1"},
      {"127.1", std::nullopt, "127.1"},
      {"hsm1.example", "0x7f.0.0.1", "0x7f.0.0.1"},
  };
  for (const auto& c : cases) {
    hsm.emplace(c.configured, port, std::nullopt, std::nullopt, true);
    config::NetworkData network;
    if (c.translated) {
      network = config::NetworkData(config::TranslationType::Strict,
                                    config::NetworkData::Map{{c.configured, {*c.translated, std::nullopt}}});
    }
    auto opened = open(std::nullopt, network);
    ASSERT_FALSE(opened.has_value()) << c.configured;
    const std::string refused = "Failed to establish Tcp connection to server. HSM { IP: \"" + c.configured +
                                "\", Port: " + std::to_string(port) +
                                " } with Error could not resolve to any address: the host name " + c.refused +
                                " is read by the C library as the IPv4 address 127.0.0.1" + reason;
    EXPECT_EQ(opened.error().to_string(), "Failed to establish connection with the server. " + refused);
    EXPECT_FALSE(opened.error().retryable()) << c.configured;
    EXPECT_FALSE(opened.error().error_cause()) << c.configured;
    EXPECT_TRUE(sleeps.recorded().empty()) << c.configured;
    EXPECT_TRUE(capture.contains(log::Level::Error, "Received non-retryable error: " + refused +
                                                        ". For Operation tls_connect_with_timeout. Not going to "
                                                        "retry."))
        << c.configured;
  }
  for (const auto& event : capture.events()) {
    EXPECT_FALSE(event.message.starts_with("Successfully established TCP connection to")) << event.message;
  }
}

// A TCP server on loopback that accepts connections and never says a word
// (it takes in what it is sent: `heard`), or, given an `answer`, answers the
// first bytes of each connection with it and then ends its side of the
// connection.
class SilentServer {
 public:
  explicit SilentServer(std::string answer = {})
      : answer_(std::move(answer)), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~SilentServer() {
    context_.stop();
    thread_.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::size_t accepted() const { return accepted_.load(); }
  std::size_t heard() const { return heard_.load(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      held_.push_back(std::make_unique<asio::ip::tcp::socket>(std::move(socket)));
      ++accepted_;
      if (answer_.empty()) {
        hear(*held_.back());
      } else {
        answer(*held_.back());
      }
      accept();
    });
  }
  void hear(asio::ip::tcp::socket& socket) {
    socket.async_read_some(asio::buffer(first_bytes_), [this, &socket](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      heard_ += n;
      hear(socket);
    });
  }
  void answer(asio::ip::tcp::socket& socket) {
    socket.async_read_some(asio::buffer(first_bytes_), [this, &socket](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      asio::async_write(socket, asio::buffer(answer_), [&socket](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      });
    });
  }

  const std::string answer_;
  std::array<char, 4096> first_bytes_{};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> heard_{0};
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held_;
  std::thread thread_;
};

TEST_F(LinkTest, HandshakeThatNeverCompletesTimesOutEveryAttempt) {
  SilentServer silent;
  hsm.emplace("127.0.0.1", silent.port(), std::nullopt, std::nullopt, true);
  LinkSettings settings = fast_settings();
  settings.connect_timeout = 150ms;
  auto began = std::chrono::steady_clock::now();
  auto opened = open(settings);
  auto took = std::chrono::steady_clock::now() - began;

  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is<CreationError::ConnectionFailureAfterRetry>());
  // What went unanswered, and for how long: the HSM's address is the thing to
  // check.
  const std::string timed_out =
      "Timeout trying to establish connection with the server. Reason: no answer from "
      "127.0.0.1:" +
      std::to_string(silent.port()) + " within 0.15 s.";
  EXPECT_EQ(opened.error().to_string(),
            "Failed to establish connection with the server after retries. Last attempt: " + timed_out);
  EXPECT_EQ(sleeps.recorded(), (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s}));
  EXPECT_GE(took, 4 * 150ms);  // every attempt waited out its time-out
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Operation tls_connect_with_timeout failed after 3 retries with error: " + timed_out));
}

// The start of the line that names what a peer that is no HSM answered the
// handshake with.
std::string no_tls_answer_line(std::uint16_t port) {
  return "HSM { IP: \"127.0.0.1\", Port: " + std::to_string(port) +
         " } answered the TLS handshake with bytes that begin no TLS record: it is most likely no HSM but another "
         "service on that address and port. ";
}

// A server that answers the TLS handshake with plain text or junk (a web
// server on the HSM's port, say): each attempt fails the handshake, and is
// retried, as the TLS library cannot tell such a peer from a fault on the
// way; the error given up with says how the last one failed, and each
// attempt's log names what the peer sent, bounded and escaped.
TEST_F(LinkTest, AHandshakeAnsweredWithPlainTextOrJunkNamesWhatCame) {
  const std::string long_page =
      "HTTP/1.1 400 Bad Request\r\nServer: web\r\nContent-Type: text/html\r\nContent-Length: 41\r\n\r\n"
      "<html><body>400 Bad Request</body></html>";
  struct Case {
    const char* name;
    std::string answer;
    std::string shown;
    std::string reason;  // the TLS library's, when the case pins it
  };
  const Case cases[] = {
      {"a web server's answer", "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n",
       "Received 47 bytes before the handshake failed: HTTP/1.1 400 Bad Request\\r\\nConnection: close\\r\\n\\r\\n",
       " Reason: wrong version number (SSL routines)."},
      {"a web page longer than what is shown", long_page,
       "Received 127 bytes before the handshake failed, beginning: HTTP/1.1 400 Bad Request\\r\\nServer: "
       "web\\r\\nContent-Type: text/html\\r\\n",
       " Reason: wrong version number (SSL routines)."},
      {"junk", std::string("\x00\x01junk\xff\"\\\n", 10),
       "Received 10 bytes before the handshake failed: \\x00\\x01junk\\xff\"\\\\\\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    const std::size_t waited = sleeps.recorded().size();
    SilentServer plain(c.answer);
    hsm.emplace("127.0.0.1", plain.port(), std::nullopt, std::nullopt, true);
    auto opened = open();
    ASSERT_FALSE(opened.has_value());
    const std::string given_up =
        "Failed to establish connection with the server after retries. Last attempt: Tls connection to the server "
        "failed to establish.";
    if (c.reason.empty()) {
      EXPECT_TRUE(opened.error().to_string().starts_with(given_up)) << opened.error().to_string();
    } else {
      EXPECT_EQ(opened.error().to_string(), given_up + c.reason);
    }
    EXPECT_EQ(plain.accepted(), 4u);
    const auto recorded = sleeps.recorded();
    EXPECT_EQ(
        std::vector<std::chrono::nanoseconds>(recorded.begin() + static_cast<std::ptrdiff_t>(waited), recorded.end()),
        (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s}));
    const std::string line = no_tls_answer_line(plain.port()) + c.shown;
    EXPECT_TRUE(capture.contains(log::Level::Warn, line)) << line;
    EXPECT_EQ(capture.count(line), 4u) << "one line per attempt";
  }
}

// A TLS server on loopback that is no HSM: it takes one link's handshake with
// a certificate the link trusts, answers the link's first bytes with
// `answer` (a web page, junk) and ends its side of the connection.
class NotAnHsmServer {
 public:
  NotAnHsmServer(const quillon::testing::Issued& identity, std::string answer)
      : answer_(std::move(answer)), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(asio::buffer(identity.certificate_pem));
    tls_.use_private_key(asio::buffer(identity.key.private_key_pem), asio::ssl::context::pem);
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      stream_.emplace(std::move(socket), tls_);
      stream_->async_handshake(asio::ssl::stream_base::server, [this](boost::system::error_code handshake) {
        if (handshake) return;
        stream_->async_read_some(asio::buffer(first_bytes_), [this](boost::system::error_code read, std::size_t) {
          if (read) return;
          asio::async_write(*stream_, asio::buffer(answer_), [this](boost::system::error_code, std::size_t) {
            boost::system::error_code ignored;
            stream_->lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
          });
        });
      });
    });
    thread_ = std::thread([this] { context_.run(); });
  }
  ~NotAnHsmServer() {
    context_.stop();
    thread_.join();
  }
  NotAnHsmServer(const NotAnHsmServer&) = delete;
  NotAnHsmServer& operator=(const NotAnHsmServer&) = delete;
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  const std::string answer_;
  std::array<char, 4096> first_bytes_{};
  asio::io_context context_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
  std::thread thread_;
};

// A peer that is no HSM but holds a certificate the link trusts (a web server
// given the HSM's address) answers the link's first request in its own
// tongue and closes: the error shows what it sent, bounded and escaped.
TEST_F(LinkTest, APeerThatIsNoHsmShowsWhatItSentBeforeItClosed) {
  quillon::testing::TestCa ca("Not An HSM CA");
  quillon::testing::LeafOptions leaf;
  leaf.common_name = std::string(kHsmServerName);
  leaf.dns_names = {std::string(kHsmServerName)};
  const quillon::testing::Issued identity = ca.issue(leaf);
  authentication.trust_anchors = {ca.certificate_pem()};
  struct Case {
    const char* name;
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      {"a web page",
       "HTTP/1.1 400 Bad Request\r\nServer: web\r\nContent-Type: text/html\r\nContent-Length: "
       "41\r\n\r\n<html><body>400 "
       "Bad Request</body></html>",
       "Received 127 bytes of an unfinished packet before it closed, beginning: HTTP/1.1 400 Bad "
       "Request\\r\\nServer: web\\r\\nContent-Type: text/html\\r\\n"},
      {"junk shorter than a packet's header", std::string("\x00\x01junk\xff\"\\\n", 10),
       "Received 10 bytes of an unfinished packet before it closed: \\x00\\x01junk\\xff\"\\\\\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotAnHsmServer server(identity, c.answer);
    hsm.emplace("127.0.0.1", server.port(), std::nullopt, std::nullopt, true);
    auto link = open_ok();
    auto reply = runtime.run(link->send(daemon_version(), kReplyWait));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(
        reply.error().to_string(),
        "Server is disconnected. Error: Tls disconnected. Reason: HSM actively closed the connection. " + c.shown);
  }
}

// Once the process exits, the exit's destructors free what the TLS set-up is
// made from: no attempt begins then, and one under way (here a handshake the
// HSM never answers) is given up at once instead of at its time-out.
TEST_F(LinkTest, AtTheProcessExitNoAttemptBeginsAndOneUnderWayIsGivenUp) {
  SilentServer silent;
  hsm.emplace("127.0.0.1", silent.port(), std::nullopt, std::nullopt, true);
  auto exiting = std::make_shared<std::atomic<bool>>(true);
  LinkSettings settings = fast_settings();
  settings.exiting = [exiting] { return exiting->load(); };
  auto refused = open(settings);
  ASSERT_FALSE(refused.has_value());
  // Said as the exit's, no time-out: nothing was waited out, and nobody is
  // to take the HSM for the cause.
  EXPECT_TRUE(refused.error().is<CreationError::Stopped>()) << refused.error().to_string();
  EXPECT_FALSE(refused.error().error_cause());
  EXPECT_FALSE(refused.error().retryable());
  EXPECT_EQ(silent.accepted(), 0u) << "an attempt began at exit";
  EXPECT_FALSE(capture.contains(log::Level::Trace,
                                "Successfully created a context object for Tls connection to "
                                "server."));

  // The exit comes while the HSM holds the first attempt's connection.
  exiting->store(false);
  settings.connect_retries = 0;
  std::thread exit([&] {
    (void)quillon::testing::eventually([&] { return silent.accepted() == 1; });
    exiting->store(true);
  });
  const auto began = std::chrono::steady_clock::now();
  auto given_up = open(settings);
  const auto took = std::chrono::steady_clock::now() - began;
  exit.join();
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().to_string(), refused.error().to_string());
  EXPECT_LT(took, settings.connect_timeout) << "the attempt waited out its time-out";
  EXPECT_EQ(silent.accepted(), 1u);
  EXPECT_TRUE(sleeps.recorded().empty());

  // The exit comes in the back-off after a refused attempt: the next attempt
  // does not begin, and nothing the retry says afterwards is the exit's (a
  // made-up failure of that attempt would be told as one to try again).
  exiting->store(false);
  settings.connect_retries = 3;
  hsm.emplace("127.0.0.1", unused_port(), std::nullopt, std::nullopt, true);
  *sleeps.on_wait = [exiting](std::size_t) { exiting->store(true); };
  capture.clear();
  auto stopped_in_back_off = open(settings);
  ASSERT_FALSE(stopped_in_back_off.has_value());
  EXPECT_TRUE(stopped_in_back_off.error().is<CreationError::Stopped>()) << stopped_in_back_off.error().to_string();
  EXPECT_EQ(sleeps.recorded().size(), 1u);
  std::size_t warnings = 0;
  for (const auto& event : capture.events()) {
    EXPECT_LT(event.level, log::Level::Error) << event.target << ": " << event.message;
    if (event.level == log::Level::Warn) ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << "only the refused attempt is told as a failure";
}

// A loopback listener whose queue of connections not yet accepted is full (a
// first connection fills it and is never accepted): the kernel drops every
// later connection request, so a connect to it stays under way.
class FullListener {
 public:
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("filler");
    }
  }
  ~FullListener() {
    ::close(filler_);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// Whether a connect of this machine to `port` is under way, its request sent
// and unanswered (a SYN_SENT row of /proc/net/tcp).
bool connect_under_way_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);
  while (std::getline(table, row)) {
    std::istringstream fields(row);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = remote.find(':');
    if (state == "02" && colon != std::string::npos && std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

// A stop while a link is being made is no fault: the process's exit (a host
// stopping its children, as a web server's stop does) or the task making the
// link stopped, in the address look-up (one the test holds, which fails once
// let go, after the stop: a stop the look-up cannot hear), in the TCP connect
// (to a listener whose queue is full, so the connect stays under way) or in
// the TLS handshake (a server that takes the connection and never answers).
// The attempt ends there, says so at DEBUG, is not tried again, and nothing
// it or its retries log is a warning or an error.
TEST_F(LinkTest, AStopWhileALinkIsBeingMadeEndsItWithNoErrorOrWarning) {
  enum class Phase { AddressLookUp, TcpConnect, TlsHandshake };
  enum class Stop { ProcessExit, TaskStopped };
  struct Case {
    const char* name;
    Phase phase;
    Stop stop;
    // What the stopped step says, at DEBUG.
    const char* step;
  };
  const Case cases[] = {
      {"the exit in the address look-up", Phase::AddressLookUp, Stop::ProcessExit, "The address look-up of"},
      {"the task stopped in the address look-up", Phase::AddressLookUp, Stop::TaskStopped, "The address look-up of"},
      {"the exit in the TCP connect", Phase::TcpConnect, Stop::ProcessExit, "The TCP connect to"},
      {"the exit in the TLS handshake", Phase::TlsHandshake, Stop::ProcessExit, "The TLS handshake with"},
      {"the task stopped in the TCP connect", Phase::TcpConnect, Stop::TaskStopped, "The TCP connect to"},
      {"the task stopped in the TLS handshake", Phase::TlsHandshake, Stop::TaskStopped, "The TLS handshake with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    std::optional<FullListener> full;
    std::optional<SilentServer> silent;
    quillon::testing::HeldLookUp look_up;
    std::function<bool()> under_way;
    LinkSettings settings = fast_settings();
    if (c.phase == Phase::AddressLookUp) {
      hsm.emplace("127.0.0.1", unused_port(), std::nullopt, std::nullopt, true);
      settings.look_up = look_up.look_up();
      under_way = [&look_up] { return look_up.asked() > 0; };
    } else if (c.phase == Phase::TcpConnect) {
      full.emplace();
      hsm.emplace("127.0.0.1", full->port(), std::nullopt, std::nullopt, true);
      under_way = [&full] { return connect_under_way_to(full->port()); };
    } else {
      silent.emplace();
      hsm.emplace("127.0.0.1", silent->port(), std::nullopt, std::nullopt, true);
      under_way = [&silent] { return silent->heard() > 0; };
    }
    auto exiting = std::make_shared<std::atomic<bool>>(false);
    settings.exiting = [exiting] { return exiting->load(); };
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    auto making = support::create_child_task_on_cluster(
        runtime.executor(), ServerConnection::create(authentication, {}, *hsm, std::move(tx), reconnect, settings));
    const bool reached = eventually(under_way);
    if (c.stop == Stop::ProcessExit) {
      exiting->store(true);
    } else {
      making.abort();
    }
    // After the stop, before the exit's race looks again: the name did not
    // resolve, which alone would be a failure to try again.
    look_up.let_go(asio::error::host_not_found);
    auto ended = runtime.run(making.join());
    ASSERT_TRUE(reached) << "the attempt never got there";
    EXPECT_LE(look_up.asked(), 1u) << "the stopped look-up was tried again";
    if (c.stop == Stop::ProcessExit) {
      ASSERT_TRUE(ended.has_value());
      ASSERT_FALSE(ended->has_value());
      EXPECT_EQ(ended->error().to_string(), "Connecting was stopped: the process is exiting.");
    }
    EXPECT_TRUE(capture.contains(log::Level::Debug,
                                 std::string(c.step) + " " + hsm->debug_string() + " was stopped before it ended."));
    for (const auto& event : capture.events()) {
      EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
    }
  }
}

// The HSM's certificate is checked against the server name and the trust
// anchors. A refusal is final: another attempt would meet the same
// certificate and the same anchors, so there is one handshake, no back-off,
// and the check's verdict in the error.
TEST_F(LinkTest, ARefusedHsmCertificateIsNotTriedAgain) {
  quillon::testing::TestCa stranger("Stranger CA");
  const auto trusted = authentication.trust_anchors;
  struct Case {
    const char* name;
    const char* server_name;
    std::vector<std::string> anchors;
    const char* verdict;
  };
  const Case cases[] = {
      {"another name", "NotQuillon", trusted, "hostname mismatch"},
      {"an untrusted issuer", "Quillon", {stranger.certificate_pem()}, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    authentication.trust_anchors = c.anchors;
    LinkSettings settings = fast_settings();
    settings.server_name = c.server_name;
    const std::size_t accepted = sim->hsm(0).accepted_connections();
    auto opened = open(settings);
    ASSERT_FALSE(opened.has_value());
    const std::string refused = std::string(
                                    "Tls connection to the server failed to establish. Reason: the HSM's "
                                    "certificate was refused: ") +
                                c.verdict + ".";
    EXPECT_EQ(opened.error().to_string(), "Failed to establish connection with the server. " + refused);
    EXPECT_TRUE(opened.error().error_cause());
    EXPECT_FALSE(opened.error().retryable());
    EXPECT_EQ(sim->hsm(0).accepted_connections() - accepted, 1u) << "one handshake";
    EXPECT_TRUE(sleeps.recorded().empty());
    EXPECT_TRUE(capture.contains(log::Level::Error, "Received non-retryable error: " + refused +
                                                        ". For Operation tls_connect_with_timeout. Not going to "
                                                        "retry."));
    bool logged = false;
    for (const auto& event : capture.events()) {
      logged = logged || event.message.rfind("Failed to negotiate TLS connection with the server. Error: ", 0) == 0;
      // The HSM spoke TLS: nothing says it is something else.
      EXPECT_FALSE(event.message.starts_with(no_tls_answer_line(hsm->port()))) << event.message;
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(LinkTest, SucceedsOnTheThirdAttempt) {
  sim.reset();
  start_simulator(false);  // its port refuses connections until it listens
  // The HSM comes up during the second back-off wait.
  *sleeps.on_wait = [&](std::size_t count) {
    if (count == 2) {
      EXPECT_EQ(sim->hsm(0).start_listening(), "");
    }
  };
  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(sleeps.recorded(), (std::vector<std::chrono::nanoseconds>{1s, 2s}));
  auto version = runtime.run((*opened)->send(daemon_version(), kReplyWait));
  EXPECT_TRUE(version.has_value());
}

}  // namespace
}  // namespace quillon::link
