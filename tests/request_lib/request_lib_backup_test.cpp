#include "request_lib/backup.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(Backup, SizeNegotiation) {
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t capacity = 0;
  FakeTransport transport(status_reply(0, {100}));
  EXPECT_EQ(Qox2BackupConfig(0x05000001, 0, buffer, &capacity), codes::ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(transport.sent.at(0).body.input_bytes[0][20], 5);  // the session's partition
  EXPECT_EQ(Qox2BackupConfig(1, 7, buffer, &capacity), 0u);
  EXPECT_EQ(transport.sent.at(1).body.input_bytes[0][20], 7);
  EXPECT_EQ(Qox2BackupConfig(1, 7, std::nullopt, &capacity), codes::ERR_INVALID_ARGUMENTS);

  capacity = 0;
  EXPECT_EQ(Qox2BackupKey(1, 0, 0x1122, std::nullopt, &capacity), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(Qox2BackupKey(1, 0, 0x1122, std::nullopt, nullptr), 129u);
  FakeTransport small(status_reply(183, {300}));
  capacity = 256;
  EXPECT_EQ(Qox2BackupHSMConfig(1, buffer, &capacity, 2), 183u);
  EXPECT_EQ(capacity, 300u);
}

TEST(Backup, EndWordAndTrailer) {
  struct Case {
    bool signature, trailer;
    std::uint8_t option;
    std::uint32_t word;
    std::vector<std::uint16_t> inputs, outputs;
  };
  const std::vector<std::uint8_t> trailer(32, 9);
  for (const auto& c : std::vector<Case>{{true, true, 1, 3, {24, 32}, {256}},
                                         {true, true, 0, 1, {24, 32}, {256}},
                                         {false, false, 0, 0, {24}, {}},
                                         {false, true, 1, 0, {24, 32}, {}}}) {
    FakeTransport transport;
    std::array<std::uint8_t, 256> signature{};
    EXPECT_EQ(Qox2BackupEnd3(1, 2, false, c.option, c.trailer ? OptBytes(trailer) : std::nullopt, c.trailer ? 32 : 0,
                             std::nullopt, nullptr, c.signature ? OptOut(signature) : std::nullopt),
              0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 174);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 16), c.word);
    EXPECT_EQ(sent.body.input_bytes[0][20], 2);
    EXPECT_EQ(sent.body.input_sizes(), c.inputs);
    EXPECT_EQ(sent.body.output_sizes(), c.outputs);
  }
  EXPECT_EQ(Qox2BackupEnd3(1, 2, true, 2, std::nullopt, 0, std::nullopt, nullptr, std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2BackupEnd3(1, 2, true, 0, trailer, 31, std::nullopt, nullptr, std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2BackupEnd3(1, 2, true, 0, std::nullopt, 32, std::nullopt, nullptr, std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2RestoreBegin(), 0x40000110u);
}

TEST(Restore, UsersKeysAndChecks) {
  FakeTransport transport(status_reply(0, {0}));
  const std::vector<std::uint8_t> entries(31 * 10, 1);
  EXPECT_EQ(Qox2RestoreUsers(1, 0, entries, 10, 31, 0), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 179);
  EXPECT_EQ(sent.body.input_sizes().size(), 32u);  // block, 30 length words, data
  EXPECT_EQ(sent.body.input_sizes().back(), 300);
  EXPECT_EQ(be32(sent.body.input_bytes[1], 0), 10u);
  EXPECT_EQ(Qox2RestoreUsers(1, 0, entries, 10, 0, 0), 222u);
  EXPECT_EQ(Qox2RestoreUsers(1, 0, entries, 10, 1025, 0), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2RestoreUsers(1, 0, entries, 11, 30, 0), codes::ERR_INVALID_ARGUMENTS);  // data too short
  EXPECT_EQ(Qox2RestoreHSMUsers(1, entries, 31, 0, 0), codes::ERR_INVALID_ARGUMENTS);

  std::uint64_t handle = 0;
  const std::vector<std::uint8_t> key(40, 2);
  FakeTransport restored([](request_lib::DirectCall& call) {
    call.outputs[0][31] = 0x2A;
    return 0u;
  });
  EXPECT_EQ(Qox2RestoreKeyCommon(nullptr), 129u);
  const restore_key_record record{1, 0, 0b0110, key, &handle};
  EXPECT_EQ(Qox2RestoreKey2(&record), 0u);
  EXPECT_EQ(handle, 0x2Au);
  EXPECT_EQ(be32(restored.sent.at(0).body.input_bytes[0], 8), 0b1010u);  // bits 1 and 2 swap places
  EXPECT_EQ(Qox2RestoreHSMConfig(1, key, 1, 1, 0, 1, "L"), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2RestoreHSMConfig(1, key, 1, 1, 1, 1, "SIXTEEN_LETTERS_"), codes::ERR_INVALID_STRING_OP);
}

TEST(Backup, EntriesByTable) {
  std::vector<std::uint8_t> buffer(64);
  const std::vector<std::uint8_t> data(40, 0x0D), share(16, 0x5E);
  std::uint32_t capacity = 64, count = 0, start = 3, next = 0, word2 = 0, word3 = 0;
  std::uint64_t handle = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint16_t first_input;  // 0: none
  };
  const std::vector<Case> cases{
      {"begin", [] { return Qox2BackupBegin(1, 2, 1); }, 168, 192},
      {"begin with precursor", [] { return Qox2BackupBeginWithPrecursor(1, 2, 0, nullptr); }, 168, 192},
      {"restore begin with precursor", [] { return Qox2RestoreBeginWithPrecursor(1, 2, 0, nullptr); }, 176, 192},
      {"object", [&] { return Qox2BackupObject(1, 2, 3, 4, std::span(buffer), &capacity); }, 203, 24},
      {"end", [] { return Qox2BackupEnd(1, 2, false); }, 174, 24},
      {"end, whole HSM", [] { return Qox2BackupEnd(1, 2, true); }, 175, 24},
      {"end 2", [&] { return Qox2BackupEnd2(1, 2, false, std::span(buffer), &capacity); }, 174, 24},
      {"restore config", [&] { return Qox2RestoreConfig(1, 2, data); }, 178, 32},
      {"restore object", [&] { return Qox2RestoreObject(1, 2, 3, 4, data); }, 204, 32},
      {"restore end", [] { return Qox2RestoreEnd(1, 2, false); }, 180, 24},
      {"restore end 2, whole HSM", [&] { return Qox2RestoreEnd2(1, 2, true, data); }, 181, 24},
      {"restore key", [&] { return Qox2RestoreKey(1, 2, 1, data, &handle); }, 188, 28},
      {"users", [&] { return Qox2BackupUsers(1, 2, std::span(buffer), &capacity, &count, 0); }, 172, 28},
      {"users from index",
       [&] { return Qox2BackupUsersFromIndex(1, 2, &start, std::span(buffer), &capacity, &count, 0); }, 172, 28},
      {"HSM users", [&] { return Qox2BackupHSMUsers(1, std::span(buffer), &capacity, &count, 1, 0); }, 173, 24},
      {"HSM users from index",
       [&] { return Qox2BackupHSMUsersFromIndex(1, &start, std::span(buffer), &capacity, &count, 2, 0); }, 173, 24},
      {"restore users", [&] { return Qox2RestoreUsers(1, 2, data, 20, 2, 0); }, 179, 32},
      {"restore users from index", [&] { return Qox2RestoreUsersFromIndex(1, 2, data, 20, &next, 2, 0); }, 179, 32},
      {"restore HSM users", [&] { return Qox2RestoreHSMUsers(1, data, 1, 0, 0); }, 182, 32},
      {"restore HSM users from index", [&] { return Qox2RestoreHSMUsersFromIndex(1, data, &next, 1, 0, 0); }, 182, 32},
      {"import key-backup key", [&] { return Qox2ImportKBK(1, data, std::nullopt, std::nullopt, 2, 1); }, 167, 40},
      {"export key-backup key", [&] { return Qox2ExportKBK(1, std::span(buffer), &capacity, &word2, &word3, 2, 1); },
       166, 28},
      {"store a key-backup key share", [&] { return Qox2StoreKBKShare(1, 5, 2, share, share); }, 217, 52},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    capacity = 64;
    EXPECT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    ASSERT_FALSE(sent.body.inputs.empty()) << c.name;
    EXPECT_EQ(sent.body.inputs[0].size, c.first_input) << c.name;
  }
}

// A share and the blob after it ride behind a block that carries no
// session: the word, both lengths and the two flag bytes; the short entry
// fixes the first byte at 0.
TEST(KeyBackupKey, ShareStoreLayout) {
  const std::vector<std::uint8_t> share(16, 0x5E), second(5, 0x6F);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint8_t byte1;
    std::vector<std::uint16_t> inputs;
  };
  const std::vector<Case> cases{
      {"both parts", [&] { return Qox2StoreKBKShare1(0xC0000007, 9, 3, 4, share, second); }, 3, {52, 16, 5}},
      {"share only", [&] { return Qox2StoreKBKShare1(0xC0000007, 9, 3, 4, share, std::nullopt); }, 3, {52, 16}},
      {"short entry", [&] { return Qox2StoreKBKShare(0xC0000007, 9, 4, share, second); }, 0, {52, 16, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u);
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 217);
    EXPECT_EQ(sent.body.input_sizes(), c.inputs);
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16}));
    const auto& block = sent.body.input_bytes[0];
    EXPECT_EQ(be32(block, 12), 0u);
    EXPECT_EQ(be32(block, 20), 9u);
    EXPECT_EQ(be32(block, 24), 16u);
    EXPECT_EQ(be32(block, 28), c.inputs.size() == 3 ? 5u : 0u);
    EXPECT_EQ(block[48], c.byte1);
    EXPECT_EQ(block[49], 4);
    EXPECT_EQ(sent.body.input_bytes[1], share);
  }
  FakeTransport transport(status_reply(129));
  EXPECT_EQ(Qox2StoreKBKShare1(1, 9, 3, 4, share, second), 129u);
}

TEST(KeyBackupKey, SlotChecks) {
  FakeTransport transport(status_reply(0));
  kbk_slot_info info{};
  EXPECT_EQ(Qox2SetKBKPrimary(1, 4), 129u);
  EXPECT_EQ(Qox2SetKBKPrimary(1, 0x103), 0u);
  EXPECT_EQ(Qox2GetKBKSlotInfo(1, 4, 0, &info), 129u);
  EXPECT_EQ(Qox2GetKBKSlotInfo(1, 255, 0, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2GetKBKSlotInfo(1, 255, 6, &info), 0u);
  const auto& block = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(be32(block, 12), 0u);  // no session in this block
  EXPECT_EQ(be32(block, 20), 6u);
  EXPECT_EQ(block[27], 255);
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), (std::vector<std::uint16_t>{992}));
}

}  // namespace
}  // namespace quillon::request_lib
