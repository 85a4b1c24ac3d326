#include "wire/encoder_core.hpp"

#include "support/gcc_access_warnings.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using testing::decode_body;
using testing::Entry;

TEST(EncoderCore, OutputOnlyRequest) {
  request_descriptor d{};
  d.opcode = 148;
  d.output_count = 1;
  d.output_sizes[0] = 748;
  d.session_handle = 0x11;
  d.op_context = 0x0102030405060708u;
  encoded_request record{};
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
  ASSERT_TRUE(record.header);
  EXPECT_EQ(record.body_length, 46u);
  EXPECT_EQ(record.body.size(), 46u);
  EXPECT_EQ(record.header->in_len, 46);
  EXPECT_EQ(record.header->out_len, 748);
  EXPECT_EQ(record.header->session_handle, 0x11u);
  EXPECT_EQ(record.header->op_ctx, 0x0102030405060708u);
  EXPECT_EQ(record.header->opcode, 148);
  EXPECT_EQ(record.header->inconnid, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(record.header->req_id, 0u);
  auto body = decode_body(record.body);
  EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 0, 748}}));
  EXPECT_TRUE(body.inputs.empty());
}

TEST(EncoderCore, BodyHeaderFieldsAtTheirOffsets) {
  request_descriptor d{};
  d.dma_mode = 0x1FF;  // only the low byte travels
  d.request_flag = 1;
  d.param1 = 0x0102;
  d.param2 = 0x0304;
  d.input_length = 0x0506;
  d.output_length = 0x0708;
  d.sub_type = 0x090A;
  d.reserved_word = 120;
  d.context_handle = 0x1112131415161718u;
  d.key_handle = 0x2122232425262728u;
  encoded_request record{};
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 1, 1, &record), 0u);
  const std::vector<std::uint8_t> expected{
      0xFF, 0, 0, 1, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0,    0,    0,    0,    0,    0,
      120,  0, 0, 0, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21};
  EXPECT_EQ(record.body, expected);
  EXPECT_EQ(record.header->operation, 1);
  EXPECT_EQ(record.header->req_type, 1);
  EXPECT_EQ(record.header->out_len, 0);
}

TEST(EncoderCore, MessageTypeFromSubType) {
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> cases{
      {0, 0x56}, {2, 0x59}, {9, 0x58}, {11, 0x73}, {15, 0x71}, {0xA001, 0x72}, {4, 0x57}, {7, 0x57}, {1, 0x57}};
  for (auto [sub_type, msg_type] : cases) {
    request_descriptor d{};
    d.sub_type = sub_type;
    encoded_request record{};
    ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
    EXPECT_EQ(record.header->msg_type, msg_type) << sub_type;
  }
}

TEST(EncoderCore, InputsFollowTheEntriesAndValidSizesZeroTheRest) {
  std::vector<std::uint8_t> first(20, 0xAA), second{1, 2, 3};
  request_descriptor d{};
  d.input_count = 3;
  d.input_buffers[0] = first;
  d.input_sizes[0] = 20;
  d.input_valid_sizes[0] = 8;
  d.input_buffers[1] = {};  // absent with size 0: accepted, no bytes
  d.input_buffers[2] = second;
  d.input_sizes[2] = 3;
  d.output_count = 1;
  d.output_sizes[0] = 16;
  d.output_valid_sizes[0] = 24;
  encoded_request record{};
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
  EXPECT_EQ(record.body_length, 40u + 4 * 6 + 23);
  auto body = decode_body(record.body);
  EXPECT_EQ(body.inputs, (std::vector<Entry>{{0, 8, 20}, {0, 0, 0}, {0, 0, 3}}));
  EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 24, 16}}));
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  std::vector<std::uint8_t> expected_first(8, 0xAA);
  expected_first.resize(20, 0);
  QUILLON_GCC_ACCESS_WARNINGS_ON
  EXPECT_EQ(body.input_bytes[0], expected_first);
  EXPECT_TRUE(body.input_bytes[1].empty());
  EXPECT_EQ(body.input_bytes[2], second);
}

TEST(EncoderCore, LargeOutputTotalsSpillIntoBytes54And55) {
  request_descriptor d{};
  d.output_count = 2;
  d.output_sizes[0] = 60000;
  d.output_sizes[1] = 10000;
  encoded_request record{};
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
  EXPECT_EQ(record.header->out_len, 4464);
  auto bytes = record.header->to_bytes();
  EXPECT_EQ(bytes[54], 1);
  EXPECT_EQ(bytes[55], 0);
}

TEST(EncoderCore, RefusedCalls) {
  request_descriptor d{};
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, nullptr), codes::ONDREL_INVALID_MSG);
  encoded_request record{};
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 2, 0, &record), codes::ONDREL_INVALID_OPERATION);

  // An absent input with a size, and an input shorter than its size.
  std::vector<std::uint8_t> three(3, 1);
  d.input_count = 1;
  d.input_sizes[0] = 4;
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), codes::ONDREL_INVALID_MSG);
  d.input_buffers[0] = three;
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), codes::ONDREL_INVALID_MSG);
  EXPECT_FALSE(record.header);

  // The 16-bit length wraps: the input no longer fits the body.
  std::vector<std::uint8_t> big(65536, 7);
  d.input_buffers[0] = big;
  d.input_sizes[0] = 65536;
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), codes::ONDREL_INVALID_MSG);
  EXPECT_FALSE(record.header);
  EXPECT_TRUE(record.body.empty());
}

TEST(EncoderCore, BodyJustAbove65535HasAMismatchedInLen) {
  std::vector<std::uint8_t> input(65490, 7);
  request_descriptor d{};
  d.input_count = 1;
  d.input_buffers[0] = input;
  d.input_sizes[0] = 65490;  // 40 + 6 + 65490 = 65536
  encoded_request record{};
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
  EXPECT_EQ(record.body_length, 65536u);
  EXPECT_EQ(record.header->in_len, 0);
}

TEST(EncoderCore, CallerSuppliedBody) {
  request_descriptor d{};
  d.output_count = 1;
  d.output_sizes[0] = 16;
  std::vector<std::uint8_t> buffer(45, 0xEE);
  encoded_request record{};
  record.caller_body = buffer;
  record.body_length = 45;  // one byte short of 46
  EXPECT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), codes::ONDREL_INVALID_MSG);
  EXPECT_EQ(record.body_length, 46u);
  EXPECT_FALSE(record.header);

  buffer.assign(46, 0xEE);
  record.caller_body = buffer;
  ASSERT_EQ(brel_ondrel_cli_send_daemon(&d, 0, 0, &record), 0u);
  EXPECT_TRUE(record.body.empty());
  EXPECT_EQ(record.header->in_len, 46);
  EXPECT_EQ(decode_body(buffer).outputs, (std::vector<Entry>{{1, 0, 16}}));
  EXPECT_EQ(buffer[14], 0);  // the caller's bytes were cleared first
}

}  // namespace
}  // namespace quillon::wire
