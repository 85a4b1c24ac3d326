#include "vendor_transport.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/aes_buffer.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using testing::be32;
using testing::FakeTransport;

constexpr std::uint64_t kUnchecked = 4;

TEST(VendorAesBuffer, OutputSizesAndPadding) {
  FakeTransport transport;
  const std::vector<std::uint8_t> key_bytes(20, 0x42);
  struct Case {
    std::uint32_t mechanism;
    std::uint32_t needed;
  };
  for (const Case c : {Case{4241, 32}, Case{4240, 28}, Case{4242, 32}}) {
    SCOPED_TRACE(c.mechanism);
    std::uint32_t capacity = 0;
    EXPECT_EQ(Qox2AesWrapUnwrapBuffer4(1, kUnchecked, ByteSpan(key_bytes), 0, std::nullopt, &capacity, 1, c.mechanism),
              codes::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(capacity, c.needed);
  }
  EXPECT_TRUE(transport.sent.empty());

  std::vector<std::uint8_t> output(32);
  std::uint32_t capacity = 32;
  ASSERT_EQ(Qox2AesWrapUnwrapBuffer4(0x41000001, kUnchecked, ByteSpan(key_bytes), 0xA6A6A6A6A6A6A6A6,
                                     std::span<std::uint8_t>(output), &capacity, 1, 4242),
            0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 227);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 4242u);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 36), 24u);
  std::vector<std::uint8_t> padded(key_bytes);
  padded.resize(24, 4);
  EXPECT_EQ(sent.body.input_bytes[1], padded);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16, 32}));

  EXPECT_EQ(Qox2AesWrapUnwrapBuffer4(1, kUnchecked, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity,
                                     1, 4243),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer(1, kUnchecked, ByteSpan(key_bytes).first(7), 0, std::span<std::uint8_t>(output), 0),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(
      Qox2AesWrapUnwrapBuffer2(1, kUnchecked, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), 2, nullptr),
      codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2UnWrapHostKey2(1, ByteSpan(key_bytes), std::span<std::uint8_t>(output), &capacity, kUnchecked, 4241,
                               std::nullopt),
            codes::RET_INVALID_INPUT);
  EXPECT_EQ(Qox2ImportWrapKey(1, ByteSpan(key_bytes), std::span<std::uint8_t>(output), &capacity, kUnchecked, 4240,
                              std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorAesBuffer, LibraryPaddingOnUnwrap) {
  std::uint8_t last = 5;
  FakeTransport transport([&](vendor::DirectCall& call) {
    auto out = call.outputs[1];
    out[out.size() - 1] = last;
    return 0u;
  });
  const std::vector<std::uint8_t> wrapped(40, 0x11);
  std::vector<std::uint8_t> output(32);
  std::uint32_t capacity = 32;
  ASSERT_EQ(Qox2AesWrapUnwrapBuffer4(1, kUnchecked, ByteSpan(wrapped), 0xA6A6A6A6A6A6A6A6,
                                     std::span<std::uint8_t>(output), &capacity, 0, 4242),
            0u);
  EXPECT_EQ(capacity, 27u);
  last = 9;  // more than one block of padding
  capacity = 32;
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer4(1, kUnchecked, ByteSpan(wrapped), 0xA6A6A6A6A6A6A6A6,
                                     std::span<std::uint8_t>(output), &capacity, 0, 4242),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorAesBuffer, KeyUsageChecks) {
  char value = '0';
  FakeTransport transport([&](vendor::DirectCall& call) {
    if (call.header.opcode == 19) {
      put_be32(call.outputs[0], 16, 1);
      call.outputs[1][0] = static_cast<std::uint8_t>(value);
    }
    return 0u;
  });
  const std::vector<std::uint8_t> key_bytes(16, 1);
  std::vector<std::uint8_t> output(40);
  std::uint32_t capacity = 40;
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 1),
            285u);
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 0),
            283u);
  value = '1';
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 1), 0u);
  ASSERT_EQ(transport.sent.size(), 4u);
  EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 32), 260u);
  EXPECT_EQ(be32(transport.sent[1].body.input_bytes[0], 32), 261u);
  EXPECT_EQ(transport.sent[3].header.opcode, 227);
}

}  // namespace
}  // namespace quillon::wire
