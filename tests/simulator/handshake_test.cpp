// What a simulated HSM answers to the messages the client's link layer sends:
// server handshake, keep-alive, cluster information, one-way notices, and
// anything it does not know. Expected replies are written out byte by byte.

#include "tests/simulator/simulator_fixture.hpp"

#include <atomic>
#include <thread>

namespace quillon::simulator::testing {
namespace {

// Expected reply: the request's header with status, in_len and out_len set
// (the echoed inconnid is how the client matches it).
std::array<std::uint8_t, 56> expected_header(const RequestSpec& request, std::uint32_t status,
                                             std::uint16_t payload_len) {
  // Bytes not set here stay zero, and the tests compare the whole array, so a reply with a stray
  // value anywhere in its header fails. Both length fields carry the reply's payload length, not
  // the request's: a refused 3-byte request expects 0 in each.
  std::array<std::uint8_t, 56> h{};
  put_le(h, 0, 4, status);
  put_le(h, 16, 2, payload_len);
  put_le(h, 18, 2, payload_len);
  put_le(h, 20, 2, request.opcode);
  put_le(h, 32, 8, request.inconnid);
  h[48] = request.msg_type;
  h[53] = request.srv_flag;
  return h;
}

// Starts three HSMs before each test. The cluster test counts on exactly two others besides HSM 0,
// and the pairing test needs HSMs 1 and 2.
class HandshakeTest : public SimulatorTest {
 protected:
  void SetUp() override { start(3); }
};

TEST_F(HandshakeTest, FixedRepliesByteForByte) {
  struct Case {
    const char* name;
    RequestSpec request;
    std::uint32_t status;
    std::vector<std::uint8_t> payload;
  };
  // Status 129 answers a known message whose payload has the wrong length (3 bytes for 2, 47 for
  // 48); 130 answers a message type or opcode the simulator does not know. Refusals carry no
  // payload. The first id has eight different bytes, so a reordered echo would show.
  const std::vector<Case> cases = {
      {"keep-alive", {.msg_type = 3, .inconnid = 0x0102030405060708}, 0, {}},
      {"daemon version 2.9", {.msg_type = 10, .inconnid = 77, .payload = {2, 9}}, 0, {2, 9}},
      {"daemon version, 3 bytes", {.msg_type = 10, .inconnid = 78, .payload = {2, 9, 0}}, 129, {}},
      {"server details, short payload",
       {.msg_type = 244, .inconnid = 79, .payload = std::vector<std::uint8_t>(47), .srv_flag = 1},
       129,
       {}},
      {"unknown message type", {.msg_type = 99, .inconnid = 80, .payload = {1, 2, 3}}, 130, {}},
      {"unknown vendor opcode", {.msg_type = 12, .inconnid = 81, .opcode = 0x1FF}, 130, {}},
  };
  // One link serves all the cases, so a refusal must leave it usable for the case that follows.
  auto client = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawPacket reply = exchange(client, c.request);
    EXPECT_EQ(reply.header, expected_header(c.request, c.status, static_cast<std::uint16_t>(c.payload.size())));
    EXPECT_EQ(reply.payload, c.payload);
  }
}

TEST_F(HandshakeTest, ManagementServerDetailsPairTheCryptographicLink) {
  auto management = connect(1);
  const RequestSpec details{.msg_type = 244, .inconnid = 5, .payload = std::vector<std::uint8_t>(48), .srv_flag = 1};
  const RawPacket reply = exchange(management, details);
  EXPECT_EQ(reply.header, expected_header(details, 0, 64));
  // Stops at a short reply, because the reads below reach up to byte 63.
  ASSERT_EQ(reply.payload.size(), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.payload.data())), "PARTITION_1");
  EXPECT_EQ(le(reply.payload, 16, 4), 2u);  // node id of HSM 1
  EXPECT_EQ(le(reply.payload, 20, 4), 0u);  // zone id
  const std::uint64_t pairing = le(reply.payload, 56, 8);
  EXPECT_NE(pairing, 0u);

  auto crypto = connect(1);
  RequestSpec paired{.msg_type = 245, .inconnid = 1, .payload = std::vector<std::uint8_t>(48), .srv_flag = 1};
  // The eight bytes are copied as they came, without a change of byte order, from the end of the
  // management reply to the start of the cryptographic link's request.
  std::copy_n(reply.payload.begin() + 56, 8, paired.payload.begin());
  RawPacket answer = exchange(crypto, paired);
  EXPECT_EQ(answer.header, expected_header(paired, 0, 0));

  paired.payload[0] ^= 0xFF;  // a value no management link was given
  answer = exchange(crypto, paired);
  EXPECT_EQ(status_of(answer), 129u);

  auto other_hsm = connect(2);  // pairing values are per HSM
  // A second XOR with 0xFF restores the first byte, so this is again the value HSM 1 accepted;
  // only the HSM it is sent to differs.
  paired.payload[0] ^= 0xFF;
  EXPECT_EQ(status_of(exchange(other_hsm, paired)), 129u);
}

TEST_F(HandshakeTest, ClientVersionReportIsAcceptedWithoutReply) {
  // Four little-endian words, the component type at byte 16 and the text from byte 32. The 14
  // characters fill bytes 32 to 45, and the zeros after them must not turn up in the recorded
  // text.
  std::vector<std::uint8_t> report(164, 0);
  put_le(report, 0, 4, 0x0F00D1E0);
  put_le(report, 4, 4, 5);
  put_le(report, 8, 4, 16);
  put_le(report, 12, 4, 2);
  report[16] = 5;
  const std::string text = "Linux:build-42";
  std::copy(text.begin(), text.end(), report.begin() + 32);

  auto client = connect();
  ASSERT_TRUE(client.write(build_request({.msg_type = 170, .inconnid = 9, .payload = report})));
  ASSERT_TRUE(client.write(build_request({.msg_type = 19, .inconnid = 10, .payload = {1, 2}})));
  ASSERT_TRUE(client.write(build_request({.msg_type = 20, .inconnid = 11})));
  const RawPacket reply = exchange(client, {.msg_type = 3, .inconnid = 12});
  EXPECT_EQ(id_of(reply), 12u);  // the first packet back answers the keep-alive

  const auto reports = sim_->hsm(0).device().with_state([](DeviceState& s) { return s.client_reports; });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].major, 5u);
  EXPECT_EQ(reports[0].minor, 16u);
  EXPECT_EQ(reports[0].patch, 2u);
  EXPECT_EQ(reports[0].component_type, 5);
  EXPECT_EQ(reports[0].version_text, text);
}

TEST_F(HandshakeTest, ClusterInformationListsTheOtherHsms) {
  auto client = connect(0);
  // 4360 bytes are 32 entries of 136 bytes (4352) and an 8-byte count at the end.
  const RequestSpec query{.msg_type = 33, .inconnid = 3, .out_len = 4360};
  const RawPacket reply = exchange(client, query);
  EXPECT_EQ(reply.header, expected_header(query, 0, 4360));
  ASSERT_EQ(reply.payload.size(), 4360u);
  ASSERT_EQ(le(reply.payload, 4352, 8), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // For i = 1 the entry starts at byte 136, its zone is at 264 and its node id, 3, at 266. HSM
    // 0, which is asked, does not list itself.
    const std::size_t base = i * 136;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply.payload[base])), "127.0.0.1");
    EXPECT_EQ(le(reply.payload, base + 128, 2), 0u);     // zone
    EXPECT_EQ(le(reply.payload, base + 130, 2), i + 2);  // node ids of HSMs 1 and 2
  }
  // The 30 unused entries, bytes 272 to 4351, must be zero.
  EXPECT_TRUE(std::all_of(reply.payload.begin() + 2 * 136, reply.payload.begin() + 4352,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(HandshakeTest, PipelinedRequestsAreAnsweredInOrderWithTheirIds) {
  auto client = connect();
  std::vector<std::uint8_t> burst;
  // Unsorted ids, with zero and values that have the top bit set, fail a simulator that sorts
  // them, takes 0 for no id or cuts them to fewer bits.
  const std::vector<std::uint64_t> ids = {0xFFFFFFFFFFFFFFFF, 1, 0, 0x8000000000000001};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Keep-alives of 56 bytes alternate with version requests of 58, so framing by one fixed size
    // would lose its place.
    auto bytes = build_request({.msg_type = static_cast<std::uint8_t>(i % 2 == 0 ? 3 : 10),
                                .inconnid = ids[i],
                                .payload = i % 2 == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{2, 9}});
    burst.insert(burst.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(client.write(burst));  // one write: the simulator must frame by in_len
  for (std::uint64_t id : ids) {
    auto reply = client.read_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(id_of(*reply), id);
    EXPECT_EQ(status_of(*reply), 0u);
  }
}

TEST_F(HandshakeTest, RequestSplitAcrossWritesIsReassembled) {
  auto client = connect();
  const auto bytes = build_request({.msg_type = 10, .inconnid = 42, .payload = {2, 9}});
  // The request is a 56-byte header and 2 payload bytes. The cuts at 30 and 57 fall inside the
  // header and inside the payload.
  ASSERT_TRUE(client.write(std::span(bytes).first(30)));
  ASSERT_TRUE(client.write(std::span(bytes).subspan(30, 27)));
  auto partial_read = client.read_packet(50ms);
  ASSERT_FALSE(partial_read.has_value());
  EXPECT_EQ(partial_read.error(), ReadError::Timeout);  // one payload byte still missing
  ASSERT_TRUE(client.write(std::span(bytes).subspan(57)));
  auto reply = client.read_packet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(id_of(*reply), 42u);
  EXPECT_EQ(reply->payload, (std::vector<std::uint8_t>{2, 9}));
}

// Not derived from HandshakeTest, whose SetUp would already have started a simulator: the test
// here starts its own with other settings.
class ConcurrencyTest : public SimulatorTest {};

TEST_F(ConcurrencyTest, ManyLinksOnManyThreadsEachGetTheirOwnReplies) {
  start(2, dir_.path() / "trace.txt", 4);
  constexpr int kClients = 8;
  constexpr int kRequests = 100;
  // Client threads only count matches. One that cannot connect or write returns early, and its 100
  // missing matches make the final comparison with 800 fail.
  std::atomic<int> matched{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop goes on changing it; what is
    // captured by reference outlives the threads, which are joined below.
    clients.emplace_back([&, c] {
      auto client = RawTlsClient::connect(sim_->hsm(static_cast<std::size_t>(c % 2)).port(), identity());
      if (!client) return;
      std::vector<std::uint8_t> burst;
      for (int r = 0; r < kRequests; ++r) {
        // Ids are unique across clients while kRequests stays at or below 1000: client 3 uses 3000
        // to 3099, so a reply meant for another link cannot match.
        const auto id = static_cast<std::uint64_t>(c * 1000 + r);
        auto bytes =
            build_request({.msg_type = static_cast<std::uint8_t>(r % 2 == 0 ? 3 : 10),
                           .inconnid = id,
                           .payload = r % 2 == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{2, 9}});
        burst.insert(burst.end(), bytes.begin(), bytes.end());
      }
      if (!client->write(burst)) return;
      for (int r = 0; r < kRequests; ++r) {
        auto reply = client->read_packet();
        if (reply && id_of(*reply) == static_cast<std::uint64_t>(c * 1000 + r) && status_of(*reply) == 0) ++matched;
      }
    });
  }
  // Joining makes the count final, and a thread still joinable when the vector is destroyed would
  // end the program.
  for (auto& t : clients) t.join();
  EXPECT_EQ(matched, kClients * kRequests);
}

}  // namespace
}  // namespace quillon::simulator::testing
