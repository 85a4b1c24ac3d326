#include "tests/common/hex.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/encoders/symmetric.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::wire {
namespace {

using testing::code_of;
using testing::decode_body;
using testing::encode;
using testing::Entry;

constexpr std::uint64_t kSymmetricEncodersKey = 0x44;

using quillon::testing::hex;

TEST(CbcEncoders, InputLengthsAndBlockCheck) {
  const std::uint64_t capacity = 64;
  const std::vector<std::uint8_t> iv16(16, 0), iv8(8, 0), d17(17, 1), d32(32, 1);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2DecryptAes2(1, 0, ByteSpan(d17), ReplyBuffer::Given, &capacity, ByteSpan(iv16),
                                     kSymmetricEncodersKey, nullptr, r);
            }),
            codes::ERR_ILLEGAL_INPUT_LENGTH);
  auto aes = encode([&](encoded_request* r) {
    return Qox2DecryptAes2(1, 0, ByteSpan(d32), ReplyBuffer::Given, &capacity, ByteSpan(iv16), kSymmetricEncodersKey,
                           nullptr, r);
  });
  ASSERT_TRUE(aes);
  auto body = decode_body(aes->payload_slice());
  EXPECT_EQ(aes->header().opcode, 0x70E);
  EXPECT_EQ(aes->header().msg_type, 0x57);
  EXPECT_EQ(body.input_length, 56);
  EXPECT_EQ(body.inputs, (std::vector<Entry>{{0, 16, 16}, {0, 8, 8}, {0, 32, 32}}));
  EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 64, 64}}));
  EXPECT_EQ(body.param1, 0);
  EXPECT_EQ(body.reserved_word, 10u);
  EXPECT_EQ(body.request_flag, 0);
  EXPECT_EQ(body.key_handle, kSymmetricEncodersKey);

  auto des = encode([&](encoded_request* r) {
    return Qox2Encrypt3Des2(1, 0, ByteSpan(d17), ReplyBuffer::Given, &capacity, ByteSpan(iv8), kSymmetricEncodersKey,
                            nullptr, r);
  });
  ASSERT_TRUE(des.has_value());
  EXPECT_EQ(des->header().opcode, 0x40E);
  EXPECT_EQ(decode_body(des->payload_slice()).input_length, 17 + 16);
  // A key probe: no data, no result buffer, a zero IV.
  auto probe = encode([&](encoded_request* r) {
    return Qox2EncryptAes2(1, 0, std::nullopt, ReplyBuffer::Absent, &capacity, ByteSpan(iv16), kSymmetricEncodersKey,
                           nullptr, r);
  });
  ASSERT_TRUE(probe);
  EXPECT_TRUE(decode_body(probe->payload_slice()).outputs.empty());
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAes2(1, 0, ByteSpan(d32), ReplyBuffer::Given, nullptr, ByteSpan(iv16),
                                     kSymmetricEncodersKey, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  const std::vector<std::uint8_t> too_long(kMaxCipherData + 1, 0);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAes2(1, 0, ByteSpan(too_long), ReplyBuffer::Given, &capacity, ByteSpan(iv16),
                                     kSymmetricEncodersKey, nullptr, r);
            }),
            codes::ERR_UNSUPPORTED_INPUT_LENGTH);
}

TEST(EcbEncoders, ResultSizes) {
  const std::vector<std::uint8_t> d20(20, 1), iv16(16, 0);
  struct Case {
    std::string name;
    std::function<std::uint32_t(encoded_request*)> call;
    std::uint16_t opcode, param1;
    Entry result;
    std::uint16_t input_length;
  };
  const std::vector<Case> cases{
      {"aes ecb encrypt",
       [&](encoded_request* r) {
         return Qox2EncryptAesECB(1, 0, ByteSpan(d20), ReplyBuffer::Given, kSymmetricEncodersKey, nullptr, r);
       },
       0x60E,
       16,
       {1, 20, 20},
       28},
      {"aes ecb decrypt",
       [&](encoded_request* r) {
         return Qox2DecryptAesECB(1, 0, ByteSpan(d20), ReplyBuffer::Given, kSymmetricEncodersKey, nullptr, r);
       },
       0x70E,
       16,
       {1, 20, 20},
       28},
      {"aes cbc by mode",
       [&](encoded_request* r) {
         return Qox2EncryptAesByCipherMode(1, 0, kCipherModeCbc, ByteSpan(d20), ReplyBuffer::Given, ByteSpan(iv16),
                                           kSymmetricEncodersKey, nullptr, r);
       },
       0x60E,
       0,
       {1, 20, 32},
       44},
      {"3des ecb encrypt",
       [&](encoded_request* r) {
         return Qox2Encrypt3DesECB(1, 0, ByteSpan(d20), ReplyBuffer::Given, kSymmetricEncodersKey, nullptr, r);
       },
       0x40E,
       16,
       {1, 20, 24},
       28},
      {"3des ecb decrypt",
       [&](encoded_request* r) {
         return Qox2Decrypt3DesECB(1, 0, ByteSpan(d20), ReplyBuffer::Given, kSymmetricEncodersKey, nullptr, r);
       },
       0x50E,
       16,
       {1, 20, 24},
       28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = encode(c.call);
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, c.opcode);
    EXPECT_EQ(body.param1, c.param1);
    EXPECT_EQ(body.outputs, (std::vector<Entry>{c.result}));
    EXPECT_EQ(body.output_length, c.result.size);
    EXPECT_EQ(body.input_length, c.input_length);
  }
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAesECB(1, 0, ByteSpan(d20), ReplyBuffer::Absent, kSymmetricEncodersKey, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAesByCipherMode(1, 0, 1, ByteSpan(d20), ReplyBuffer::Given, ByteSpan(iv16),
                                                kSymmetricEncodersKey, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(CtrEncoders, FixedOpcodes) {
  const std::vector<std::uint8_t> counter(16, 0), data(50, 1);
  auto request = encode([&](encoded_request* r) {
    return Qox2DecryptAesCtr(1, 0, ByteSpan(data), ReplyBuffer::Given, ByteSpan(counter), kSymmetricEncodersKey,
                             nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 0x118);
  EXPECT_EQ(body.param1, 50);
  EXPECT_EQ(body.input_length, 74);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{16, 8, 50}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{50}));
  auto enc = encode([&](encoded_request* r) {
    return Qox2EncryptAesCtr(1, 0, ByteSpan(data), ReplyBuffer::Absent, ByteSpan(counter), kSymmetricEncodersKey,
                             nullptr, r);
  });
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->header().opcode, 0x018);
  EXPECT_TRUE(decode_body(enc->payload_slice()).outputs.empty());
}

TEST(GcmEncoders, Encryption) {
  std::vector<std::uint8_t> iv(16, 0);
  std::fill_n(iv.begin(), 12, 0x1F);
  const std::vector<std::uint8_t> aad(13, 0xAA), plaintext(100, 0x50);
  const std::uint64_t capacity = 4096;
  auto request = encode([&](encoded_request* r) {
    return Qox2EncryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, ByteSpan(aad), ByteSpan(plaintext),
                              ReplyBuffer::Given, &capacity, ReplyBuffer::Given, nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 0x80E);
  EXPECT_EQ(body.param1, 100);
  EXPECT_EQ(body.param2, 0x21);
  EXPECT_EQ(body.inputs, (std::vector<Entry>{{0, 8, 8}, {0, 16, 16}, {0, 8, 8}, {0, 13, 16}, {0, 100, 100}}));
  EXPECT_EQ(body.input_bytes[0], (std::vector<std::uint8_t>{0, 13, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(body.input_bytes[1], iv);
  // Sized once: GCC 12 at -O2 reads growing a copy by resize() as moving past
  // its old block (a false -Warray-bounds).
  std::vector<std::uint8_t> padded_aad(16, 0);
  std::copy(aad.begin(), aad.end(), padded_aad.begin());
  EXPECT_EQ(body.input_bytes[3], padded_aad);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{2, 16, 100, 16}));
  EXPECT_EQ(body.input_length, 148);
  EXPECT_EQ(body.output_length, 134);

  auto empty = encode([&](encoded_request* r) {
    return Qox2EncryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, std::nullopt, std::nullopt, ReplyBuffer::Given,
                              &capacity, ReplyBuffer::Given, nullptr, r);
  });
  ASSERT_TRUE(empty.has_value());
  auto eb = decode_body(empty->payload_slice());
  EXPECT_EQ(eb.param2, 0x8021);
  EXPECT_EQ(eb.output_sizes(), (std::vector<std::uint16_t>{2, 16, 16}));
  EXPECT_EQ(eb.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8}));
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, std::nullopt, std::nullopt,
                                        ReplyBuffer::Given, &capacity, ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2EncryptAesGcmCommon(1, 0, ByteSpan(iv), 8, kSymmetricEncodersKey, std::nullopt, std::nullopt,
                                             ReplyBuffer::Given, &capacity, ReplyBuffer::Given, 0, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(GcmEncoders, Decryption) {
  const std::vector<std::uint8_t> iv(12, 0x1F), ciphertext(40, 0xC1), tag16(16, 0x7A), tag10(10, 0x7A);
  const std::uint64_t capacity = 40;
  auto request = encode([&](encoded_request* r) {
    return Qox2DecryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, std::nullopt, ByteSpan(ciphertext),
                              ByteSpan(tag16), ReplyBuffer::Given, &capacity, nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 0x90E);
  EXPECT_EQ(body.param2, 0x38);
  EXPECT_EQ(body.param1, 40);
  std::vector<std::uint8_t> iv_area(16, 0);
  std::copy(iv.begin(), iv.end(), iv_area.begin());
  EXPECT_EQ(body.input_bytes[1], iv_area);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8, 40, 16}));
  EXPECT_EQ(body.input_length, 32 + 40 + 16);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{40}));
  auto empty = encode([&](encoded_request* r) {
    return Qox2DecryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, std::nullopt, std::nullopt, ByteSpan(tag16),
                              ReplyBuffer::Absent, &capacity, nullptr, r);
  });
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(decode_body(empty->payload_slice()).param2, 0x8038);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2DecryptAesGcm2(1, 0, ByteSpan(iv), kSymmetricEncodersKey, std::nullopt, ByteSpan(ciphertext),
                                        ByteSpan(tag10), ReplyBuffer::Given, &capacity, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(MacEncoders, CmacAndHmac) {
  const std::vector<std::uint8_t> data(100, 0xDA), big(16001, 0);
  auto cmac = encode([&](encoded_request* r) {
    return Qox2Mac(1, 0, kMacKindCmac, 3, kSymmetricEncodersKey, ByteSpan(data), ReplyBuffer::Given, nullptr, r);
  });
  ASSERT_TRUE(cmac);
  auto cb = decode_body(cmac->payload_slice());
  EXPECT_EQ(cmac->header().opcode, 0x607);
  EXPECT_EQ(cb.param1, 8);
  EXPECT_EQ(cb.param2, 7);
  EXPECT_EQ(cb.input_sizes(), (std::vector<std::uint16_t>{8, 100}));
  EXPECT_EQ(cb.outputs, (std::vector<Entry>{{1, 24, 16}}));
  EXPECT_EQ(cb.input_length, 108);
  EXPECT_EQ(cb.output_length, 16);
  auto probe = encode([&](encoded_request* r) {
    return Qox2Mac(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, std::nullopt, ReplyBuffer::Absent, nullptr, r);
  });
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(decode_body(probe->payload_slice()).param1, 10);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Mac(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, ByteSpan(big), ReplyBuffer::Given, nullptr,
                             r);
            }),
            codes::ERR_INCORRECT_ARG_LENGTH);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Mac(1, 0, 2, 7, kSymmetricEncodersKey, ByteSpan(data), ReplyBuffer::Given, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);

  struct HmacCase {
    std::uint32_t hash;
    std::uint16_t mac_length;
    std::string initial_value;
  };
  const std::vector<HmacCase> cases{
      {2, 20, ""},
      {3, 32, ""},
      {6, 28, "c1059ed8367cd5073070dd17f70e5939ffc00b316858151164f98fa7befa4fa4"},
      {4, 48,
       "cbbb9d5dc1059ed8629a292a367cd5079159015a3070dd17152fecd8f70e593967332667ffc00b318eb44a8768581511db0c2e0d64f98fa"
       "747b5481dbefa4fa4"},
      {5, 64,
       "6a09e667f3bcc908bb67ae8584caa73b3c6ef372fe94f82ba54ff53a5f1d36f1510e527fade682d19b05688c2b3e6c1f1f83d9abfb41bd6"
       "b5be0cd19137e2179"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto request = encode([&](encoded_request* r) {
      return Qox2Hmac(1, 0, c.hash, kSymmetricEncodersKey, ByteSpan(data), ReplyBuffer::Given, nullptr, r);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    const auto iv = hex(c.initial_value);
    EXPECT_EQ(body.param2, c.hash);
    EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 24, c.mac_length}}));
    EXPECT_EQ(body.input_length, 8 + iv.size() + 100);
    if (iv.empty()) {
      EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{8, 100}));
    } else {
      EXPECT_EQ(body.input_bytes[0], iv);
      EXPECT_EQ(body.input_sizes().size(), 3u);
    }
  }
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Hmac(1, 0, 1, kSymmetricEncodersKey, ByteSpan(data), ReplyBuffer::Given, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(MacEncoders, CmacVerification) {
  const std::vector<std::uint8_t> data(64, 1), mac(16, 0x3C), long_mac(17, 0);
  auto verify = encode([&](encoded_request* r) {
    return Qox2MacVerify(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, ByteSpan(data), 16, ByteSpan(mac), nullptr, r);
  });
  ASSERT_TRUE(verify);
  auto body = decode_body(verify->payload_slice());
  EXPECT_EQ(body.param1, 9);
  EXPECT_EQ(body.param2, 7);
  EXPECT_EQ(body.input_bytes[0], (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 16}));
  EXPECT_EQ(body.input_bytes[1], mac);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{8, 16, 8, 64}));
  EXPECT_EQ(body.input_length, 96);
  EXPECT_TRUE(body.outputs.empty());
  auto probe = encode([&](encoded_request* r) {
    return Qox2MacVerify(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, std::nullopt, 16, std::nullopt, nullptr, r);
  });
  ASSERT_TRUE(probe.has_value());
  auto pb = decode_body(probe->payload_slice());
  EXPECT_EQ(pb.param1, 11);
  EXPECT_EQ(pb.input_length, 32);
  EXPECT_EQ(pb.input_bytes[1], std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2MacVerify(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, ByteSpan(data), 17, ByteSpan(long_mac),
                                   nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2MacVerify(1, 0, kMacKindCmac, 7, kSymmetricEncodersKey, ByteSpan(data), 16, std::nullopt,
                                   nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

// Whole packet heads, worked out by hand from the symmetric conventions
// (sub-type 4, reserved word 10, the key handle in the body header).
TEST(SymmetricEncoders, WholePacketHeads) {
  static const std::vector<std::uint8_t> d32(32, 1), d20(20, 2);
  const testing::PacketHeadGolden goldens[] = {
      {"AES ECB encrypt",
       [](encoded_request* r) {
         return Qox2EncryptAesECB(0x40000006, 0, ByteSpan(d32), ReplyBuffer::Given, 0x44, nullptr, r);
       },
       "00000000 00000000 06000000 00000000 6200 2000 0e06 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "57 00 00 00 00 00 00 00",
       "00 02 01 00 1000 0000 2800 2000 0400 0000 00000000 0a000000 0000000000000000 4400000000000000"},
      {"HMAC SHA-256",
       [](encoded_request* r) {
         return Qox2Hmac(0x40000006, 0, 3, 0x44, ByteSpan(d20), ReplyBuffer::Given, nullptr, r);
       },
       "00000000 00000000 06000000 00000000 5600 2000 0706 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "57 00 00 00 00 00 00 00",
       "00 02 01 00 0800 0300 1c00 2000 0400 0000 00000000 0a000000 0000000000000000 4400000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
