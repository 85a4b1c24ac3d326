#include "wire/packet_header.hpp"

#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::wire {
namespace {

using quillon::testing::LogCapture;

std::vector<std::uint8_t> zero_header() {
  return std::vector<std::uint8_t>(56, 0);
}

TEST(PacketHeader, ShortInputFailsWithItsSize) {
  std::vector<std::uint8_t> bytes(55, 0);
  auto header = korv_msg_fixed::from_slice(bytes);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().text, "Invalid response size: 55. Minimum expected: 56.");
  EXPECT_EQ(header.error().debug_string(), "ProcessingFailed(\"Invalid response size: 55. Minimum expected: 56.\")");
  EXPECT_FALSE(korv_msg_fixed::from_slice({}));
}

TEST(PacketHeader, DecodesEveryFieldLittleEndianAtItsOffset) {
  std::vector<std::uint8_t> bytes{
      0x01, 0x02, 0x03, 0x04,                          // status
      0x05, 0x06, 0x07, 0x08,                          // req_id
      0x09, 0x0A, 0x0B, 0x0C,                          // session_handle
      0x0D, 0x0E, 0x0F, 0x10,                          // app_sess_handle
      0x11, 0x12,                                      // in_len
      0x13, 0x14,                                      // out_len
      0x15, 0x16,                                      // opcode
      0x17, 0x18,                                      // weights
      0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,  // aux_handle
      0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // inconnid
      0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,  // op_ctx
      0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // msg_type … reserved
      0xAA, 0xBB,                                      // payload bytes are not part of the header
  };
  // Decoding from an odd position works: the header is copied out, not viewed.
  std::vector<std::uint8_t> shifted(3, 0xEE);
  shifted.insert(shifted.end(), bytes.begin(), bytes.end());
  auto h = korv_msg_fixed::from_slice(std::span(shifted).subspan(3));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 0x04030201u);
  EXPECT_EQ(h->req_id, 0x08070605u);
  EXPECT_EQ(h->session_handle, 0x0C0B0A09u);
  EXPECT_EQ(h->app_sess_handle, 0x100F0E0Du);
  EXPECT_EQ(h->in_len, 0x1211);
  EXPECT_EQ(h->out_len, 0x1413);
  EXPECT_EQ(h->opcode, 0x1615);
  EXPECT_EQ(h->weights, 0x1817);
  EXPECT_EQ(h->aux_handle, 0x201F1E1D1C1B1A19u);
  EXPECT_EQ(h->inconnid, 0x2827262524232221u);
  EXPECT_EQ(h->op_ctx, 0x302F2E2D2C2B2A29u);
  EXPECT_EQ(h->msg_type, 0x31);
  EXPECT_EQ(h->operation, 0x32);
  EXPECT_EQ(h->msg_flags, 0x33);
  EXPECT_EQ(h->req_type, 0x34);
  EXPECT_EQ(h->e2e_msg, 0x35);
  EXPECT_EQ(h->srv_flag, 0x36);
  EXPECT_EQ(h->asymm_weight, 0x37);
  EXPECT_EQ(h->reserved, 0x38);
  auto back = h->to_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 56));
}

struct WeightCase {
  std::size_t offset;
  std::uint8_t byte;
  std::optional<std::uint8_t> mgmt, symm, asymm;
  bool logs_invalid;
};

TEST(PacketHeader, DecodesWeightsOnlyWhenPresentAndBounded) {
  const std::vector<WeightCase> cases{
      {22, 0xC9, 100, {}, {}, false},  // bit 0 set, value 100
      {22, 0xCB, {}, {}, {}, true},    // value 101 is out of range
      {22, 0xC8, {}, {}, {}, false},   // bit 0 clear
      {23, 0x01, {}, 0, {}, false},   {54, 0x03, {}, {}, 1, false}, {54, 0xFF, {}, {}, {}, true},  // 127
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " byte " << int(c.byte));
    LogCapture logs;
    auto bytes = zero_header();
    bytes[c.offset] = c.byte;
    auto w = korv_msg_fixed::from_slice(bytes).value().available_weight();
    auto value = [](const std::optional<BoundedWeight>& b) {
      return b ? std::optional<std::uint8_t>(b->value()) : std::nullopt;
    };
    EXPECT_EQ(value(w.mgmt_weight), c.mgmt);
    EXPECT_EQ(value(w.symm_weight), c.symm);
    EXPECT_EQ(value(w.asymm_weight), c.asymm);
    const auto invalid = fmt::format("Received invalid weight: {} from HSM", c.byte >> 1);
    EXPECT_EQ(logs.contains(log::Level::Error, invalid), c.logs_invalid);
  }
}

TEST(PacketHeader, DebugFormOfTheZeroHeader) {
  korv_server_d2s_msg_t header{};
  EXPECT_EQ(header.debug_string(),
            "korv_msg_fixed { req_id: 0, inconnid: 0, session_handle: \"0x0\", in_len: 0, out_len: 0, operation: 0, "
            "opcode: \"0x0\", msg_type: 0, weights: AvailableWeight { mgmt_weight: None, symm_weight: None, "
            "asymm_weight: None }, status: \"HSM Return: SUCCESS\", e2e_msg: 0, srv_flag: 0, app_sess_handle: 0, "
            "op_ctx: 0, req_type: 0 }");
}

TEST(PacketHeader, DebugFormShowsHexHandlesWeightsAndStatusText) {
  korv_msg_fixed header{};
  header.session_handle = 6699;
  header.opcode = 0x1E;
  header.weights = 0x0003;     // management weight 1
  header.status = 0x4000004A;  // its text ends in a line feed
  header.inconnid = 0xFFFFFFFFFFFFFFFFu;
  EXPECT_EQ(header.debug_string(),
            "korv_msg_fixed { req_id: 0, inconnid: 18446744073709551615, session_handle: \"0x1a2b\", in_len: 0, "
            "out_len: 0, operation: 0, opcode: \"0x1e\", msg_type: 0, weights: AvailableWeight { mgmt_weight: "
            "Some(BoundedWeight(1)), symm_weight: None, asymm_weight: None }, status: \"ONDREL: No Memory: malloc "
            "failed\\n\", e2e_msg: 0, srv_flag: 0, app_sess_handle: 0, op_ctx: 0, req_type: 0 }");
}

TEST(ExtendedHeader, FromKeyHandle) {
  const std::uint64_t handle = 258;
  std::array<std::uint8_t, 8> le{};
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(handle >> (8 * i));
  auto bytes = extended_msg_s::from_key_handle(le).to_vec();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace quillon::wire
