// A link against the simulated HSM written to in the shapes a real network
// makes: several replies in one segment, a reply with a packet of the HSM's
// own or its close_notify behind it, a reply in pieces over segments and
// records, and both replies of two waiting hosts in one read at the
// process's exit mark. The HSM sends nothing after the shape (the link runs
// no keep-alive, and no other reply is due), so a byte the link left unread
// would wait for ever: each event is awaited at most `kCeiling`, far below
// the keep-alive's period, and its latency is printed, not judged.

#include "link/server_connection.hpp"
#include "simulator/base/out_of_band.hpp"
#include "simulator/simulator.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/host_threads.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"
#include "wire/commands/handshake.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace quillon::link::shapes_test {
namespace {

using namespace std::chrono_literals;
using quillon::testing::eventually;
using quillon::testing::TestRuntime;
using simulator::Match;
using ShapeOutcome = std::expected<wire::HsmResponse, RequestError>;
using Clock = std::chrono::steady_clock;

// How long an event that the shape must bring about may take: far below the
// keep-alive's period (3 s), whose reply would have read what was left.
constexpr auto kCeiling = 1s;
constexpr std::uint8_t kDaemonVersion = 10;

const char* const kDisconnected = "Server is disconnected. Error: Tls disconnected. Reason: ";
const char* const kLatencyFile = "QUILLON_SHAPES_TEST_LATENCY_FILE";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

wire::HsmRequest daemon_version() {
  return wire::server_handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9).value();
}

std::string failure_of(const ShapeOutcome& outcome) {
  return outcome ? std::string("no error") : outcome.error().to_string();
}

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One exchange from a host thread of its own, which reads the link itself
// when it may, and when it came back.
struct HostExchange {
  std::promise<pid_t> tid;
  std::shared_future<pid_t> seen = tid.get_future().share();
  std::future<std::pair<ShapeOutcome, Clock::time_point>> done;

  bool back_within(std::chrono::nanoseconds limit) { return done.wait_for(limit) == std::future_status::ready; }
  bool leads() {
    const pid_t t = seen.get();
    return eventually([t] { return quillon::testing::sleeps_in_poll(t); });
  }
  bool parks() {
    const pid_t t = seen.get();
    return eventually([t] { return quillon::testing::sleeps_on_futex(t); });
  }
};

// The exchange; `busy`: its thread's loop is kept busy until its reply
// reaches it from the thread that read it (the host is not there to read
// the link, as a host thread doing its operation's other work is not). A
// reply read before the exchange came to wait for it (its thread was slow
// between its send and its wait) needs no hand-over: the exchange then ends
// at once, before the loop is kept busy, and the loop is let go.
asio::awaitable<ShapeOutcome> exchange(ServerConnection* link, bool busy) {
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  if (busy) {
    const std::uint64_t before = support::host_loop_counts_of_this_thread().from_other_threads;
    const asio::any_io_executor loop = co_await asio::this_coro::executor;
    asio::post(loop, [before, answered] {
      (void)eventually([before, &answered] {
        return answered->load() || support::host_loop_counts_of_this_thread().from_other_threads > before;
      });
    });
  }
  ShapeOutcome outcome = co_await link->send(daemon_version(), 60s);
  answered->store(true);
  co_return outcome;
}

class ReadingShapesTest : public ::testing::Test {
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
    CheckedAuthenticationData authentication;
    authentication.trust_anchors = {file_text(files.hsm_ca)};
    authentication.client_identity =
        ServerAuthenticationData{file_text(files.client_cert), support::SecretString(file_text(files.client_key))};
    const HsmInfo hsm("127.0.0.1", sim->hsm(0).port(), std::nullopt, std::nullopt, true);
    LinkSettings settings;
    settings.clock = clock;
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.emplace(std::move(rx));
    auto opened = runtime.run(ServerConnection::create(authentication, {}, hsm, std::move(tx), reconnect, settings));
    ASSERT_TRUE(opened) << opened.error().to_string();
    link = std::move(*opened);
  }
  void TearDown() override {
    link.reset();
    for (auto& host : hosts) {
      if (host->done.valid()) (void)host->done.get();
    }
  }

  HostExchange& host_exchange(bool busy = false) {
    auto& host = *hosts.emplace_back(std::make_unique<HostExchange>());
    host.done = std::async(std::launch::async, [this, busy, tid = &host.tid] {
      tid->set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      auto result = support::block_on_here(runtime.context(), exchange(link.get(), busy));
      const Clock::time_point back = Clock::now();
      if (!result)
        return std::pair(ShapeOutcome(std::unexpected(RequestError::from(DispatcherError::ReaderClosed{}))), back);
      return std::pair(std::move(*result), back);
    });
    return host;
  }
  // The link used by one host exchange: the reader task read it and left
  // the link to the hosts.
  void use_the_link() {
    HostExchange& first = host_exchange();
    ASSERT_TRUE(first.back_within(60s));
    ASSERT_TRUE(first.done.get().first.has_value());
  }
  std::size_t requests_seen() { return sim->hsm(0).requests().count(Match::message(kDaemonVersion)); }
  bool requests_reach_the_hsm(std::size_t total) {
    return sim->hsm(0).wait_for_requests(Match::message(kDaemonVersion), total);
  }

  // The next packet nobody waited for, within `limit`.
  std::optional<wire::HsmResponse> out_of_band_within(std::chrono::nanoseconds limit) {
    return runtime.run([](support::UnboundedReceiver<wire::HsmResponse>* rx,
                          std::chrono::nanoseconds wait) -> asio::awaitable<std::optional<wire::HsmResponse>> {
      auto received = support::with_deadline(rx->recv(), Clock::now() + wait);
      std::optional<std::optional<wire::HsmResponse>> packet = co_await std::move(received);
      if (!packet) co_return std::nullopt;
      co_return std::move(*packet);
    }(&*out_of_band, limit));
  }
  bool reconnect_asked_within(std::chrono::nanoseconds limit) {
    return runtime.run([](support::Notify n, std::chrono::nanoseconds wait) -> asio::awaitable<bool> {
      auto woken = support::with_deadline(
          [](support::Notify m) -> asio::awaitable<bool> {
            co_await m.notified();
            co_return true;
          }(n),
          Clock::now() + wait);
      const std::optional<bool> wake = co_await std::move(woken);
      co_return wake.has_value();
    }(reconnect, limit));
  }
  // A request after the link went down fails before it is sent.
  void later_requests_fail_before_they_are_sent() {
    auto later = runtime.run(link->send(daemon_version(), 60s));
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().to_string(), std::string(kDisconnected) + "Send Failed. Dispatcher is now disconnected.");
  }

  // In a process of its own: ends it with 0 when both hosts came back with
  // their replies, else with the code of what went wrong.
  [[noreturn]] void both_replies_at_the_exit_mark() {
    use_the_link();
    sim->hsm(0).faults().hold_replies(Match::message(kDaemonVersion));
    HostExchange& leader = host_exchange();
    if (!requests_reach_the_hsm(2) || !leader.leads()) std::_Exit(2);
    HostExchange& parked = host_exchange();
    if (!requests_reach_the_hsm(3) || !parked.parks()) std::_Exit(3);
    support::note_process_exit();
    sim->hsm(0).release_held_replies(simulator::ReplyOrder::Together);
    const Clock::time_point written = Clock::now();
    if (!leader.back_within(kCeiling)) std::_Exit(4);
    if (!parked.back_within(kCeiling)) std::_Exit(5);
    const auto led = leader.done.get();
    const auto waited = parked.done.get();
    if (!led.first || !waited.first) std::_Exit(6);
    std::ofstream(std::getenv(kLatencyFile))
        << "[latency] the leader back after the mark: " << ms_since(written, led.second)
        << " ms; the parked host: " << ms_since(written, waited.second) << " ms\n";
    std::_Exit(0);
  }

  static void report(const char* what, Clock::time_point from, Clock::time_point to) {
    std::cout << "[latency] " << what << ": " << ms_since(from, to) << " ms\n";
  }

  quillon::testing::TempDir dir;
  std::unique_ptr<simulator::Simulator> sim;
  TestRuntime runtime;
  std::shared_ptr<quillon::testing::ManualClock> clock = std::make_shared<quillon::testing::ManualClock>();
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
  std::unique_ptr<ServerConnection> link;
  std::vector<std::unique_ptr<HostExchange>> hosts;
};

// The reader task reads a fresh link's first host exchanges: it reads the
// second reply of the segment before it leaves the link to the hosts,
// whoever of them is there to read.
TEST_F(ReadingShapesTest, TwoRepliesInOneSegmentWhileTheTaskReadsBothReachTheirWaiters) {
  sim->hsm(0).faults().shape_replies(Match::message(kDaemonVersion), simulator::shape::Together{2}, 2);
  HostExchange& parked = host_exchange();
  ASSERT_TRUE(requests_reach_the_hsm(1));
  ASSERT_TRUE(parked.parks());
  HostExchange& busy = host_exchange(true);
  ASSERT_TRUE(requests_reach_the_hsm(2));
  const Clock::time_point written = Clock::now();
  ASSERT_TRUE(parked.back_within(kCeiling)) << "the parked host's reply was not read";
  ASSERT_TRUE(busy.back_within(kCeiling)) << "the second reply of the segment was left unread";
  auto [first, first_back] = parked.done.get();
  auto [second, second_back] = busy.done.get();
  EXPECT_TRUE(first.has_value()) << failure_of(first);
  EXPECT_TRUE(second.has_value()) << failure_of(second);
  report("the first reply of the segment", written, first_back);
  report("the second", written, second_back);
}

// A reply and a packet of the HSM's own behind it in one segment: read by the
// reader task on a fresh link, by the host leading a used one, which takes
// both records in one read and reads the second before it lets go (no wait
// on the socket would see it in the TLS session).
class AReplyAndAPacketOfTheHsmsOwnInOneSegment : public ReadingShapesTest,
                                                 public ::testing::WithParamInterface<bool> {};

TEST_P(AReplyAndAPacketOfTheHsmsOwnInOneSegment, AreBothRead) {
  if (GetParam()) {
    ASSERT_NO_FATAL_FAILURE(use_the_link());
  }
  const std::size_t before = requests_seen();
  sim->hsm(0).faults().hold_replies(Match::message(kDaemonVersion));
  sim->hsm(0).faults().shape_replies(Match::message(kDaemonVersion),
                                     simulator::shape::OwnBehind{simulator::cluster_info_message(0, {})});
  HostExchange& host = host_exchange();
  ASSERT_TRUE(requests_reach_the_hsm(before + 1));
  if (GetParam()) {
    ASSERT_TRUE(host.leads());
  }
  sim->hsm(0).release_held_replies(simulator::ReplyOrder::Arrival);
  const Clock::time_point written = Clock::now();
  ASSERT_TRUE(host.back_within(kCeiling));
  auto [reply, back] = host.done.get();
  EXPECT_TRUE(reply.has_value()) << failure_of(reply);
  const std::optional<wire::HsmResponse> own = out_of_band_within(kCeiling);
  const Clock::time_point own_read = Clock::now();
  ASSERT_TRUE(own.has_value()) << "the HSM's own packet behind the reply was left unread";
  EXPECT_EQ(own->header().msg_type, simulator::msg::kClusterInfoUpdate);
  report("the reply", written, back);
  report("the HSM's own packet behind it", written, own_read);
}

INSTANTIATE_TEST_SUITE_P(Links, AReplyAndAPacketOfTheHsmsOwnInOneSegment, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "UsedLinkItsHostLeading" : "FreshLink";
                         });

// Nobody waits on a link the hosts used: the watch hands what comes to the
// reader task, which reads the close behind the packet too.
TEST_F(ReadingShapesTest, ACloseNotifyBehindAPacketOfTheHsmsOwnOnAUsedLinkTakesTheLinkDown) {
  ASSERT_NO_FATAL_FAILURE(use_the_link());
  ASSERT_EQ(sim->hsm(0).send_unsolicited_then_close(simulator::cluster_info_message(0, {})), 1u);
  const Clock::time_point written = Clock::now();
  const std::optional<wire::HsmResponse> own = out_of_band_within(kCeiling);
  ASSERT_TRUE(own.has_value()) << "the HSM's own packet was not read";
  ASSERT_TRUE(reconnect_asked_within(kCeiling)) << "the close behind the packet was not read";
  const Clock::time_point down = Clock::now();
  EXPECT_FALSE(link->reader_healthy());
  later_requests_fail_before_they_are_sent();
  report("the link down after the close", written, down);
}

// A fresh link's reader task reads the host's reply and the close behind it;
// a host whose thread is elsewhere when the close comes fails with the
// link's disconnected error.
TEST_F(ReadingShapesTest, ACloseNotifyBehindAParkedHostsReplyOnAFreshLinkFailsEveryWaiterAndTakesTheLinkDown) {
  // The first request's reply never comes: the close is all its host gets.
  sim->hsm(0).faults().add({Match::message(kDaemonVersion), simulator::fault::NoReply{}, 1});
  HostExchange& elsewhere = host_exchange(true);
  ASSERT_TRUE(requests_reach_the_hsm(1));
  sim->hsm(0).faults().shape_replies(Match::message(kDaemonVersion), simulator::shape::CloseBehind{});
  HostExchange& parked = host_exchange();
  ASSERT_TRUE(requests_reach_the_hsm(2));
  const Clock::time_point written = Clock::now();
  ASSERT_TRUE(parked.back_within(kCeiling));
  ASSERT_TRUE(elsewhere.back_within(kCeiling)) << "the close behind the reply was left unread";
  auto [reply, back] = parked.done.get();
  auto [failed, failed_back] = elsewhere.done.get();
  EXPECT_TRUE(reply.has_value()) << failure_of(reply);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), std::string(kDisconnected) + "HSM actively closed the connection.");
  EXPECT_TRUE(reconnect_asked_within(kCeiling));
  EXPECT_FALSE(link->reader_healthy());
  later_requests_fail_before_they_are_sent();
  report("the reply before the close", written, back);
  report("the other waiter failed by the close", written, failed_back);
}

// A waiter on the runtime resumes on the reader's thread as its reply is
// routed and sends again at once: the close that came behind the reply, in
// the TLS session already, refuses that request before it is sent.
TEST_F(ReadingShapesTest, ARequestSentAsItsReplyBeforeACloseIsRoutedIsRefusedBeforeItIsSent) {
  sim->hsm(0).faults().shape_replies(Match::message(kDaemonVersion), simulator::shape::CloseBehind{});
  auto [first, next] = runtime.run([](ServerConnection* on) -> asio::awaitable<std::pair<ShapeOutcome, ShapeOutcome>> {
    ShapeOutcome replied = co_await on->send(daemon_version(), 60s);
    ShapeOutcome again = co_await on->send(daemon_version(), 60s);
    co_return std::pair(std::move(replied), std::move(again));
  }(link.get()));
  EXPECT_TRUE(first.has_value()) << failure_of(first);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().to_string(), std::string(kDisconnected) + "Send Failed. Dispatcher is now disconnected.");
  EXPECT_EQ(requests_seen(), 1u) << "a request was sent into the closed session";
}

// Once the process's exit is marked no host reads: the reader task reads
// both replies, which came in one read at the mark, one leader's and one
// parked host's. The mark is for good, so the case runs in a process of its
// own.
TEST_F(ReadingShapesTest, AtTheExitMarkBothRepliesInOneReadBringEveryWaitingHostBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Where the process of the case writes its latencies: named by this one,
  // whose environment it inherits (it runs this body again up to here).
  ::setenv(kLatencyFile, (dir.path() / "latency.txt").c_str(), 0);
  EXPECT_EXIT(both_replies_at_the_exit_mark(), ::testing::ExitedWithCode(0), "")
      << "2, 3: the hosts did not lead and park; 4: the leader did not come back; 5: the parked host did not; "
         "6: a reply failed";
  std::cout << file_text(std::getenv(kLatencyFile));
  ::unsetenv(kLatencyFile);
}

// A reply in three records over three segments that each end inside a
// record: part of a record held by the TLS session, then a whole header
// with part of its payload, read on by the reader task under the payload
// deadline (which the test's clock never brings). On a fresh link and on a
// used one.
class ReplySplitOverSegmentsAndRecords : public ReadingShapesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplySplitOverSegmentsAndRecords, ReachesItsWaiterWhole) {
  if (GetParam()) {
    ASSERT_NO_FATAL_FAILURE(use_the_link());
  }
  const std::size_t before = requests_seen();
  sim->hsm(0).faults().shape_replies(Match::message(kDaemonVersion), simulator::shape::Split{20ms});
  HostExchange& host = host_exchange();
  ASSERT_TRUE(requests_reach_the_hsm(before + 1));
  const Clock::time_point asked = Clock::now();
  // The pieces are 20 ms apart.
  ASSERT_TRUE(host.back_within(kCeiling + 40ms));
  auto [reply, back] = host.done.get();
  ASSERT_TRUE(reply.has_value()) << failure_of(reply);
  EXPECT_TRUE(wire::server_handshake::process_component_version_response(reply.value()).has_value());
  EXPECT_TRUE(link->is_healthy());
  report("the reply in pieces, from its request", asked, back);
}

INSTANTIATE_TEST_SUITE_P(Links, ReplySplitOverSegmentsAndRecords, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "UsedLink" : "FreshLink";
                         });

}  // namespace
}  // namespace quillon::link::shapes_test
