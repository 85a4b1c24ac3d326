#include "request_lib/reencrypt.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::Entry;
using testing::FakeTransport;

std::uint16_t be16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

struct Buffers {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(64, 0xDA);
  std::vector<std::uint8_t> iv_in = std::vector<std::uint8_t>(16, 0x11);
  std::vector<std::uint8_t> iv_out = std::vector<std::uint8_t>(16, 0x22);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(128);
  std::vector<std::uint8_t> tag_in = std::vector<std::uint8_t>(16, 0x33);
  std::vector<std::uint8_t> tag_out = std::vector<std::uint8_t>(16);
  std::uint16_t output_length = 0;
};

decrypt_encrypt_record one_shot(Buffers& b, std::uint32_t dm, std::int32_t dmode, std::uint32_t em, std::int32_t emode,
                                std::uint16_t length) {
  decrypt_encrypt_record r;
  r.session = 0xC0000001;
  r.decrypt_mechanism = dm;
  r.decrypt_mode = dmode;
  r.encrypt_mechanism = em;
  r.encrypt_mode = emode;
  r.decrypt_key = 0x8000001;
  r.encrypt_key = 0x8000002;
  r.input = ByteSpan(b.data).first(length);
  r.input_length = length;
  r.output = std::span<std::uint8_t>(b.output);
  b.output_length = 40;
  r.output_length = &b.output_length;
  return r;
}

TEST(DecryptAndEncrypt, CbcToCbcAndEcbLayouts) {
  Buffers b;
  FakeTransport transport;
  auto r = one_shot(b, 2, 0, 2, 0, 32);
  r.decrypt_iv = b.iv_in;
  r.decrypt_iv_length = 16;
  r.encrypt_iv = std::span<std::uint8_t>(b.iv_out);
  r.encrypt_iv_length = 16;
  ASSERT_EQ(Qox2DecryptAndEncrypt(&r), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x101);
  EXPECT_EQ(sent.body.sub_type, 15);
  EXPECT_EQ(sent.body.request_flag, 1);
  EXPECT_EQ(sent.body.key_handle, 0x8000001u);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{64, 16, 8, 32, 16, 8}));
  EXPECT_EQ(sent.body.input_length, 144);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{2, 40}));
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(be16_at(block, 0), 4);
  EXPECT_EQ(be16_at(block, 2), 4);
  EXPECT_EQ(block[4], 16);
  EXPECT_EQ(block[5], 16);
  EXPECT_EQ(be16_at(block, 6), 0x70E);
  EXPECT_EQ(be16_at(block, 12), 0x60E);
  EXPECT_EQ(be16_at(block, 26), 32);
  EXPECT_EQ(testing::be64(block, 32), 0x8000001u);
  EXPECT_EQ(testing::be64(block, 40), 0x8000002u);

  b.output_length = 13;
  auto ecb = one_shot(b, 2, 2, 1, 2, 32);
  b.output_length = 13;
  ASSERT_EQ(Qox2DecryptAndEncrypt(&ecb), 0u);
  const auto& e = transport.sent.at(1);
  EXPECT_EQ(e.body.input_sizes(), (std::vector<std::uint16_t>{64, 8, 32, 8}));
  EXPECT_EQ(e.body.output_sizes(), (std::vector<std::uint16_t>{2, 16}));  // 13 rounded to 8
  const auto& eb = e.body.input_bytes[0];
  EXPECT_EQ(eb[4], 0);
  EXPECT_EQ(eb[5], 0);
  EXPECT_EQ(be16_at(eb, 8), 0x10);
  EXPECT_EQ(be16_at(eb, 12), 0x40E);
  EXPECT_EQ(be16_at(eb, 14), 0x10);

  // CTR on the decrypt side: its mode becomes -1 in the caller's record.
  auto ctr = one_shot(b, 3, 0, 2, 2, 32);
  ctr.decrypt_iv = b.iv_in;
  ctr.decrypt_iv_length = 16;
  ASSERT_EQ(Qox2DecryptAndEncrypt(&ctr), 0u);
  EXPECT_EQ(ctr.decrypt_mode, -1);
  EXPECT_EQ(be16_at(transport.sent.at(2).body.input_bytes[0], 6), 0x118);
  EXPECT_EQ(be16_at(transport.sent.at(2).body.input_bytes[0], 8), 32);
}

TEST(DecryptAndEncrypt, GcmHalvesAndReturnedIv) {
  Buffers b;
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][0] = 0;
    call.outputs[0][1] = 64;  // 32 bytes of output, the IV and the tag
    std::fill(call.outputs[1].begin(), call.outputs[1].end(), 0x77);
    return 0u;
  });
  for (std::uint8_t option : {0, 1}) {
    SCOPED_TRACE(int{option});
    b.iv_out.assign(16, 0x22);
    auto r = one_shot(b, 2, 3, 2, 3, 32);
    r.decrypt_iv = ByteSpan(b.iv_in).first(12);
    r.decrypt_iv_length = 12;
    r.decrypt_tag = b.tag_in;
    r.decrypt_tag_length = 12;
    r.encrypt_iv = std::span<std::uint8_t>(b.iv_out).first(12);
    r.encrypt_iv_length = 12;
    r.encrypt_tag = std::span<std::uint8_t>(b.tag_out);
    r.encrypt_tag_length = 16;
    r.option = option;
    ASSERT_EQ(Qox2DecryptAndEncrypt(&r), 0u);
    const auto& sent = transport.sent.back();
    const auto& block = sent.body.input_bytes[0];
    EXPECT_EQ(block[4], 16);
    EXPECT_EQ(be16_at(block, 6), 0x90E);
    EXPECT_EQ(be16_at(block, 10), 0x20 | 16);
    EXPECT_EQ(be16_at(block, 12), 0x80E);
    EXPECT_EQ(be16_at(block, 14), 32 | (option << 15));
    EXPECT_EQ(be16_at(block, 20), 16);
    EXPECT_EQ(be16_at(block, 24), 12);
    auto padded_iv = std::vector<std::uint8_t>(12, 0x11);
    padded_iv.resize(16);
    EXPECT_EQ(sent.body.input_bytes[2], padded_iv);
    EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{64, 8, 16, 8, 32, 12, 8, 16, 8}));
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{2, 16, 40, 16}));
    EXPECT_EQ(b.output_length, 64 - 32);
    EXPECT_EQ(b.iv_out[0], option == 0 ? 0x77 : 0x22);
  }
}

TEST(DecryptAndEncrypt, Refusals) {
  Buffers b;
  struct Case {
    const char* name;
    std::function<void(decrypt_encrypt_record&)> change;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"non-blocking", [](auto& r) { r.request_mode = 1; }, codes::ERR_INVALID_ARGUMENTS},
      {"no output length", [](auto& r) { r.output_length = nullptr; }, codes::ERR_INVALID_ARGUMENTS},
      {"too long", [](auto& r) { r.input_length = 0x7FF1; }, 0x40000188},
      {"no input", [](auto& r) { r.input = std::nullopt; }, codes::ERR_INVALID_ARGUMENTS},
      {"tag length without tag", [](auto& r) { r.decrypt_tag_length = 4; }, codes::ERR_INVALID_ARGUMENTS},
      {"unknown mode", [](auto& r) { r.decrypt_mode = 1; }, codes::ERR_INVALID_ARGUMENTS},
      {"triple-DES GCM", [](auto& r) { r.encrypt_mechanism = 1, r.encrypt_mode = 3; }, codes::ERR_INVALID_ARGUMENTS},
      {"CBC without IV", [](auto& r) { r.decrypt_mode = 0; }, codes::ERR_INVALID_ARGUMENTS},
      {"input beyond the buffer", [](auto& r) { r.input_length = 65; }, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    auto r = one_shot(b, 2, 2, 2, 2, 32);
    c.change(r);
    EXPECT_EQ(Qox2DecryptAndEncrypt(&r), c.code);
    EXPECT_TRUE(transport.sent.empty());
  }
  FakeTransport transport;
  auto ccm = one_shot(b, 2, 4, 2, 2, 32);
  std::vector<std::uint8_t> nonce(13, 5);
  ccm.decrypt_nonce = nonce;
  ccm.decrypt_nonce_length = 13;
  ccm.decrypt_tag = b.tag_in;
  ccm.decrypt_tag_length = 7;
  EXPECT_EQ(Qox2DecryptAndEncrypt(&ccm), 0x40000180u);
  ccm.decrypt_tag_length = 8;
  ASSERT_EQ(Qox2DecryptAndEncrypt(&ccm), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{64, 16, 16, 8, 32, 8, 8}));
  EXPECT_EQ(sent.body.input_bytes[1][0], 0x19);  // B0 flags: 3 * 8 + 1
}

TEST(DecryptAndEncrypt, MultipartGcmDecryption) {
  std::vector<std::uint8_t> iv(12, 0x11);
  std::vector<std::uint8_t> tag(16, 0x33);
  const std::vector<std::uint8_t> aad(13, 0x44);
  std::vector<std::uint8_t> data(64, 0xDA);
  std::vector<std::uint8_t> output(64);
  gcm_iv_record iv_record{std::span<std::uint8_t>(iv), 12, aad, 13, std::span<std::uint8_t>(tag), 16};
  gcm_multipart_record record;
  record.session = 1;
  record.key = 0x55;
  record.context = 0x80;
  record.iv = &iv_record;
  record.data = ByteSpan(data).first(32);
  record.data_length = 32;
  record.output = std::span<std::uint8_t>(output);
  FakeTransport transport;
  ASSERT_EQ(Qox2DecryptAesGcmInit(&record), 0u);
  const auto& init = transport.sent.at(0);
  EXPECT_EQ(init.header.opcode, 0x101);
  EXPECT_EQ(init.body.context_handle, 0x80u);
  EXPECT_EQ(init.body.key_handle, 0x55u);
  EXPECT_EQ(init.body.request_flag, 0);
  const auto& block = init.body.input_bytes[0];
  EXPECT_EQ(be16_at(block, 0), 4);
  EXPECT_EQ(be16_at(block, 2), 1);
  EXPECT_EQ(be16_at(block, 6), 0x190E);
  EXPECT_EQ(be16_at(block, 10), 0x20);
  EXPECT_EQ(be16_at(block, 12), 0x60E);
  EXPECT_EQ(be16_at(block, 14), 32);
  EXPECT_EQ(be16_at(block, 48), 1);
  EXPECT_EQ(init.body.input_sizes(), (std::vector<std::uint16_t>{64, 8, 16, 8, 16, 32, 0}));
  EXPECT_EQ(init.body.output_sizes(), std::vector<std::uint16_t>{32});

  record.iv = nullptr;
  ASSERT_EQ(Qox2DecryptAesGcmUpdate(&record), 0u);
  EXPECT_EQ(be16_at(transport.sent.at(1).body.input_bytes[0], 0), 1);
  EXPECT_EQ(be16_at(transport.sent.at(1).body.input_bytes[0], 6), 0x290E);
  record.data = ByteSpan(data).first(40);
  record.data_length = 40;
  EXPECT_EQ(Qox2DecryptAesGcmUpdate(&record), 0x40000188u);

  std::vector<std::uint8_t> final1(8), final2(8);
  std::uint32_t length1 = 8, length2 = 8;
  record.iv = &iv_record;
  record.final_output1 = std::span<std::uint8_t>(final1);
  record.final_length1 = &length1;
  record.final_output2 = std::span<std::uint8_t>(final2);
  record.final_length2 = &length2;
  ASSERT_EQ(Qox2DecryptAesGcmFinal(&record), 0u);
  const auto& final = transport.sent.at(2);
  EXPECT_EQ(be16_at(final.body.input_bytes[0], 6), 0x390E);
  EXPECT_EQ(be16_at(final.body.input_bytes[0], 10), 0x20 | 24);
  EXPECT_EQ(final.body.input_sizes(), (std::vector<std::uint16_t>{64, 40, 16, 0}));
  // 40 is no multiple of 16: the CBC output goes through a rounded area.
  EXPECT_EQ(final.body.output_sizes(), (std::vector<std::uint16_t>{48, 8, 8}));

  record.reencrypt_mode = 3;
  EXPECT_EQ(Qox2DecryptAesGcmFinal(&record), codes::ERR_INVALID_ARGUMENTS);  // no auxiliary handle
  record.reencrypt_mode = 1;
  EXPECT_EQ(Qox2DecryptAesGcmFinal(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.reencrypt_mode = 0;
  iv_record.tag_length = 10;
  EXPECT_EQ(Qox2DecryptAesGcmFinal(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.context = 0;
  EXPECT_EQ(Qox2DecryptAesGcmInit(&record), codes::ERR_INVALID_ARGUMENTS);
}

}  // namespace
}  // namespace quillon::request_lib
