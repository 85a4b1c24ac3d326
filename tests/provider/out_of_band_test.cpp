// The out-of-band task of a connection, fed through its channel: messages are
// handled one after the other and none ends the task; cluster information is
// decoded and handed to the pool; a mitigation answer wakes the task waiting
// for it, or says why it cannot. The messages are built with the simulator's
// own code.

#include "provider/out_of_band.hpp"

#include "simulator/base/out_of_band.hpp"
#include "support/element.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/run_async.hpp"
#include "tests/provider/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::provider::testing {
namespace {

using quillon::testing::run_on_fresh_context;

// Only the status and the message type are carried over from the simulator's packet; the rest of
// the header stays zero. A test that depends on another header field has to set it here first.
wire::HsmResponse as_response(const simulator::Packet& packet) {
  wire::korv_msg_fixed header{};
  header.status = packet.header.status;
  header.msg_type = packet.header.msg_type;
  return wire::HsmResponse(header, packet.payload);
}

// The payload is all zeros, so this suits messages where only the type and the length decide the
// outcome, such as one that is too short or of an unknown type.
wire::HsmResponse out_of_band_message(std::uint8_t msg_type, std::size_t payload_size) {
  return as_response(simulator::unsolicited(msg_type, std::vector<std::uint8_t>(payload_size, 0)));
}

// Keeps the order of the events and leaves out other targets and trace lines. Callers compare the
// whole list, so a line too many, too few or out of place fails the test.
std::vector<std::string> logged(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    if (event.target == kOutOfBandTarget && event.level != log::Level::Trace) out.push_back(event.message);
  }
  return out;
}

// Runs the task over `messages` until the channel, closed after them, is drained.
void run_task(std::vector<wire::HsmResponse> messages, const link::HsmInfo& hsm,
              std::shared_ptr<RecordingReceiver::Record> record) {
  auto [sender, receiver] = support::make_unbounded_channel<wire::HsmResponse>();
  // The task is not running yet. The channel is unbounded, so all messages can be queued before
  // anyone reads them.
  for (auto& m : messages) sender.send(std::move(m));
  // Closing is what lets the task finish: without it the task would wait for a further message and
  // the run below would not return. Messages already queued are still handled.
  sender.close();
  // The receiver goes to the task for good, while the record is shared, so the caller can look at
  // what arrived after the run is over.
  run_on_fresh_context(handle_oob_response(std::move(receiver), hsm, std::make_unique<RecordingReceiver>(record)));
}

TEST(OutOfBandTask, HandlesEveryMessageInOrderAndEndsWhenTheChannelCloses) {
  LogCapture capture;
  auto record = std::make_shared<RecordingReceiver::Record>();
  const link::HsmInfo hsm("10.0.0.1", 2223, 0u, 1u, true);
  std::vector<wire::HsmResponse> messages;
  // One byte short of the 24-byte header, the largest size that must still be refused.
  messages.push_back(out_of_band_message(kClusterInfoMessage, 23));
  messages.push_back(out_of_band_message(86, 0));
  // The valid message comes last on purpose: it reaches the pool only if the task outlived the two
  // bad ones before it.
  messages.push_back(as_response(simulator::cluster_info_message(3, {{"10.0.0.2", 2223, 0, 2, 1}})));
  run_task(std::move(messages), hsm, record);

  // Each message opens with its own "Received" line, so the list shows that one message is
  // finished before the next is begun. The closing line appears once, after the queue is empty.
  const std::vector<std::string> expected{
      "Received out of band message",
      "Actual cluster info message length 23 is less than expected length 24",
      "Error encountered handling OOB message: Unable to read payload. Cluster Info payload is too small.",
      "Received out of band message",
      "UX000: Unable to interpret message type received from server: 86",
      "Received out of band message",
      "Received cluster-info OOB message. Sending to connection pool.",
      "Out of band message sender is dropped",
  };
  EXPECT_EQ(logged(capture), expected);
  // Of three messages only the last was decoded; the short one and the unknown type must leave
  // nothing in the record.
  ASSERT_EQ(record->received.size(), 1u);
  EXPECT_EQ(record->received[0].version, 3u);
  // The message lists one server, and the HSM that sent it is added in front, which makes two.
  ASSERT_EQ(record->received[0].servers.size(), 2u);
  EXPECT_EQ(record->received[0].servers[0], hsm);
}

TEST(OutOfBandTask, AMitigationAnswerWakesItsWaiterOrSaysWhyNot) {
  const std::string prefix = "Persistent key mitigation failed. Reason: ";
  // The status converts to an error, not a value, and its text is taken from there so that the
  // expected warning follows the library's wording. The check comes first because the error may be
  // read only when there is no value.
  auto status_130 = wire::from_u32_to_firmware_error(130);
  ASSERT_FALSE(status_130.has_value());
  const std::string failure = status_130.error().to_string();
  struct Row {
    std::string what;
    std::optional<std::uint32_t> node_id;  // of the connection's HSM
    // Pairs of key handle and node id, registered as awaited before the task runs. A waiter is
    // found only when both match the answer.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tracked;
    bool pool_gone;
    wire::HsmResponse answer;
    std::string warning;  // empty: none
    bool woken;
  };
  std::vector<Row> rows;
  rows.push_back({"answered", 7u, {{5, 7}}, false, as_response(simulator::key_mitigation_answer(5)), "", true});
  // A failed answer still wakes the waiter, which would otherwise go on waiting for an answer that
  // has already come. The prefix shows up twice in the warning because the inner error carries the
  // same words.
  rows.push_back(
      {"failure status",
       7u,
       {{5, 7}},
       false,
       as_response(simulator::key_mitigation_answer(5, 130)),
       prefix + "Failed to process mitigation response. Reason: Persistent key mitigation failed. Reason: " + failure,
       true});
  // The answer names only the key; the node comes from the connection's HSM. Without a node id the
  // waiter for key 5 on node 7 cannot be picked, although it is registered.
  rows.push_back({"node id unknown",
                  std::nullopt,
                  {{5, 7}},
                  false,
                  as_response(simulator::key_mitigation_answer(5)),
                  prefix + "Node Id of the sender is not available.",
                  false});
  rows.push_back({"key not tracked",
                  7u,
                  {},
                  false,
                  as_response(simulator::key_mitigation_answer(5)),
                  prefix + "Persistent key mitigation tracker not found for key with hsm handle 5.",
                  false});
  // Key 5 is awaited, but on node 8, and the answer comes from node 7. The warning therefore names
  // the node, unlike the row above, where the key itself is missing.
  rows.push_back({"node not tracked",
                  7u,
                  {{5, 8}},
                  false,
                  as_response(simulator::key_mitigation_answer(5)),
                  prefix + "Persistent key mitigation tracker not found for key with hsm handle 5 on node with ID 7.",
                  false});
  // The payload is too short to be read, so no key is known and the registered waiter is left
  // alone.
  rows.push_back({"short answer",
                  7u,
                  {{5, 7}},
                  false,
                  out_of_band_message(kKeyMitigationResponse, 23),
                  prefix + "Failed to process mitigation response. Reason: Failed to process the response received.",
                  false});
  rows.push_back({"pool gone",
                  7u,
                  {},
                  true,
                  as_response(simulator::key_mitigation_answer(5)),
                  prefix +
                      "Failed to acquire the persistent key mitigation tracker. Reason: Underlying ConnectionPool was "
                      "terminated",
                  false});
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture capture;
    auto record = std::make_shared<RecordingReceiver::Record>();
    // Registering goes through the pool, so it has to come before the pool is dropped on the next
    // line.
    for (auto [key, node] : row.tracked) record->pool->tracker->track(key, node);
    if (row.pool_gone) record->pool.reset();
    const link::HsmInfo hsm("10.0.0.1", 2223, std::nullopt, row.node_id, true);
    std::vector<wire::HsmResponse> messages;
    messages.push_back(std::move(row.answer));
    run_task(std::move(messages), hsm, record);

    std::vector<std::string> expected{"Received out of band message"};
    if (!row.warning.empty()) expected.push_back(row.warning);
    expected.push_back("Out of band message sender is dropped");
    EXPECT_EQ(logged(capture), expected);
    // This line is not among the expected ones above, so it has to be looked for in the whole
    // capture. Handle 5 on node 7 is the only pair a row can succeed with.
    EXPECT_EQ(capture.count("Successfully notified mitigation task that mitigation is complete for hsm key handle 5 "
                            "on node id 7."),
              row.woken ? 1u : 0u);
  }
}

// A keep-alive answered after its request stopped waiting (the one sent at
// connect is never awaited) reaches the task like any message nobody waits
// for: normal, so no warning; a type the client knows nothing of still warns.
TEST(OutOfBandTask, ALateKeepAliveReplyIsNoFaultWhileAnUnknownTypeWarns) {
  struct Row {
    std::uint8_t msg_type;
    log::Level level;
    std::string line;
  };
  // Types 2 and 4 sit on either side of 3, so the exemption is shown to cover that one type and
  // not a range.
  const std::vector<Row> rows = {
      {3, log::Level::Debug, "Keep-alive reply from 10.0.0.1 received after its request stopped waiting"},
      {2, log::Level::Warn, "UX000: Unable to interpret message type received from server: 2"},
      {4, log::Level::Warn, "UX000: Unable to interpret message type received from server: 4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.msg_type));
    LogCapture capture;
    std::vector<wire::HsmResponse> messages;
    messages.push_back(out_of_band_message(row.msg_type, 0));
    run_task(std::move(messages), link::HsmInfo("10.0.0.1", 2223, 0u, 1u, true),
             std::make_shared<RecordingReceiver::Record>());
    EXPECT_TRUE(capture.contains(row.level, row.line));
    // For type 3 the expected line is a debug one, so any warning or error differs from it and
    // fails. For the other two exactly their own warning is let through.
    for (const auto& event : capture.events()) {
      if (event.level >= log::Level::Warn) {
        EXPECT_EQ(event.message, row.line) << "logged as a fault";
      }
    }
  }
}

TEST(OutOfBandTask, ClusterInformationForAGonePoolIsReported) {
  LogCapture capture;
  auto record = std::make_shared<RecordingReceiver::Record>();
  record->pool.reset();
  std::vector<wire::HsmResponse> messages;
  // The message is well formed and lists no servers, so decoding succeeds and the error can only
  // come from handing the result to the pool.
  messages.push_back(as_response(simulator::cluster_info_message(1, {})));
  run_task(std::move(messages), link::HsmInfo("10.0.0.1", 2223, 0u, 1u, true), record);
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Error encountered handling OOB message: Internal failure while handling out of band "
                               "message. Error: Underlying ConnectionPool was terminated"));
}

TEST(ClusterInfoDecoding, RefusesWhatDoesNotAddUp) {
  const link::HsmInfo sender("10.0.0.1", 2223, 0u, 1u, true);
  struct Row {
    std::string what;
    simulator::Packet message;
    std::string error;
  };
  // A record gives address, port, zone id, node id and a flag for enabled. The extra last argument
  // replaces the stated count: the third row claims 2 servers but carries 1.
  const std::vector<Row> rows = {
      {"negative version", simulator::cluster_info_message(-1, {}),
       "Invalid cluster version -1 found. Unable to "
       "convert to u32."},
      {"negative count", simulator::cluster_info_message(1, {}, -1), "Cannot convert HSM count -1 to usize"},
      {"count and records differ", simulator::cluster_info_message(1, {{"a", 1, 0, 2, 1}}, 2),
       "When processing cluster info message, expected HSM count 2. found 1."},
      {"negative node id", simulator::cluster_info_message(1, {{"a", 1, 0, -3, 1}}),
       "Failed to create server info. Error: Error converting node_id -3 to u32."},
      {"negative zone id", simulator::cluster_info_message(1, {{"a", 1, -4, 2, 1}}),
       "Failed to create server info. Error: Error converting zone_id -4 to u32."},
      {"address not UTF-8", simulator::cluster_info_message(1, {{"\xff\xfe", 1, 0, 2, 1}}),
       "Failed to create server info. Error: Bytes are invalid UTF8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto& payload = row.message.payload;
    // The decoder takes header and records apart, so the payload is split at byte 24 here and in
    // the call below.
    auto header = support::get_element_from_byte_slice<ClusterInfoMessageHeader>(std::span(payload).first(24));
    ASSERT_TRUE(header);
    auto decoded = ClusterInfo::from_cluster_info_message(*header, std::span(payload).subspan(24), sender);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), row.error);
  }

  // A length that is no multiple of a record.
  ClusterInfoMessageHeader header{1, 0, {}};
  // 100 bytes are less than one record of 148. Rounding down would pass this off as an empty list,
  // so the length itself has to be refused.
  const std::vector<std::uint8_t> records(100, 0);
  auto short_payload = ClusterInfo::from_cluster_info_message(header, records, sender);
  ASSERT_FALSE(short_payload.has_value());
  EXPECT_EQ(short_payload.error().to_string(),
            "Invalid ClusterInfo payload. Error: Cluster info payload was 100 bytes but should be a multiple of 148");

  // Every record read: the sender first, then the records in order.
  const auto message = simulator::cluster_info_message(9, {{"10.0.0.2", 2224, 1, 2, 1}, {"host-3", 2225, 1, 3, 0}});
  header = support::get_element_from_byte_slice<ClusterInfoMessageHeader>(std::span(message.payload).first(24)).value();
  auto decoded = ClusterInfo::from_cluster_info_message(header, std::span(message.payload).subspan(24), sender);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->version, 9u);
  // Two records plus the sender, which the message itself does not list.
  ASSERT_EQ(decoded->servers.size(), 3u);
  EXPECT_EQ(decoded->servers[0], sender);
  EXPECT_EQ(decoded->servers[1], link::HsmInfo("10.0.0.2", 2224, std::nullopt, std::nullopt, true));
  EXPECT_TRUE(decoded->servers[1].enabled());
  EXPECT_EQ(decoded->servers[2], link::HsmInfo("host-3", 2225, std::nullopt, std::nullopt, true));
  // The second record's flag is 0: such a server stays in the list and is only marked as not
  // enabled.
  EXPECT_FALSE(decoded->servers[2].enabled());
}

}  // namespace
}  // namespace quillon::provider::testing
