/*
 * Checks how the AES wrap and unwrap entries turn their arguments into one opcode 227 request and
 * how they treat the answer. A FakeTransport records each request in `sent` and can fill the
 * outputs through a callback, so no HSM is needed. Most tests look at both sides: what is refused
 * locally, leaving `sent` empty, and which words, padding and sizes travel when a call goes
 * through. Some entries share a capacity word that is both input and result, so it is set again
 * where an earlier call may have changed it.
 */
#include "request_lib/aes_buffer.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;

// With this key handle the wrap request is the first and only one sent; handle 9 in KeyUsageChecks
// causes an attribute read beforehand.
constexpr std::uint64_t kUnchecked = 4;

// The common entry's own refusals, before any key check or request.
TEST(VendorAesBuffer, PadEntryArgumentChecks) {
  FakeTransport transport;
  const std::vector<std::uint8_t> bytes(16, 0x42);
  std::vector<std::uint8_t> output(32);
  std::uint32_t capacity = 32;
  struct Case {
    const char* name;
    OptBytes input;
    std::uint32_t* capacity;
    std::uint8_t direction;
  };
  // Each case breaks one argument and keeps the others usable, so the refusal can be pinned on
  // that argument.
  const std::vector<Case> cases{
      {"no input", std::nullopt, &capacity, 1},
      {"no capacity word", ByteSpan(bytes), nullptr, 1},
      {"direction 2", ByteSpan(bytes), &capacity, 2},
      {"unwrapping seven bytes", ByteSpan(bytes).first(7), &capacity, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Qox2AesWrapUnwrapBufferPad(1, kUnchecked, c.input, 0, std::span<std::uint8_t>(output), c.capacity,
                                         c.direction, 4241),
              codes::ERR_INVALID_INPUT_PARAMS)
        << c.name;
  }
  // The refusals happened before anything was sent. The call after this unwraps eight bytes, one
  // more than the refused seven, and does reach the transport.
  EXPECT_TRUE(transport.sent.empty());
  ASSERT_EQ(Qox2AesWrapUnwrapBufferPad(1, kUnchecked, ByteSpan(bytes).first(8), 0, std::span<std::uint8_t>(output),
                                       &capacity, 0, 4241),
            0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].header.opcode, 227);
}

// First asks for sizes without an output buffer, then sends a real wrap, then tries combinations
// that the different entries refuse.
TEST(VendorAesBuffer, OutputSizesAndPadding) {
  FakeTransport transport;
  const std::vector<std::uint8_t> key_bytes(20, 0x42);
  struct Case {
    std::uint32_t mechanism;
    std::uint32_t needed;
  };
  // For 20 bytes of key, 28 is 20 + 8, while 32 is 20 rounded up to 24, plus 8.
  for (const Case c : {Case{4241, 32}, Case{4240, 28}, Case{4242, 32}}) {
    SCOPED_TRACE(c.mechanism);
    // Zero capacity and no output make this a size query: the call fails with ERR_BUFFER_TOO_SMALL
    // but writes the needed size into `capacity`.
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
  // The length in the block is the padded one, 24, and not the 20 bytes the caller passed.
  EXPECT_EQ(be32(sent.body.input_bytes[0], 36), 24u);
  std::vector<std::uint8_t> padded(key_bytes);
  // Four bytes are missing to reach 24, so four bytes of value 4 are added; an unwrap can then
  // read the padding length from the last byte.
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
  // The same kind of refusal has a different code here: this entry returns RET_INVALID_INPUT, the
  // one below ERR_INVALID_INPUT_PARAMS. Without an IV this entry refuses 4241, which
  // Qox2UnWrapHostKey3 accepts in the next test.
  EXPECT_EQ(Qox2UnWrapHostKey2(1, ByteSpan(key_bytes), std::span<std::uint8_t>(output), &capacity, kUnchecked, 4241,
                               std::nullopt),
            codes::RET_INVALID_INPUT);
  EXPECT_EQ(Qox2ImportWrapKey(1, ByteSpan(key_bytes), std::span<std::uint8_t>(output), &capacity, kUnchecked, 4240,
                              std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// Runs five entries with the same signature through one table and checks that mechanism, direction
// and IV land at offsets 8, 32 and 40 of the request block.
TEST(VendorAesBuffer, HostKeyEntries) {
  const std::vector<std::uint8_t> data(24, 0x42);
  // Read as one big-endian 64-bit number these eight bytes are 0xA65959A600000010, the value
  // expected in the block; a case without an IV expects 0.
  const std::vector<std::uint8_t> iv{0xA6, 0x59, 0x59, 0xA6, 0, 0, 0, 0x10};
  std::vector<std::uint8_t> output(64);
  using Entry =
      std::uint32_t (*)(std::uint32_t, OptBytes, OptOut, std::uint32_t*, std::uint64_t, std::uint32_t, OptBytes);
  struct Case {
    const char* name;
    Entry entry;
    std::uint32_t mechanism;
    OptBytes iv;
    std::uint32_t direction;
    std::uint64_t iv_value;
  };
  // An IV goes with the mechanisms that take one (4241 must have none).
  const std::vector<Case> cases{
      {"wrap 2", Qox2WrapHostKey2, 4240, ByteSpan(iv), 1, 0xA65959A600000010},
      {"wrap 3 without IV", Qox2WrapHostKey3, 4241, std::nullopt, 1, 0},
      {"unwrap 3 without IV", Qox2UnWrapHostKey3, 4241, std::nullopt, 0, 0},
      {"export unwrap", Qox2ExportUnwrapKey, 4242, ByteSpan(iv), 0, 0xA65959A600000010},
      {"import wrap", Qox2ImportWrapKey, 4242, ByteSpan(iv), 1, 0xA65959A600000010},
  };
  for (const auto& c : cases) {
    // An unwrapped answer ending in whole padding, for the library-padded form.
    FakeTransport transport([](request_lib::DirectCall& call) -> std::uint32_t {
      // Eights throughout make the last byte a valid padding length of one full block, which the
      // 4242 unwrap needs in order to succeed.
      if (call.outputs.size() > 1) std::fill(call.outputs[1].begin(), call.outputs[1].end(), 8);
      return 0;
    });
    // Set anew for each case, because a call may overwrite it with the size it produced.
    std::uint32_t capacity = static_cast<std::uint32_t>(output.size());
    ASSERT_EQ(c.entry(1, ByteSpan(data), std::span(output), &capacity, kUnchecked, c.mechanism, c.iv), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& block = transport.sent[0].body.input_bytes[0];
    EXPECT_EQ(be32(block, 8), c.mechanism) << c.name;
    EXPECT_EQ(be32(block, 32), c.direction) << c.name;
    EXPECT_EQ(testing::be64(block, 40), c.iv_value) << c.name;
  }
}

// The last byte of the unwrapped answer decides how much the library strips, and a length above
// the block size of 8 is refused.
TEST(VendorAesBuffer, LibraryPaddingOnUnwrap) {
  // Captured by reference, so changing it between calls changes the next answer.
  std::uint8_t last = 5;
  FakeTransport transport([&](request_lib::DirectCall& call) {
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
  // 40 wrapped bytes give 32 unwrapped ones, and a last byte of 5 takes off 5, leaving 27.
  EXPECT_EQ(capacity, 27u);
  last = 9;  // more than one block of padding
  capacity = 32;
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer4(1, kUnchecked, ByteSpan(wrapped), 0xA6A6A6A6A6A6A6A6,
                                     std::span<std::uint8_t>(output), &capacity, 0, 4242),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// For a key handle that is checked, the library first reads an attribute with opcode 19 and goes
// on to opcode 227 only if the answer is the character '1'.
TEST(VendorAesBuffer, KeyUsageChecks) {
  char value = '0';
  FakeTransport transport([&](request_lib::DirectCall& call) {
    if (call.header.opcode == 19) {
      put_be32(call.outputs[0], 16, 1);
      call.outputs[1][0] = static_cast<std::uint8_t>(value);
    }
    return 0u;
  });
  const std::vector<std::uint8_t> key_bytes(16, 1);
  std::vector<std::uint8_t> output(40);
  std::uint32_t capacity = 40;
  // Under a '0' answer wrapping fails with 285 and unwrapping with 283, so the caller can tell
  // which usage was denied.
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 1),
            285u);
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 0),
            283u);
  value = '1';
  EXPECT_EQ(Qox2AesWrapUnwrapBuffer3(1, 9, ByteSpan(key_bytes), 0, std::span<std::uint8_t>(output), &capacity, 1), 0u);
  // Two refused calls sent one attribute read each, and the accepted one sent a read and then the
  // wrap: 1 + 1 + 2 = 4.
  ASSERT_EQ(transport.sent.size(), 4u);
  // The attribute asked for follows the direction: 260 for wrapping, 261 for unwrapping.
  EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 32), 260u);
  EXPECT_EQ(be32(transport.sent[1].body.input_bytes[0], 32), 261u);
  EXPECT_EQ(transport.sent[3].header.opcode, 227);
}

}  // namespace
}  // namespace quillon::request_lib
