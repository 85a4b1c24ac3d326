// The dispatcher with its reader and writer tasks over a scripted stream: the
// test plays the HSM byte by byte.

#include "link/dispatcher.hpp"

#include "link/link_tasks.hpp"
#include "link/reply_deadlines.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/task.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"
#include "tests/link/scripted_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace quillon::link {
namespace {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::ManualClock;
using quillon::testing::ScriptedStream;
using quillon::testing::TestRuntime;
using Outcome = std::expected<wire::HsmResponse, DispatcherError>;

wire::HsmRequest dispatcher_request_of_type(std::uint8_t msg_type, std::vector<std::uint8_t> payload = {1, 2, 3}) {
  wire::korv_msg_fixed header{};
  header.msg_type = msg_type;
  return wire::HsmRequest::create(header, {}, std::move(payload), wire::BodySecrecy::Plain).value();
}

wire::korv_msg_fixed header_of(const std::vector<std::uint8_t>& packet) {
  return wire::korv_msg_fixed::from_slice(packet).value();
}

std::vector<std::uint8_t> dispatcher_reply_bytes(std::uint8_t msg_type, std::uint64_t inconnid,
                                                 std::vector<std::uint8_t> payload = {}) {
  wire::korv_msg_fixed header{};
  header.msg_type = msg_type;
  header.inconnid = inconnid;
  header.in_len = static_cast<std::uint16_t>(payload.size());
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The link's deadlines run on a clock the tests move: a reply split across
// reads is never cut off because the machine was slow.
constexpr auto kPayloadDeadline = 2s;

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { make_link(); }
  ~DispatcherTest() override { dispatcher.reset(); }

  void make_link() {
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band_rx.emplace(std::move(rx));
    dispatcher =
        std::make_unique<Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, kPayloadDeadline, clock);
  }
  // The link again, over a stream whose tasks run on its strand.
  support::TaskStrand link_with_tasks_on_a_strand() {
    dispatcher.reset();
    stream = std::make_shared<ScriptedStream>();
    const support::TaskStrand strand = support::make_task_strand(runtime.executor());
    stream->run_tasks_on(strand);
    make_link();
    return strand;
  }

  // Sends on its own task, so several exchanges overlap.
  support::JoinHandle<Outcome> start(wire::HsmRequest request, std::chrono::nanoseconds timeout = 10s) {
    return support::create_child_task_on_cluster(runtime.executor(), dispatcher->send(std::move(request), timeout));
  }

  // True when the notifier holds a wake-up (consumed), checked for a while.
  bool notified_within(std::chrono::milliseconds limit) {
    return runtime.run([&]() -> asio::awaitable<bool> {
      using namespace asio::experimental::awaitable_operators;
      auto notify = reconnect;
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      auto winner = co_await (notify.notified() || timer.async_wait(asio::use_awaitable));
      co_return winner.index() == 0;
    }());
  }

  // The written packet's id.
  std::uint64_t next_written_id() {
    return runtime.run(
        [&]() -> asio::awaitable<std::uint64_t> { co_return header_of(*co_await stream->next_written()).inconnid; }());
  }

  TestRuntime runtime;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedStream> stream = std::make_shared<ScriptedStream>();
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band_rx;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, ManyConcurrentRequestsAreMatchedByIdInAnyOrder) {
  constexpr int kRequests = 40;
  std::vector<support::JoinHandle<Outcome>> exchanges;
  for (int i = 0; i < kRequests; ++i)
    exchanges.push_back(start(dispatcher_request_of_type(0x20, {static_cast<std::uint8_t>(i)})));

  runtime.run([&]() -> asio::awaitable<void> {
    std::vector<std::vector<std::uint8_t>> packets;
    for (int i = 0; i < kRequests; ++i) packets.push_back(*co_await stream->next_written());
    // Answer backwards, several replies per stream chunk, echoing the payload.
    std::vector<std::uint8_t> chunk;
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
      auto reply = dispatcher_reply_bytes(0x20, header_of(*it).inconnid, {it->back()});
      chunk.insert(chunk.end(), reply.begin(), reply.end());
      if (chunk.size() > 300) stream->feed(std::exchange(chunk, {}));
    }
    stream->feed(chunk);
  }());

  std::set<std::uint64_t> ids;
  for (int i = 0; i < kRequests; ++i) {
    auto outcome = runtime.run(exchanges[static_cast<std::size_t>(i)].join());
    ASSERT_TRUE(outcome && *outcome) << i;
    EXPECT_EQ((**outcome).payload()[0], i);
    ids.insert((**outcome).header().inconnid);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(dispatcher->response_map().size(), 0u);
}

// The writer lays requests out itself, alone or joined with the others it
// finds queued (queued here from outside the runtime, so they pile up): each
// must reach the stream exactly as the request's own wire form, extended
// header included.
TEST_F(DispatcherTest, WrittenRequestsMatchTheirWireFormAloneAndJoined) {
  struct Case {
    std::optional<std::uint64_t> key_handle;
    std::vector<std::uint8_t> payload;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {1, 2, 3}}, {0x0102030405060708, {9, 8, 7, 6}}, {0x11, {}}, {std::nullopt, {}}};
  std::map<std::uint8_t, wire::HsmRequest> sent;  // by message type
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto request = dispatcher_request_of_type(static_cast<std::uint8_t>(0x20 + i), cases[i].payload);
    if (cases[i].key_handle) {
      ASSERT_TRUE(request.set_extended_header_from_key_handle(*cases[i].key_handle));
    }
    sent.emplace(request.header().msg_type, request);
    ASSERT_TRUE(dispatcher->send_no_response(std::move(request)));
  }
  runtime.run([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::vector<std::uint8_t> packet = *co_await stream->next_written();
      const wire::korv_msg_fixed header = header_of(packet);
      wire::HsmRequest expected = sent.at(header.msg_type);
      expected.header_mut().inconnid = header.inconnid;
      auto bytes = std::move(expected).prepare_packet_to_dispatch();
      EXPECT_TRUE(std::ranges::equal(bytes.value().bytes(), packet)) << "message type " << int(header.msg_type);
    }
  }());
}

TEST_F(DispatcherTest, HeaderOnlyReplyAndIdLessReplyType) {
  auto plain = start(dispatcher_request_of_type(0x20));
  auto keep_alive = start(dispatcher_request_of_type(0x03, {}));
  runtime.run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto packet = *co_await stream->next_written();
      auto header = header_of(packet);
      // The keep-alive reply does not echo the id.
      stream->feed(dispatcher_reply_bytes(header.msg_type, header.msg_type == 0x03 ? 0 : header.inconnid));
    }
  }());
  auto a = runtime.run(plain.join());
  auto b = runtime.run(keep_alive.join());
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_TRUE((**a).payload().empty());
  EXPECT_EQ((**b).header().msg_type, 0x03);
  EXPECT_EQ(dispatcher->strategy().pending_reply_types(), 0u);
}

TEST_F(DispatcherTest, StalledPayloadFailsEveryWaiterAndClosesTheStream) {
  auto first = start(dispatcher_request_of_type(0x20));
  auto second = start(dispatcher_request_of_type(0x21));
  runtime.run([&]() -> asio::awaitable<void> {
    auto packet = *co_await stream->next_written();
    (void)co_await stream->next_written();
    auto reply = dispatcher_reply_bytes(0x20, header_of(packet).inconnid, {1, 2, 3, 4});
    reply.resize(reply.size() - 2);  // two payload bytes never come
    stream->feed(reply);
  }());
  // The reader waits for the rest, at most until the payload deadline.
  const auto payload_due = clock->now() + kPayloadDeadline;
  ASSERT_TRUE(clock->wait_for_alarm_due_by(payload_due));
  EXPECT_FALSE(first.is_finished());
  clock->advance(kPayloadDeadline);
  for (auto* exchange : {&first, &second}) {
    auto outcome = runtime.run(exchange->join());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().to_string(), "Timeout trying to read payload of the request");
  }
  EXPECT_FALSE(dispatcher->reader_healthy());
  EXPECT_TRUE(stream->closed_by_link());
  EXPECT_TRUE(notified_within(30s));
  EXPECT_FALSE(reconnect.try_notified());  // once

  // The map is closed: a new request fails at registration.
  auto late = runtime.run(dispatcher->send(dispatcher_request_of_type(0x20), 1s));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(),
            "Dispatcher is disconnected. Error: \"Send Failed. Dispatcher is now disconnected.\"");
}

TEST_F(DispatcherTest, PeerClosingTheStreamDisconnectsTheWaiters) {
  auto waiting = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> {
    (void)co_await stream->next_written();
    stream->end_from_peer();
  }());
  auto outcome = runtime.run(waiting.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().to_string(), "Dispatcher is disconnected. Error: \"HSM actively closed the connection.\"");
  EXPECT_TRUE(notified_within(30s));
  EXPECT_FALSE(dispatcher->reader_healthy());
  EXPECT_TRUE(dispatcher->writer_healthy());
}

// The writer's failure rules hold whoever writes: the writer task, or the
// exchange that finds the stream idle and writes its request itself.
class WriteFailureTest : public DispatcherTest, public ::testing::WithParamInterface<bool> {
 protected:
  WriteFailureTest() { stream->set_writes_now(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(WhoeverWrites, WriteFailureTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "ByTheExchange" : "ByTheTask"; });

TEST_P(WriteFailureTest, WriteFailureReachesOnlyThatPacketsWaiter) {
  stream->fail_next_write(IoError{IoErrorKind::Interrupted, std::nullopt, "interrupted"});
  auto failing = start(dispatcher_request_of_type(0x20));
  auto outcome = runtime.run(failing.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().is<DispatcherError::IoOperationInterrupted>());
  EXPECT_TRUE(dispatcher->writer_healthy());

  auto next = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> {
    auto packet = *co_await stream->next_written();
    stream->feed(dispatcher_reply_bytes(0x20, header_of(packet).inconnid));
  }());
  auto answered = runtime.run(next.join());
  EXPECT_TRUE(answered && *answered);
}

TEST_P(WriteFailureTest, PartialWriteTakesTheLinkDown) {
  stream->fail_next_write(IoError{IoErrorKind::Interrupted, std::nullopt, "interrupted"}, 10);
  auto failing = start(dispatcher_request_of_type(0x20));
  auto outcome = runtime.run(failing.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_FALSE(dispatcher->writer_healthy());
  EXPECT_TRUE(notified_within(30s));
  EXPECT_TRUE(stream->closed_by_link());
  auto refused = runtime.run(dispatcher->send(dispatcher_request_of_type(0x20), 1s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<DispatcherError::Disconnected>());
}

TEST_F(DispatcherTest, DeadlineFreesTheReplyTypeAndALateReplyGoesOutOfBand) {
  auto first = runtime.run(dispatcher->send(dispatcher_request_of_type(0x03, {}), 0ns));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().is<DispatcherError::ResponseReceiveTimeout>());
  EXPECT_EQ(dispatcher->strategy().pending_reply_types(), 0u);

  auto timed_out = start(dispatcher_request_of_type(0x20), 50ms);
  (void)next_written_id();  // the keep-alive
  const std::uint64_t late_id = next_written_id();
  clock->advance(50ms);
  auto outcome = runtime.run(timed_out.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().is<DispatcherError::ResponseReceiveTimeout>());
  EXPECT_EQ(dispatcher->response_map().size(), 0u);

  stream->feed(dispatcher_reply_bytes(0x20, late_id, {7}));
  auto stray = runtime.run(out_of_band_rx->recv());
  ASSERT_TRUE(stray.has_value());
  EXPECT_EQ(stray->payload()[0], 7);
  // The keep-alive type is free again.
  auto again = start(dispatcher_request_of_type(0x03, {}));
  runtime.run([&]() -> asio::awaitable<void> {
    (void)co_await stream->next_written();
    stream->feed(dispatcher_reply_bytes(0x03, 0));
  }());
  auto answered = runtime.run(again.join());
  EXPECT_TRUE(answered && *answered);
}

TEST_F(DispatcherTest, AbandonedExchangeFreesItsRegistrations) {
  auto abandoned = start(dispatcher_request_of_type(0x03, {}));
  runtime.run([&]() -> asio::awaitable<void> { (void)co_await stream->next_written(); }());
  abandoned.abort();
  auto ended = runtime.run(abandoned.join());
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().is_cancelled());
  EXPECT_EQ(dispatcher->strategy().pending_reply_types(), 0u);
  EXPECT_EQ(dispatcher->response_map().size(), 0u);
}

TEST_F(DispatcherTest, DroppingTheDispatcherFailsWaitersWithReaderDropped) {
  auto waiting = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> { (void)co_await stream->next_written(); }());
  dispatcher.reset();
  auto outcome = runtime.run(waiting.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().to_string(), "Dispatcher is disconnected. Error: \"Reader was dropped.\"");
}

// A dropped link's tasks are stopped on the runtime, after the drop has
// returned: whoever ends the runtime waits for them, and a wait that the
// tasks do not end stops at its limit.
TEST_F(DispatcherTest, DroppedLinksTasksEndOnTheRuntimeWhereTheirEndCanBeAwaited) {
  auto waiting = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> { (void)co_await stream->next_written(); }());
  // The reader, the writer and the deadline sweep, which has a deadline to wait for.
  EXPECT_EQ(live_link_tasks(runtime.executor()), 3u);
  EXPECT_FALSE(runtime.run(link_tasks_ended(0s)));

  dispatcher.reset();
  EXPECT_TRUE(runtime.run(link_tasks_ended(60s)));
  EXPECT_EQ(live_link_tasks(runtime.executor()), 0u);
  auto outcome = runtime.run(waiting.join());
  ASSERT_TRUE(outcome && !*outcome);
  // Nothing of the link is left holding the clock.
  EXPECT_EQ(clock.use_count(), 1);
  // A wait with nothing to wait for ends at once, whatever its limit.
  EXPECT_TRUE(runtime.run(link_tasks_ended(0s)));
}

// A request whose own frame holds its link, as an attempt whose caller has
// gone holds the connection that holds the link: nobody can drop that link,
// and its tasks never end by themselves. The runtime's wind-down fails the
// request; its end lets the link go and the link's tasks end. A link made
// after the wind-down began refuses every request at once.
TEST_F(DispatcherTest, WindDownFailsARequestHoldingItsOwnLinkWhichThenGoes) {
  auto link = std::shared_ptr<Dispatcher>(std::move(dispatcher));
  const std::weak_ptr<Dispatcher> watched = link;
  std::promise<Outcome> outcome;
  auto ended = outcome.get_future();
  auto holding = [](std::shared_ptr<Dispatcher> held, std::promise<Outcome> told) -> asio::awaitable<void> {
    auto sending = held->send(dispatcher_request_of_type(0x20), 10s);
    told.set_value(co_await std::move(sending));
  };
  asio::co_spawn(runtime.executor(), holding(std::move(link), std::move(outcome)), asio::detached);
  runtime.run([&]() -> asio::awaitable<void> { (void)co_await stream->next_written(); }());
  EXPECT_EQ(live_links(runtime.executor()), 1u);
  EXPECT_FALSE(runtime.run(link_tasks_ended(0s))) << "the link's tasks ended by themselves";

  const DispatcherError reason = DispatcherError::Disconnected{"the runtime is stopping"};
  EXPECT_TRUE(runtime.run(wind_down_links(reason, 60s)));
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(live_links(runtime.executor()), 0u);
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  const Outcome failed = ended.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), reason.to_string());

  make_link();
  ASSERT_FALSE(dispatcher->response_map().is_accepting()) << "a link made after the wind-down takes requests";
  auto late = runtime.run(start(dispatcher_request_of_type(0x20)).join());
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(*late) << "a link made after the wind-down took a request";
}

// A link's closing line ("Exiting all active dispatcher operations") is INFO
// only as the link's own end: the HSM closing it. Its owner letting it go
// (the engine finishing drops every link before its runtime winds down) is
// no news of the HSM's and is told at DEBUG, as is the drop of a link that
// ended before. Either way the request in flight fails.
TEST_F(DispatcherTest, ALinkItsOwnerDropsClosesAtDebugAndOneTheHsmClosedAtInfo) {
  constexpr std::string_view kClosing = "Exiting all active dispatcher operations";
  struct Case {
    const char* name;
    bool hsm_closes;
    std::vector<log::Level> told;
  };
  const Case cases[] = {
      {"the HSM closes the link, then it is dropped", true, {log::Level::Info, log::Level::Debug}},
      {"the owner drops the link", false, {log::Level::Debug}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatcher.reset();
    stream = std::make_shared<ScriptedStream>();
    make_link();
    LogCapture capture;
    auto waiting = start(dispatcher_request_of_type(0x20, {1}));
    (void)next_written_id();
    if (c.hsm_closes) stream->end_from_peer();
    if (!c.hsm_closes) dispatcher.reset();
    auto failed = runtime.run(waiting.join());
    ASSERT_TRUE(failed && !*failed);
    dispatcher.reset();
    std::vector<log::Level> told;
    for (const auto& event : capture.events()) {
      if (event.message == kClosing) told.push_back(event.level);
    }
    EXPECT_EQ(told, c.told);
  }
}

// The wind-down refuses every map listed before it fails any waiter: a
// request it failed resumes at once on another worker, and what that lets
// go (a link whose map the wind-down has not reached yet) must find its map
// closed by the stop rather than close it as the link's own end, at INFO.
// The first map's waiter, as it is failed, looks at the last map.
TEST(WindDown, RefusesEveryListedMapBeforeItFailsAnyWaiter) {
  TestRuntime runtime;
  constexpr std::size_t kLinks = 1000;
  std::vector<ResponseMap> maps(kLinks);
  std::vector<LiveLink> listed;
  listed.reserve(kLinks);
  for (const ResponseMap& map : maps) listed.emplace_back(runtime.executor(), map);
  auto [sender, receiver] = support::make_oneshot<ReplyResult>();
  ASSERT_TRUE(maps.front().insert(1, std::move(sender)));
  std::promise<bool> last_accepting;
  auto last_seen = last_accepting.get_future();
  auto waiting = [](ReplyReceiver reply, ResponseMap last, std::promise<bool> told) -> asio::awaitable<void> {
    auto failed = co_await reply.recv();
    (void)failed;
    told.set_value(last.is_accepting());
  };
  asio::co_spawn(runtime.executor(), waiting(std::move(receiver), maps.back(), std::move(last_accepting)),
                 asio::detached);
  (void)runtime.run(wind_down_links(DispatcherError::Disconnected{"the runtime is stopping"}, 0s));
  ASSERT_EQ(last_seen.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(last_seen.get()) << "a waiter was failed while a map listed after it still took requests";
}

TEST_F(DispatcherTest, OneWaySendQueuesWithoutWaitingAndChecksHealth) {
  ASSERT_TRUE(dispatcher->send_no_response(dispatcher_request_of_type(0xAA)).has_value());
  auto packet = runtime.run(stream->next_written());
  EXPECT_EQ(header_of(*packet).msg_type, 0xAA);
  EXPECT_EQ(header_of(*packet).inconnid, 1u);
  EXPECT_EQ(dispatcher->response_map().size(), 0u);

  auto bad = dispatcher_request_of_type(0x20);
  bad.header_mut().in_len = 1;
  auto refused = dispatcher->send_no_response(std::move(bad));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().debug_string().rfind("RequestProcessingFailed(\"Failed to append unique_id to packet.\"", 0), 0u);

  stream->end_from_peer();
  ASSERT_TRUE(notified_within(30s));  // the reader has marked itself unhealthy
  LogCapture capture;
  auto unhealthy = dispatcher->send_no_response(dispatcher_request_of_type(0xAA));
  ASSERT_FALSE(unhealthy.has_value());
  EXPECT_EQ(unhealthy.error().debug_string(), "Disconnected(\"Send Failed. Dispatcher is now disconnected.\")");
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Unable to send request to HSM. Internal Error: Dispatcher is unhealthy with Reader "
                               "health: false and Writer health: true"));
}

TEST_F(DispatcherTest, TransientReadErrorBetweenPacketsIsSkipped) {
  auto first = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> {
    auto packet = *co_await stream->next_written();
    stream->feed_read_failure(IoError{IoErrorKind::Interrupted, std::nullopt, "interrupted"});
    stream->feed(dispatcher_reply_bytes(0x20, header_of(packet).inconnid));
  }());
  auto outcome = runtime.run(first.join());
  EXPECT_TRUE(outcome && *outcome);
  EXPECT_TRUE(dispatcher->reader_healthy());
  EXPECT_FALSE(reconnect.try_notified());
}

TEST_F(DispatcherTest, TransientReadErrorInsideAPacketTakesTheLinkDown) {
  auto waiting = start(dispatcher_request_of_type(0x20));
  runtime.run([&]() -> asio::awaitable<void> {
    auto packet = *co_await stream->next_written();
    auto reply = dispatcher_reply_bytes(0x20, header_of(packet).inconnid, {1, 2, 3, 4});
    stream->feed(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 58));
    stream->feed_read_failure(IoError{IoErrorKind::Interrupted, std::nullopt, "interrupted"});
    stream->feed(std::vector<std::uint8_t>(reply.begin() + 58, reply.end()));
  }());
  auto outcome = runtime.run(waiting.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().is<DispatcherError::IoOperationInterrupted>());
  EXPECT_FALSE(dispatcher->reader_healthy());
  EXPECT_TRUE(stream->closed_by_link());
  EXPECT_TRUE(notified_within(30s));
}

// A link that ends closes its stream under the reader's pending read, and a
// writer's write: that failure is how the link ends, no fault. The same
// read failing on its own (the peer reset the connection) is one, and is
// reported as an error as before.
TEST(ReaderAndWriterLogging, TheLinksOwnEndIsNoFaultWhileAFailedReadOrWriteIs) {
  enum class Ending { OwnClose, ReadReset, OwnWriteCancelled, WriteReset };
  struct Row {
    const char* name;
    Ending ending;
    bool fault;
    std::string line;
  };
  const std::string read_line =
      "Failed to read response from socket. Error: Dispatcher is disconnected. Error: "
      "\"Failed to read packet.. Internal Error: ";
  const std::vector<Row> rows = {
      {"the link closes its stream", Ending::OwnClose, false, read_line + "Operation canceled\""},
      {"the peer resets the connection", Ending::ReadReset, true, read_line + "Connection reset by peer\""},
      {"the link cancels a write", Ending::OwnWriteCancelled, false,
       "Failed write to socket. Error: Os { code: " + std::to_string(ECANCELED) +
           ", kind: Other, message: \"Operation canceled\" }"},
      {"a write meets a reset connection", Ending::WriteReset, true,
       "Failed write to socket. Error: Os { code: " + std::to_string(ECONNRESET) +
           ", kind: ConnectionReset, message: \"Connection reset by peer\" }"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture capture(log::Level::Debug);
    TestRuntime runtime;
    auto clock = std::make_shared<ManualClock>();
    auto stream = std::make_shared<ScriptedStream>();
    support::Notify reconnect;
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    auto dispatcher =
        std::make_unique<Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, kPayloadDeadline, clock);
    if (row.ending == Ending::OwnWriteCancelled) {
      stream->fail_next_write(IoError{IoErrorKind::Other, ECANCELED, "Operation canceled"});
    } else if (row.ending == Ending::WriteReset) {
      stream->fail_next_write(IoError{IoErrorKind::ConnectionReset, ECONNRESET, "Connection reset by peer"});
    }
    auto waiting = support::create_child_task_on_cluster(
        runtime.executor(), dispatcher->send(dispatcher_request_of_type(0x20), std::chrono::nanoseconds(10s)));
    if (row.ending == Ending::OwnClose || row.ending == Ending::ReadReset) {
      runtime.run([&]() -> asio::awaitable<void> { (void)co_await stream->next_written(); }());
      if (row.ending == Ending::OwnClose) {
        stream->close();
      } else {
        stream->feed_read_failure(IoError{IoErrorKind::ConnectionReset, ECONNRESET, "Connection reset by peer"});
        stream->feed({});  // wakes the pending read, which then meets the failure
      }
    }
    auto outcome = runtime.run(waiting.join());
    ASSERT_TRUE(outcome && !*outcome);
    ASSERT_TRUE(capture.wait_for_count(row.line, 1));

    std::vector<std::string> faults;
    for (const auto& event : capture.events()) {
      if (event.level >= log::Level::Warn) faults.push_back(event.message);
    }
    const auto logged_as = [&](log::Level level) { return capture.contains(level, row.line); };
    if (row.fault) {
      EXPECT_TRUE(logged_as(log::Level::Error));
    } else {
      EXPECT_TRUE(logged_as(log::Level::Debug));
      EXPECT_EQ(faults, std::vector<std::string>{});
    }
    dispatcher.reset();
    EXPECT_TRUE(runtime.run(link_tasks_ended(60s)));
  }
}

// One timer serves every deadline of the link: a request due before the
// one the timer waits for must still end at its own deadline, and a waiter
// that is not due yet is left in place.
TEST_F(DispatcherTest, AShorterDeadlineEndsBeforeALongerOneRegisteredFirst) {
  auto patient = start(dispatcher_request_of_type(0x20, {1}), 1h);
  const std::uint64_t patient_id = next_written_id();

  for (int round = 0; round < 2; ++round) {
    auto hasty = start(dispatcher_request_of_type(0x20, {2}), 50ms);
    (void)next_written_id();
    clock->advance(50ms);
    auto outcome = runtime.run(hasty.join());
    ASSERT_TRUE(outcome && !*outcome) << round;
    EXPECT_TRUE(outcome->error().is<DispatcherError::ResponseReceiveTimeout>()) << round;
    EXPECT_EQ(dispatcher->response_map().size(), 1u) << round;
  }

  stream->feed(dispatcher_reply_bytes(0x20, patient_id, {9}));
  auto outcome = runtime.run(patient.join());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((**outcome).payload()[0], 9);
}

// A host stopped past its requests' deadlines (SIGSTOP, a paused machine)
// wakes with their replies in the socket, and its sweep woken late: a reply
// that came while the host was away is read before the deadline is judged,
// and the deadline is put off only once, so a request nobody answers still
// times out. A host paused again is put off again, with one line each time
// however many requests came due.
TEST_F(DispatcherTest, AHostAwayPastTheDeadlinesReadsTheRepliesThatCameBeforeItJudgesThem) {
  LogCapture capture;
  const auto grace = kReplyDeadlinesLateWake.grace();
  for (const auto pause : {15s, 1s}) {
    SCOPED_TRACE(pause == 15s ? "paused 15 s" : "paused again, 1 s");
    capture.clear();
    auto answered = start(dispatcher_request_of_type(0x20, {1}), 2s);
    const std::uint64_t answered_id = next_written_id();
    auto unanswered = start(dispatcher_request_of_type(0x21, {2}), 2s);
    (void)next_written_id();

    clock->advance(2s + pause);
    // The sweep has come and put what was due off, rather than failing it.
    ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + grace));
    EXPECT_EQ(dispatcher->response_map().size(), 2u);

    stream->feed(dispatcher_reply_bytes(0x20, answered_id, {7}));
    auto reply = runtime.run(answered.join());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((**reply).payload()[0], 7);

    clock->advance(grace);
    auto outcome = runtime.run(unanswered.join());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(outcome->error().is<DispatcherError::ResponseReceiveTimeout>());
    EXPECT_EQ(dispatcher->response_map().size(), 0u);
    const std::string told = "Woken " + std::to_string(std::chrono::milliseconds(pause).count()) +
                             " ms past its alarm, the host was away (stopped or starved): the link's reply deadlines "
                             "that came due put off 200 ms for the replies that came meanwhile";
    EXPECT_EQ(capture.count(told), 1u);
  }
}

// A host starved in bouts (a machine short of memory) is away again as the
// put-off of its first late wake ends, before its reader has run: that wake
// too is put off, rather than judged at once, so the reply that came is read
// first; a request nobody answers still times out once the host runs.
TEST_F(DispatcherTest, AHostAwayAgainAsItsPutOffEndsReadsTheRepliesBeforeItJudgesThem) {
  LogCapture capture;
  const auto grace = kReplyDeadlinesLateWake.grace();
  auto answered = start(dispatcher_request_of_type(0x20, {1}), 2s);
  const std::uint64_t answered_id = next_written_id();
  auto unanswered = start(dispatcher_request_of_type(0x21, {2}), 2s);
  (void)next_written_id();

  clock->advance(2s + 3s);
  ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + grace));
  clock->advance(grace + 2s);
  // Put off anew: an alarm within the grace again, and nothing failed.
  ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + grace));
  EXPECT_EQ(dispatcher->response_map().size(), 2u);

  stream->feed(dispatcher_reply_bytes(0x20, answered_id, {7}));
  auto reply = runtime.run(answered.join());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((**reply).payload()[0], 7);

  clock->advance(grace);
  auto outcome = runtime.run(unanswered.join());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().is<DispatcherError::ResponseReceiveTimeout>());
  EXPECT_EQ(capture.count("Woken 2000 ms past its alarm, the host was away (stopped or starved): the link's reply "
                          "deadlines that came due put off 200 ms for the replies that came meanwhile"),
            1u);
}

// How late a sweep must wake to take the host for away: a little past the
// deadline, as a loaded host's timer may be, it judges at once; from past
// the threshold to seconds late it first reads the reply that came.
TEST_F(DispatcherTest, OnlyASweepWokenPastTheThresholdReadsBeforeItJudges) {
  struct Case {
    const char* name;
    std::chrono::milliseconds late;
    bool reads_first;
  };
  const Case cases[] = {
      {"400 ms late", 400ms, false},
      {"600 ms late", 600ms, true},
      {"2 s late", 2s, true},
      {"4.9 s late", 4900ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatcher.reset();
    stream = std::make_shared<ScriptedStream>();
    make_link();
    auto waiting = start(dispatcher_request_of_type(0x20, {1}), 2s);
    const std::uint64_t id = next_written_id();

    clock->advance(2s + c.late);
    if (!c.reads_first) {
      auto outcome = runtime.run(waiting.join());
      ASSERT_TRUE(outcome && !*outcome);
      EXPECT_TRUE(outcome->error().is<DispatcherError::ResponseReceiveTimeout>());
      continue;
    }
    ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + kReplyDeadlinesLateWake.grace()));
    stream->feed(dispatcher_reply_bytes(0x20, id, {7}));
    auto reply = runtime.run(waiting.join());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((**reply).payload()[0], 7);
  }
}

TEST_F(DispatcherTest, TimeoutBeyondTheClockWaitsWithoutDeadline) {
  auto waiting = start(dispatcher_request_of_type(0x20), std::chrono::nanoseconds::max());
  const std::uint64_t id = next_written_id();
  clock->advance(24h * 365 * 100);
  // A request due at once is failed by the same sweep that would fail a
  // wrongly placed deadline of the first.
  auto due = runtime.run(dispatcher->send(dispatcher_request_of_type(0x21), 0ns));
  ASSERT_FALSE(due.has_value());
  EXPECT_TRUE(due.error().is<DispatcherError::ResponseReceiveTimeout>());
  EXPECT_EQ(dispatcher->response_map().size(), 1u);

  stream->feed(dispatcher_reply_bytes(0x20, id));
  auto outcome = runtime.run(waiting.join());
  EXPECT_TRUE(outcome && *outcome);
}

TEST(LinkClock, TimeoutsBecomeDeadlinesWithinTheClocksRange) {
  using Clock = LinkClock::Clock;
  ManualClock clock;
  const Clock::time_point now = clock.now();
  const auto to_end = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  struct Case {
    std::chrono::nanoseconds timeout;
    std::optional<Clock::time_point> deadline;
  };
  const std::vector<Case> cases = {
      {-1s, now},
      {0ns, now},
      {5s, now + 5s},
      {to_end, Clock::time_point::max()},
      {to_end + 1ns, std::nullopt},
      {std::chrono::nanoseconds::max(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clock.after(c.timeout), c.deadline) << c.timeout.count();
}

// The far end of a link whose first reply's payload arrives just as the
// payload deadline fires. The read that returns the payload first moves the
// clock past the deadline, so the deadline's call is queued on the reader's
// strand behind the read and runs right after it.
// The next read waits for the test's second reply, and ends when the link
// closes the stream.
class PayloadAtTheDeadline final : public ByteStream {
 public:
  PayloadAtTheDeadline(std::shared_ptr<ManualClock> clock, std::vector<std::uint8_t> first_reply)
      : clock_(std::move(clock)), first_(std::move(first_reply)) {
    auto [tx, rx] = support::make_oneshot<std::vector<std::uint8_t>>();
    second_tx_.emplace(std::move(tx));
    second_rx_.emplace(std::move(rx));
  }

  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) override {
    const int call = reads_++;
    if (call == 0) {
      // The first reply comes once its request is written: earlier, it would
      // find no waiter registered.
      co_await first_written_.notified();
      co_return give(buffer, std::span(first_).first(wire::korv_msg_fixed::kSize));
    }
    if (call == 1) {
      clock_->advance(2s);  // past the payload deadline, before any reply's
      co_return give(buffer, std::span(first_).subspan(wire::korv_msg_fixed::kSize));
    }
    if (call == 2) {
      waiting_.set_value();
      auto second = co_await second_rx_->recv();
      if (!second) co_return std::unexpected(closed());
      co_return give(buffer, *second);
    }
    if (!closed_by_link()) co_await closed_.notified();
    co_return std::unexpected(closed());
  }
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (++writes_ == 2) second_written_.set_value();
    }
    first_written_.notify_one();
    co_return WriteOutcome{bytes.size(), std::nullopt};
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_by_link_ = true;
    second_tx_.reset();
    closed_.notify_waiters();
  }

  // The test's side.
  // Each false when it did not come within a minute.
  bool wait_until_the_reader_waits_again() { return waiting_.get_future().wait_for(60s) == std::future_status::ready; }
  // The second request is registered before it is written; a reply that came
  // earlier would find no waiter.
  bool wait_until_the_second_request_is_written() {
    return second_written_.get_future().wait_for(60s) == std::future_status::ready;
  }
  void send_second(std::vector<std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    if (second_tx_) (void)std::move(*second_tx_).send(std::move(reply));
    second_tx_.reset();
  }
  bool closed_by_link() const {
    std::lock_guard lock(mutex_);
    return closed_by_link_;
  }

 private:
  static std::size_t give(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return bytes.size();
  }
  static IoError closed() { return {IoErrorKind::Other, ECANCELED, "Operation canceled"}; }

  std::shared_ptr<ManualClock> clock_;
  std::vector<std::uint8_t> first_;
  int reads_ = 0;
  std::promise<void> waiting_;
  std::promise<void> second_written_;
  support::Notify first_written_;
  mutable std::mutex mutex_;
  int writes_ = 0;
  bool closed_by_link_ = false;
  std::optional<support::OneshotSender<std::vector<std::uint8_t>>> second_tx_;
  std::optional<support::OneshotReceiver<std::vector<std::uint8_t>>> second_rx_;
  support::Notify closed_;
};

TEST(PayloadDeadline, APayloadReadAsTheDeadlineFiresIsKeptAndTheLinkStaysUp) {
  TestRuntime runtime;
  auto clock = std::make_shared<ManualClock>();
  auto stream = std::make_shared<PayloadAtTheDeadline>(clock, dispatcher_reply_bytes(0x20, 1, {1, 2, 3, 4}));
  auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
  support::Notify reconnect;
  auto dispatcher = std::make_unique<Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, 1s, clock);

  auto first = runtime.run(dispatcher->send(dispatcher_request_of_type(0x20), 10s));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->payload().size(), 4u);
  // The deadline's handler runs as soon as the reader waits again; the
  // second reply's read is queued behind it.
  auto second = support::create_child_task_on_cluster(runtime.executor(),
                                                      dispatcher->send(dispatcher_request_of_type(0x20), 10s));
  ASSERT_TRUE(stream->wait_until_the_reader_waits_again());
  ASSERT_TRUE(stream->wait_until_the_second_request_is_written()) << "the link went down";
  stream->send_second(dispatcher_reply_bytes(0x20, 2));
  auto answered = runtime.run(second.join());
  ASSERT_TRUE(answered && *answered) << (answered && !*answered ? answered->error().to_string() : "");
  EXPECT_FALSE(stream->closed_by_link());
  EXPECT_TRUE(dispatcher->reader_healthy());
  dispatcher.reset();
}

// A lone request on an idle stream is written by its exchange, within the
// call that sends it: no task is woken for it.
TEST_F(DispatcherTest, ALoneRequestIsWrittenByItsExchange) {
  stream->set_writes_now(true);
  ASSERT_TRUE(dispatcher->send_no_response(dispatcher_request_of_type(0x20, {1})));
  EXPECT_EQ(stream->write_now_calls(), 1u);
  EXPECT_EQ(stream->write_all_calls(), 0u);
  const auto written = runtime.run(stream->next_written());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(header_of(*written).msg_type, 0x20);
}

// A write the stream cannot finish at once goes to the task, which finishes
// it; requests that come meanwhile wait for that writer and go out together
// in its next write, each whole and in the order they came.
TEST_F(DispatcherTest, RequestsMeetingABusyWriterGoOutInItsNextWrite) {
  const support::TaskStrand strand = link_with_tasks_on_a_strand();
  stream->set_writes_now(true);
  stream->block_next_write_now(20);
  stream->hold_writes();
  ASSERT_TRUE(dispatcher->send_no_response(dispatcher_request_of_type(0x20, {0, 1, 2, 3})));
  for (std::uint8_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(dispatcher->send_no_response(dispatcher_request_of_type(static_cast<std::uint8_t>(0x20 + i), {i})));
  }
  // The turn is held: none of them tried the stream.
  EXPECT_EQ(stream->write_now_calls(), 1u);
  stream->release_write();
  stream->release_write();
  runtime.run([&]() -> asio::awaitable<void> {
    for (std::uint8_t i = 0; i <= 3; ++i) {
      const std::vector<std::uint8_t> packet = *co_await stream->next_written();
      EXPECT_EQ(header_of(packet).msg_type, 0x20 + i);
      EXPECT_EQ(packet.size(), wire::korv_msg_fixed::kSize + (i == 0 ? 4u : 1u));
    }
  }());
  EXPECT_EQ(stream->write_all_calls(), 2u);
  EXPECT_EQ(stream->write_now_calls(), 1u);
  // The writer lets the turn go in the step that wrote its last batch, the
  // step the last packet came from: a step queued on the writer's strand
  // behind it finds the turn free, and the next lone request is its
  // exchange's.
  runtime.run([&]() -> asio::awaitable<void> {
    co_await asio::post(asio::bind_executor(strand, asio::use_awaitable));
    EXPECT_TRUE(dispatcher->send_no_response(dispatcher_request_of_type(0x30)));
    EXPECT_EQ(stream->write_now_calls(), 2u);
  }());
}

// A write that comes as another took the link down (past the request path's
// health check) is refused unwritten: written, it would fail again and
// notify the reconnect a second time, for the link that replaces this one.
TEST(WriterQueue, AWriteOnALinkThatWentDownIsRefusedUnwritten) {
  auto [sender, receiver] = support::make_unbounded_channel<WriterHandoff>();
  auto [out_of_band, out_of_band_rx] = support::make_unbounded_channel<wire::HsmResponse>();
  auto healthy = std::make_shared<std::atomic<bool>>(false);
  auto stream = std::make_shared<testing::ScriptedStream>();
  stream->set_writes_now(true);
  support::Notify reconnect;
  WriterQueue queue(healthy, std::move(sender),
                    make_write_turn(stream, std::make_shared<StandardDispatcherStrategy>(std::move(out_of_band)),
                                    ResponseMap{}, healthy, reconnect));
  auto refused = queue.write(wire::PacketBytes({1}), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug_string(), "Disconnected(\"Send Failed. Dispatcher is now disconnected.\")");
  EXPECT_EQ(stream->write_now_calls(), 0u);
  EXPECT_EQ(stream->write_all_calls(), 0u);
}

TEST(WriterQueue, ClosedQueueRefusesAndMarksTheWriterUnhealthy) {
  auto [sender, receiver] = support::make_unbounded_channel<WriterHandoff>();
  auto healthy = std::make_shared<std::atomic<bool>>(true);
  auto [out_of_band, out_of_band_rx] = support::make_unbounded_channel<wire::HsmResponse>();
  auto turn = make_write_turn(std::make_shared<testing::ScriptedStream>(),
                              std::make_shared<StandardDispatcherStrategy>(std::move(out_of_band)), ResponseMap{},
                              healthy, support::Notify{});
  WriterQueue queue(healthy, std::move(sender), std::move(turn));
  { auto gone = std::move(receiver); }
  LogCapture capture;
  auto refused = queue.write(wire::PacketBytes({2}), 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug_string(), "Disconnected(\"Send to socket write task failed.\")");
  EXPECT_FALSE(queue.is_healthy());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Writer closed or dropped. Error: SendError { .. }"));
}

}  // namespace
}  // namespace quillon::link
