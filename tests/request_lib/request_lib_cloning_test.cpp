/*
 * Checks the requests built by the cloning and certificate calls, and the codes they return for
 * missing buffers or bad sizes. A FakeTransport records each request, and status_reply gives it a
 * fixed status and, in one test, a reply size. Calls that share a layout are run from tables of
 * lambdas, while single rules are checked one call at a time. The lambdas capture buffers and
 * capacity by reference, so rows share that state and it has to be valid again before each call.
 */
#include "request_lib/cloning.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(Cloning, SizeAnswerAndSecondBlob) {
  std::array<std::uint8_t, 256> out{};
  std::uint32_t capacity = 256;
  // The output size is passed in and out through the pointer, so a null pointer is refused with
  // 129.
  EXPECT_EQ(Qox2CloneSourceInit(1, out, nullptr), 129u);
  FakeTransport transport(status_reply(0, {300}));
  EXPECT_EQ(Qox2CloneSourceInit(1, out, &capacity), codes::ERR_BUFFER_TOO_SMALL);
  // The reply announces 300 bytes against a capacity of 256. The call fails but stores the needed
  // size in capacity, so the caller can learn how much room to provide.
  EXPECT_EQ(capacity, 300u);
  const std::vector<std::uint8_t> empty, second(10, 1), data(5, 2);
  EXPECT_EQ(Qox2Clone2SourceInit(1, 3, empty, out, &capacity), 0u);
  // An empty blob adds no entry of its own; just the fixed 28-byte block is sent, with the
  // partition in byte 16.
  EXPECT_EQ(transport.sent.at(1).body.input_sizes(), (std::vector<std::uint16_t>{28}));
  EXPECT_EQ(transport.sent.at(1).body.input_bytes[0][16], 3);
  EXPECT_EQ(Qox2Clone2TargetInit(1, 3, data, second, out, &capacity), 0u);
  EXPECT_EQ(transport.sent.at(2).header.opcode, 81);
  // The second blob is preceded by its own 4-byte big-endian length, here 10, while the first
  // follows the fixed block directly.
  EXPECT_EQ(transport.sent.at(2).body.input_sizes(), (std::vector<std::uint16_t>{28, 5, 4, 10}));
  EXPECT_EQ(be32(transport.sent.at(2).body.input_bytes[2], 0), 10u);
  // One byte more than 8192.
  const std::vector<std::uint8_t> big(8193, 1);
  EXPECT_EQ(Qox2CloneTargetStage1(1, big, out, &capacity), codes::ERR_INPUT_TOO_BIG);
}

TEST(Cloning, StagesByTable) {
  std::array<std::uint8_t, 256> out{};
  std::uint32_t capacity = 256;
  const std::vector<std::uint8_t> data(5, 2);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint8_t partition;
  };
  // The calls without a partition argument must send 0 in that byte. The last row gives the common
  // method opcode 82 and no second blob, and must produce the same request as source stage 1 with
  // partition 3.
  const std::vector<Case> cases{
      {"target init", [&] { return Qox2CloneTargetInit(1, data, out, &capacity); }, 81, 0},
      {"source stage 1", [&] { return Qox2CloneSourceStage1(1, data, out, &capacity); }, 82, 0},
      {"target stage 1", [&] { return Qox2CloneTargetStage1(1, data, out, &capacity); }, 83, 0},
      {"source stage 1, partition", [&] { return Qox2Clone2SourceStage1(1, 3, data, out, &capacity); }, 82, 3},
      {"target stage 1, partition", [&] { return Qox2Clone2TargetStage1(1, 3, data, out, &capacity); }, 83, 3},
      {"common", [&] { return Qox2CloneMethodCommon(1, 3, 82, data, std::nullopt, out, &capacity); }, 82, 3},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{28, 5})) << c.name;
    EXPECT_EQ(sent.body.input_bytes[0][16], c.partition) << c.name;
  }
}

TEST(Certificates, ExchangeAndRandomByTable) {
  std::array<std::uint8_t, 64> random{};
  std::vector<std::uint8_t> buffer(128);
  std::uint32_t capacity = 128;
  const std::vector<std::uint8_t> data(24, 7);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
  };
  // An empty inputs or outputs list means the sizes are not checked for that row, not that the
  // request must have none. The 128 in the outputs is the capacity passed in.
  const std::vector<Case> cases{
      {"secure boot", [&] { return Qox2CertAuthSecureBoot(data); }, 1, {24, 24}, {16}},
      {"store", [&] { return Qox2StoreCert(1, 2, data); }, 2, {}, {}},
      {"get", [&] { return Qox2GetCert(1, 2, ReplyBuffer::Given, &capacity); }, 4, {}, {}},
      {"source random", [&] { return Qox2GetSourceRandom(1, 1, std::span(random)); }, 5, {}, {64}},
      {"source key exchange",
       [&] { return Qox2SourceKeyExchange(1, 1, std::span(buffer), &capacity); },
       7,
       {},
       {4, 128}},
      {"target key exchange", [&] { return Qox2TargetKeyExchange(1, 1, data); }, 8, {24}, {}},
      {"peer certificate check",
       [&] { return Qox2CertAuthPeerCertVerify(1, data, 1, std::span(buffer), &capacity); },
       0,
       {28, 24},
       {20, 128}},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    // The rows share this variable and the calls receive its address, so it is set again to keep a
    // value written by one row from changing the next one's output size.
    capacity = 128;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    if (!c.inputs.empty()) {
      EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
    }
    if (!c.outputs.empty()) {
      EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
    }
  }
  // A missing buffer is refused here although capacity still names a size.
  EXPECT_EQ(Qox2SourceKeyExchange(1, 1, std::nullopt, &capacity), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2TargetKeyExchange(1, 1, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(Certificates, ValidateRotateAndRequests) {
  FakeTransport transport;
  const std::vector<std::uint8_t> certificate(100, 1);
  EXPECT_EQ(Qox2ValidateCert(1, 2, certificate, 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr),
            0u);
  const auto& validate = transport.sent.at(0);
  EXPECT_EQ(validate.header.msg_type, 0x58);
  EXPECT_EQ(validate.body.input_sizes(), (std::vector<std::uint16_t>{4, 100}));
  // None of the optional buffers was passed, so the request reserves no output entries.
  EXPECT_TRUE(validate.body.outputs.empty());
  EXPECT_EQ(validate.body.param1, 2);
  EXPECT_EQ(validate.body.param2, 0);
  // A length of 100 without a certificate is refused.
  EXPECT_EQ(Qox2ValidateCert(1, 2, std::nullopt, 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2RotateCert(1, 16, certificate, certificate, certificate, 0), 129u);
  EXPECT_EQ(Qox2RotateCert(1, 32, certificate, certificate, certificate, 7), 0u);
  // Index 1 belongs to the second rotate call: the missing certificate and the rotate call with 16
  // were refused and left no entry.
  EXPECT_EQ(transport.sent.at(1).body.param2, 255);
  // The last argument, 7, travels as a big-endian word at offset 24 of the first input.
  EXPECT_EQ(be32(transport.sent.at(1).body.input_bytes[0], 24), 7u);
  EXPECT_EQ(Qox2GetCertWithArgs(nullptr), codes::ERR_INVALID_ARGUMENTS);
  std::uint32_t capacity = 10;
  EXPECT_EQ(Qox2GetCertReq(1, 4, std::nullopt, &capacity), 129u);
  // The handle's top bits are dropped on the way: 0xC0000005 arrives as 5 at offset 12.
  EXPECT_EQ(Qox2RotateMaskingKey(0xC0000005), 0u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 8), 1u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 12), 5u);
}

}  // namespace
}  // namespace quillon::request_lib
