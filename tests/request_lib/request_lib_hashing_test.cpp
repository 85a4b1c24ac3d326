#include "request_lib/hashing.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::FakeTransport;

TEST(HashCommands, InitialValueInputsByHash) {
  struct Case {
    std::uint32_t hash;
    std::vector<std::uint16_t> inputs;
    std::uint16_t dlen, rlen;
  };
  const std::vector<std::uint8_t> data(100, 1);
  for (const auto& c : std::vector<Case>{
           {5, {64, 100}, 164, 64}, {3, {100}, 100, 32}, {8, {0, 100}, 100, 32}, {6, {32, 100}, 132, 28}}) {
    SCOPED_TRACE(c.hash);
    FakeTransport transport;
    std::array<std::uint8_t, 64> digest{};
    EXPECT_EQ(Qox2Hash(0xC0000001, 0, c.hash, data, digest, nullptr), 0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 0x606);
    EXPECT_EQ(sent.body.sub_type, 1);
    EXPECT_EQ(sent.body.reserved_word, 10u);
    EXPECT_EQ(sent.body.param2, c.hash);
    EXPECT_EQ(sent.body.input_sizes(), c.inputs);
    EXPECT_EQ(sent.body.input_length, c.dlen);
    EXPECT_EQ(sent.body.outputs, (std::vector<testing::Entry>{{1, 24, c.rlen}}));
  }
  std::array<std::uint8_t, 64> digest{};
  EXPECT_EQ(Qox2Hash(1, 0, 1, data, digest, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2Hash(1, 1, 3, data, digest, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2Hash(1, 0, 3, data, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
  FakeTransport transport;
  EXPECT_EQ(Qox2HashStart(1, 0, 8, 1, std::nullopt, nullptr), 0u);
  EXPECT_EQ(Qox2HashStart(1, 0, 0, 3, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2HashUpdate(1, 0, 8, 3, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
}

TEST(HmacCommands, StartAndVerifyFinish) {
  FakeTransport transport;
  const std::vector<std::uint8_t> data(10, 1);
  EXPECT_EQ(HmacStartCommon(1, 0, 16, 0x77, 6, data, nullptr, 1), 0u);
  const auto& start = transport.sent.at(0);
  EXPECT_EQ(start.header.opcode, 0x207);
  EXPECT_EQ(start.body.param1, 9);
  EXPECT_EQ(start.body.input_sizes(), (std::vector<std::uint16_t>{32, 8, 10}));
  EXPECT_EQ(start.body.key_handle, 0x77u);
  EXPECT_EQ(start.body.context_handle, 16u);
  EXPECT_EQ(Qox2HmacStart(1, 0, 16, 0x77, 8, data, nullptr), 0u);
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{8, 10}));

  const std::vector<std::uint8_t> expected(20, 0xEE);
  EXPECT_EQ(Qox2HmacVerifyFinish(1, 0, 16, 2, std::nullopt, 19, expected, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2HmacVerifyFinish(1, 0, 16, 2, std::nullopt, 20, expected, nullptr), 0u);
  const auto& finish = transport.sent.at(2);
  EXPECT_EQ(finish.body.param1, 1);
  ASSERT_EQ(finish.body.input_sizes(), (std::vector<std::uint16_t>{64}));
  EXPECT_TRUE(std::all_of(finish.body.input_bytes[0].begin(), finish.body.input_bytes[0].begin() + 20,
                          [](auto b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(finish.body.input_bytes[0].begin() + 20, finish.body.input_bytes[0].end(),
                          [](auto b) { return b == 0; }));
  EXPECT_TRUE(finish.body.outputs.empty());
}

// The refusals of the HMAC update and finish stages, in the order they are
// checked; nothing is sent for any of them.
TEST(HmacCommands, UpdateAndFinishArgumentChecks) {
  FakeTransport transport;
  const std::vector<std::uint8_t> data(10, 1);
  std::array<std::uint8_t, 64> mac{};
  std::uint32_t id = 0;
  const std::uint32_t bad = codes::ERR_INVALID_ARGUMENTS;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
  };
  const std::vector<Case> cases{
      {"update, no data", [&] { return HmacUpdateCommon(1, 0, 16, 3, std::nullopt, nullptr, 0); }},
      {"update, identifier 1", [&] { return HmacUpdateCommon(1, 0, 16, 1, data, nullptr, 0); }},
      {"update, non-blocking without an id", [&] { return HmacUpdateCommon(1, 1, 16, 3, data, nullptr, 0); }},
      {"update, identifier 12", [&] { return HmacUpdateCommon(1, 0, 16, 12, data, nullptr, 0); }},
      {"update, context 0", [&] { return HmacUpdateCommon(1, 0, 0, 3, data, nullptr, 1); }},
      {"finish, no MAC area",
       [&] { return HmacFinishCommon(1, 0, 16, 3, data, std::nullopt, std::nullopt, 0, nullptr, 0); }},
      {"finish, identifier 1", [&] { return HmacFinishCommon(1, 0, 16, 1, data, mac, std::nullopt, 0, nullptr, 0); }},
      {"finish, non-blocking without an id",
       [&] { return HmacFinishCommon(1, 1, 16, 3, data, mac, std::nullopt, 0, nullptr, 0); }},
      {"finish, identifier 12", [&] { return HmacFinishCommon(1, 0, 16, 12, data, mac, std::nullopt, 0, nullptr, 0); }},
      {"finish, context 0", [&] { return HmacFinishCommon(1, 0, 0, 3, data, mac, std::nullopt, 0, nullptr, 0); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), bad) << c.name;
  EXPECT_TRUE(transport.sent.empty());

  // A non-blocking update with its id location goes; a finish without data
  // sends no input and asks for the digest length of its identifier.
  ASSERT_EQ(HmacUpdateCommon(1, 1, 16, 4, data, &id, 1), 0u);
  ASSERT_EQ(HmacFinishCommon(1, 0, 16, 5, std::nullopt, mac, std::nullopt, 0, nullptr, 0), 0u);
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].request_mode, 1u);
  EXPECT_EQ(transport.sent[0].body.param1, 1);
  EXPECT_EQ(transport.sent[0].body.param2, 4);
  EXPECT_EQ(transport.sent[0].body.input_sizes(), (std::vector<std::uint16_t>{10}));
  EXPECT_EQ(transport.sent[1].header.opcode, 0x407);
  EXPECT_TRUE(transport.sent[1].body.inputs.empty());
  EXPECT_EQ(transport.sent[1].body.output_sizes(), (std::vector<std::uint16_t>{64}));
}

TEST(HashCommands, StagesByTable) {
  const std::vector<std::uint8_t> data(10, 1), entropy(16, 2);
  std::array<std::uint8_t, 64> digest{};
  std::vector<std::uint8_t> random(48);
  drbg_reseed reseed;
  reseed.context = 16;
  reseed.entropy = ByteSpan(entropy);
  reseed.session = 1;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint16_t param1;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
  };
  const std::vector<Case> cases{
      {"hash finish", [&] { return Qox2HashFinish(1, 0, 16, 3, data, digest, nullptr); }, 0x406, 0, {10}, {32}},
      {"hmac verify start",
       [&] { return Qox2HmacVerifyStart(1, 0, 16, 0x77, 3, data, nullptr); },
       0x207,
       9,
       {8, 10},
       {}},
      {"hmac update", [&] { return Qox2HmacUpdate(1, 0, 16, 3, data, nullptr); }, 0x007, 0, {10}, {}},
      {"hmac verify update", [&] { return Qox2HmacVerifyUpdate(1, 0, 16, 3, data, nullptr); }, 0x007, 1, {10}, {}},
      {"hmac finish", [&] { return Qox2HmacFinish(1, 0, 16, 3, data, digest, nullptr); }, 0x407, 0, {10}, {32}},
      {"random", [&] { return Qox2Random(1, 0, std::span(random), nullptr); }, 0x101, 48, {}, {48}},
      {"drbg reseed", [&] { return Qox2DrbgReseed(&reseed); }, 0x101, 0, {8, 64, 16}, {}},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.param1, c.param1) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
  }
}

TEST(DrbgCommands, ContextRulesBoundsAndLayout) {
  FakeTransport transport;
  drbg_instantiate init;
  init.session = 1;
  for (std::uint64_t context : {0ull, 0xCull, 0x8000000000000018ull}) {
    init.context = context;
    EXPECT_EQ(Qox2DrbgInit(&init), 0x40000184u) << context;
  }
  init.context = 0x8000000000000010;
  init.reseed_bound = (std::uint64_t{1} << 48) + 1;
  EXPECT_EQ(Qox2DrbgInit(&init), codes::ERR_INVALID_ARGUMENTS);
  init.reseed_bound = std::uint64_t{1} << 48;
  const std::vector<std::uint8_t> entropy(32, 1), personal(5, 2);
  init.entropy = ByteSpan(entropy);
  init.personalisation = ByteSpan(personal);
  init.flag = 3;
  EXPECT_EQ(Qox2DrbgInit(&init), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x101);
  EXPECT_EQ(sent.body.param2, 0x801A);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{8, 64, 8, 32, 8, 5}));
  EXPECT_EQ(sent.body.input_length, 88 + 32 + 5);
  EXPECT_EQ(sent.body.input_bytes[0], (std::vector<std::uint8_t>{0, 5, 0, 32, 0, 0, 0, 3}));

  std::array<std::uint8_t, 16> out{};
  FakeTransport refusing([](request_lib::DirectCall& call) {
    call.result = 326;
    return 0u;
  });
  drbg_generate generate;
  generate.context = 8;
  generate.output = std::span<std::uint8_t>(out);
  EXPECT_EQ(Qox2DrbgGenerate(&generate), 0u);
  EXPECT_EQ(refusing.sent.at(0).body.param1, 16);
  EXPECT_EQ(refusing.sent.at(0).body.param2, 0x800C);
}

}  // namespace
}  // namespace quillon::request_lib
