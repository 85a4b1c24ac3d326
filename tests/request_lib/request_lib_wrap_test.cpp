#include "request_lib/wrap.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::be64;
using testing::FakeTransport;
using testing::status_reply;

TEST(VendorWrap, PlainAndTemplateForms) {
  FakeTransport transport(status_reply(0));
  const std::vector<std::uint8_t> iv(8, 0xA6);
  std::vector<std::uint8_t> output(64);
  std::uint32_t capacity = 48;
  ASSERT_EQ(Qox2ExportKey(0x41000002, ByteSpan(iv), 4242, 0x11, 0x22, std::span<std::uint8_t>(output), &capacity), 0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 225);
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(be32(block, 12), 0x01000002u);
  EXPECT_EQ(be32(block, 16) & 0xFF, 0xFFu);
  EXPECT_EQ(be32(block, 20), 4242u);
  EXPECT_EQ(be64(block, 24), 0x11u);
  EXPECT_EQ(be64(block, 32), 0x22u);
  EXPECT_EQ(sent.body.input_bytes[1], iv);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{20, 48}));

  // The common entry builds the same request into a caller's packet.
  encoded_request packet{};
  ASSERT_EQ(Qox2WrapCommon(0x41000002, 4242, 255, ByteSpan(iv), 0x11, 0x22, std::span<std::uint8_t>(output), &capacity,
                           &packet),
            0u);
  EXPECT_EQ(testing::decode_body(packet.body).input_bytes, sent.body.input_bytes);
  EXPECT_EQ(Qox2WrapWithTemplateCommon(1, 0, 4242, 255, ByteSpan(iv), 0x11, 0x22, std::span<std::uint8_t>(output),
                                       &capacity, nullptr),
            codes::ERR_TEMPLATE_GET);

  // The export form with the direct flag sends what the plain form sends.
  const auto plain_inputs = sent.body.input_bytes;
  ASSERT_EQ(
      Qox2ExportWrapKey(0x41000002, 0x11, 0x22, ByteSpan(iv), 4242, 0, std::span<std::uint8_t>(output), &capacity, 1),
      0u);
  EXPECT_EQ(transport.sent.back().body.input_bytes, plain_inputs);
  transport.sent.pop_back();

  // Export of a private key: handle B first; the IV value's bytes as IV.
  ASSERT_EQ(Qox2ExportPrivateKey(1, 0x22, 0x11, std::span<std::uint8_t>(output), &capacity, 0), 0u);
  EXPECT_EQ(be64(transport.sent.at(1).body.input_bytes[0], 24), 0x11u);
  EXPECT_EQ(be32(transport.sent.at(1).body.input_bytes[0], 20), 4241u);

  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"template form", [&] { return Qox2WrapKey(1, 0x11, 0x22, std::span<std::uint8_t>(output), &capacity); },
       codes::ERR_TEMPLATE_GET},
      {"template form 2",
       [&] { return Qox2WrapKey2(1, 0x11, 0x22, ByteSpan(iv), 4242, std::span<std::uint8_t>(output), &capacity); },
       codes::ERR_TEMPLATE_GET},
      {"template form 3",
       [&] { return Qox2WrapKey3(1, 0x11, 0x22, ByteSpan(iv), 4242, 0, std::span<std::uint8_t>(output), &capacity); },
       codes::ERR_TEMPLATE_GET},
      {"not direct",
       [&] {
         return Qox2WrapKeyNew(1, 0x11, 0x22, ByteSpan(iv), 4242, 0, std::span<std::uint8_t>(output), &capacity, 0);
       },
       codes::ERR_TEMPLATE_GET},
      {"extended template form",
       [&] {
         const WrapExtendedParameters parameters;
         return Qox2WrapKeyExtended(1, 0x11, 0x22, 0x1087, 0, std::span<std::uint8_t>(output), &capacity, &parameters,
                                    nullptr);
       },
       codes::ERR_TEMPLATE_GET},
      {"extended without capacity",
       [&] {
         return Qox2WrapKeyExtended(1, 0x11, 0x22, 0x1087, 0, std::span<std::uint8_t>(output), nullptr, nullptr,
                                    nullptr);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"no capacity",
       [&] { return Qox2ExportKey(1, ByteSpan(iv), 4242, 0x11, 0x22, std::span<std::uint8_t>(output), nullptr); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"padded wrap with an IV",
       [&] { return Qox2ExportSymmetricKey(1, 0x22, 0x11, std::span<std::uint8_t>(output), &capacity, 7); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"unknown mechanism",
       [&] { return Qox2ExportKey(1, ByteSpan(iv), 77, 0x11, 0x22, std::span<std::uint8_t>(output), &capacity); },
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(Qox2WrapKey4(1, 0x11, 0x22, ByteSpan(iv), 4242, 0, std::span<std::uint8_t>(output), &capacity, 1), 0u);
  EXPECT_EQ(transport.sent.size(), 3u);
}

}  // namespace
}  // namespace quillon::request_lib
