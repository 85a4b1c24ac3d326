#include "request_lib/partitions.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(Partitions, CreateClassByteAndNames) {
  FakeTransport transport;
  EXPECT_EQ(Qox2CreatePartition(1, "PART", 4, 1, 2, 3, 0xFF), 0u);
  EXPECT_EQ(Qox2CreatePartitionCommon(1, "PART", 4, 1, 2, 3, 0, "LBL", 3, 9, 1, 2, 0), 0u);
  const auto& plain = transport.sent.at(0).body.input_bytes[0];
  const auto& full = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(transport.sent[0].header.opcode, 158);
  EXPECT_EQ(plain[69], 0);
  EXPECT_EQ(be32(plain, 48), 0x13u);
  EXPECT_EQ(be32(plain, 36), 1u);
  EXPECT_EQ(full[69], 0xC0);
  EXPECT_EQ(full[68], 9);
  EXPECT_EQ(be32(full, 48), 4u);
  EXPECT_EQ(std::string(full.begin() + 52, full.begin() + 56), std::string("LBL\0", 4));
  EXPECT_EQ(transport.sent[1].body.output_sizes(), (std::vector<std::uint16_t>{32}));

  EXPECT_EQ(Qox2CreatePartition(1, "FIFTEEN_CHARS_X", 15, 1, 0, 0, 0), 0u);
  EXPECT_EQ(Qox2CreatePartition(1, "SIXTEEN_CHARS_XY", 16, 1, 0, 0, 0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2CreatePartition(1, "SIXTEEN_CHARS_XY", 15, 1, 0, 0, 0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2CreatePartition2(1, "P", 1, 1, 0, 0, 0, "SIXTEEN_LETTERS_", 16), codes::ERR_INVALID_STRING_OP);
  EXPECT_EQ(Qox2CreatePartitionCommon(1, "P", 1, 1, 0, 0, 0, std::nullopt, 0, 0, 0, 1, 1),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxCreatePartition(nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2ResizePartition(1, "P", 1, 0, 0, 0, 0, 0, 0, 0x100), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(Partitions, CommandsByTable) {
  std::vector<std::uint8_t> table(8184), label_buffer(50), info(1024), chunk(64);
  std::string label;
  std::uint32_t flag = 0, capacity = 64;
  std::uint32_t word1 = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
  };
  const std::vector<Case> cases{
      {"create 3", [] { return Qox2CreatePartition3(1, "PART", 4, 1, 2, 3, 0, "LBL", 3, 9); }, 158, {72}, {32}},
      {"create new", [] { return Qox2CreatePartitionNew(1, "PART", 4, 1, 2, 3, 0, "LBL", 3, 9); }, 158, {72}, {32}},
      {"delete", [] { return Qox2DeletePartition(1, "PART", 4); }, 159, {36}, {16}},
      {"delete, forced", [] { return Qox2DeletePartition2(1, "PART", 4, 1); }, 159, {36}, {16}},
      {"all partitions",
       [&] { return Qox2GetAllPartitionInfo(1, std::span(table), {.word1 = &word1}); },
       165,
       {20},
       {8220}},
      {"label", [&] { return Qox2GetHSMLabel(1, &label); }, 189, {}, {50}},
      {"label into a buffer", [&] { return Qox2GetHSMLabel1(1, std::span(label_buffer), 50); }, 189, {}, {50}},
      {"partition information", [&] { return Qox2PartitionInfo(std::span(info), &flag); }, 0, {}, {1, 1024}},
      {"private data chunk",
       [&] { return Qox2GetPartnPriveDatachunk(1, "PART", 4, std::span(chunk), &capacity, 0); },
       193,
       {44},
       {16, 64}},
      {"delete private data", [] { return Qox2DeletePartnPriveData(1, "PART", 4); }, 194, {36}, {16}},
      {"private data update chunk",
       [&] { return Qox2UpdatePartnPriveDataChunk(1, "PART", 4, std::span(chunk).first(5), 9, 4, 2); },
       192,
       {52, 5},
       {16}},
      {"translate partition information",
       [&] { return Qox2TranslatePartitionInfo(std::span(chunk), std::span(info)); },
       0,
       {0},
       {0}},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
  }
  {
    FakeTransport transport;
    ASSERT_EQ(Qox2DeletePartition2(1, "PART", 4, 3), 0u);
    ASSERT_EQ(Qox2CreatePartition3(1, "PART", 4, 1, 2, 3, 0, "LBL", 3, 9), 0u);
    EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 8), 1u);  // the force bit alone
    EXPECT_EQ(transport.sent[1].body.input_bytes[0][68], 9);        // the option byte
  }
  {
    // The chunk's block: its length, the total, the offset, the flags, the
    // name; the session goes in the header only.
    FakeTransport transport;
    ASSERT_EQ(Qox2UpdatePartnPriveDataChunk(0xC0000001, "PART", 4, std::span(chunk).first(5), 9, 4, 2), 0u);
    EXPECT_EQ(transport.sent.at(0).header.session_handle, 1u);
    const auto& block = transport.sent.at(0).body.input_bytes[0];
    EXPECT_EQ(be32(block, 12), 0u);
    EXPECT_EQ(be32(block, 20), 5u);
    EXPECT_EQ(be32(block, 24), 9u);
    EXPECT_EQ(be32(block, 28), 4u);
    EXPECT_EQ(be32(block, 32), 2u);
    EXPECT_EQ(std::string(block.begin() + 36, block.begin() + 41), std::string("PART\0", 5));
    EXPECT_EQ(Qox2UpdatePartnPriveDataChunk(1, "PART", 4, std::nullopt, 9, 0, 3), codes::ERR_INVALID_INPUT_PARAMS);
    EXPECT_EQ(Qox2UpdatePartnPriveDataChunk(1, "PART", 4, std::span(chunk).first(0), 9, 0, 3),
              codes::ERR_INVALID_INPUT_PARAMS);
    EXPECT_EQ(Qox2UpdatePartnPriveDataChunk(1, "PART", 3, std::span(chunk).first(5), 9, 0, 3),
              codes::ERR_INVALID_INPUT_PARAMS);
    EXPECT_EQ(transport.sent.size(), 1u);
  }
  EXPECT_EQ(Qox2GetHSMLabel(1, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetHSMLabel1(1, std::span(label_buffer), 0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2PartitionInfo(std::nullopt, &flag), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetAllPartitionInfo(1, std::nullopt, {}), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(Partitions, PrivateDataChunks) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;  // length, flags
  };
  for (const auto& c : std::vector<Case>{{8140, {{8140, 3}}}, {8141, {{8140, 1}, {1, 2}}}}) {
    FakeTransport transport(status_reply(0));
    const std::vector<std::uint8_t> data(c.size, 1);
    EXPECT_EQ(Qox2UpdatePartnPriveData(1, "P", 1, data, 100), 0u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
    for (const auto& s : transport.sent) {
      sent.emplace_back(be32(s.body.input_bytes[0], 20), be32(s.body.input_bytes[0], 32));
      EXPECT_EQ(be32(s.body.input_bytes[0], 24), c.size);
    }
    EXPECT_EQ(sent, c.chunks);
    EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 28), 100u + 8140 * (c.chunks.size() - 1));
  }
  // A read whose first piece returns fewer bytes than asked ends there.
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][15] = 10;  // ulBufferSize
    return 0u;
  });
  std::vector<std::uint8_t> buffer(9000);
  std::uint32_t capacity = 9000;
  EXPECT_EQ(Qox2GetPartnPriveData(1, "P", 1, buffer, &capacity, 0), 0u);
  EXPECT_EQ(capacity, 10u);
  EXPECT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 20), 8140u);
}

TEST(Partitions, CountAndStatistics) {
  partition_counts counts;
  FakeTransport many([](request_lib::DirectCall& call) {
    call.outputs[0][396] = 34;
    return 0u;
  });
  EXPECT_EQ(Qox2GetPartitionCount(1, &counts), 0xFFFFFFFFu);

  std::uint32_t capacity = 10395;
  std::vector<std::uint8_t> buffer(10396);
  stats_record record{std::span<std::uint8_t>(buffer), &capacity, 1, 0x0602, 2, {4, 5}};
  EXPECT_EQ(Qox2GetHSMStats(&record), codes::ERR_INVALID_INPUT_PARAMS);
  capacity = 10396;
  FakeTransport transport(status_reply(0));
  EXPECT_EQ(Qox2GetHSMStats(&record), 0u);
  EXPECT_EQ(transport.sent.at(0).body.param1, 36);
  EXPECT_EQ(transport.sent.at(0).body.sub_type, 8);
  record.version = 0x0601;  // an older layout counts 4 bytes per group
  capacity = 8;
  EXPECT_EQ(Qox2GetHSMStats(&record), 0u);
  record.groups = {0, 3};
  record.version = 0x010602;
  capacity = 292;
  EXPECT_EQ(Qox2GetPartitionStats(&record), codes::ERR_INVALID_STRING_OP);
  capacity = 291;
  EXPECT_EQ(Qox2GetPartitionStats(&record), codes::ERR_INVALID_INPUT_PARAMS);
}

}  // namespace
}  // namespace quillon::request_lib
