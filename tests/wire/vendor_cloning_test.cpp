#include "vendor_transport.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/cloning.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(Cloning, SizeAnswerAndSecondBlob) {
  std::array<std::uint8_t, 256> out{};
  std::uint32_t capacity = 256;
  EXPECT_EQ(Qox2CloneSourceInit(1, out, nullptr), 129u);
  FakeTransport transport(status_reply(0, {300}));
  EXPECT_EQ(Qox2CloneSourceInit(1, out, &capacity), codes::ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 300u);
  const std::vector<std::uint8_t> empty, second(10, 1), data(5, 2);
  EXPECT_EQ(Qox2Clone2SourceInit(1, 3, empty, out, &capacity), 0u);
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{28}));
  EXPECT_EQ(transport.sent.at(1).body.input_bytes[0][16], 3);
  EXPECT_EQ(Qox2Clone2TargetInit(1, 3, data, second, out, &capacity), 0u);
  EXPECT_EQ(transport.sent.at(2).header.opcode, 81);
  EXPECT_EQ(transport.sent.at(2).body.input_sizes(), (std::vector<std::uint16_t>{28, 5, 4, 10}));
  EXPECT_EQ(be32(transport.sent.at(2).body.input_bytes[2], 0), 10u);
  const std::vector<std::uint8_t> big(8193, 1);
  EXPECT_EQ(Qox2CloneTargetStage1(1, big, out, &capacity), codes::ERR_INPUT_TOO_BIG);
}

TEST(Certificates, ValidateRotateAndRequests) {
  FakeTransport transport;
  const std::vector<std::uint8_t> certificate(100, 1);
  EXPECT_EQ(Qox2ValidateCert(1, 2, certificate, 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr),
            0u);
  const auto& validate = transport.sent.at(0);
  EXPECT_EQ(validate.header.msg_type, 0x58);
  EXPECT_EQ(validate.body.input_sizes(), (std::vector<std::uint16_t>{4, 100}));
  EXPECT_TRUE(validate.body.outputs.empty());
  EXPECT_EQ(validate.body.param1, 2);
  EXPECT_EQ(validate.body.param2, 0);
  EXPECT_EQ(Qox2ValidateCert(1, 2, std::nullopt, 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2RotateCert(1, 16, certificate, certificate, certificate, 0), 129u);
  EXPECT_EQ(Qox2RotateCert(1, 32, certificate, certificate, certificate, 7), 0u);
  EXPECT_EQ(transport.sent.at(1).body.param2, 255);
  EXPECT_EQ(be32(transport.sent.at(1).body.input_bytes[0], 24), 7u);
  EXPECT_EQ(Qox2GetCertWithArgs(nullptr), codes::ERR_INVALID_ARGUMENTS);
  std::uint32_t capacity = 10;
  EXPECT_EQ(Qox2GetCertReq(1, 4, std::nullopt, &capacity), 129u);
  EXPECT_EQ(Qox2RotateMaskingKey(0xC0000005), 0u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 8), 1u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 12), 5u);
}

}  // namespace
}  // namespace quillon::wire
