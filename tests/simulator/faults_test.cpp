// Each injectable fault, seen from a raw client, plus the packet trace.

#include "simulator/base/message_types.hpp"
#include "simulator/base/packet.hpp"
#include "tests/simulator/simulator_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

namespace quillon::simulator::testing {
namespace {

using Clock = std::chrono::steady_clock;

const RequestSpec kKeepAlive{.msg_type = 3, .inconnid = 21};
const RequestSpec kDaemonVersion{.msg_type = 10, .inconnid = 22, .payload = {2, 9}};

class FaultsTest : public SimulatorTest {
 protected:
  void SetUp() override { start(2); }
  FaultPlan& faults() { return sim_->hsm(0).faults(); }
};

TEST_F(FaultsTest, CloseLinksDropsEveryOpenLinkOfThatHsmOnly) {
  auto first = connect(0);
  auto second = connect(0);
  auto other = connect(1);
  ASSERT_TRUE(exchange(first, kKeepAlive).payload.empty());
  ASSERT_TRUE(exchange(second, kKeepAlive).payload.empty());
  EXPECT_EQ(sim_->hsm(0).open_links(), 2u);

  sim_->hsm(0).close_links();
  auto first_read = first.read_packet();
  ASSERT_FALSE(first_read.has_value());
  EXPECT_EQ(first_read.error(), ReadError::Closed);
  auto second_read = second.read_packet();
  ASSERT_FALSE(second_read.has_value());
  EXPECT_EQ(second_read.error(), ReadError::Closed);
  EXPECT_EQ(id_of(exchange(other, kKeepAlive)), kKeepAlive.inconnid);

  auto again = connect(0);  // the HSM itself stays up
  EXPECT_EQ(id_of(exchange(again, kKeepAlive)), kKeepAlive.inconnid);
}

TEST_F(FaultsTest, CloseOnMessageClosesInsteadOfAnsweringOnce) {
  faults().close_on(Match::message(10));
  auto client = connect();
  ASSERT_TRUE(client.write(build_request(kDaemonVersion)));
  auto refused_read = client.read_packet();
  ASSERT_FALSE(refused_read.has_value());
  EXPECT_EQ(refused_read.error(), ReadError::Closed);
  auto next = connect();
  EXPECT_EQ(exchange(next, kDaemonVersion).payload, (std::vector<std::uint8_t>{2, 9}));
}

// Times are only checked from below: a busy machine may make anything later,
// nothing earlier.
TEST_F(FaultsTest, StalledReplyArrivesAfterTheDeadline) {
  faults().stall_reply(Match::message(3), 300ms);
  auto client = connect();
  const auto sent = Clock::now();
  ASSERT_TRUE(client.write(build_request(kKeepAlive)));
  auto late = client.read_packet();
  ASSERT_TRUE(late);
  EXPECT_EQ(id_of(*late), kKeepAlive.inconnid);
  EXPECT_GE(Clock::now() - sent, 300ms);
}

TEST_F(FaultsTest, OtherRepliesAreNotHeldUpBehindAStalledOne) {
  faults().stall_reply(Match::message(3), std::chrono::hours(1));
  auto client = connect();
  ASSERT_TRUE(client.write(build_request(kKeepAlive)));
  EXPECT_EQ(id_of(exchange(client, kDaemonVersion)), kDaemonVersion.inconnid);
}

TEST_F(FaultsTest, HeaderThenStallWithholdsThePayload) {
  faults().header_then_stall(Match::message(10));
  auto client = connect();
  ASSERT_TRUE(client.write(build_request(kDaemonVersion)));
  auto header = client.read_exact(56, kPatience);
  ASSERT_TRUE(header);
  EXPECT_EQ(le(*header, 16, 2), 2u);  // announces two payload bytes...
  EXPECT_EQ(le(*header, 32, 8), kDaemonVersion.inconnid);
  auto nothing_read = client.read_exact(1, 300ms);
  ASSERT_FALSE(nothing_read.has_value());
  EXPECT_EQ(nothing_read.error(), ReadError::Timeout);  // ...and sends none
  // Nothing else gets through meanwhile: the stream would be corrupt otherwise.
  ASSERT_TRUE(client.write(build_request(kKeepAlive)));
  auto held_read = client.read_exact(1, 200ms);
  ASSERT_FALSE(held_read.has_value());
  EXPECT_EQ(held_read.error(), ReadError::Timeout);
}

TEST_F(FaultsTest, HeaderThenFiniteStallCompletesThePacketLater) {
  faults().header_then_stall(Match::message(10), 200ms);
  auto client = connect();
  const auto sent = Clock::now();
  ASSERT_TRUE(client.write(build_request(kDaemonVersion)));
  ASSERT_TRUE(client.read_exact(56, kPatience));
  auto payload = client.read_exact(2, kPatience);
  ASSERT_TRUE(payload);
  EXPECT_GE(Clock::now() - sent, 200ms);
  EXPECT_EQ(*payload, (std::vector<std::uint8_t>{2, 9}));
}

TEST_F(FaultsTest, AnswersWithTheInjectedStatusOrType) {
  faults().answer_with_status(10, 187);  // HSM busy
  faults().answer_with_type(3, 7);
  auto client = connect();
  const RawPacket busy = exchange(client, kDaemonVersion);
  EXPECT_EQ(status_of(busy), 187u);
  EXPECT_EQ(in_len_of(busy), 0u);
  EXPECT_TRUE(busy.payload.empty());
  EXPECT_EQ(id_of(busy), kDaemonVersion.inconnid);

  const RawPacket mislabelled = exchange(client, kKeepAlive);
  EXPECT_EQ(type_of(mislabelled), 7);
  EXPECT_EQ(status_of(mislabelled), 0u);
  EXPECT_EQ(id_of(mislabelled), kKeepAlive.inconnid);

  faults().clear();
  EXPECT_EQ(status_of(exchange(client, kDaemonVersion)), 0u);
  EXPECT_EQ(type_of(exchange(client, kKeepAlive)), 3);
}

TEST_F(FaultsTest, StoppedKeepAlivesGetNoReplyWhileOtherMessagesDo) {
  faults().stop_keep_alives();
  auto client = connect();
  ASSERT_TRUE(client.write(build_request(kKeepAlive)));
  ASSERT_TRUE(client.write(build_request(kDaemonVersion)));
  auto reply = client.read_packet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(id_of(*reply), kDaemonVersion.inconnid);
  auto silent_read = client.read_packet(200ms);
  ASSERT_FALSE(silent_read.has_value());
  EXPECT_EQ(silent_read.error(), ReadError::Timeout);
  // Another HSM keeps answering.
  auto other = connect(1);
  EXPECT_EQ(id_of(exchange(other, kKeepAlive)), kKeepAlive.inconnid);
}

TEST_F(FaultsTest, ReplyDelayAppliesToEveryReply) {
  faults().set_reply_delay(150ms);
  auto client = connect();
  for (const auto& request : {kKeepAlive, kDaemonVersion}) {
    const auto sent = Clock::now();
    ASSERT_TRUE(client.write(build_request(request)));
    auto reply = client.read_packet();
    ASSERT_TRUE(reply);
    EXPECT_GE(Clock::now() - sent, 150ms);
  }
}

// A slow connect: every answer of the server handshake late, on either
// link, and every other answer on time.
TEST(FaultPlanTest, HandshakeAnswersAreLateAndNoOtherAnswer) {
  FaultPlan plan;
  plan.delay_handshake_answers(850ms);
  const struct {
    std::uint8_t msg_type;
    bool late;
  } answers[] = {{10, true}, {244, true}, {245, true}, {3, false}, {0, false}, {33, false}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& answer : answers) {
      Header request{};
      request.msg_type = answer.msg_type;
      const FaultDecision decision = plan.decide(request);
      const auto* late = decision.action ? std::get_if<fault::Delay>(&*decision.action) : nullptr;
      EXPECT_EQ(late != nullptr ? late->by : Duration(0), answer.late ? Duration(850ms) : Duration(0))
          << "message type " << int{answer.msg_type} << ", round " << round;
    }
  }
}

// An HSM late on some of its requests only: every second (or third) reply
// is late, counted from when the delay was set.
TEST(FaultPlanTest, EveryNthReplyIsLate) {
  for (std::size_t every : {std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(every);
    FaultPlan plan;
    plan.set_reply_delay(300ms, every);
    const Header request{};
    for (std::size_t i = 1; i <= 3 * every; ++i) {
      EXPECT_EQ(plan.decide(request).reply_delay, i % every == 0 ? Duration(300ms) : Duration(0)) << i;
    }
    plan.set_reply_delay(300ms);
    EXPECT_EQ(plan.decide(request).reply_delay, Duration(300ms));
  }
}

// An HSM late in phases: late for the first 250 ms of every 500, on time
// for the rest, counted from when the phases were set; a plain delay ends
// them.
TEST(FaultPlanTest, PhasesAlternateLateAndOnTime) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  FaultPlan plan;
  plan.set_phase_clock([&now] { return now; });
  plan.set_reply_delay_phases(100ms, 250ms, 250ms);
  const Header request{};
  const struct {
    std::chrono::milliseconds at;
    bool late;
  } steps[] = {{0ms, true},   {249ms, true},  {250ms, false}, {499ms, false},   {500ms, true},
               {749ms, true}, {750ms, false}, {1000ms, true}, {10'250ms, false}};
  const auto start = now;
  for (const auto& step : steps) {
    now = start + step.at;
    EXPECT_EQ(plan.decide(request).reply_delay, step.late ? Duration(100ms) : Duration(0)) << step.at.count();
  }
  plan.set_reply_delay(100ms);
  EXPECT_EQ(plan.decide(request).reply_delay, Duration(100ms)) << "a plain delay ends the phases";
  now += 250ms;
  EXPECT_EQ(plan.decide(request).reply_delay, Duration(100ms));
  plan.clear_rules();
  EXPECT_EQ(plan.decide(request).reply_delay, Duration(0));
}

TEST_F(FaultsTest, RuleWithACountExpires) {
  faults().add({Match::message(3), fault::Status{0x40000058}, 2});
  auto client = connect();
  EXPECT_EQ(status_of(exchange(client, kKeepAlive)), 0x40000058u);
  EXPECT_EQ(status_of(exchange(client, kKeepAlive)), 0x40000058u);
  EXPECT_EQ(status_of(exchange(client, kKeepAlive)), 0u);
}

TEST_F(FaultsTest, FaultsCanChangeWhileLinksRun) {
  auto client = connect();
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    while (!done) {
      faults().set_reply_delay(1ms);
      faults().answer_with_status(3, 187);
      faults().clear();
    }
  });
  for (int i = 0; i < 50; ++i) {
    const RawPacket reply = exchange(client, {.msg_type = 3, .inconnid = static_cast<std::uint64_t>(i)});
    EXPECT_EQ(id_of(reply), static_cast<std::uint64_t>(i));
    EXPECT_TRUE(status_of(reply) == 0 || status_of(reply) == 187);
  }
  done = true;
  toggler.join();
}

TEST_F(FaultsTest, HeldRepliesWaitForTheirReleaseAndComeInTheChosenOrder) {
  faults().hold_replies(Match::message(3));
  auto client = connect();
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    ASSERT_TRUE(client.write(build_request({.msg_type = 3, .inconnid = id})));
    ids.push_back(id);
  }
  ASSERT_TRUE(sim_->hsm(0).wait_for_requests(Match::message(3), ids.size()));
  // Other replies go on meanwhile.
  EXPECT_EQ(id_of(exchange(client, kDaemonVersion)), kDaemonVersion.inconnid);

  sim_->hsm(0).release_held_replies(ReplyOrder::Shuffled);
  std::vector<std::uint64_t> answered;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto reply = client.read_packet();
    ASSERT_TRUE(reply);
    answered.push_back(id_of(*reply));
  }
  EXPECT_NE(answered, ids);
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, ids);

  ASSERT_TRUE(client.write(build_request({.msg_type = 3, .inconnid = 20})));
  ASSERT_TRUE(client.write(build_request({.msg_type = 3, .inconnid = 21})));
  ASSERT_TRUE(sim_->hsm(0).wait_for_requests(Match::message(3), ids.size() + 2));
  sim_->hsm(0).release_held_replies();
  EXPECT_EQ(id_of(client.read_packet().value()), 20u);
  EXPECT_EQ(id_of(client.read_packet().value()), 21u);
  EXPECT_EQ(sim_->hsm(0).requests().count(Match::any()), ids.size() + 3);
}

// A reply the hold was decided for as its request went into the device, made
// only after the test cleared the hold and released what it held, goes out
// with that release: once a test has let the held replies go, none of its
// requests is left unanswered for good.
TEST_F(FaultsTest, AReplyStillInTheDeviceAsTheHoldIsReleasedGoesOut) {
  constexpr std::uint8_t kSlowMessage = 0x7E;  // no handler of the simulator's own
  auto gate = std::make_shared<Gate>();
  sim_->hsm(0).device().on_message(kSlowMessage, [gate](DeviceState&, const Packet& request) -> std::optional<Packet> {
    gate->enter_and_wait();
    return make_reply(request, status::kOk);
  });
  // However the test ends, the handler is let go, so that the simulator can stop.
  const std::unique_ptr<Gate, void (*)(Gate*)> opened_at_exit(gate.get(), [](Gate* g) { g->open(); });
  faults().hold_replies(Match::any());
  auto client = connect();
  ASSERT_TRUE(client.write(build_request({.msg_type = kSlowMessage, .inconnid = 7})));
  gate->wait_until_entered();

  faults().clear();
  sim_->hsm(0).release_held_replies();
  gate->open();
  auto reply = client.read_packet();
  ASSERT_TRUE(reply.has_value()) << "the reply stayed held";
  EXPECT_EQ(id_of(*reply), 7u);
  EXPECT_EQ(status_of(*reply), status::kOk);
}

class TraceTest : public SimulatorTest {};

TEST_F(TraceTest, EveryRequestAndReplyIsOneHexLine) {
  const auto trace = dir_.path() / "trace.txt";
  start(2, trace);
  auto client = connect(1);
  exchange(client, kDaemonVersion);
  sim_->stop();

  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);

  auto hex = [](std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
  };
  auto reply_bytes = build_request(kDaemonVersion);
  reply_bytes[18] = 2;  // out_len of the reply
  // 2024-01-02T03:04:05.678901Z hsm=1 link=1 recv <hex>
  const std::regex format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z hsm=1 link=1 (recv|send) ([0-9a-f]+)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(match[1], "recv");
  EXPECT_EQ(match[2], hex(build_request(kDaemonVersion)));
  ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
  EXPECT_EQ(match[1], "send");
  EXPECT_EQ(match[2], hex(reply_bytes));
}

// Sets an environment variable for one scope and restores what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With the trace directory set, every simulator a test starts leaves a trace
// named after the test; a reply cut by a fault is two "send" lines of its
// link, the header first.
TEST_F(TraceTest, TheTraceDirectoryGetsOneFilePerSimulatorNamedAfterTheTest) {
  const auto traces = dir_.path() / "traces";
  ScopedEnvironment variable(kTraceDirVariable, traces.string());
  start();
  sim_->hsm(0).faults().header_then_stall(Match::message(10), 1ms);
  auto first = connect();
  auto second = connect();
  EXPECT_EQ(exchange(second, kKeepAlive).header.size(), 56u);
  const RawPacket whole = exchange(first, kDaemonVersion);
  sim_->stop();
  start();  // a second simulator of the same test
  sim_->stop();

  const std::string name = quillon::testing::current_test_name();
  EXPECT_EQ(name, "TraceTest.TheTraceDirectoryGetsOneFilePerSimulatorNamedAfterTheTest");
  const auto lines = lines_of(traces / (name + ".trace"));
  const std::regex format(R"(^\S+Z hsm=0 link=(\d+) (recv|send) ([0-9a-f]+)$)");
  std::vector<std::string> on_first_link;
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    if (match[1] == "1") on_first_link.push_back(std::string(match[2]) + " " + std::string(match[3]));
  }
  EXPECT_EQ(lines.size(), 5u);  // the keep-alive's two lines on link 2
  auto hex = [](std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
  };
  EXPECT_EQ(on_first_link, (std::vector<std::string>{"recv " + hex(build_request(kDaemonVersion)),
                                                     "send " + hex(whole.header), "send " + hex(whole.payload)}));
  EXPECT_TRUE(std::filesystem::exists(traces / (name + ".2.trace")));
}

// A trace file an earlier run wrote is the later run's alone: nothing of the
// earlier run's longer trace is left behind the later run's lines.
TEST_F(TraceTest, ATraceFileUsedAgainHoldsOnlyTheLaterRunsLines) {
  const auto trace = dir_.path() / "trace.txt";
  start(1, trace);
  {
    auto earlier = connect();
    for (int i = 0; i < 4; ++i) exchange(earlier, kKeepAlive);
  }
  sim_->stop();
  ASSERT_EQ(lines_of(trace).size(), 8u);

  start(1, trace);
  {
    auto later = connect();
    exchange(later, kDaemonVersion);
  }
  sim_->stop();
  const auto lines = lines_of(trace);
  ASSERT_EQ(lines.size(), 2u) << "the earlier run's lines are left in the trace";
  // The daemon version's request and reply, 58 bytes each.
  const std::regex format(R"(^\S+Z hsm=0 link=1 (recv|send) [0-9a-f]{116}$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(match[1], "recv");
  ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
  EXPECT_EQ(match[1], "send");
}

}  // namespace
}  // namespace quillon::simulator::testing
