#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "request_lib/sessions.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(SessionCommands, OpenSessionLayoutWithAndWithoutTheDataBuffer) {
  for (bool with_data : {false, true}) {
    SCOPED_TRACE(with_data);
    FakeTransport transport(status_reply(0, {0x2A}));
    std::array<std::uint8_t, 32> data{};
    std::uint32_t session = 0;
    open_session_record record;
    record.session_type = 0x0102;
    record.application_handle = 0xC0008000 | 0x3FFF;
    record.session_mode = 2;
    record.option = 5;
    record.destination = &session;
    if (with_data) record.session_data = std::span<std::uint8_t>(data);
    EXPECT_EQ(Qox2OpenSessionCommon(&record, 0x77, nullptr), 0u);
    EXPECT_EQ(session, 0x2Au);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 36);
    EXPECT_EQ(sent.header.session_handle, 0x8000u);
    const auto& block = sent.body.input_bytes[0];
    EXPECT_EQ(be32(block, 12), 0x77u);
    EXPECT_EQ(be32(block, 16), 2u);
    EXPECT_EQ(block[20], 0x01);
    EXPECT_EQ(block[21], 0x02);
    EXPECT_EQ(be32(block, 28), 0x8000u);
    EXPECT_EQ(block[32], 5);
    EXPECT_EQ(sent.body.param1, 36);
    EXPECT_EQ(sent.body.param2, with_data ? 52 : 20);
    EXPECT_EQ(sent.body.outputs.size(), with_data ? 2u : 1u);
  }
  EXPECT_EQ(Qox2OpenSessionCommon(nullptr, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(SessionCommands, ThinOpenEntriesFillTheRecord) {
  const auto kept = request_lib::library_state()->application_id;
  request_lib::library_state()->application_id[2] = 0x0000C000;
  std::array<std::uint8_t, 32> data{};
  std::uint32_t session = 0;
  open_session_record record;
  record.session_type = 3;
  record.application_handle = 0x4000;
  record.session_mode = 1;
  record.option = 7;
  record.destination = &session;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t type;
    std::uint32_t application;
    std::uint32_t mode;
    std::uint8_t option;
    std::size_t outputs;
  };
  const std::vector<Case> cases{
      {"by device index", [&] { return Qox2OpenSession(2, &session); }, 1, 0xC000, 2, 0, 1},
      {"2", [&] { return Qox2OpenSession2(0x8000, &session); }, 1, 0x8000, 2, 0, 1},
      {"3", [&] { return Qox2OpenSession3(0x8000, 1, &session); }, 1, 0x8000, 1, 0, 1},
      {"4", [&] { return Qox2OpenSession4(5, 0x8000, 1, &session); }, 5, 0x8000, 1, 0, 1},
      {"5", [&] { return Qox2OpenSession5(5, 0x8000, 1, &session, 9, std::span(data), 0, nullptr); }, 5, 0x8000, 1, 9,
       2},
      {"6", [&] { return Qox2OpenSession6(&record); }, 3, 0x4000, 1, 7, 1},
      {"encrypt", [&] { return Qox2OpenEncryptSession(0x8000, &session, 4, std::span(data)); }, 1, 0x8000, 2, 4, 2},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0, {0x2A}));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    const auto& block = sent.body.input_bytes[0];
    EXPECT_EQ(sent.header.opcode, 36) << c.name;
    EXPECT_EQ(be32(block, 16), c.mode) << c.name;
    EXPECT_EQ(block[20] << 8 | block[21], c.type) << c.name;
    EXPECT_EQ(be32(block, 28), c.application) << c.name;
    EXPECT_EQ(block[32], c.option) << c.name;
    EXPECT_EQ(sent.body.outputs.size(), c.outputs) << c.name;
  }
  EXPECT_EQ(session, 0x2Au);
  request_lib::library_state()->application_id = kept;

  FakeTransport transport(status_reply(0));
  EXPECT_EQ(Qox2AuthorizeSession(0xC0000003, 0x55), 0u);
  const auto& authorize = transport.sent.at(0);
  EXPECT_EQ(authorize.header.opcode, 221);
  EXPECT_EQ(authorize.body.input_sizes(), std::vector<std::uint16_t>{24});
  EXPECT_EQ(be32(authorize.body.input_bytes[0], 20), 0x55u);
  EXPECT_EQ(authorize.body.output_sizes(), std::vector<std::uint16_t>{16});
}

TEST(SessionCommands, EncryptSessionOpenTakesTheNonceSlot) {
  for (auto& bank : request_lib::library_state()->login_nonce) bank.fill({});
  std::uint32_t id = 0;
  std::array<std::uint8_t, 20> response{};
  EXPECT_EQ(Qox2OpenEncryptSession2(0x3FFF, 0, response, 0, std::nullopt, &id), 0x4000021Bu);
  EXPECT_EQ(Qox2OpenEncryptSession2(0x4000, 1, response, 0, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);

  FakeTransport transport([](request_lib::DirectCall& call) {
    call.request_id = 9;
    return 0u;
  });
  EXPECT_EQ(Qox2OpenEncryptSession2(0x4000, 1, response, 3, std::nullopt, &id), 0u);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(request_lib::library_state()->nonce_slot(0x4000).length, 4);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.req_type, 1);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{36, 16}));
  EXPECT_EQ(sent.body.param1, 52);
  EXPECT_EQ(be32(sent.body.input_bytes[1], 8), 4u);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 16), 2u);
  EXPECT_EQ(sent.body.input_bytes[0][32], 3);

  // A slot length the slot cannot hold is refused, 0xFFF4 as the vendor does.
  request_lib::library_state()->nonce_slot(0x4000).length = 0xFFF4;
  EXPECT_EQ(Qox2OpenEncryptSession2(0x4000, 0, response, 0, std::nullopt, &id), codes::ERR_MEMORY_ALLOC_FAILURE);
  request_lib::library_state()->nonce_slot(0x4000).length = 200;
  EXPECT_EQ(Qox2OpenEncryptSession2(0x4000, 0, response, 0, std::nullopt, &id), codes::ERR_INVALID_INPUT_PARAMS);
  request_lib::library_state()->nonce_slot(0x4000).length = 0;
}

TEST(SessionCommands, OpenSessionV2NonceAndAnswer) {
  for (auto& bank : request_lib::library_state()->login_nonce) bank.fill({});
  std::array<std::uint8_t, 24> answer{};
  open_session_v2_record record{0x80000000 | 0x8000 | 0x3FFF, 7};
  std::uint32_t id = 0;
  EXPECT_EQ(Qox2OpenSessionV2(0, &id, nullptr, answer), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2OpenSessionV2(0, &id, &record, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2OpenSessionV2(1, nullptr, &record, answer), codes::ERR_INVALID_ARGUMENTS);
  open_session_v2_record empty{0, 0};
  EXPECT_EQ(Qox2OpenSessionV2(0, &id, &empty, answer), 0x4000021Bu);

  FakeTransport transport(status_reply(0, {0x01000005}));
  EXPECT_EQ(Qox2OpenSessionV2(0, &id, &record, answer), 0u);
  EXPECT_EQ(record.application_handle, 0x8000u);
  EXPECT_EQ(request_lib::library_state()->nonce_slot(0x80008000).length, 4);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 261);
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(be32(block, 16), 2u);
  EXPECT_EQ(be32(block, 28), 0x8000u);
  EXPECT_EQ(block[32], 7);
  // An empty slot sends a 4-byte nonce: {1, 1, 4} and four bytes.
  EXPECT_EQ(sent.body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0}));
  std::uint32_t session = 0;
  std::memcpy(&session, answer.data() + 16, 4);
  EXPECT_EQ(session, 0x81000005u);  // host order, with the bank bits

  // A refusal in blocking mode leaves the answer's session word alone.
  FakeTransport refusing(status_reply(129, {0x01000005}));
  record.application_handle = 0x8000;
  EXPECT_EQ(Qox2OpenSessionV2(0, &id, &record, answer), 129u);
  EXPECT_EQ(testing::be32(answer, 16), 0x01000005u);
}

TEST(SessionCommands, EncryptSessionV2SendsTheRecord) {
  std::vector<std::uint8_t> record(308 + 6);
  const std::uint32_t session = 0xC0000011;
  std::memcpy(record.data(), &session, 4);
  record[307] = 6;
  std::array<std::uint8_t, 80> answer{};
  EXPECT_EQ(Qox2EncryptSessionV2(0, nullptr, std::nullopt, answer), codes::ERR_INVALID_INPUT_PARAMS);
  {
    // A length word reaching past the record is refused.
    auto longer = record;
    longer[307] = 7;
    EXPECT_EQ(Qox2EncryptSessionV2(0, nullptr, std::span<std::uint8_t>(longer), answer),
              codes::ERR_INVALID_INPUT_PARAMS);
  }
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.result = 0x55;
    return 0u;
  });
  EXPECT_EQ(Qox2EncryptSessionV2(0, nullptr, std::span<std::uint8_t>(record), answer), 0x55u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 263);
  EXPECT_EQ(sent.header.session_handle, 0x11u);
  EXPECT_EQ(sent.body.input_sizes(), std::vector<std::uint16_t>{314});
  EXPECT_EQ(be32(sent.body.input_bytes[0], 0), 0x11u);
  EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{80});
}

TEST(SessionCommands, EncryptSessionAndSessionInformation) {
  FakeTransport transport(status_reply(0, {1, 2, 3, 4}));
  const std::vector<std::uint8_t> a(256, 1), b(32, 2), c(8, 3), d(5, 4);
  EXPECT_EQ(Qox2EncryptSession(0xC0000001, 0, a, b, c, d, 5, std::nullopt, std::nullopt, nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 12);
  EXPECT_EQ(sent.body.reserved_word, 1080u);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{256, 32, 8, 5}));
  EXPECT_EQ(sent.body.input_length, 301);
  EXPECT_EQ(sent.body.output_length, 80);
  EXPECT_EQ(sent.body.param1, 0);

  session_info info;
  EXPECT_EQ(Qox2GetSessionInfo(0xC0000005, &info), 0u);
  EXPECT_EQ(info.values, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 12), 5u);

  std::array<std::uint8_t, 32> response{};
  const auto before = transport.sent.size();
  EXPECT_EQ(Qox2GetSessionInfo2(0, response, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetSessionInfo2(0xFFFFFFFF, response, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetSessionInfo2(1, std::nullopt, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(transport.sent.size(), before);
}

TEST(SessionCommands, CloseSessionNonceForms) {
  FakeTransport transport;
  EXPECT_EQ(Qox2CloseSession2(0x80000003, 0x01020304, nullptr), 0u);
  const auto& block = transport.sent.at(0).body.input_bytes[0];
  EXPECT_EQ(transport.sent[0].header.opcode, 38);
  EXPECT_EQ(transport.sent[0].body.input_sizes(), (std::vector<std::uint16_t>{20}));
  EXPECT_EQ(be32(block, 8), 0x01020304u);
  EXPECT_EQ(be32(block, 12), 3u);
  EXPECT_EQ(Qox2CloseSession(3), 0u);
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{20, 12}));
}

// The close record names its nonce or leaves it to the session's stored
// login nonce (bank 0, slot = handle bits 14-23); four bytes ride in the
// parameter block, any other length in a block of its own.
TEST(SessionCommands, CloseSessionRecordNonceSources) {
  constexpr std::uint32_t kSession = (5u << 14) | 3;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> given;  // empty: the stored nonce
    std::vector<std::uint8_t> stored;
    std::uint32_t request_mode;
    std::uint32_t code;
    std::uint32_t word;                // bytes 8-11 of the block
    std::vector<std::uint8_t> second;  // input 1, empty: none
  };
  const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
  // Built at its final size: growing it by insert trips GCC 12's bounds
  // warning at -O3.
  std::vector<std::uint8_t> eight_block(12 + eight.size());
  const std::uint8_t eight_head[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8};
  std::copy(std::begin(eight_head), std::end(eight_head), eight_block.begin());
  std::copy(eight.begin(), eight.end(), eight_block.begin() + 12);
  const std::vector<Case> cases{
      {"given, four bytes", {9, 8, 7, 6}, {}, 0, 0, 0x09080706, {}},
      {"given, eight bytes", eight, {}, 0, 0, 0, eight_block},
      {"stored, four bytes", {}, {0xA, 0xB, 0xC, 0xD}, 0, 0, 0x0A0B0C0D, {}},
      {"stored, eight bytes", {}, eight, 0, 0, 0, eight_block},
      {"stored, empty", {}, {}, 0, 0, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"request mode 1 is recorded, not sent", {9, 8, 7, 6}, {}, 1, 0, 0x09080706, {}},
      {"stored nonce longer than its slot",
       {},
       std::vector<std::uint8_t>(129, 1),
       0,
       codes::ERR_INVALID_INPUT_PARAMS,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto state = request_lib::library_state();
      auto& slot = state->login_nonce[0][5];
      slot.length = static_cast<std::uint16_t>(c.stored.size());
      std::copy_n(c.stored.begin(), std::min(c.stored.size(), slot.bytes.size()), slot.bytes.begin());
    }
    close_session_record record;
    record.session = 0xC0000000 | kSession;
    record.request_mode = c.request_mode;
    record.nonce_length = static_cast<std::uint16_t>(c.given.size());
    std::copy(c.given.begin(), c.given.end(), record.nonce.begin());
    FakeTransport transport;
    ASSERT_EQ(Qox2CloseSessionWithExtNonce(&record, nullptr), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(transport.sent.empty());
      continue;
    }
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 38);
    EXPECT_EQ(sent.header.session_handle, kSession);
    EXPECT_EQ(sent.req_type, 0);
    EXPECT_EQ(sent.request_mode, c.request_mode);
    const auto& block = sent.body.input_bytes.at(0);
    ASSERT_EQ(block.size(), 20u);
    EXPECT_EQ(be32(block, 8), c.word);
    EXPECT_EQ(be32(block, 12), kSession);
    EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{16});
    if (c.second.empty()) {
      EXPECT_EQ(sent.body.input_bytes.size(), 1u);
    } else {
      ASSERT_EQ(sent.body.input_bytes.size(), 2u);
      EXPECT_EQ(sent.body.input_bytes[1], c.second);
    }
  }
  request_lib::library_state()->login_nonce[0][5] = {};
  EXPECT_EQ(Qox2CloseSessionWithExtNonce(nullptr, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(SessionCommands, ClosePartitionSessionsNameAndTeardown) {
  EXPECT_EQ(Qox2ClosePartitionSessions(1, std::nullopt, 0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2ClosePartitionSessions(1, "PARTITION_SIXTEEN", 16), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2ClosePartitionSessions(1, "P1", 3), codes::ERR_INVALID_INPUT_PARAMS);
  struct Case {
    std::uint32_t session;
    std::string name;
    std::optional<std::uint8_t> teardown;
    bool torn_down;
  };
  const std::vector<Case> cases{
      {0x00000001, "PARTITION_1", std::nullopt, false},
      {0x00000001, "PARTITION_0", std::nullopt, true},
      {0x05000001, "PARTITION_1", std::nullopt, true},
      {0x05000001, "PARTITION_1", 0, false},
      {0x05000001, "PARTITION_1", 1, true},
      {0x00000001, "PARTITION_1", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.session));
    ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
    FakeTransport transport(status_reply(0));
    const auto length = static_cast<std::uint8_t>(c.name.size());
    const auto code = c.teardown ? Qox2ClosePartitionSessions2(c.session, c.name, length, *c.teardown)
                                 : Qox2ClosePartitionSessions(c.session, c.name, length);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(brel_ondrel_cli_threads_table_exists(), !c.torn_down);
    const auto& block = transport.sent.at(0).body.input_bytes[0];
    EXPECT_EQ(std::string(block.begin() + 16, block.begin() + 16 + length), c.name);
    EXPECT_EQ(block[16 + length], 0);
  }
  brel_ondrel_cli_delete_threads_table();
}

}  // namespace
}  // namespace quillon::request_lib
