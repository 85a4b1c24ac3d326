#include "request_lib/curves.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::request_lib {
namespace {

using testing::Entry;
using testing::FakeTransport;

std::vector<std::uint8_t> value(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(PointCommands, PaddedCoordinatesByCurveType) {
  struct Case {
    std::int32_t type;
    std::uint16_t m, p, param1, param2;
  };
  for (const auto& c : std::vector<Case>{{4, 66, 72, 4, 0},
                                         {22, 20, 24, 6, 0x2000},
                                         {130, 32, 32, 2, 0},
                                         {258, 32, 32, 2, 0},
                                         {18, 32, 32, 2, 0x2000}}) {
    SCOPED_TRACE(c.type);
    FakeTransport transport;
    const auto in = value(c.p, 7);
    std::vector<std::uint8_t> out1(c.p);
    std::vector<std::uint8_t> out2(c.p);
    ASSERT_EQ(Qox2PointDoubleCommon(1, 0, c.type, in, in, in, out1, out2, nullptr), 0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 0x101E);
    EXPECT_EQ(sent.body.sub_type, 1);
    EXPECT_EQ(sent.body.inputs, std::vector<Entry>(3, Entry{0, c.m, c.p}));
    EXPECT_EQ(sent.body.outputs.size(), 2u);
    EXPECT_EQ(sent.body.outputs[0].valid, c.m);
    EXPECT_EQ(sent.body.input_length, 3 * c.p);
    EXPECT_EQ(sent.body.output_length, 2 * c.p);
    EXPECT_EQ(sent.body.param1, c.param1);
    EXPECT_EQ(sent.body.param2, c.param2);
    EXPECT_EQ(Qox2PointDoubleCommon(1, 0, c.type, value(c.p - 1, 7), in, in, out1, out2, nullptr),
              codes::ERR_INVALID_ARGUMENTS);
  }
  const auto in = value(32, 7);
  std::vector<std::uint8_t> out(32);
  EXPECT_EQ(Qox2PointDoubleCommon(1, 0, -1, in, in, in, out, out, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2PointDoubleCommon(1, 0, 6, in, in, in, out, out, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2PointDoubleCommon(1, 1, 2, in, in, in, out, out, nullptr), codes::ERR_INVALID_ARGUMENTS);
}

TEST(PointCommands, AddAndMultiplyOrder) {
  const auto v1 = value(32, 1), v2 = value(32, 2), v3 = value(32, 3), v4 = value(32, 4), v5 = value(32, 5);
  std::vector<std::uint8_t> out1(32), out2(32);
  FakeTransport transport;
  ASSERT_EQ(Qox2PointAddWithLen(1, 0, 2, v1, v2, v3, v4, v5, out1, out2, nullptr), 0u);
  const auto& add = transport.sent.at(0);
  EXPECT_EQ(add.header.opcode, 0x1E);
  EXPECT_EQ(add.body.input_bytes, (std::vector<std::vector<std::uint8_t>>{v2, v3, v4, v5, v1}));

  ASSERT_EQ(Qox2PointMulCommon(1, 0, 2, v1, v2, v3, v4, out1, out2, nullptr), 0u);
  const auto& mul = transport.sent.at(1);
  EXPECT_EQ(mul.header.opcode, 0x201E);
  EXPECT_EQ(mul.body.input_bytes, (std::vector<std::vector<std::uint8_t>>{v3, v4, v2, v1}));
  EXPECT_EQ(mul.body.inputs[2].valid, 32);  // the scalar goes whole
  EXPECT_EQ(mul.body.param2, 32);
  EXPECT_EQ(Qox2PointMulCommon(1, 0, 2, v1, v2, v3, std::nullopt, out1, out2, nullptr), codes::ERR_INVALID_ARGUMENTS);

  // The x-only family: no second coordinate, the one-value in its place.
  ASSERT_EQ(Qox2PointMul(1, 0, 130, v1, v2, v3, std::nullopt, out1, std::nullopt, nullptr), 0u);
  const auto& x_only = transport.sent.at(2);
  EXPECT_EQ(x_only.header.opcode, 0x201E | (1 << 10));
  EXPECT_EQ(x_only.body.param1, 2 | 0x40);
  EXPECT_EQ(x_only.body.param2, 32);
  auto one = value(32, 0);
  one[0] = 1;
  EXPECT_EQ(x_only.body.input_bytes[1], one);
  EXPECT_EQ(x_only.body.inputs[1].valid, 1);
  EXPECT_EQ(x_only.body.output_sizes(), std::vector<std::uint16_t>{32});
  EXPECT_EQ(Qox2PointMul(1, 0, 2, v1, v2, v3, std::nullopt, out1, out2, nullptr), codes::ERR_INVALID_ARGUMENTS);
}

TEST(PointCommands, PlainEntriesPadAndCopyBack) {
  // Curve type 22: 20-byte values in 24-byte buffers.
  const auto a = value(20, 0xA), b = value(20, 0xB), c = value(20, 0xC);
  std::vector<std::uint8_t> out1(20), out2(20);
  FakeTransport transport([](request_lib::DirectCall& call) {
    for (auto out : call.outputs) std::fill(out.begin(), out.end(), 0x5E);
    call.result = 0x99;
    return 0u;
  });
  EXPECT_EQ(Qox2PointDouble(1, 0, 22, a, b, c, out1, out2, nullptr), 0x99u);
  auto padded = b;
  padded.resize(24);
  EXPECT_EQ(transport.sent.at(0).body.input_bytes[0], padded);
  EXPECT_EQ(out1, value(20, 0x5E));  // copied back whatever the result
  EXPECT_EQ(out2, value(20, 0x5E));
  EXPECT_EQ(Qox2PointDouble(1, 1, 22, a, b, c, out1, out2, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2PointDouble(1, 0, 99, a, b, c, out1, out2, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2PointAdd(1, 0, 22, a, b, c, a, value(19, 1), out1, out2, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(PointCommands, ScalarOnHsmTakesPaddedLengths) {
  // Type 1: 28-byte field elements in 32-byte buffers.
  const auto a = value(32, 0xA), x = value(32, 0xB), y = value(32, 0xC);
  std::vector<std::uint8_t> out_x(32), out_y(32);
  FakeTransport transport;
  ASSERT_EQ(Qox2PointMulWithScalarOnHSMWithLen(1, 0, 1, a, 0x8000003, x, y, out_x, out_y, nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x201E);
  EXPECT_EQ(sent.body.key_handle, 0x8000003u);
  EXPECT_EQ(sent.body.inputs.at(0), (Entry{0, 28, 32}));
  EXPECT_EQ(Qox2PointMulWithScalarOnHSMWithLen(1, 0, 1, value(28, 0xA), 3, x, y, out_x, out_y, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2PointMulWithScalarOnHSMWithLen(1, 0, -1, a, 3, x, y, out_x, out_y, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
}

// The length-taking point entries and key-on-HSM EdDSA verification, each
// called by name.
TEST(PointCommands, LengthEntriesAndKeyOnHsmVerifyByTable) {
  const auto v1 = value(32, 1), v2 = value(32, 2), v3 = value(32, 3), v4 = value(32, 4), v5 = value(32, 5);
  const auto wide = value(72, 6), short_value = value(31, 7);
  const auto message = value(10, 0x4D), prehash = value(63, 0x4E), context = value(3, 0xC0);
  std::vector<std::uint8_t> out1(72), out2(72);
  const std::span<std::uint8_t> o1 = std::span(out1).first(32), o2 = std::span(out2).first(32);
  const auto order = [](std::vector<std::vector<std::uint8_t>> expected) {
    return [expected](const testing::Sent& sent) { EXPECT_EQ(sent.body.input_bytes, expected); };
  };
  const std::vector<testing::RequestRow> rows{
      {"double",
       [&] { return Qox2PointDoubleWithLen(1, 0, 2, v1, v2, v3, o1, o2, nullptr); },
       0,
       0x101E,
       1,
       2,
       0,
       {32, 32, 32},
       {32, 32},
       std::nullopt,
       order({v2, v3, v1})},
      {"double, 66-byte field in 72-byte buffers",
       [&] { return Qox2PointDoubleWithLen(1, 0, 4, wide, wide, wide, out1, out2, nullptr); },
       0,
       0x101E,
       1,
       4,
       0,
       {72, 72, 72},
       {72, 72}},
      {"double, short value", [&] { return Qox2PointDoubleWithLen(1, 0, 2, v1, short_value, v3, o1, o2, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"double, non-blocking without id", [&] { return Qox2PointDoubleWithLen(1, 1, 2, v1, v2, v3, o1, o2, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"add",
       [&] { return Qox2PointAddcommon(1, 0, 18, v1, v2, v3, v4, v5, o1, o2, nullptr); },
       0,
       0x1E,
       1,
       2,
       0x2000,
       {32, 32, 32, 32, 32},
       {32, 32},
       std::nullopt,
       order({v2, v3, v4, v5, v1})},
      {"add, missing value", [&] { return Qox2PointAddcommon(1, 0, 2, v1, v2, v3, v4, std::nullopt, o1, o2, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"add, missing output",
       [&] { return Qox2PointAddcommon(1, 0, 2, v1, v2, v3, v4, v5, o1, std::nullopt, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"add, type -1", [&] { return Qox2PointAddcommon(1, 0, -1, v1, v2, v3, v4, v5, o1, o2, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"multiply",
       [&] { return Qox2PointMulWithLen(1, 0, 2, v1, v2, v3, v4, o1, o2, nullptr); },
       0,
       0x201E,
       1,
       2,
       32,
       {32, 32, 32, 32},
       {32, 32},
       std::nullopt,
       order({v3, v4, v2, v1})},
      {"multiply, x-only without second coordinate",
       [&] { return Qox2PointMulWithLen(1, 0, 130, v1, v2, v3, std::nullopt, o1, std::nullopt, nullptr); },
       0,
       0x201E | 0x400,
       1,
       2 | 0x40,
       32,
       {32, 32, 32, 32},
       {32}},
      {"multiply, second coordinate missing below type 128",
       [&] { return Qox2PointMulWithLen(1, 0, 2, v1, v2, v3, std::nullopt, o1, o2, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"EdDSA verify with key on HSM",
       [&] {
         return Qox2EdDSAVerifyWithKeyOnHSM(1, 0, 32, 7, 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr);
       },
       0,
       0x781E,
       4,
       32 * 256 + 2,
       0,
       {8, 64, 8, 10},
       {},
       std::nullopt,
       [](const testing::Sent& sent) {
         EXPECT_EQ(testing::be64(sent.body.input_bytes[0], 0), 10u);
         EXPECT_EQ(testing::be64(sent.body.input_bytes[2], 0), 7u);
         EXPECT_EQ(sent.body.input_length, 64 + 16 + 10);
       }},
      {"EdDSA verify with key on HSM, context variant",
       [&] { return Qox2EdDSAVerifyWithKeyOnHSM(1, 0, 32, 7, 2, context, message, v1, v2, nullptr); },
       0,
       0x781E,
       4,
       32 * 256 + 2,
       0,
       {8, 32, 32, 8, 40, 10},
       {},
       std::nullopt,
       [](const testing::Sent& sent) {
         EXPECT_EQ(testing::be64(sent.body.input_bytes[0], 0), 10u | (37u << 16));
         const auto& domain = sent.body.input_bytes[4];
         EXPECT_EQ(std::string(domain.begin(), domain.begin() + 32), "SigEd25519 no Ed25519 collisions");
         EXPECT_EQ(domain[32], 0);
         EXPECT_EQ(domain[33], 3);
         EXPECT_EQ(domain[34], 0xC0);
         EXPECT_EQ(domain[39], 0);
       }},
      {"EdDSA verify with key on HSM, no field length",
       [&] {
         return Qox2EdDSAVerifyWithKeyOnHSM(1, 0, 0, 7, 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr);
       },
       codes::ERR_INVALID_ARGUMENTS},
      {"EdDSA verify with key on HSM, prehash of 63 bytes",
       [&] {
         return Qox2EdDSAVerifyWithKeyOnHSM(1, 0, 32, 7, 1, std::nullopt, prehash, value(64, 1), std::nullopt, nullptr);
       },
       codes::ERR_INVALID_ARGUMENTS},
      {"EdDSA verify with key on HSM, no signature",
       [&] {
         return Qox2EdDSAVerifyWithKeyOnHSM(1, 0, 32, 7, 0, std::nullopt, message, std::nullopt, std::nullopt, nullptr);
       },
       codes::ERR_INVALID_ARGUMENTS},
      {"EdDSA verify with key on HSM, non-blocking without id",
       [&] {
         return Qox2EdDSAVerifyWithKeyOnHSM(1, 1, 32, 7, 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr);
       },
       codes::ERR_INVALID_ARGUMENTS},
  };
  testing::expect_request_rows(rows);
}

TEST(EcdsaCommands, SignAndVerifyLayout) {
  const auto operand = value(32, 0x0F);
  const auto digest = value(20, 0xD0);
  std::vector<std::uint8_t> out1(32), out2(32);
  FakeTransport transport;
  ASSERT_EQ(Qox2ECDSASign(1, 0, 2, 0x8000009, operand, digest, out1, out2, nullptr), 0u);
  const auto& sign = transport.sent.at(0);
  EXPECT_EQ(sign.header.opcode, 0x601E);
  EXPECT_EQ(sign.body.sub_type, 4);
  EXPECT_EQ(testing::be64(sign.body.input_bytes[0], 0), 0x0000000000200014u);
  EXPECT_EQ(sign.body.inputs[3], (Entry{0, 20, 24}));
  EXPECT_EQ(sign.body.key_handle, 0x8000009u);
  EXPECT_EQ(sign.body.param1, (32 << 8) | 2);
  EXPECT_EQ(sign.body.input_length, 32 + 24 + 16);
  EXPECT_EQ(sign.body.output_length, 64);

  struct Refusal {
    const char* name;
    std::int32_t type;
    std::size_t operand, digest;
    bool out2;
    std::uint32_t code;
  };
  for (const auto& r : std::vector<Refusal>{{"digest 24", 2, 32, 24, true, 0x40000188},
                                            {"type -1", -1, 32, 20, true, codes::ERR_INVALID_ARGUMENTS},
                                            {"unknown type", 99, 32, 20, true, codes::ERR_INVALID_ARGUMENTS},
                                            {"no output 2", 2, 32, 20, false, codes::ERR_INVALID_ARGUMENTS},
                                            {"operand 31", 2, 31, 20, true, codes::ERR_INVALID_ARGUMENTS}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Qox2ECDSASign(1, 0, r.type, 9, value(r.operand, 1), value(r.digest, 2), out1,
                            r.out2 ? OptOut(out2) : std::nullopt, nullptr),
              r.code);
  }

  const auto a = value(48, 0xA), b = value(48, 0xB), c = value(48, 0xC), d = value(48, 0xD);
  ASSERT_EQ(Qox2ECDSAVerify(1, 0, 3, a, b, value(48, 0xE), c, d, nullptr), 0u);
  const auto& verify = transport.sent.at(1);
  EXPECT_EQ(verify.header.opcode, 0x701E);
  EXPECT_EQ(verify.body.sub_type, 1);
  EXPECT_EQ(verify.body.input_bytes,
            (std::vector<std::vector<std::uint8_t>>{{0, 0, 0, 0, 0, 0, 0, 48}, d, c, a, b, value(48, 0xE)}));
  EXPECT_TRUE(verify.body.outputs.empty());
  EXPECT_EQ(verify.body.input_length, 4 * 48 + 48 + 8);
  EXPECT_EQ(Qox2ECDSAVerify(1, 0, 3, a, b, value(48, 0xE), c, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
}

TEST(EcdsaCommands, KeyOnHsmVerifyAndLengthQuery) {
  const auto digest = value(32, 0xD0);
  const auto part1 = value(32, 1), part2 = value(32, 2);
  std::uint16_t n = 32;
  FakeTransport transport([](request_lib::DirectCall& call) {
    if (!call.outputs.empty()) {
      call.outputs[0][0] = 0;
      call.outputs[0][1] = 48;
    }
    call.result = call.outputs.empty() ? 0 : 183;
    return 0u;
  });
  ASSERT_EQ(Qox2EcdsaVerifyCommon(1, 0, &n, 0x8000004, digest, part1, part2, 0, 0, nullptr, nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x701E);
  EXPECT_EQ(sent.body.sub_type, 4);
  EXPECT_EQ(sent.body.param1, 32 << 8);
  EXPECT_EQ(sent.body.input_bytes, (std::vector<std::vector<std::uint8_t>>{
                                       {0, 0, 0, 0, 0, 0, 0, 32}, part2, part1, {0, 0, 0, 0, 8, 0, 0, 4}, digest}));
  EXPECT_EQ(sent.body.input_length, 2 * 32 + 32 + 16);
  EXPECT_TRUE(sent.body.outputs.empty());

  // A length query: n 0, the probe flag, and the length comes back.
  n = 0;
  EXPECT_EQ(Qox2EcdsaGetPrimeLenAndVerify(1, 0, &n, 4, std::nullopt, std::nullopt, std::nullopt, 1, nullptr), 183u);
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), std::vector<std::uint16_t>{2});
  EXPECT_EQ(transport.sent.at(1).body.request_flag, 1);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&n);
  EXPECT_EQ(raw[1], 48);
  n = 0;
  EXPECT_EQ(Qox2EcdsaGetPrimeLenAndVerify(1, 0, &n, 4, digest, part1, part2, 0, nullptr), codes::ERR_INVALID_ARGUMENTS);
  n = 81;
  EXPECT_EQ(Qox2EcdsaVerifyCommon(1, 0, &n, 4, digest, part1, part2, 0, 0, nullptr, nullptr),
            codes::ERR_INVALID_MEMCPY_OP);
  EXPECT_EQ(Qox2EcdsaVerifyCommon(1, 0, nullptr, 4, digest, part1, part2, 0, 0, nullptr, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2EcdsaVerifyCommon(1, 0, &n, 4, value(24, 0), part1, part2, 0, 0, nullptr, nullptr), 0x40000188u);
}

TEST(EddsaCommands, SignDomainBlockAndLengths) {
  const auto message = value(10, 0x4D);
  const std::vector<std::uint8_t> context{'a', 'b', 'c'};
  std::vector<std::uint8_t> out1(32), out2(32);
  std::uint16_t o = 32;
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][1] = 64;  // the signature length, 2o
    return 0u;
  });
  ASSERT_EQ(Qox2EdDSASign(1, 0, &o, 0x8000001, 2, context, message, out1, out2, nullptr), 0u);
  EXPECT_EQ(o, 32);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x681E);
  EXPECT_EQ(sent.body.param1, 32 << 8);
  EXPECT_EQ(sent.body.request_flag, 1);
  EXPECT_EQ(testing::be64(sent.body.input_bytes[0], 0), (37ull << 16) | 10);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{8, 8, 120, 40, 10}));
  const auto& domain = sent.body.input_bytes[3];
  EXPECT_EQ(std::string(domain.begin(), domain.begin() + 32), "SigEd25519 no Ed25519 collisions");
  EXPECT_EQ(domain[32], 0);
  EXPECT_EQ(domain[33], 3);
  EXPECT_EQ(domain[36], 'c');
  EXPECT_EQ(std::vector<std::uint8_t>(domain.begin() + 37, domain.end()), value(3, 0));
  EXPECT_EQ(sent.body.input_length, 136 + 40 + 10);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{2, 32, 32}));
  EXPECT_EQ(sent.body.output_length, 66);

  ASSERT_EQ(Qox2EdDSASign(1, 0, &o, 1, 0, std::nullopt, message, out1, std::nullopt, nullptr), 0u);
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{8, 8, 120, 10}));  // no domain
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), (std::vector<std::uint16_t>{2, 64}));
  ASSERT_EQ(Qox2EdDSASign(1, 0, &o, 1, 1, std::nullopt, value(64, 1), std::nullopt, out2, nullptr), 0u);
  const auto& prehash = transport.sent.at(2);
  EXPECT_EQ(prehash.body.input_bytes[3][32], 1);
  EXPECT_EQ(prehash.body.input_sizes()[3], 40);  // 34 rounded up to 40
  EXPECT_EQ(prehash.body.output_sizes(), (std::vector<std::uint16_t>{2, 0, 32}));

  EXPECT_EQ(Qox2EdDSASign(1, 0, &o, 1, 1, std::nullopt, value(63, 1), out1, out2, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2EdDSASign(1, 0, &o, 1, 0, std::nullopt, value(16001, 1), out1, out2, nullptr), 0x40000180u);
  EXPECT_EQ(Qox2EdDSASign(1, 0, &o, 1, 2, context, value(15998, 1), out1, out2, nullptr), 0x40000180u);
  std::uint16_t zero = 0;
  EXPECT_EQ(Qox2EdDSASign(1, 0, &zero, 1, 0, std::nullopt, message, out1, out2, nullptr), codes::ERR_INVALID_ARGUMENTS);
}

TEST(EddsaCommands, VerifyForms) {
  const auto message = value(10, 0x4D);
  FakeTransport transport;
  struct Case {
    std::uint32_t field;
    std::size_t part1, part2;
    std::uint32_t code;
  };
  for (const auto& c : std::vector<Case>{{32, 32, 32, 0},
                                         {32, 64, 0, 0},
                                         {57, 64, 64, 0},
                                         {57, 57, 57, codes::ERR_INVALID_ARGUMENTS},
                                         {32, 32, 0, codes::ERR_INVALID_ARGUMENTS}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(Qox2EdDSAVerifyWithKeyOnHSM2(1, 0, c.field, 7, 0, std::nullopt, message, value(c.part1, 1),
                                           c.part2 != 0 ? OptBytes(value(c.part2, 2)) : std::nullopt, nullptr),
              c.code);
  }
  const auto& pair = transport.sent.at(0);
  EXPECT_EQ(pair.header.opcode, 0x781E);
  EXPECT_EQ(pair.body.param1, 32 * 256 + 2);
  EXPECT_EQ(pair.body.input_sizes(), (std::vector<std::uint16_t>{8, 32, 32, 8, 10}));
  EXPECT_EQ(pair.body.input_length, 64 + 16 + 10);
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{8, 64, 8, 10}));

  // A pure length query: the answer's length is stored and 291 returned.
  FakeTransport query([](request_lib::DirectCall& call) {
    call.outputs[0][1] = 57;
    call.result = 183;
    return 0u;
  });
  std::uint32_t o = 0;
  EXPECT_EQ(
      Qox2EdDSAGetPrimeLenAndVerify(1, 0, &o, 7, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr),
      291u);
  EXPECT_EQ(o, 57u);
  EXPECT_EQ(query.sent.at(0).body.output_sizes(), std::vector<std::uint16_t>{2});
  o = 0;
  EXPECT_EQ(Qox2EdDSAVerifyCommon(1, 0, &o, 7, 0, std::nullopt, message, value(64, 1), std::nullopt, 0, nullptr),
            codes::ERR_INVALID_ARGUMENTS);

  FakeTransport plain;
  ASSERT_EQ(Qox2EdDSAVerify(1, 0, 258, value(32, 9), 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr),
            0u);
  const auto& verify = plain.sent.at(0);
  EXPECT_EQ(verify.body.sub_type, 1);
  EXPECT_EQ(verify.body.param1, (32 << 8) | 2);
  EXPECT_EQ(verify.body.param2, 0);
  EXPECT_EQ(verify.body.input_sizes(), (std::vector<std::uint16_t>{8, 64, 32, 10}));
  EXPECT_EQ(verify.body.input_length, 3 * 32 + 8 + 10);
  EXPECT_EQ(Qox2EdDSAVerify(1, 0, 2, value(32, 9), 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2EdDSAVerify(1, 0, 258, std::nullopt, 0, std::nullopt, message, value(64, 1), std::nullopt, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
}

}  // namespace
}  // namespace quillon::request_lib
