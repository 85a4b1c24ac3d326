#include "vendor_transport.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/rsa.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using testing::FakeTransport;

TEST(RsaDirect, SizeClassesAndPaddingLimits) {
  struct Case {
    bool crt;
    std::uint16_t modulus;
    std::size_t data;
    std::uint32_t code;
    std::uint16_t opcode;
  };
  const std::vector<Case> cases{
      {false, 128, 117, 0, 0x304},
      {false, 128, 118, codes::ERR_INCORRECT_ARG_LENGTH, 0},
      {false, 256, 10, 0, 0x302},
      {false, 16, 1, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
      {false, 513, 1, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
      {true, 33, 1, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
      {true, 34, 1, 0, 0x404},
      {true, 129, 1, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
      {true, 130, 1, 0, 0x402},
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

}  // namespace
}  // namespace quillon::wire
