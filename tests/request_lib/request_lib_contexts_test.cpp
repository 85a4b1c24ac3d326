#include "request_lib/contexts.hpp"
#include "request_lib/tokens.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::be64;
using testing::FakeTransport;
using testing::status_reply;

TEST(Sha3Command, LengthRules) {
  struct Case {
    const char* name;
    std::uint32_t mode, index, data_length;
    bool data, id, digest;
    std::uint32_t length_in, code, length_out;
    bool sent;
  };
  const std::vector<Case> cases{
      {"length query", 0, 9, 0, false, false, false, 0, codes::RET_RESULT_SIZE, 48, false},
      {"no query for XOF", 0, 12, 0, false, false, false, 0, codes::ERR_INVALID_ARGUMENTS, 0, false},
      {"short digest", 0, 8, 3, true, false, true, 31, codes::ERR_INVALID_ARGUMENTS, 31, false},
      {"longer digest uses 32", 0, 8, 3, true, false, true, 40, 0, 32, true},
      {"XOF takes the caller's length", 0, 13, 3, true, false, true, 100, 0, 100, true},
      {"no data for a length", 0, 8, 3, false, false, true, 32, codes::ERR_INVALID_ARGUMENTS, 32, false},
      {"index 7", 0, 7, 3, true, false, true, 32, codes::ERR_INVALID_ARGUMENTS, 32, false},
      {"index 14", 0, 14, 3, true, false, true, 32, codes::ERR_INVALID_ARGUMENTS, 32, false},
      {"mode 1 without id", 1, 8, 3, true, false, true, 32, codes::ERR_INVALID_ARGUMENTS, 32, false},
      {"zero length word", 0, 8, 3, true, false, true, 0, codes::ERR_INVALID_ARGUMENTS, 0, false},
      {"digest above 8000", 0, 12, 3, true, false, true, 8001, codes::ERR_INVALID_INPUT_PARAMS, 8001, false},
      {"non-blocking", 1, 11, 3, true, true, true, 28, 0, 28, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    const std::vector<std::uint8_t> data{1, 2, 3};
    std::vector<std::uint8_t> digest(9000);
    std::uint32_t length = c.length_in;
    std::uint32_t id = 0;
    const std::uint32_t code =
        Qox2SHA3(0xC0000001, c.mode, c.index, c.data_length, c.data ? OptBytes(data) : std::nullopt, &length,
                 c.digest ? OptOut(digest) : std::nullopt, c.id ? &id : nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(length, c.length_out);
    ASSERT_EQ(transport.sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 277);
    EXPECT_EQ(sent.req_type, c.mode != 0 ? 1 : 0);
    EXPECT_EQ(sent.body.param2, c.index);
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{4, 3}));
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16, static_cast<std::uint16_t>(c.length_out)}));
  }
  std::uint32_t length = 32;
  std::vector<std::uint8_t> digest(32);
  EXPECT_EQ(Qox2SHA3(1, 0, 8, 0, std::nullopt, nullptr, digest, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2SHA3(1, 0, 8, 8001, std::vector<std::uint8_t>(8001), &length, digest, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(ContextCommands, AllocateFreeAndPremaster) {
  std::uint64_t context = 0;
  EXPECT_EQ(Qox2AllocContextCommon(1, nullptr, 0, 0), codes::ERR_INVALID_INPUT_PARAMS);
  FakeTransport transport([](request_lib::DirectCall& call) {
    if (call.outputs[0].size() == 24) call.outputs[0][23] = 0x42;
    return 0u;
  });
  EXPECT_EQ(Qox2AllocContextWithContext(0xC0000001, &context, 7, 9), 0u);
  EXPECT_EQ(context, 0x42u);
  const auto& alloc = transport.sent.at(0);
  EXPECT_EQ(alloc.header.opcode, 1);
  EXPECT_EQ(alloc.body.sub_type, 2);
  EXPECT_EQ(alloc.body.context_handle, 7u);
  EXPECT_EQ(alloc.body.key_handle, 9u);
  EXPECT_TRUE(alloc.body.inputs.empty());
  EXPECT_EQ(alloc.body.output_sizes(), std::vector<std::uint16_t>{24});

  EXPECT_EQ(Qox2FreeContext3(1, 0x42), 0u);
  EXPECT_EQ(transport.sent.at(1).header.opcode, 2);
  EXPECT_EQ(transport.sent.at(1).body.context_handle, 0x42u);
  encoded_request packet{};
  EXPECT_EQ(Qox2FreeContextCli(1, 0x42, &packet), 0u);
  EXPECT_EQ(packet.header->opcode, 2);

  std::array<std::uint8_t, 48> secret{};
  EXPECT_EQ(Qox2GeneratePremasterSecret(1, 0x42, 3, 3, secret), 0u);
  const auto& premaster = transport.sent.at(2);
  EXPECT_EQ(premaster.header.opcode, 4);
  EXPECT_EQ(premaster.body.sub_type, 2);
  EXPECT_EQ(premaster.body.context_handle, 0x42u);
  const auto& block = premaster.body.input_bytes[0];
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 20, block.end()), (std::vector<std::uint8_t>{3, 3, 0, 48}));
  EXPECT_EQ(premaster.body.output_sizes(), (std::vector<std::uint16_t>{16, 48}));
}

TEST(ContextCommands, ThinEntriesByTable) {
  std::uint64_t context = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint64_t context;
    std::uint64_t key;
  };
  const std::vector<Case> cases{
      {"allocate", [&] { return Qox2AllocContext(1, 99, &context); }, 1, 0, 0},
      {"allocate 3", [&] { return Qox2AllocContext3(1, &context); }, 1, 0, 0},
      {"allocate new", [&] { return Qox2AllocContextNew(1, &context); }, 1, 0, 0},
      {"allocate with key", [&] { return Qox2AllocContextWithKey(1, &context, 9); }, 1, 0, 9},
      {"free", [] { return Qox2FreeContext(1, 99, 0x42); }, 2, 0x42, 0},
      {"free new", [] { return Qox2FreeContextNew(1, 0x42); }, 2, 0x42, 0},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.sub_type, 2) << c.name;
    EXPECT_EQ(sent.body.context_handle, c.context) << c.name;
    EXPECT_EQ(sent.body.key_handle, c.key) << c.name;
  }
}

TEST(KeyInformation, SelectorByEntry) {
  FakeTransport transport;
  const std::uint32_t values = 8, words = 7;
  std::uint8_t flag = 0;
  std::uint32_t m_value = 0;
  ASSERT_EQ(Qox2GetKeyInfo(1, 0x18000005, &values, &words, &flag, nullptr), 0u);
  ASSERT_EQ(Qox2GetKeyInfoWithMValue(1, 0x18000005, &values, &words, &flag, &m_value, nullptr), 0u);
  ASSERT_EQ(transport.sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& block = transport.sent[i].body.input_bytes[0];
    EXPECT_EQ(transport.sent[i].header.opcode, 16);
    EXPECT_EQ(be32(block, 8), i == 0 ? 0u : 2u);
    EXPECT_EQ(testing::be64(block, 24), 5u);  // the low 27 bits
  }
  EXPECT_EQ(Qox2GetKeyInfo(1, 5, nullptr, &words, &flag, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetKeyInfo(1, 5, &values, &words, nullptr, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyOwnerCommand, CountRulesAndLayout) {
  const std::vector<std::uint8_t> owners{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Qox2ModifyKeyOwner(1, 5, 0, owners, 9, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2ModifyKeyOwner(1, 5, 0, owners, 0, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2ModifyKeyOwner(1, 5, 0, std::nullopt, 2, nullptr), codes::ERR_INVALID_ARGUMENTS);
  FakeTransport transport(status_reply(0));
  std::uint32_t id = 1;
  EXPECT_EQ(Qox2ModifyKeyOwner(0xC0000001, 0x8000005, 0x0203, ByteSpan(owners).first(8), 8, &id), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 258);
  EXPECT_EQ(sent.body.key_handle, 0x8000005u);
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(block.size(), 48u);
  EXPECT_EQ(be64(block, 24), 0x8000005u);
  EXPECT_EQ(block[32], 2);
  EXPECT_EQ(block[33], 3);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 34, block.begin() + 42),
            std::vector<std::uint8_t>(owners.begin(), owners.begin() + 8));
  EXPECT_EQ(block[42], 8);
  EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{20});
  EXPECT_EQ(Qox2ModifyKeyOwner(1, 5, 0, std::nullopt, 0, nullptr), 0u);
}

TEST(ParkCommands, ParkAndUnpark) {
  std::array<std::uint8_t, 64> output{};
  park_record park;
  park.session = 0xC0000004;
  park.first_handle = 0x11;
  park.second_handle = 0x22;
  park.output = std::span<std::uint8_t>(output);
  EXPECT_EQ(QoxParkObject(&park), codes::ERR_INVALID_INPUT_PARAMS);  // length 0
  park.output_length = 64;
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.request_id = 3;
    auto head = call.outputs[0];
    if (head.size() == 20) head[19] = 40;    // park: the output length
    if (head.size() == 24) head[23] = 0x77;  // unpark: the new handle
    return 0u;
  });
  EXPECT_EQ(QoxParkObject(&park), 0u);
  EXPECT_EQ(park.session, 4u);
  EXPECT_EQ(park.output_length, 40u);
  EXPECT_EQ(park.request_id, 3u);
  const auto& parked = transport.sent.at(0);
  EXPECT_EQ(parked.header.opcode, 230);
  EXPECT_EQ(parked.body.key_handle, 0x11u);
  EXPECT_EQ(be32(parked.body.input_bytes[0], 16), 0x400u);
  EXPECT_EQ(be64(parked.body.input_bytes[0], 24), 0x11u);
  EXPECT_EQ(be64(parked.body.input_bytes[0], 32), 0x22u);
  EXPECT_EQ(parked.body.output_sizes(), (std::vector<std::uint16_t>{20, 64}));
  std::vector<std::uint8_t> attestation(20 + 64 + 256);
  park.output_length = 64;
  park.attestation = std::span<std::uint8_t>(attestation);
  park.attestation_flag = 1;
  EXPECT_EQ(QoxParkObject(&park), 0u);
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), (std::vector<std::uint16_t>{20, 64, 256}));

  const auto data = testing::bytes_of("masked object");
  unpark_record unpark;
  unpark.word = 6;
  unpark.session = 0xC0000004;
  unpark.flag = 3;
  unpark.handle = 102400;
  unpark.data = data;
  unpark.data_length = static_cast<std::uint32_t>(data.size());
  EXPECT_EQ(QoxUnparkObject(&unpark), codes::ERR_INVALID_INPUT_PARAMS);
  unpark.handle = (1u << 17) | 102399;  // only the low 17 bits are the index
  EXPECT_EQ(QoxUnparkObject(&unpark), 0u);
  EXPECT_EQ(unpark.handle, 0x77u);
  const auto& sent = transport.sent.at(2);
  EXPECT_EQ(sent.header.opcode, 231);
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(be32(block, 4), 6u);
  EXPECT_EQ(be32(block, 20), 1u);
  EXPECT_EQ(be64(block, 24), (1u << 17) | 102399u);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{40, 4, 13}));
  EXPECT_EQ(be32(sent.body.input_bytes[1], 0), 13u);
  std::vector<std::uint8_t> big(8192 - 44 + 1);
  unpark.data = big;
  unpark.data_length = static_cast<std::uint32_t>(big.size());
  EXPECT_EQ(QoxUnparkObject(&unpark), codes::ERR_INPUT_TOO_BIG);
}

TEST(TokenCommands, PolicyNames) {
  EXPECT_EQ(policyToString(0x201), "MGMT_LOGGING");
  EXPECT_EQ(policyToString(10), "MTLS_ENFORCE");
  EXPECT_EQ(policyToString(0x0A00), "UNKNOWN_POLICY");
  EXPECT_EQ(policyToString(11), "UNKNOWN_POLICY");
  EXPECT_EQ(policyToString(0), "UNKNOWN_POLICY");

  FakeTransport transport;
  print_policy_str(std::vector<std::uint32_t>{1, 3}, 1);
  EXPECT_TRUE(transport.sent.empty());
  print_policy_str(std::vector<std::uint32_t>{1, 4}, 1);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].header.opcode, 165);
  EXPECT_EQ(transport.sent[0].body.output_sizes(), std::vector<std::uint16_t>{8220});
}

TEST(TokenCommands, TokenInformation) {
  std::array<std::uint8_t, 80> token{};
  token[0] = 0xAB;
  std::array<std::uint8_t, 64> buffer{};
  std::uint32_t size = 64;
  EXPECT_EQ(Qox2GetTokenInfo(1, std::nullopt, buffer, &size), codes::ERR_INVALID_INPUT_PARAMS);
  FakeTransport transport(status_reply(0, {}));
  FakeTransport kind2([](request_lib::DirectCall& call) {
    call.outputs[0][7] = 2;
    call.outputs[0][12] = 9;
    return 0u;
  });
  EXPECT_EQ(Qox2GetTokenInfo(0xC0000001, token, buffer, &size), 0x20000000u);
  std::uint32_t expected = 0;
  const std::array<std::uint8_t, 4> raw{9, 0, 0, 0};
  std::memcpy(&expected, raw.data(), 4);
  EXPECT_EQ(size, expected);
  const auto& sent = kind2.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 218);
  EXPECT_EQ(sent.body.param1, 104);
  EXPECT_EQ(sent.body.param2, 80);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 1u);
  EXPECT_EQ(sent.body.input_bytes[0][24], 0xAB);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16, 64}));
  EXPECT_EQ(Qox2GetTokenInfo(0xC0000001, token, std::nullopt, &size), 0x20000000u);
  EXPECT_EQ(kind2.sent.at(1).body.param2, 96);
}

TEST(TokenCommands, ThinEntriesReachTheirEncoders) {
  const auto name = testing::bytes_of("quorum");
  const std::uint32_t size = 64, count = 2;
  std::uint32_t first = 0, second = 0;
  const std::vector<std::uint8_t> token(16, 7), quorum_token(80, 0x77);
  const std::vector<mofn_approval> approvals(1);
  std::array<std::uint8_t, 64> info{};
  std::uint32_t info_size = 64;
  FakeTransport transport(status_reply(0));
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
  };
  const std::vector<Case> cases{
      {"get", [&] { return Qox2GetToken(1, 2, 3, name, ReplyBuffer::Given, &size, 0); }, 218},
      {"list", [&] { return Qox2ListTokens(1, ReplyBuffer::Given, &size, &count); }, 220},
      {"list by selector", [&] { return Qox2ListTokens3(1, 4, ReplyBuffer::Given, &size, &count, nullptr); }, 220},
      {"delete", [&] { return Qox2DeleteToken(1, token, 8); }, 222},
      {"get time-outs", [&] { return Qox2GetTokenTimeout(1, &first, &second); }, 224},
      {"set time-outs", [&] { return Qox2SetTokenTimeout(1, 5, 6, 12); }, 224},
      {"list 2", [&] { return Qox2ListTokens2(1, ReplyBuffer::Given, &size, &count, nullptr, nullptr); }, 220},
      {"token information 2",
       [&] { return Qox2GetTokenInfo2(1, quorum_token, std::span(info), &info_size, nullptr, nullptr); }, 218},
      {"approve",
       [&] { return Qox2ApproveToken(1, std::nullopt, 1, quorum_token, 1, std::span(approvals), ReplyBuffer::Given); },
       219},
      {"approve 2",
       [&] {
         return Qox2ApproveToken2(1, std::nullopt, 1, quorum_token, 1, std::span(approvals), ReplyBuffer::Given,
                                  nullptr, nullptr);
       },
       219},
      {"register a quorum key", [&] { return Qox2RegisterMofNKey(1, 1, name, token, std::nullopt, std::nullopt); }, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = transport.sent.size();
    EXPECT_EQ(c.call(), 0u);
    ASSERT_EQ(transport.sent.size(), before + 1);
    EXPECT_EQ(transport.sent.back().header.opcode, c.opcode);
  }
  EXPECT_EQ(Qox2DeleteToken(1, token, 3), codes::RET_INVALID_INPUT);
  EXPECT_EQ(Qox2SetTokenTimeout(1, -1, 6, 4), codes::RET_INVALID_INPUT);
  EXPECT_EQ(Qox2GetTokenTimeout(1, nullptr, &second), codes::RET_INVALID_INPUT);
}

TEST(TokenCommands, TokenListWalks) {
  // Entries of 84 + 32 × approvals bytes: 1 approval, 0, 2.
  std::vector<std::uint8_t> list(116 + 84 + 148);
  list[81] = 1;
  list[116 + 84 + 81] = 2;
  EXPECT_EQ(Qox2PrintTokenInfo3(list, 3, 0), 3u);
  EXPECT_EQ(Qox2PrintTokenInfo3(list, 9, 0), 3u);
  EXPECT_EQ(Qox2PrintTokenInfo3(ByteSpan(list).first(list.size() - 1), 3, 0), 2u);
  EXPECT_EQ(Qox2PrintTokenInfo3(list, 3, 1), 3u);
  EXPECT_EQ(Qox2PrintTokenInfo3(list, 2, 0), 2u);
}

// The walks read only inside the list: each list below is a heap block of
// exactly its length, so a read past it is caught by the sanitizer.
TEST(TokenCommands, TokenListWalkBounds) {
  auto list_of = [](std::vector<std::uint16_t> approvals, std::size_t cut = 0) {
    std::vector<std::uint8_t> list;
    for (auto n : approvals) {
      std::vector<std::uint8_t> entry(84 + 32 * std::size_t{n});
      entry[80] = static_cast<std::uint8_t>(n >> 8);
      entry[81] = static_cast<std::uint8_t>(n);
      list.insert(list.end(), entry.begin(), entry.end());
    }
    list.resize(list.size() - cut);
    return list;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> list;
    std::uint32_t count, start;
    std::uint32_t stopped;  // Qox2PrintTokenInfo3
  };
  const std::vector<Case> cases{
      {"no entries asked for", list_of({1, 0}), 0, 0, 0},
      {"an empty list", {}, 3, 0, 0},
      {"a head cut short", list_of({0}, 1), 3, 0, 0},
      {"approvals cut short", list_of({2}, 1), 3, 0, 0},
      {"the start past the count", list_of({0, 0}), 1, 5, 1},
      {"the start past the list", list_of({0, 0}), 9, 5, 2},
      // A count that would take the walk far past the end stops it there.
      {"an approval count past the end",
       [&] {
         auto list = list_of({0, 0});
         list[84 + 80] = 0xFF;
         list[84 + 81] = 0xFF;
         return list;
       }(),
       9, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto block = std::make_unique<std::uint8_t[]>(c.list.size());
    std::copy(c.list.begin(), c.list.end(), block.get());
    const ByteSpan list(block.get(), c.list.size());
    EXPECT_EQ(Qox2PrintTokenInfo3(list, c.count, c.start), c.stopped);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Qox2PrintToken();
    Qox2PrintTokenInfo(list, c.count);
    Qox2PrintTokenInfo2(list, c.count, c.start);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
}  // namespace quillon::request_lib
