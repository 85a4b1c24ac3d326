/*
 * Checks the way a request gets its id and a reply finds its waiter, with packets built by hand
 * and no stream or tasks. StandardDispatcherStrategy numbers outgoing requests and sorts received
 * bytes into a reply with an id, a reply without one, or an error. send_packet_to_dispatcher then
 * takes such a result to the waiter registered in the ResponseMap, or to the out-of-band channel
 * when nobody waits. A waiter therefore has to be registered before its reply is routed.
 * StrategyFixture covers the first half alone and RoutingFixture adds the map; the last test looks
 * at the level at which a map logs its closing.
 */
#include "link/dispatcher_strategy.hpp"

#include "link/dispatch_routing.hpp"
#include "link/response_map.hpp"
#include "support/async/process_exit.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quillon::link {
namespace {

using quillon::testing::LogCapture;

// The id left in the header is a marker: a test that reads 1 from the wire knows the strategy
// overwrote it. Should create refuse the request, value() throws and the test fails there.
wire::HsmRequest strategy_request_of_type(std::uint8_t msg_type, std::vector<std::uint8_t> payload = {1, 2, 3}) {
  wire::korv_msg_fixed header{};
  header.msg_type = msg_type;
  header.inconnid = 0xdeadbeef;  // builders may leave anything here
  return wire::HsmRequest::create(header, {}, std::move(payload), wire::BodySecrecy::Plain).value();
}

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> strategy_reply_bytes(std::uint8_t msg_type, std::uint64_t inconnid,
                                               std::vector<std::uint8_t> payload = {}) {
  wire::korv_msg_fixed header{};
  header.msg_type = msg_type;
  header.inconnid = inconnid;
  // The announced length has to match the payload that follows, or the packet is refused as
  // broken. The field has 16 bits, so payloads here must stay below 65536 bytes.
  header.in_len = static_cast<std::uint16_t>(payload.size());
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

std::uint64_t inconnid_on_wire(const wire::PacketBytes& packet) {
  std::uint64_t id = 0;
  // The id fills bytes 32 to 39, lowest byte first, so the loop starts at the highest. For bytes
  // 02 01 00 and on, i = 1 gives 0x01 and i = 0 then gives 0x0102. The packet must hold at least
  // 40 bytes.
  for (int i = 7; i >= 0; --i) id = (id << 8) | packet.bytes()[32 + static_cast<std::size_t>(i)];
  return id;
}

// Keeps the receiving half of the out-of-band channel beside the strategy that owns the sending
// half. It is optional so that a test can drop it and see what a closed channel does.
struct StrategyFixture : ::testing::Test {
  StrategyFixture() {
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    strategy = std::make_unique<StandardDispatcherStrategy>(std::move(tx));
    out_of_band.emplace(std::move(rx));
  }
  std::unique_ptr<StandardDispatcherStrategy> strategy;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
};

TEST_F(StrategyFixture, IdsStartAtOneAreWrittenLittleEndianAndNeverReused) {
  auto first = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x20));
  auto second = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x20));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->unique_id, 1u);
  EXPECT_EQ(second->unique_id, 2u);
  EXPECT_EQ(inconnid_on_wire(first->bytes), 1u);
  // A 56-byte header and the three payload bytes.
  EXPECT_EQ(first->bytes.size(), 56u + 3u);

  // A reply of this type is matched by its type, not by an id, so one such request may be in
  // flight at a time. Type 0x20 has no such limit, as the two requests above show.
  ASSERT_TRUE(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x03)));  // id 3
  LogCapture capture;
  auto refused = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x03));  // id 4, spent
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Request with this message type is active on the HSM. Message type: \"3\".");
  EXPECT_TRUE(capture.contains(log::Level::Error, "Failed to send request. Message type: 3"));
  // The refused request used up id 4, so the next one gets 5.
  EXPECT_EQ(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x20)).value().unique_id, 5u);

  ASSERT_TRUE(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x43)));
  auto second_43 = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x43));
  ASSERT_FALSE(second_43.has_value());
  // The error names the awaited reply type: 68 is 0x44, the answer to request 0x43. For 0x03
  // above, request and reply share one type, so the difference does not show.
  EXPECT_EQ(second_43.error().debug_string(), "RequestInProgress(\"68\")");
}

TEST_F(StrategyFixture, VerificationFailureTakesNoId) {
  auto bad = strategy_request_of_type(0x20);
  // The header now announces 99 bytes for a payload of three. This check comes before an id is
  // taken, unlike the one for a type in progress, so the next good request still gets 1.
  bad.header_mut().in_len = 99;
  auto refused = strategy->prepare_packet_to_dispatch(std::move(bad));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<DispatcherStrategyError::InvalidRequestPayloadLen>());
  EXPECT_EQ(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x20)).value().unique_id, 1u);
}

TEST_F(StrategyFixture, IdLessRepliesAreMatchedByTypeOnce) {
  // Moves the counter on, so that the id 9 expected below cannot be a first id or one read from
  // the reply.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x20)));
  auto pending = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x43));
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->unique_id, 9u);

  // The reply carries 1234, which is ignored: type 0x44 leads to the pending request, whose id is
  // 9.
  auto first = strategy->process_packet_received(strategy_reply_bytes(0x44, 1234));
  auto* matched = std::get_if<received::ApplicationResponse>(&first);
  ASSERT_NE(matched, nullptr);
  EXPECT_EQ(matched->unique_id, 9u);
  EXPECT_EQ(strategy->pending_reply_types(), 0u);

  // The match above used up the pending entry, so a second reply of this type belongs to no
  // request.
  auto second = strategy->process_packet_received(strategy_reply_bytes(0x44, 0));
  EXPECT_TRUE(std::holds_alternative<received::NonApplicationResponse>(second));
}

TEST_F(StrategyFixture, OtherRepliesAreMatchedByTheirEchoedId) {
  // No request with id 77 was ever prepared. The strategy passes an echoed id on unchecked;
  // whether somebody waits under it is settled later, by the map.
  auto with_id = strategy->process_packet_received(strategy_reply_bytes(0x20, 77, {9, 9}));
  ASSERT_TRUE(std::holds_alternative<received::ApplicationResponse>(with_id));
  EXPECT_EQ(std::get<received::ApplicationResponse>(with_id).unique_id, 77u);
  EXPECT_EQ(std::get<received::ApplicationResponse>(with_id).response.payload().size(), 2u);

  // Ids start at 1, so 0 stands for no id, and no request is pending for type 0x21.
  EXPECT_TRUE(std::holds_alternative<received::NonApplicationResponse>(
      strategy->process_packet_received(strategy_reply_bytes(0x21, 0))));
  // The header still announces three bytes when two are left. The outcome is a ProcessingError
  // value, not an exception.
  auto broken = strategy_reply_bytes(0x20, 5, {1, 2, 3});
  broken.pop_back();  // shorter than its header announces
  EXPECT_TRUE(std::holds_alternative<received::ProcessingError>(strategy->process_packet_received(broken)));
}

TEST_F(StrategyFixture, DoneFreesTheReplyTypeAndIgnoresUnknownIds) {
  auto keep_alive = strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x03));
  // An id the strategy does not know must leave the pending type as it is.
  strategy->process_request_as_done(999);
  EXPECT_EQ(strategy->pending_reply_types(), 1u);
  ASSERT_TRUE(keep_alive.has_value());
  // A request that ends without a reply has to be reported done, or its type would stay taken and
  // the next 0x03 be refused.
  strategy->process_request_as_done(keep_alive->unique_id);
  EXPECT_EQ(strategy->pending_reply_types(), 0u);
  EXPECT_TRUE(strategy->prepare_packet_to_dispatch(strategy_request_of_type(0x03)).has_value());
}

// ---------------------------------------------------------------------------

struct RoutingFixture : StrategyFixture {
  ResponseMap map;

  // Registers a waiter and hands its receiving end to the test. Dropping that end is how a test
  // plays a caller that left. The check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  ReplyReceiver wait_for(std::uint64_t id) {
    auto [tx, rx] = support::make_oneshot<ReplyResult>();
    EXPECT_TRUE(map.insert(id, std::move(tx)).has_value());
    return std::move(rx);
  }
  wire::HsmResponse response(std::uint8_t type, std::uint64_t id) {
    return wire::HsmResponse::deserializer(strategy_reply_bytes(type, id)).value();
  }
};

TEST_F(RoutingFixture, ReplyReachesItsWaiterAndStrayRepliesGoOutOfBand) {
  auto waiter = wait_for(7);
  ASSERT_TRUE(send_packet_to_dispatcher(true, 7, response(0x20, 7), *strategy, map));
  auto got = waiter.try_recv();
  // Three layers are opened here: whether anything has happened yet, whether it was a message
  // rather than the sender being dropped, and whether that message is a reply rather than an
  // error.
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ((**got).value().header().inconnid, 7u);
  // Delivery takes the entry out of the map, which is why the same id counts as stray below.
  EXPECT_EQ(map.size(), 0u);

  // A late reply (nobody waits under 7 any more) and an id-less one.
  ASSERT_TRUE(send_packet_to_dispatcher(true, 7, response(0x20, 7), *strategy, map));
  ASSERT_TRUE(send_packet_to_dispatcher(false, 0, response(0x21, 0), *strategy, map));
  EXPECT_EQ(out_of_band->try_recv()->header().inconnid, 7u);
  EXPECT_EQ(out_of_band->try_recv()->header().msg_type, 0x21);
}

TEST_F(RoutingFixture, ErrorsWithoutAWaiterAndAClosedOutOfBandChannelFail) {
  // The out-of-band channel carries replies, not errors, so an error that finds no waiter has
  // nowhere to go and the call itself fails.
  auto error_routed = send_packet_to_dispatcher(
      true, 3, std::unexpected(DispatcherError(DispatcherError::ReaderClosed{})), *strategy, map);
  ASSERT_FALSE(error_routed.has_value());
  EXPECT_EQ(error_routed.error().debug_string(),
            "Disconnected(\"Out of band handler does not handle dispatcher error.\")");

  // Dropping the receiver closes the channel; the next stray reply then fails the call and is
  // logged.
  out_of_band.reset();
  LogCapture capture;
  auto routed = send_packet_to_dispatcher(false, 0, response(0x21, 0), *strategy, map);
  ASSERT_FALSE(routed.has_value());
  EXPECT_EQ(routed.error().to_string(),
            "Dispatcher strategy disconnected. Error: Dispatcher Strategy is disconnected.");
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Failed to send out of band message to HsmConnection. Error: SendError { .. }"));
}

// The link's receipt sees every reply a waiter is about to get, in the order
// they arrive and before the waiter has it; a reply nobody waits for is not
// shown to it.
TEST_F(RoutingFixture, TheReceiptSeesEachRepliedWaitersReplyInOrderBeforeTheWaiterHasIt) {
  // Tries the waiter's own receiver at the moment the receipt is called, which must find nothing
  // yet. The lookup with at() throws for an id without a waiter, so showing it reply 9 would fail
  // the test too.
  struct Seen final : ReplyReceipt {
    std::vector<std::pair<std::uint64_t, bool>> replies;  // id, whether its waiter had it already
    std::map<std::uint64_t, ReplyReceiver>* waiters = nullptr;
    void received(const wire::HsmResponse& reply) override {
      const std::uint64_t id = reply.header().inconnid;
      replies.emplace_back(id, waiters->at(id).try_recv().has_value());
    }
    void given_up(std::uint64_t reply_id) override { ADD_FAILURE() << "every waiter took its reply: " << reply_id; }
  };
  auto seen = std::make_shared<Seen>();
  std::map<std::uint64_t, ReplyReceiver> waiters;
  // Points at a local of this test, while the strategy keeps the receipt longer: no reply may be
  // routed once the test body has ended.
  seen->waiters = &waiters;
  strategy->set_reply_receipt(seen);
  for (std::uint64_t id : {3, 1, 2}) waiters.emplace(id, wait_for(id));
  // This order differs from both the order of registration (3, 1, 2) and that of the ids, so the
  // expected list can come from arrival alone. Id 9 has no waiter; its routing succeeds and leaves
  // no entry.
  for (std::uint64_t id : {2, 3, 9, 1}) {
    ASSERT_TRUE(send_packet_to_dispatcher(true, id, response(0x20, id), *strategy, map));
  }
  const std::vector<std::pair<std::uint64_t, bool>> expected = {{2, false}, {3, false}, {1, false}};
  EXPECT_EQ(seen->replies, expected);
  for (auto& [id, waiter] : waiters) {
    auto got = waiter.try_recv();
    ASSERT_TRUE(got && *got && **got) << id;
    EXPECT_EQ((**got).value().header().inconnid, id);
  }
}

// The receipt, which saw the reply before its waiter was found gone, hears
// that nobody will open it: what it kept for it must not stay for good.
TEST_F(RoutingFixture, AWaiterThatLeftLosesItsReplyQuietly) {
  struct Told final : ReplyReceipt {
    std::vector<std::uint64_t> received_ids;
    std::vector<std::uint64_t> given_up_ids;
    void received(const wire::HsmResponse& reply) override { received_ids.push_back(reply.header().inconnid); }
    void given_up(std::uint64_t reply_id) override { given_up_ids.push_back(reply_id); }
  };
  auto told = std::make_shared<Told>();
  strategy->set_reply_receipt(told);
  { auto gone = wait_for(4); }
  LogCapture capture;
  // The map still holds an entry for 4, so the receipt sees the reply before the hand-over fails.
  // The call counts as a success, and the reply is dropped rather than sent out of band.
  EXPECT_TRUE(send_packet_to_dispatcher(true, 4, response(0x20, 4), *strategy, map));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Could not process HSM Response; Caller unavailable"));
  EXPECT_FALSE(out_of_band->try_recv().has_value());
  EXPECT_EQ(told->received_ids, std::vector<std::uint64_t>{4});
  EXPECT_EQ(told->given_up_ids, std::vector<std::uint64_t>{4});
}

TEST_F(RoutingFixture, DuplicateIdKeepsTheFirstWaiter) {
  auto first = wait_for(5);
  auto [tx, rx] = support::make_oneshot<ReplyResult>();
  // The refused insert must not replace the sender already held under 5, or the first caller would
  // lose its reply.
  auto duplicate = map.insert(5, std::move(tx));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_TRUE(duplicate.error().is<DispatcherError::RegisterRequest>());
  EXPECT_FALSE(*rx.try_recv());  // its sender was dropped
  ASSERT_TRUE(send_packet_to_dispatcher(true, 5, response(0x20, 5), *strategy, map));
  EXPECT_TRUE(*first.try_recv().value());
}

TEST_F(RoutingFixture, ExitAllFailsEveryWaiterAndClosesTheMapForGood) {
  auto a = wait_for(1);
  auto b = wait_for(2);
  // Each waiter is sent the reason as an error of its own, rather than merely finding its sender
  // gone.
  map.exit_all_active_operations(DispatcherError::Disconnected{"All pending messages cleared"});
  for (auto* waiter : {&a, &b}) {
    auto got = waiter->try_recv();
    ASSERT_TRUE(got && *got);
    ASSERT_FALSE(**got);
    EXPECT_EQ((**got).error().to_string(), "Dispatcher is disconnected. Error: \"All pending messages cleared\"");
  }
  auto [tx, rx] = support::make_oneshot<ReplyResult>();
  // Refused with a fixed text, not with the reason the map was closed for. Without this refusal
  // the late caller would wait on a map that nobody serves any more.
  auto late = map.insert(3, std::move(tx));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(),
            "Dispatcher is disconnected. Error: \"Send Failed. Dispatcher is now disconnected.\"");
  EXPECT_EQ(map.size(), 0u);
  // Closing again, even for another reason, is allowed and does not reopen the map.
  map.exit_all_active_operations(DispatcherError::ReaderClosed{});
  EXPECT_FALSE(map.is_accepting());
}

// The line that tells a map's closing is INFO only as the link's own end
// (its reader stopped, the keep-alive gave the HSM up). The stop's closing,
// a link its owner let go of, a map closed again (told the first time) and
// any closing once the process exits are DEBUG.
TEST(ResponseMapClosing, IsToldAtInfoOnlyAsTheLinksOwnEnd) {
  constexpr std::string_view kClosing = "Exiting all active dispatcher operations";
  // Runs one way of closing on a new map under a new capture and returns the level of each closing
  // line, in order. An empty result would mean that the line was not logged.
  const auto told_at = [&](const std::function<void(ResponseMap&)>& close) {
    LogCapture capture;
    ResponseMap map;
    close(map);
    std::vector<log::Level> levels;
    for (const auto& event : capture.events()) {
      if (event.message == kClosing) levels.push_back(event.level);
    }
    return levels;
  };
  const DispatcherError lost = DispatcherError::Disconnected{"All pending messages cleared"};
  using Levels = std::vector<log::Level>;
  EXPECT_EQ(told_at([&](ResponseMap& map) { map.exit_all_active_operations(lost); }), Levels{log::Level::Info});
  EXPECT_EQ(told_at([&](ResponseMap& map) { map.close_for_stop(lost); }), Levels{log::Level::Debug});
  EXPECT_EQ(told_at([&](ResponseMap& map) { map.close_as_dropped(lost); }), Levels{log::Level::Debug});
  // The first closing is the link's own end, at INFO; the second finds the map closed already and
  // drops to DEBUG.
  EXPECT_EQ(told_at([&](ResponseMap& map) {
              map.exit_all_active_operations(lost);
              map.exit_all_active_operations(DispatcherError::Disconnected{"Reader was dropped."});
            }),
            (Levels{log::Level::Info, log::Level::Debug}));
  // The exit's mark stays set: in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent learns nothing but the exit code, so the child compares the levels itself and
  // returns 0 for a single DEBUG line. _Exit ends it without running exit handlers or static
  // destructors.
  EXPECT_EXIT(
      {
        support::note_process_exit();
        const Levels levels = told_at([&](ResponseMap& map) { map.exit_all_active_operations(lost); });
        std::_Exit(levels == Levels{log::Level::Debug} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon::link
