/*
 * Checks the requests that the AES, 3DES, RC4, CCM, GCM and CMAC calls build, and the codes they
 * return for good and bad arguments. A test puts a FakeTransport in scope, makes a call, then
 * reads the recorded request from transport.sent: opcode, parameters, and the sizes and bytes of
 * inputs and outputs. Where the answer matters, a handler passed to the transport supplies the
 * result code, the request id or the output bytes. Recorded requests are indexed in send order and
 * refused calls add no entry, so adding or moving an accepted call shifts the indices used after
 * it.
 */
#include "request_lib/ciphers.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quillon::request_lib {
namespace {

using testing::Entry;
using testing::FakeTransport;

// These codes come back from argument checks: the block cipher table below expects them together
// with an empty transport.sent.
constexpr std::uint32_t kIllegalLength = 0x40000180;
constexpr std::uint32_t kUnsupportedLength = 0x40000188;
constexpr std::uint32_t kIllegalContext = 0x40000184;

// Bytes count up from first and wrap after 255, so filled(900) repeats every 256 bytes.
// Neighbouring bytes differ, which makes a shifted or truncated copy show up in a comparison.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> out(n);
  std::iota(out.begin(), out.end(), first);
  return out;
}

// AES encryption rounds the output up to 16 bytes (17 gives 32) and 3DES to 8 (13 gives 16).
// Decryption does not round: AES refuses 17, while 3DES passes 13 through unchanged.
TEST(BlockCiphers, LengthsAndLayout) {
  using Entry_ = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint16_t, OptBytes, OptOut, OptBytes,
                                   std::uint64_t, std::uint32_t*);
  // A row with a nonzero code leaves opcode, iv and out_size at 0; the loop stops before reading
  // them.
  struct Case {
    const char* name;
    Entry_ entry;
    std::uint16_t length;
    std::uint32_t code;
    std::uint16_t opcode, iv, out_size;
  };
  // 32752 is 2047 * 16, the last whole AES block count below the refused 32753, so these two rows
  // sit on either side of the length limit.
  const std::vector<Case> cases{
      {"AES encrypt 17", Qox2EncryptAes, 17, 0, 0x60E, 16, 32},
      {"AES decrypt 17", Qox2DecryptAes, 17, kIllegalLength, 0, 0, 0},
      {"AES decrypt 32752", Qox2DecryptAesCBC, 32752, 0, 0x70E, 16, 32752},
      {"AES encrypt 32753", Qox2EncryptAesCBC, 32753, kUnsupportedLength, 0, 0, 0},
      {"3DES encrypt 13", Qox2Encrypt3Des, 13, 0, 0x40E, 8, 16},
      {"3DES CBC encrypt 13", Qox2Encrypt3DesCBC, 13, 0, 0x40E, 8, 16},
      {"3DES decrypt 13", Qox2Decrypt3DesCBC, 13, 0, 0x50E, 8, 13},
  };
  // Sized for the longest row. A shorter buffer would let the 32753 row fail on the buffer check
  // instead of the length limit.
  const auto data = filled(32753);
  const auto iv = filled(16, 0xA0);
  std::vector<std::uint8_t> output(32768);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    std::uint32_t id = 0;
    // The session is passed as 0xC0000001 but the header must carry 1, so the top bits do not
    // reach the request.
    EXPECT_EQ(c.entry(0xC0000001, 0, c.length, data, output, iv, 0x8000002, &id), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(transport.sent.empty());
      continue;
    }
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, c.opcode);
    EXPECT_EQ(sent.header.session_handle, 1u);
    EXPECT_EQ(sent.body.sub_type, 4);
    EXPECT_EQ(sent.body.key_handle, 0x8000002u);
    // Inputs go out in a fixed order: IV, 8-byte key handle, data. For AES with 17 bytes that is
    // 16, 8, 17, which makes input_length 41.
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{c.iv, 8, c.length}));
    // The same 16-byte IV serves both ciphers; 3DES must send just its first 8 bytes.
    EXPECT_EQ(sent.body.input_bytes[0], std::vector<std::uint8_t>(iv.begin(), iv.begin() + c.iv));
    EXPECT_EQ(testing::be64(sent.body.input_bytes[1], 0), 0x8000002u);
    // size is the rounded room for the output, valid the caller's own length: AES encrypt 17 gives
    // size 32 and valid 17.
    EXPECT_EQ(sent.body.outputs.at(0).size, c.out_size);
    EXPECT_EQ(sent.body.outputs.at(0).valid, c.length);
    EXPECT_EQ(sent.body.input_length, c.length + 8 + c.iv);
    EXPECT_EQ(sent.body.output_length, c.out_size);
    EXPECT_EQ(sent.body.param1, 0);
  }
  // Mode 1 is non-blocking and needs somewhere to put the request id, so a null id is refused.
  EXPECT_EQ(Qox2EncryptAes(1, 1, 16, data, output, iv, 2, nullptr), codes::ERR_INVALID_ARGUMENTS);
  // The named length must fit the caller's buffers.
  EXPECT_EQ(Qox2EncryptAes(1, 0, 16, ByteSpan(data).first(15), output, iv, 2, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  // 3DES needs 8 IV bytes, so 7 is one too few.
  EXPECT_EQ(Qox2Encrypt3Des(1, 0, 16, data, output, ByteSpan(iv).first(7), 2, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// A blocking 3DES call answered with 0x4000005A is sent again until it succeeds or the retries run
// out. The sleep hook records each wait, so the test can check the waiting pattern.
TEST(BlockCiphers, BusyTripleDesIsSentAgain) {
  std::vector<std::chrono::milliseconds> waits;
  ScopedRetrySleep sleep([&](std::chrono::milliseconds wait) { waits.push_back(wait); });
  const auto data = filled(16);
  const auto iv = filled(8);
  std::vector<std::uint8_t> output(16);
  {
    int busy = 3;
    // The postfix decrement makes the first three sends see 3, 2 and 1 and report busy; the fourth
    // sees 0 and succeeds.
    FakeTransport transport([&](request_lib::DirectCall& call) {
      call.result = busy-- > 0 ? 0x4000005A : 0;
      call.request_id = 11;
      return 0u;
    });
    std::uint32_t id = 0;
    EXPECT_EQ(Qox2Encrypt3Des(1, 0, 16, data, output, iv, 2, &id), 0u);
    EXPECT_EQ(transport.sent.size(), 4u);
    EXPECT_EQ(id, 11u);
    // Three resends but two waits: the first resend follows the first busy answer at once, and the
    // waits of 10 and 20 ms come after the second and third.
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10), std::chrono::milliseconds(20)}));
  }
  waits.clear();
  {
    FakeTransport transport([](request_lib::DirectCall& call) {
      call.result = 0x4000005A;
      return 0u;
    });
    // When the retries run out the caller gets 153, not the busy code itself.
    EXPECT_EQ(Qox2Decrypt3Des(1, 0, 16, data, output, iv, 2, nullptr), 153u);
    EXPECT_EQ(transport.sent.size(), 1u + 1806u);
    const auto total = std::accumulate(waits.begin(), waits.end(), std::chrono::milliseconds(0));
    // The total fits nine waits rising from 10 to 90 ms (450 ms) and then 1797 waits of 100 ms.
    // That is 1806 waits, one for each resend, or 180150 ms in all.
    EXPECT_EQ(total, std::chrono::milliseconds(450 + 1797 * 100));
    // A non-blocking request is not retried, nor is AES.
    std::uint32_t id = 0;
    EXPECT_EQ(Qox2Decrypt3Des(1, 1, 16, data, output, iv, 2, &id), 0x4000005Au);
    EXPECT_EQ(Qox2EncryptAes(1, 0, 16, data, output, filled(16), 2, nullptr), 0x4000005Au);
    // 1807 sends from the exhausted call plus one for each of the two calls that are not retried.
    EXPECT_EQ(transport.sent.size(), 1809u);
  }
}

// Nonzero handles ending in hex 0 are accepted, with or without the top bit, and those ending in 8
// or C are refused. Zero is accepted by initialize but not by encrypt, which needs an existing
// context.
TEST(StreamCipher, ContextHandles) {
  struct Case {
    std::uint64_t context;
    std::uint32_t init, encrypt;
  };
  const std::vector<Case> cases{
      {0x8000000000000008, kIllegalContext, kIllegalContext},
      {0x8000000000000010, 0, 0},
      {0x10, 0, 0},
      {0xC, kIllegalContext, kIllegalContext},
      {0, 0, kIllegalContext},
  };
  const auto data = filled(5);
  std::vector<std::uint8_t> output(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    FakeTransport transport;
    EXPECT_EQ(Qox2InitializeRc4(1, 0, c.context, 7, nullptr), c.init);
    EXPECT_EQ(Qox2EncryptRc4(1, 0, c.context, 1, 5, data, output, nullptr), c.encrypt);
  }
  // The transports in the loop are gone by now, so this one starts with an empty record and
  // indices 0 to 2 match the three accepted calls.
  FakeTransport transport;
  ASSERT_EQ(Qox2InitializeRc4(1, 0, 0x10, 7, nullptr), 0u);
  ASSERT_EQ(Qox2EncryptRc4(1, 0, 0x10, 0, 5, data, output, nullptr), 0u);
  ASSERT_EQ(Qox2EncryptRc4(1, 0, 0x10, 1, 5, data, output, nullptr), 0u);
  // The fourth argument selects the opcode: 0 gives 0x00E and 1 gives 0x200E. There is no third
  // choice, so 2 is refused.
  EXPECT_EQ(Qox2EncryptRc4(1, 0, 0x10, 2, 5, data, output, nullptr), codes::ERR_INVALID_ARGUMENTS);
  const auto& init = transport.sent[0];
  EXPECT_EQ(init.header.opcode, 0x901);
  EXPECT_EQ(init.body.context_handle, 0x10u);
  EXPECT_EQ(init.body.key_handle, 7u);
  EXPECT_EQ(init.body.input_sizes(), std::vector<std::uint16_t>{8});
  EXPECT_TRUE(init.body.outputs.empty());
  EXPECT_EQ(transport.sent[1].header.opcode, 0x00E);
  EXPECT_EQ(transport.sent[2].header.opcode, 0x200E);
  EXPECT_EQ(transport.sent[2].body.sub_type, 1);
  EXPECT_EQ(transport.sent[2].body.input_bytes[0], data);
  EXPECT_EQ(transport.sent[2].body.output_sizes(), std::vector<std::uint16_t>{5});
}

// CCM sends two 16-byte blocks built from the nonce, then the key handle, the padded associated
// data and the text. The nonce length n fixes the width of the length field at 15 - n bytes.
TEST(CcmCipher, BlocksAndLengths) {
  std::vector<std::uint8_t> nonce = filled(16, 0x10);
  const auto aad = filled(900);
  const auto data = filled(15200);
  std::vector<std::uint8_t> output(15200);
  std::vector<std::uint8_t> tag(16);
  std::uint32_t id = 0;
  {
    FakeTransport transport;
    ASSERT_EQ(
        Qox2EncryptAesCCM(1, 0, 5, 13, std::span<std::uint8_t>(nonce), 20, aad, 300, data, output, 8, tag, 1, &id), 0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 0x60E);
    const auto& b0 = sent.body.input_bytes[0];
    // The flags byte is 0x40 for associated data, plus (tag - 2) / 2 * 8, plus the length field
    // width less one. Here 0x40 + 3 * 8 + 1 = 0x59 for tag 8 and nonce 13.
    EXPECT_EQ(b0[0], 0x59);
    EXPECT_EQ(std::vector<std::uint8_t>(b0.begin() + 1, b0.begin() + 14),
              std::vector<std::uint8_t>(nonce.begin(), nonce.begin() + 13));
    EXPECT_EQ(b0[14], 0x01);  // 300
    EXPECT_EQ(b0[15], 0x2C);
    const auto& a0 = sent.body.input_bytes[1];
    // The counter block shares the nonce but its flags hold just the field width less one: 15 - 13
    // - 1 = 1. The counter bytes after the nonce start at 0.
    EXPECT_EQ(a0[0], 1);
    EXPECT_EQ(a0[13], nonce[12]);
    EXPECT_EQ(a0[14], 0);
    // The 20 bytes of associated data are padded to 24, the next multiple of 8, while the entry
    // still records the true 20.
    EXPECT_EQ(sent.body.inputs.at(3), (Entry{0, 20, 24}));
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{16, 16, 8, 24, 300}));
    // The first block is split into flags, nonce and length outputs (1 + 13 + 2 = 16), so the
    // answer can be written back piece by piece. Text and tag follow.
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{1, 13, 2, 300, 8}));
    EXPECT_EQ(sent.body.param1, 32);
    // The low bits hold the unpadded associated data length; 0x400 is added because the option
    // argument is 1.
    EXPECT_EQ(sent.body.param2, 20 | 0x400);
    EXPECT_EQ(sent.body.input_length, 40 + 24 + 300);
    EXPECT_EQ(sent.body.output_length, 16 + 300 + 8);
  }
  {
    FakeTransport transport;
    ASSERT_EQ(Qox2DecryptAesCCM(1, 0, 5, 7, nonce, 16, aad, 300, data, 16, tag, output, nullptr), 0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 0x70E);
    const auto& b0 = sent.body.input_bytes[0];
    // Tag 16 gives (16 - 2) / 2 = 7 and nonce 7 leaves an 8-byte length field, so both parts of
    // the flags are 7.
    EXPECT_EQ(b0[0], 0x40 | 7 * 8 | 7);
    EXPECT_EQ(testing::be64(b0, 8), 300u);  // q = 8: the whole length
    EXPECT_EQ(sent.body.inputs.at(3), (Entry{0, 16, 16}));
    // On decryption the tag is the last input, and the text is the sole output.
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{16, 16, 8, 16, 300, 16}));
    EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{300});
    EXPECT_EQ(sent.body.param2, 16);
  }
  struct Refusal {
    const char* name;
    std::uint32_t mode;
    std::uint16_t nonce_length, aad_length, length, tag_length;
    bool variant2;
    std::uint32_t code;
  };
  // The first row adds up to 900 + 15200 = 16100. Associated data of 1024 would equal 0x400, the
  // bit that param2 uses for the option flag.
  const std::vector<Refusal> refusals{
      {"A + L above 16000", 0, 13, 900, 15200, 8, false, kIllegalLength},
      {"odd tag", 0, 13, 0, 16, 7, false, kIllegalLength},
      {"tag 18", 0, 13, 0, 16, 18, false, kIllegalLength},
      {"nonce 6", 0, 6, 0, 16, 8, false, kIllegalLength},
      {"nonce 14", 0, 14, 0, 16, 8, false, kIllegalLength},
      {"aad 1024", 0, 13, 1024, 16, 8, false, kIllegalLength},
      {"variant 0 non-blocking", 1, 13, 0, 16, 8, false, codes::ERR_INVALID_ARGUMENTS},
      {"variant 1 non-blocking", 1, 13, 0, 16, 8, true, 0},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    FakeTransport transport;
    // Covers the longest associated data row, so a refusal there comes from the length rule and
    // not from a short buffer.
    const auto big_aad = filled(1024);
    const auto entry = r.variant2 ? Qox2EncryptAesCCM2 : Qox2EncryptAesCCM;
    EXPECT_EQ(entry(1, r.mode, 5, r.nonce_length, std::span<std::uint8_t>(nonce), r.aad_length, big_aad, r.length, data,
                    output, r.tag_length, tag, 0, &id),
              r.code);
  }
  EXPECT_EQ(Qox2EncryptAesCCM(1, 0, 5, 13, std::nullopt, 0, std::nullopt, 16, data, output, 8, tag, 0, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// The second variant writes the whole 16-byte answer block over the nonce buffer, the first one
// just the nonce part. The buffer size each needs therefore differs.
TEST(CcmCipher, AnswerBlockLandsByVariant) {
  FakeTransport transport([](request_lib::DirectCall& call) {
    // The block comes back as flags, nonce, length in outputs 0-2.
    call.outputs[0][0] = 0xF0;
    std::fill(call.outputs[1].begin(), call.outputs[1].end(), 0xEE);
    std::fill(call.outputs[2].begin(), call.outputs[2].end(), 0xDD);
    return 0u;
  });
  const auto data = filled(16);
  std::vector<std::uint8_t> output(16);
  std::vector<std::uint8_t> tag(8);
  std::vector<std::uint8_t> nonce(16, 0x11);
  ASSERT_EQ(Qox2EncryptAesCCM2(1, 0, 5, 12, std::span<std::uint8_t>(nonce), 0, std::nullopt, 16, data, output, 8, tag,
                               0, nullptr),
            0u);
  // With a 12-byte nonce the block is 1 flag byte, 12 nonce bytes and 3 length bytes, filling all
  // 16.
  std::vector<std::uint8_t> expected{0xF0};
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  expected.insert(expected.end(), 12, 0xEE);
  expected.insert(expected.end(), 3, 0xDD);
  QUILLON_GCC_ACCESS_WARNINGS_ON
  EXPECT_EQ(nonce, expected);
  std::vector<std::uint8_t> short_nonce(12, 0x11);
  ASSERT_EQ(Qox2EncryptAesCCM(1, 0, 5, 12, std::span<std::uint8_t>(short_nonce), 0, std::nullopt, 16, data, output, 8,
                              tag, 0, nullptr),
            0u);
  // The first variant drops the flags and length, so a buffer of exactly the nonce length is
  // enough and holds no 0xF0 or 0xDD.
  EXPECT_EQ(short_nonce, std::vector<std::uint8_t>(12, 0xEE));
  // The same 12-byte buffer cannot hold a 16-byte block, so this variant refuses it.
  EXPECT_EQ(Qox2EncryptAesCCM2(1, 0, 5, 12, std::span<std::uint8_t>(short_nonce), 0, std::nullopt, 16, data, output, 8,
                               tag, 0, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// One-shot GCM sends a length block, the IV, the key handle, associated data padded to 16, and the
// text. Decryption appends the tag.
TEST(GcmCipher, OneShotLayouts) {
  std::vector<std::uint8_t> iv = filled(16);
  const auto aad = filled(13, 0x40);
  const auto data = filled(32);
  std::vector<std::uint8_t> output(32);
  std::vector<std::uint8_t> tag(16);
  FakeTransport transport;
  ASSERT_EQ(Qox2EncryptAesGcm(1, 0, std::span<std::uint8_t>(iv), 9, 13, aad, 32, data, output, tag, nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x80E);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8, 16, 32}));
  // The associated data length is a big-endian 16-bit number at the front of the 8-byte block; the
  // rest is zero.
  EXPECT_EQ(sent.body.input_bytes[0], (std::vector<std::uint8_t>{0, 13, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent.body.inputs[3], (Entry{0, 13, 16}));
  // resize fills with zeros, so this also pins down the padding bytes and not just the padded
  // size.
  EXPECT_EQ(sent.body.input_bytes[3], [&] {
    auto padded = aad;
    padded.resize(16);
    return padded;
  }());
  EXPECT_EQ(sent.body.param1, 32);
  EXPECT_EQ(sent.body.param2, 0x21);
  EXPECT_EQ(sent.body.input_length, 48 + 32);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16, 32, 16}));

  ASSERT_EQ(Qox2EncryptAesGcm(1, 0, std::span<std::uint8_t>(iv), 9, 0, std::nullopt, 0, std::nullopt, std::nullopt, tag,
                              nullptr),
            0u);
  // With no text, 0x8000 is added to param2 and the text entry vanishes from the outputs, leaving
  // IV and tag (16 + 16).
  EXPECT_EQ(transport.sent.at(1).body.param2, 0x8021);
  EXPECT_EQ(transport.sent.at(1).body.output_length, 32);
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), (std::vector<std::uint16_t>{16, 16}));

  // The tag buffer has 16 bytes but the named length is 12, and 12 is what must be sent.
  ASSERT_EQ(Qox2DecryptAesGcm(1, 0, iv, 9, 13, aad, 32, data, 12, tag, output, nullptr), 0u);
  const auto& decrypt = transport.sent.at(2);
  EXPECT_EQ(decrypt.header.opcode, 0x90E);
  EXPECT_EQ(decrypt.body.param2, 0x30);
  EXPECT_EQ(decrypt.body.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8, 16, 32, 12}));
  EXPECT_EQ(decrypt.body.input_length, 32 + 16 + 32 + 12);
  EXPECT_EQ(Qox2DecryptAesGcm(1, 0, iv, 9, 13, aad, 32, data, 10, tag, output, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  // data holds 32 bytes, yet the answer is the length code: the limit is tested before the buffer
  // is measured.
  EXPECT_EQ(Qox2DecryptAesGcm(1, 0, iv, 9, 0, std::nullopt, 32753, data, 16, tag, output, nullptr), kUnsupportedLength);
  std::uint32_t id = 0;
  // An id is supplied for the non-blocking mode, so the refusal does not come from a missing id.
  EXPECT_EQ(Qox2EncryptAesGcmWithExternalIV(1, 1, iv, 12, 1, 9, std::nullopt, data, output, nullptr, tag, &id),
            codes::ERR_INVALID_ARGUMENTS);
}

// The CCM and one-shot GCM encoders called by their own names.
TEST(GcmCipher, CommonEncodersByTable) {
  std::vector<std::uint8_t> nonce = filled(16, 0x10);
  std::vector<std::uint8_t> iv = filled(16, 0x30);
  const auto aad = filled(13, 0x40);
  const auto data = filled(32);
  const auto tag12 = filled(12, 0x70);
  std::vector<std::uint8_t> output(32), tag(16);
  std::uint64_t length = 0;
  std::uint32_t id = 0;
  // The flags are captured by value because the returned check runs later, after this helper has
  // returned.
  const auto ccm_flags = [](std::uint8_t flags) {
    return [flags](const testing::Sent& sent) { EXPECT_EQ(sent.body.input_bytes.at(0).at(0), flags); };
  };
  // Sets the shared length each time a row's call runs, so a value left by an earlier row cannot
  // leak into the next.
  const auto capacity = [&](std::uint64_t value) {
    length = value;
    return &length;
  };
  const std::vector<testing::RequestRow> rows{
      {"CCM encrypt, no associated data",
       [&] {
         // No associated data means no 0x40 and no padded entry. Tag 16 and nonce 12 give 7 * 8 +
         // 2 = 0x3A.
         return Qox2EncryptAesCommon(1, 0, 5, 12, std::span<std::uint8_t>(nonce), 0, std::nullopt, 32, data, output, 16,
                                     tag, 0, 1, nullptr);
       },
       0,
       0x60E,
       4,
       32,
       0,
       {16, 16, 8, 32},
       {1, 12, 3, 32, 16},
       5,
       ccm_flags(2 | 7 * 8)},
      {"CCM encrypt, option flag and associated data",
       [&] {
         // Tag 4 adds 1 * 8 and nonce 12 adds 2, so with associated data the flags are 0x4A. The
         // 13 bytes are padded to 16 but param2 keeps 13.
         return Qox2EncryptAesCommon(1, 1, 5, 12, std::span<std::uint8_t>(nonce), 13, aad, 32, data, output, 4, tag, 1,
                                     1, &id);
       },
       0,
       0x60E,
       4,
       32,
       13 | 0x400,
       {16, 16, 8, 16, 32},
       {1, 12, 3, 32, 4},
       5,
       ccm_flags(0x40 | 2 | 1 * 8)},
      {"CCM encrypt, variant 0 non-blocking",
       [&] {
         // The argument before the id picks the variant; 0 does not allow non-blocking mode even
         // when an id is given.
         return Qox2EncryptAesCommon(1, 1, 5, 12, std::span<std::uint8_t>(nonce), 0, std::nullopt, 32, data, output, 16,
                                     tag, 0, 0, &id);
       },
       codes::ERR_INVALID_ARGUMENTS},
      {"CCM encrypt, no tag output",
       [&] {
         return Qox2EncryptAesCommon(1, 0, 5, 12, std::span<std::uint8_t>(nonce), 0, std::nullopt, 32, data, output, 16,
                                     std::nullopt, 0, 1, nullptr);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"CCM decrypt, tag after the ciphertext",
       [&] { return Qox2DecryptAesCommon(1, 1, 5, 7, nonce, 13, aad, 32, data, 12, tag12, output, &id); },
       0,
       0x70E,
       4,
       32,
       13,
       {16, 16, 8, 16, 32, 12},
       {32},
       5,
       ccm_flags(0x40 | 7 | 5 * 8)},
      {"CCM decrypt, non-blocking without id",
       [&] { return Qox2DecryptAesCommon(1, 1, 5, 7, nonce, 0, std::nullopt, 32, data, 12, tag12, output, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"CCM decrypt, no tag",
       [&] {
         return Qox2DecryptAesCommon(1, 0, 5, 7, nonce, 0, std::nullopt, 32, data, 12, std::nullopt, output, nullptr);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"CCM decrypt, tag 3",
       [&] { return Qox2DecryptAesCommon(1, 0, 5, 7, nonce, 0, std::nullopt, 32, data, 3, tag12, output, nullptr); },
       kIllegalLength},
      {"GCM encrypt, 12-byte IV",
       [&] { return Qox2EncryptAesGcm3(1, 0, iv, 12, 9, aad, data, output, capacity(32), tag, nullptr); },
       0,
       0x80E,
       4,
       32,
       0x21,
       {8, 16, 8, 16, 32},
       {2, 16, 32, 16},
       9,
       [](const testing::Sent& sent) {
         EXPECT_EQ(sent.body.input_length, 32 + 16 + 32);
         // Outputs are 2 + 16 + 16 fixed bytes, which is 34, plus the 32 bytes of text.
         EXPECT_EQ(sent.body.output_length, 34 + 32);
       }},
      {"GCM encrypt, 16-byte IV, output cut to the capacity",
       [&] { return Qox2EncryptAesGcm3(1, 0, iv, 16, 9, std::nullopt, data, output, capacity(20), tag, nullptr); },
       0,
       0x80E,
       4,
       32,
       0x4021,
       {8, 16, 8, 32},
       {2, 16, 20, 16},
       9},
      {"GCM encrypt, IV 13",
       [&] { return Qox2EncryptAesGcm3(1, 0, iv, 13, 9, aad, data, output, capacity(32), tag, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"GCM encrypt, no result length",
       [&] { return Qox2EncryptAesGcm3(1, 0, iv, 12, 9, aad, data, output, nullptr, tag, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"GCM encrypt, no tag output",
       [&] { return Qox2EncryptAesGcm3(1, 0, iv, 12, 9, aad, data, output, capacity(32), std::nullopt, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"GCM encrypt, non-blocking without id",
       [&] { return Qox2EncryptAesGcm3(1, 1, iv, 12, 9, aad, data, output, capacity(32), tag, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"GCM decrypt, 16-byte IV",
       [&] { return Qox2DecryptAesGcm3(1, 0, iv, 16, 9, aad, data, tag12, output, capacity(32), nullptr); },
       0,
       0x90E,
       4,
       32,
       0x4030,
       {8, 16, 8, 16, 32, 12},
       {32},
       9,
       [](const testing::Sent& sent) { EXPECT_EQ(sent.body.input_length, 32 + 16 + 32 + 12); }},
      {"GCM decrypt, empty data",
       [&] {
         // Empty data removes both the text input and the output. Tag 16 gives 0x38 here, where a
         // 12-byte tag gives 0x30.
         return Qox2DecryptAesGcm3(1, 0, iv, 12, 9, std::nullopt, std::nullopt, tag, std::nullopt, capacity(0),
                                   nullptr);
       },
       0,
       0x90E,
       4,
       0,
       0x8000 | 0x38,
       {8, 16, 8, 16},
       {},
       9},
      {"GCM decrypt, tag 10",
       [&] {
         // A bad tag size yields the input-parameter code, unlike a bad IV length, which yields
         // the argument code.
         return Qox2DecryptAesGcm3(1, 0, iv, 12, 9, aad, data, ByteSpan(tag12).first(10), output, capacity(32),
                                   nullptr);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"GCM decrypt, IV 11",
       [&] { return Qox2DecryptAesGcm3(1, 0, iv, 11, 9, aad, data, tag12, output, capacity(32), nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
      {"GCM decrypt, no result length",
       [&] { return Qox2DecryptAesGcm3(1, 0, iv, 12, 9, aad, data, tag12, output, nullptr, nullptr); },
       codes::ERR_INVALID_ARGUMENTS},
  };
  testing::expect_request_rows(rows);
}

// One record is changed step by step through init, update and final, so each check depends on the
// fields left by the steps before it.
TEST(GcmCipher, MultipartStages) {
  std::vector<std::uint8_t> iv = filled(16);
  const auto aad = filled(13);
  const auto data = filled(64);
  std::vector<std::uint8_t> output(64);
  std::vector<std::uint8_t> tag(16);
  gcm_iv_record iv_record{std::span<std::uint8_t>(iv), 16, aad, 13, std::span<std::uint8_t>(tag), 16};
  gcm_multipart_record record;
  record.session = 1;
  record.key = 0x55;
  record.context = 0x80;
  record.external_iv = 1;
  record.iv = &iv_record;
  record.data = ByteSpan(data).first(32);
  record.data_length = 32;
  record.output = std::span<std::uint8_t>(output);
  FakeTransport transport([](request_lib::DirectCall& call) {
    // Init has the 16-byte IV area as its first output. Update and final start with 48 and 50
    // bytes of text, so the size test leaves those untouched.
    if (!call.outputs.empty() && call.outputs[0].size() == 16)
      std::fill(call.outputs[0].begin(), call.outputs[0].end(), 0x77);
    return 0u;
  });
  ASSERT_EQ(Qox2EncryptAesGcmInit(&record), 0u);
  const auto& init = transport.sent.at(0);
  EXPECT_EQ(init.header.opcode, 0x180E);
  EXPECT_EQ(init.body.param1, 0x8000 | 32);
  // 0x4000 marks the 16-byte IV; the update below, which carries no IV, has just 0x20.
  EXPECT_EQ(init.body.param2, 0x4020);
  EXPECT_EQ(init.body.context_handle, 0x80u);
  EXPECT_EQ(init.body.key_handle, 0x55u);
  EXPECT_EQ(init.body.input_bytes[1], filled(16));  // the caller's IV, sent before it came back
  EXPECT_EQ(init.body.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8, 16, 32}));
  EXPECT_EQ(init.body.output_length, 16 + 32);
  EXPECT_EQ(iv, std::vector<std::uint8_t>(16, 0x77));  // the IV area comes back

  // Update accepts no IV record; putting it back further down is enough to have the call refused.
  record.iv = nullptr;
  record.data = ByteSpan(data).first(48);
  record.data_length = 48;
  ASSERT_EQ(Qox2EncryptAesGcmUpdate(&record), 0u);
  const auto& update = transport.sent.at(1);
  EXPECT_EQ(update.header.opcode, 0x280E);
  EXPECT_EQ(update.body.sub_type, 1);
  EXPECT_EQ(update.body.param2, 0x20);
  EXPECT_EQ(update.body.input_length, 48);
  // 50 is 3 * 16 + 2. Update takes whole blocks and refuses it, while final accepts the same
  // length as the last, partial piece.
  record.data_length = 50;
  record.data = ByteSpan(data).first(50);
  EXPECT_EQ(Qox2EncryptAesGcmUpdate(&record), kUnsupportedLength);
  record.iv = &iv_record;
  EXPECT_EQ(Qox2EncryptAesGcmUpdate(&record), codes::ERR_INVALID_ARGUMENTS);
  ASSERT_EQ(Qox2EncryptAesGcmFinal(&record), 0u);
  const auto& final = transport.sent.at(2);
  EXPECT_EQ(final.header.opcode, 0x380E);
  EXPECT_EQ(final.body.output_sizes(), (std::vector<std::uint16_t>{50, 16}));
  EXPECT_EQ(final.body.output_length, 66);
  // Final insists on a full 16-byte tag, although one-shot decryption accepts 12.
  iv_record.tag_length = 12;
  EXPECT_EQ(Qox2EncryptAesGcmFinal(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.context = 0;
  EXPECT_EQ(Qox2EncryptAesGcmInit(&record), kUnsupportedLength);  // 50 is not a multiple of 16
  // With a valid length, the zero context is what gets reported; the previous call shows the
  // length is tested first.
  record.data_length = 32;
  EXPECT_EQ(Qox2EncryptAesGcmInit(&record), codes::ERR_INVALID_ARGUMENTS);
  std::uint32_t length = 0;
  record.context = 0x80;
  record.final_length1 = &length;
  EXPECT_EQ(Qox2EncryptAesGcmInit(&record), codes::ERR_INVALID_ARGUMENTS);
}

// Init, update and final share one record and differ in opcode and layout. Verify-final reuses the
// final opcode and sets param1 to 1.
TEST(CmacMultipart, StepsAndLayout) {
  const auto data = filled(20);
  std::vector<std::uint8_t> mac = filled(16, 0x90);
  aes_cmac_record record{0x40, 0x66, 1, 20, data, std::span<std::uint8_t>(mac), 16};
  FakeTransport transport;
  ASSERT_EQ(AesCmacMulticallCommon(&record, 0), 0u);  // step 0 acts as init
  ASSERT_EQ(Qox2AesCmacUpdate(&record), 0u);
  ASSERT_EQ(Qox2AesCmacFinal(&record), 0u);
  ASSERT_EQ(Qox2AesCmacVerifyFinal(&record), 0u);
  const auto& init = transport.sent.at(0);
  EXPECT_EQ(init.header.opcode, 0x270);
  EXPECT_EQ(init.body.key_handle, 0x66u);
  EXPECT_EQ(init.body.context_handle, 0x40u);
  EXPECT_EQ(init.body.input_sizes(), (std::vector<std::uint16_t>{16, 8, 20}));
  EXPECT_EQ(init.body.input_length, 24 + 20);
  EXPECT_EQ(init.body.param1, 0);
  const auto& update = transport.sent.at(1);
  EXPECT_EQ(update.header.opcode, 0x70);
  // Update has a 16-byte entry between the key handle slot and the data that init lacks, which
  // raises input_length from 44 to 60.
  EXPECT_EQ(update.body.input_sizes(), (std::vector<std::uint16_t>{16, 8, 16, 20}));
  EXPECT_EQ(update.body.input_length, 60);
  const auto& final = transport.sent.at(2);
  EXPECT_EQ(final.header.opcode, 0x470);
  // The first input slot is zero when a MAC is produced and holds the caller's MAC when one is
  // verified; verification then needs no output.
  EXPECT_EQ(final.body.input_bytes[0], std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(final.body.output_sizes(), std::vector<std::uint16_t>{16});
  const auto& verify = transport.sent.at(3);
  EXPECT_EQ(verify.header.opcode, 0x470);
  EXPECT_EQ(verify.body.param1, 1);
  EXPECT_EQ(verify.body.input_bytes[0], mac);
  EXPECT_TRUE(verify.body.outputs.empty());

  auto refused = record;
  refused.mac_length = 12;
  EXPECT_EQ(Qox2AesCmacFinal(&refused), codes::ERR_INVALID_ARGUMENTS);
  // Update returns no MAC, so the 12 that final has just refused does not matter here.
  EXPECT_EQ(Qox2AesCmacUpdate(&refused), 0u);
  refused.key = 0;
  EXPECT_EQ(Qox2AesCmacVerifyInit(&refused), codes::ERR_INVALID_ARGUMENTS);
  refused = record;
  refused.data = std::nullopt;
  EXPECT_EQ(Qox2AesCmacVerifyUpdate(&refused), codes::ERR_INVALID_ARGUMENTS);
  refused = record;
  refused.session = 0;
  EXPECT_EQ(Qox2AesCmacInit(&refused), codes::ERR_INVALID_ARGUMENTS);
}

}  // namespace
}  // namespace quillon::request_lib
