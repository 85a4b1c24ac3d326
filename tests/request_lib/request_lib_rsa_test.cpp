#include "request_lib/rsa.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::request_lib {
namespace {

using testing::FakeTransport;

TEST(RsaDirect, SizeClassesAndPaddingLimits) {
  struct Case {
    bool crt;
    std::uint16_t modulus;
    std::size_t data;
    std::uint32_t code;
    std::uint16_t opcode = 0, dlen = 0, rlen = 0;
  };
  const std::vector<Case> cases{
      {false, 128, 117, 0, 0x304, 125, 128},
      {false, 128, 118, codes::ERR_INCORRECT_ARG_LENGTH},
      {false, 256, 10, 0, 0x302, 18, 256},
      {false, 16, 1, codes::ERR_ILLEGAL_INPUT_LENGTH},
      {false, 513, 1, codes::ERR_ILLEGAL_INPUT_LENGTH},
      {true, 33, 1, codes::ERR_ILLEGAL_INPUT_LENGTH},
      {true, 34, 1, 0, 0x404, 9, 34},
      {true, 129, 1, codes::ERR_ILLEGAL_INPUT_LENGTH},
      {true, 130, 1, 0, 0x402, 9, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modulus);
    FakeTransport transport;
    const std::vector<std::uint8_t> data(c.data, 1);
    const auto code = c.crt ? Qox2Pkcs1v15CrtEnc(1, 0, 0x77, 1, c.modulus, data, std::nullopt, nullptr)
                            : Qox2Pkcs1v15Enc(1, 0, 0x77, 1, c.modulus, data, std::nullopt, nullptr);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) continue;
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, c.opcode);
    EXPECT_EQ(sent.body.param1, c.modulus);
    EXPECT_EQ(sent.body.param2, 1);
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{8, static_cast<std::uint16_t>(c.data)}));
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{c.modulus}));
    EXPECT_EQ(sent.body.input_length, c.dlen);
    EXPECT_EQ(sent.body.output_length, c.rlen);
    EXPECT_EQ(sent.body.key_handle, 0x77u);
  }
  EXPECT_EQ(Qox2Pkcs1v15Enc(1, 0, 1, 2, 128, std::nullopt, std::nullopt, nullptr), codes::ERR_ILLEGAL_BLOCK_TYPE);
  EXPECT_EQ(Qox2Pkcs1v15Enc(1, 1, 1, 1, 128, std::nullopt, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
  // The CRT decryption checks neither the request id nor the block type.
  FakeTransport transport;
  const std::vector<std::uint8_t> block(256, 1);
  EXPECT_EQ(Qox2Pkcs1v15CrtDec(1, 1, 1, 5, 256, block, std::nullopt, 0, nullptr, nullptr), 0u);
}

TEST(RsaDirect, OaepPssAndRawOperations) {
  FakeTransport transport;
  const std::vector<std::uint8_t> fits(190, 1), over(191, 1), digest32(32, 2), signature(256, 3);
  EXPECT_EQ(Qox2Pkcs1v22Enc(1, 0, 1, 2, 3, 0, 256, fits, std::nullopt, nullptr), 0u);
  EXPECT_EQ(Qox2Pkcs1v22Enc(1, 0, 1, 2, 3, 0, 256, over, std::nullopt, nullptr), codes::ERR_INCORRECT_ARG_LENGTH);
  EXPECT_EQ(transport.sent.at(0).body.param2, 0x8002 | (3 << 2));
  EXPECT_EQ(Qox2Pkcs1v22Sign(1, 0, 1, 3, 5, 0, 256, digest32, std::nullopt, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2Pkcs1v22Sign(1, 0, 1, 3, 12, 0, 256, std::vector<std::uint8_t>{}, std::nullopt, nullptr), 0u);
  EXPECT_EQ(Qox2Pkcs1v22Verify(1, 0, 1, 3, 3, 256, digest32, signature, std::nullopt, nullptr), 0u);
  // The signature travels before the digest.
  EXPECT_EQ(transport.sent.back().body.input_sizes(), (std::vector<std::uint16_t>{8, 256, 32}));
  EXPECT_EQ(transport.sent.back().body.param2, 3 + 3 * 4);

  std::uint16_t length = 256;
  EXPECT_EQ(Qox2RawRSAPubOpWithKeyOnHSM(1, 0, 1, 0, 0, signature, &length, std::nullopt, nullptr), 0u);
  EXPECT_EQ(Qox2RawRSAPrivOpWithKeyOnHSM(1, 0, 1, 0, 0, signature, &length, std::nullopt, nullptr), 0u);
  const auto count = transport.sent.size();
  EXPECT_EQ(transport.sent[count - 2].body.param1, 0x8000);
  EXPECT_EQ(transport.sent[count - 1].body.param1, 0x8000);
  EXPECT_EQ(transport.sent[count - 1].body.request_flag, 1);
  EXPECT_EQ(Qox2ModExpWithKeyOnHSMCommon(1, 0, 1, 0, 0x8001, signature, &length, std::nullopt, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2ModExp(1, 0, signature, digest32, 256, signature, std::nullopt, nullptr), 0u);
  EXPECT_EQ(transport.sent.back().body.input_sizes(), (std::vector<std::uint16_t>{256, 32, 256}));
  EXPECT_EQ(transport.sent.back().body.param2, 32);
  EXPECT_EQ(transport.sent.back().body.sub_type, 1);
}

TEST(RsaCommon, DecryptVariantsAndResultLength) {
  const std::vector<std::uint8_t> data(256, 0x5A);
  const std::vector<std::uint8_t> digest(32, 0xD1);
  std::vector<std::uint8_t> output(256);
  FakeTransport transport([](request_lib::DirectCall& call) {
    if (call.outputs.size() >= 1 && call.outputs[0].size() == 2) {
      call.outputs[0][0] = 0x01;  // a 0x0120-byte result
      call.outputs[0][1] = 0x20;
    }
    return 0u;
  });
  std::uint64_t length = 0xFFFF0100;  // cut to 16 bits: a capacity of 256
  ASSERT_EQ(Qox2Pkcs1v15VerifyRecover(1, 0, 9, 1, 1, 256, data, output, 0, &length, nullptr), 0u);
  const auto& recover = transport.sent.at(0);
  EXPECT_EQ(recover.header.opcode, 0x202);
  EXPECT_EQ(recover.body.sub_type, 4);
  EXPECT_EQ(recover.body.param1, 256 | (1 << 14));
  EXPECT_EQ(recover.body.param2, 1);
  EXPECT_EQ(recover.body.input_sizes(), (std::vector<std::uint16_t>{8, 256}));
  EXPECT_EQ(recover.body.output_sizes(), (std::vector<std::uint16_t>{2, 256}));
  EXPECT_EQ(recover.body.output_length, 258);
  EXPECT_EQ(recover.body.request_flag, 1);
  // The big-endian reply lands in the location's first two bytes.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&length);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(length >> 16, 0u);

  ASSERT_EQ(Qox2Pkcs1v15Verify(1, 0, 0, 9, 128, digest, data, nullptr), 0u);
  const auto& verify = transport.sent.at(1);
  EXPECT_EQ(verify.header.opcode, 0x104);
  EXPECT_EQ(verify.body.param1, 128 | (2 << 14));
  EXPECT_EQ(verify.body.input_sizes(), (std::vector<std::uint16_t>{8, 32, 128, 2}));
  EXPECT_EQ(verify.body.input_length, 32 + 128 + 10);
  EXPECT_TRUE(verify.body.outputs.empty());
  ASSERT_EQ(Qox2Pkcs1v15Verify(1, 0, 0, 9, 128, std::nullopt, data, nullptr), 0u);
  EXPECT_EQ(transport.sent.at(2).body.input_sizes(), (std::vector<std::uint16_t>{8, 128, 2}));

  struct Refusal {
    const char* name;
    std::uint32_t mode, block_type;
    std::uint16_t modulus;
    std::uint32_t selector;
    bool location;
    std::uint32_t code;
  };
  const std::vector<Refusal> refusals{
      {"non-blocking without id", 1, 0, 256, 0, true, codes::ERR_INVALID_ARGUMENTS},
      {"no result length", 0, 0, 256, 0, false, codes::ERR_INVALID_ARGUMENTS},
      {"block type 2", 0, 2, 256, 0, true, 0x40000185},
      {"modulus 16", 0, 0, 16, 0, true, 0x40000180},
      {"modulus 513", 0, 0, 513, 0, true, 0x40000180},
      {"result-handle selector", 0, 0, 256, 1, true, codes::ERR_INVALID_ARGUMENTS},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    std::uint64_t capacity = 256;
    EXPECT_EQ(Qox2Pkcs1v15VerifyRecover(1, r.mode, 9, r.block_type, 0, r.modulus, data, output, r.selector,
                                        r.location ? &capacity : nullptr, nullptr),
              r.code);
  }
  std::uint64_t capacity = 256;
  EXPECT_EQ(Qox2Pkcs1v15VerifyRecover(1, 0, 9, 0, 0, 256, ByteSpan(data).first(255), output, 0, &capacity, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(RsaCommon, PssWithAndWithoutSalt) {
  const std::vector<std::uint8_t> digest(32, 0xD1);
  const std::vector<std::uint8_t> signature(256, 0x5A);
  std::vector<std::uint8_t> output(256);
  FakeTransport transport;
  std::uint64_t length = 256;
  ASSERT_EQ(Qox2Pkcs1v22Sign2(1, 0, 9, 3, 3, 1, digest, output, &length, nullptr), 0u);
  const auto& sign = transport.sent.at(0);
  EXPECT_EQ(sign.header.opcode, 0x804);
  EXPECT_EQ(sign.body.param1, 0);
  EXPECT_EQ(sign.body.param2, 0x8003 | (3 << 2));
  EXPECT_EQ(sign.body.input_sizes(), (std::vector<std::uint16_t>{8, 32}));
  EXPECT_EQ(sign.body.output_sizes(), (std::vector<std::uint16_t>{2, 256}));
  length = 256;
  ASSERT_EQ(Qox2Pkcs1v22SignCommon(1, 0, 9, 3, 3, 0, digest, 1, 20, std::nullopt, &length, nullptr), 0u);
  const auto& salted = transport.sent.at(1);
  EXPECT_EQ(salted.header.opcode, 0x004);
  EXPECT_EQ(salted.body.param1, 0x8000);
  EXPECT_EQ(testing::be64(salted.body.input_bytes[0], 0), 20u);
  EXPECT_EQ(salted.body.input_length, 32 + 16);
  EXPECT_EQ(salted.body.output_sizes(), std::vector<std::uint16_t>{2});
  EXPECT_EQ(Qox2Pkcs1v22Sign2(1, 0, 9, 3, 5, 0, digest, output, &length, nullptr), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2Pkcs1v22Sign2(1, 0, 9, 3, 3, 0, digest, output, nullptr, nullptr), codes::ERR_INVALID_ARGUMENTS);

  ASSERT_EQ(Qox2Pkcs1v22VerifyWithSalt(1, 0, 9, 3, 3, 256, digest, 1, 32, signature, nullptr), 0u);
  const auto& verify = transport.sent.at(2);
  EXPECT_EQ(verify.header.opcode, 0x004);
  EXPECT_EQ(verify.body.param1, 256 | 0x8000);
  EXPECT_EQ(verify.body.param2, 3 + 3 * 4);
  // The signature goes before the digest.
  EXPECT_EQ(verify.body.input_sizes(), (std::vector<std::uint16_t>{8, 8, 256, 32}));
  EXPECT_EQ(verify.body.input_bytes[2], signature);
  EXPECT_EQ(verify.body.input_length, 256 + 32 + 16);
  EXPECT_EQ(verify.body.output_sizes(), (std::vector<std::uint16_t>{2, 256}));
  EXPECT_EQ(Qox2Pkcs1v22VerifyWithSalt(1, 1, 9, 3, 3, 256, digest, 0, 0, signature, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2Pkcs1v22VerifyWithSalt(1, 0, 9, 3, 3, 513, digest, 0, 0, std::vector<std::uint8_t>(513), nullptr),
            0x40000180u);
  length = 256;
  EXPECT_EQ(Qox2Pkcs1v22Verify2(1, 0, 9, 3, 3, 256, digest, std::nullopt, output, &length, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
}

// The direct and recovery entries: each row is one call and the request it
// must put on the wire, with its input and output lengths, or the code it must
// refuse with.
TEST(RsaDirect, RequestsOfTheDirectAndRecoveryEntries) {
  const std::vector<std::uint8_t> block(256, 0x5A), small(128, 0x5B), exponent(3, 1), base(32, 2), data(40, 3),
      digest(32, 4);
  std::vector<std::uint8_t> output(256);
  std::vector<std::uint8_t> handle_arg{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::uint16_t length16 = 0;
  std::uint32_t length32 = 0;
  std::uint64_t length64 = 0;
  std::uint16_t capacity = 256;
  // The result-handle form names the handle stored at the output argument.
  const auto expect_context = [](const testing::Sent& sent) {
    EXPECT_EQ(sent.body.context_handle, 0x8877665544332211u);
  };
  const std::vector<testing::RequestRow> rows{
      {"v1.5 decrypt, class 2",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 1, 256, block, output, 0, &length16, nullptr); },
       0,
       0x102,
       4,
       256,
       1,
       {8, 256},
       {2, 256},
       0x77,
       {},
       256 + 8,
       256 + 2},
      {"v1.5 decrypt, class 4",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 0, 128, small, output, 0, &length16, nullptr); },
       0,
       0x104,
       4,
       128,
       0,
       {8, 128},
       {2, 128},
       0x77,
       {},
       128 + 8,
       128 + 2},
      {"v1.5 decrypt, result handle",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 0, 256, block, handle_arg, 1, &length16, nullptr); },
       0,
       0x102,
       7,
       256,
       0,
       {8, 256},
       {},
       0x77,
       expect_context,
       256 + 8,
       256 + 2},
      {"v1.5 decrypt, non-blocking without id",
       [&] { return Qox2Pkcs1v15Dec(1, 1, 0x77, 0, 256, block, output, 0, &length16, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"v1.5 decrypt, block type 2",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 2, 256, block, output, 0, &length16, nullptr); },
       codes::ERR_ILLEGAL_BLOCK_TYPE},
      {"v1.5 decrypt, modulus 16",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 0, 16, block, output, 0, &length16, nullptr); },
       codes::ERR_ILLEGAL_INPUT_LENGTH},
      {"v1.5 decrypt, modulus 513",
       [&] { return Qox2Pkcs1v15Dec(1, 0, 0x77, 0, 513, block, output, 0, &length16, nullptr); },
       codes::ERR_ILLEGAL_INPUT_LENGTH},
      {"v1.5 CRT decrypt, class 2",
       [&] { return Qox2Pkcs1v15CrtDec(1, 0, 0x77, 1, 256, block, output, 0, &length16, nullptr); },
       0,
       0x202,
       4,
       256,
       1,
       {8, 256},
       {2, 256},
       0x77,
       {},
       256 + 8,
       256 + 2},
      {"v2.2 encrypt",
       [&] { return Qox2Pkcs1v22Enc(1, 0, 0x77, 2, 3, 0, 256, data, output, nullptr); },
       0,
       0x004,
       4,
       256,
       0x8002 | (3 << 2),
       {8, 40},
       {256},
       0x77,
       {},
       40 + 8,
       256},
      {"v2.2 sign, CRT",
       [&] { return Qox2Pkcs1v22Sign(1, 0, 0x77, 3, 3, 1, 256, digest, output, nullptr); },
       0,
       0x804,
       4,
       256,
       0x8003 | (3 << 2),
       {8, 32},
       {256},
       0x77,
       {},
       32 + 8,
       256},
      {"v2.2 verify: the signature before the digest",
       [&] { return Qox2Pkcs1v22Verify(1, 0, 0x77, 3, 3, 256, digest, block, output, nullptr); },
       0,
       0x004,
       4,
       256,
       3 + 3 * 4,
       {8, 256, 32},
       {256},
       0x77,
       {},
       256 + 32 + 8,
       256},
      {"v2.2 decrypt, CRT",
       [&] { return Qox2Pkcs1v22Dec(1, 0, 0x77, 2, 3, 1, 256, block, output, &length32, 0, nullptr); },
       0,
       0x804,
       4,
       256,
       2 + 3 * 4,
       {8, 256},
       {252, 4},
       0x77,
       {},
       256 + 8,
       256},
      {"v2.2 decrypt, public",
       [&] { return Qox2Pkcs1v22Dec(1, 0, 0x77, 2, 2, 0, 256, block, output, &length32, 0, nullptr); },
       0,
       0x004,
       4,
       256,
       2 + 2 * 4,
       {8, 256},
       {252, 4},
       0x77,
       {},
       256 + 8,
       256},
      {"v2.2 decrypt, result handle",
       [&] { return Qox2Pkcs1v22Dec(1, 0, 0x77, 2, 2, 0, 256, block, handle_arg, &length32, 1, nullptr); },
       0,
       0x004,
       7,
       256,
       2 + 2 * 4,
       {8, 256},
       {},
       0x77,
       expect_context,
       256 + 8,
       256},
      {"v2.2 decrypt, PSS scheme",
       [&] { return Qox2Pkcs1v22Dec(1, 0, 0x77, 3, 3, 0, 256, block, output, &length32, 0, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"v2.2 decrypt, non-blocking without id",
       [&] { return Qox2Pkcs1v22Dec(1, 1, 0x77, 2, 3, 0, 256, block, output, &length32, 0, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"exponentiation",
       [&] { return Qox2ModExp(1, 0, base, exponent, 256, block, output, nullptr); },
       0,
       0x002,
       1,
       256,
       3,
       {256, 3, 32},
       {256},
       0,
       {},
       256 + 3 + 32,
       256},
      {"CRT exponentiation",
       [&] { return Qox2ModExpCrt(1, 0, base, exponent, 256, block, output, nullptr); },
       0,
       0x802,
       1,
       256,
       3,
       {256, 3, 32},
       {256},
       0,
       {},
       256 + 3 + 32,
       256},
      {"CRT exponentiation, class 4",
       [&] { return Qox2ModExpCrt(1, 0, base, exponent, 128, small, output, nullptr); },
       0,
       0x804,
       1,
       128,
       3,
       {128, 3, 32},
       {128},
       0,
       {},
       128 + 3 + 32,
       128},
      {"CRT exponentiation, modulus 16",
       [&] { return Qox2ModExpCrt(1, 0, base, exponent, 16, small, output, nullptr); },
       codes::ERR_ILLEGAL_INPUT_LENGTH},
      {"raw sign recovery",
       [&] {
         capacity = 256;
         return Qox2RawRSASignRecoveryWithKeyOnHSM(1, 0, 0x77, 1, data, &capacity, output, nullptr);
       },
       0,
       0x804,
       4,
       0x9000,
       0,
       {8, 40},
       {2, 256},
       0x77,
       {},
       40 + 8,
       2 + 256},
      {"raw verify recovery",
       [&] {
         capacity = 256;
         return Qox2RawRSAVerifyRecoveryWithKeyOnHSM(1, 0, 0x77, 0, data, &capacity, output, nullptr);
       },
       0,
       0x004,
       4,
       0x8800,
       0,
       {8, 40},
       {2, 256},
       0x77,
       {},
       40 + 8,
       2 + 256},
      {"raw public operation without data or output",
       [&] {
         capacity = 256;
         return Qox2RawRSAPubOpWithKeyOnHSM(1, 0, 0x77, 0, 1, std::nullopt, &capacity, std::nullopt, nullptr);
       },
       0,
       0x004,
       4,
       0xA000,
       0,
       {8, 0},
       {2},
       0x77,
       {},
       8},
      {"raw recovery without result length",
       [&] { return Qox2RawRSAVerifyRecoveryWithKeyOnHSM(1, 0, 0x77, 0, data, nullptr, output, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"v1.5 sign with recovery",
       [&] {
         length64 = 0xABCD0100;  // cut to 16 bits: a capacity of 256
         return Qox2Pkcs1v15SignRecover(1, 0, 0x77, 0, 1, 1, data, output, &length64, nullptr);
       },
       0,
       0x402,
       4,
       0x8000,
       0,
       {8, 40},
       {2, 256},
       0x77,
       {},
       40 + 8,
       2 + 256},
      {"v1.5 public encryption through the common encoder",
       [&] {
         length64 = 128;
         return Qox2Pkcs1v15SignRecover(1, 0, 0x77, 1, 0, 0, data, std::nullopt, &length64, nullptr);
       },
       0,
       0x302,
       4,
       0,
       1,
       {8, 40},
       {2},
       0x77,
       {},
       40 + 8,
       2},
      {"v1.5 sign with recovery, odd block type",
       [&] { return Qox2Pkcs1v15SignRecover(1, 0, 0x77, 1, 1, 1, data, output, &length64, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"v1.5 sign with recovery, block type 2",
       [&] { return Qox2Pkcs1v15SignRecover(1, 0, 0x77, 2, 1, 0, data, output, &length64, nullptr); },
       codes::ERR_ILLEGAL_BLOCK_TYPE},
      {"v1.5 sign with recovery, no result length",
       [&] { return Qox2Pkcs1v15SignRecover(1, 0, 0x77, 0, 1, 0, data, output, nullptr, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"v1.5 sign with recovery, non-blocking without id",
       [&] { return Qox2Pkcs1v15SignRecover(1, 1, 0x77, 0, 1, 0, data, output, &length64, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
  };
  testing::expect_request_rows(rows);
}

// The recovery entries turn the big-endian result length into host order;
// 0xB7 (buffer too small) reports the needed length the same way.
TEST(RsaDirect, RecoveryResultLengthInHostOrder) {
  for (const std::uint32_t status : {0u, 0xB7u}) {
    SCOPED_TRACE(status);
    FakeTransport transport([status](request_lib::DirectCall& call) {
      call.outputs[0][0] = 0x01;
      call.outputs[0][1] = 0x02;
      call.result = status;
      return 0u;
    });
    std::vector<std::uint8_t> output(256);
    std::uint16_t length = 256;
    EXPECT_EQ(
        Qox2RawRSASignRecoveryWithKeyOnHSM(1, 0, 0x77, 0, std::vector<std::uint8_t>(20, 1), &length, output, nullptr),
        status);
    EXPECT_EQ(length, 0x0102);
  }
}

}  // namespace
}  // namespace quillon::request_lib
