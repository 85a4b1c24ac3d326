// Keep-alive, cluster information, extension messages and the server record.
#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/cluster_info.hpp"
#include "wire/commands/extension.hpp"
#include "wire/commands/keepalive.hpp"
#include "wire/commands/server_info.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;

TEST(KeepAlive, RequestIsTheBareHeaderWithMessageType3) {
  ByteVec expected(56, 0);
  expected[48] = 3;
  EXPECT_EQ(wire_bytes(keep_alive::create_keepalive_request()), expected);
}

TEST(KeepAlive, ReplyIsJudgedByItsMessageTypeOnly) {
  EXPECT_TRUE(keep_alive::is_keepalive_response_valid(reply({.status = 0, .msg_type = 3}, {})));
  EXPECT_TRUE(keep_alive::is_keepalive_response_valid(reply({.status = 187, .msg_type = 3}, hex("01"))));
  auto wrong = keep_alive::is_keepalive_response_valid(reply({.msg_type = 4}, {}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "message type 4");
  keep_alive::KeepAliveResponseError error{keep_alive::KeepAliveResponseError::InvalidResponseError{"message type 7"}};
  EXPECT_EQ(error.to_string(), "Invalid message type 7 in Keep Alive response header");
  EXPECT_FALSE(error.error_cause());
  EXPECT_FALSE(error.retryable());
}

TEST(ClusterInfo, RequestAsksFor4360Bytes) {
  ByteVec expected(56, 0);
  expected[18] = 0x08;
  expected[19] = 0x11;
  expected[48] = 33;
  EXPECT_EQ(wire_bytes(cluster_info::create_cluster_info_request()), expected);
}

ByteVec cluster_reply(std::uint64_t num_nodes) {
  ByteVec payload(4360, 0);
  put_le64(payload, 4352, num_nodes);
  return payload;
}

TEST(ClusterInfo, ReadsTheAnnouncedNodes) {
  auto payload = cluster_reply(2);
  std::copy_n("abc", 3, payload.begin());
  std::copy_n(hex("01 00 07 00").begin(), 4, payload.begin() + 128);
  std::fill_n(payload.begin() + 136, 128, 'h');  // a host filling its whole field
  std::copy_n(hex("02 00 08 01").begin(), 4, payload.begin() + 136 + 128);
  std::copy_n("ignored", 7, payload.begin() + 2 * 136);
  auto nodes = cluster_info::process_cluster_response(reply(0, payload));
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0], (cluster_info::NodeInfo{"abc", 1, 7}));
  EXPECT_EQ((*nodes)[1], (cluster_info::NodeInfo{std::string(128, 'h'), 2, 0x0108}));
  EXPECT_EQ((*nodes)[0].debug_string(), "NodeInfo { hostname: \"abc\", zone_id: 1, node_id: 7 }");

  auto none = cluster_info::process_cluster_response(reply(0, cluster_reply(0)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ClusterInfo, MalformedRepliesFailWhole) {
  struct Case {
    ByteVec payload;
    std::string text;
    bool cause;
  };
  auto bad_host = cluster_reply(1);
  bad_host[0] = 0xFF;
  const std::vector<Case> cases{
      {zeros(4359),
       "UX000: Failed to process cluster info response. Error Invalid length of slice. Expect 4360 bytes, but got 4359 "
       "bytes.",
       false},
      {zeros(4361),
       "UX000: Failed to process cluster info response. Error Invalid length of slice. Expect 4360 bytes, but got 4361 "
       "bytes.",
       false},
      {{}, "UX000: Failed to process cluster info response. Error Empty slice is not allowed.", false},
      {cluster_reply(33),
       "UX000: Failed to process cluster info response. Error Invalid 'num_nodes' in response. Expected <= 32, Found "
       "33",
       true},
      {bad_host, "UX000: Failed to process cluster info response. Error Error converting hostname CStr to str.", true},
  };
  for (const auto& c : cases) {
    auto result = cluster_info::process_cluster_response(reply(0, c.payload));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.text);
    EXPECT_EQ(result.error().error_cause(), c.cause);
    EXPECT_FALSE(result.error().retryable());
  }
  auto failed = cluster_info::process_cluster_response(reply(187, cluster_reply(0)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "Cluster Info failed. Error: The HSM could not queue the request for processing.");
  EXPECT_TRUE(failed.error().retryable());
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->debug_string(), "Throttled");
}

TEST(Extension, RequestFramesTheBodyBehindApiVersion1) {
  const std::string_view body = R"({"a":1})";
  auto request =
      ywk_ext::create_ext_request(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(request);
  korv_msg_fixed header{};
  header.in_len = 11;
  header.opcode = 1;
  header.msg_type = 171;
  EXPECT_EQ(wire_bytes(*request), concat({header_bytes(header), hex("01 00 00 00 7B 22 61 22 3A 31 7D")}));
  EXPECT_FALSE(ywk_ext::create_ext_request(zeros(65532)));
}

TEST(Extension, ReplyPayloadIsReturnedOnSuccess) {
  auto ok = ywk_ext::process_qv1_ext_response(reply(0, hex("7B 7D")), "list");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, hex("7B 7D"));
  auto failed = ywk_ext::process_qv1_ext_response(reply(161, hex("7B 7D")), "list");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), FirmwareErrorKind::OfficerNotLoggedIn);
}

ByteVec server_record(std::string_view host, std::uint8_t flag) {
  ByteVec out(148, 0);
  std::copy(host.begin(), host.end(), out.begin());
  put_le16(out, 128, 2225);
  put_le16(out, 130, 0xFFFF);
  put_le32(out, 132, 3);
  put_le32(out, 136, static_cast<std::uint32_t>(-1));
  out[140] = flag;
  put_le32(out, 144, 9);
  return out;
}

TEST(ServerInfo, ReadsConsecutiveRecords) {
  auto bytes = concat({server_record("10.0.0.1", 1), server_record("hsm2", 0)});
  support::ByteReader reader(bytes);
  auto first = ServerInfo::read(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ServerInfo{"10.0.0.1", 2225, 3, -1, true, 9}));
  auto second = ServerInfo::read(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->hostname, "hsm2");
  EXPECT_FALSE(second->flag);
  EXPECT_EQ(reader.position(), 296u);

  auto short_bytes = zeros(147);
  support::ByteReader short_reader(short_bytes);
  auto short_read = ServerInfo::read(short_reader);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().is<support::ConversionError::UndersizedSlice>());

  auto bad_flag = server_record("h", 2);
  support::ByteReader flag_reader(bad_flag);
  auto flag_read = ServerInfo::read(flag_reader);
  ASSERT_FALSE(flag_read);
  EXPECT_EQ(flag_read.error().to_string(), "Invalid byte pattern for boolean value: 2");
}

}  // namespace
}  // namespace quillon::wire
