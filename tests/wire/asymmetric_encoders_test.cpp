/*
 * Runs the request encoders for RSA, ECDSA, point multiplication and random numbers, takes the
 * packets apart again and compares them with expected values. An encoder fills the encoded_request
 * it is handed and returns a code: encode() is used where a packet must come out, code_of() where
 * a refusal must. decode_body() turns the payload into entries, lengths and parameters, while
 * opcode and session are read from the header. Several tests set a probe, a call without data or
 * reply buffers, beside a real request.
 */
#include "tests/wire/request_body.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using testing::be64;
using testing::code_of;
using testing::decode_body;
using testing::encode;
using testing::Entry;

// The handle appears as an integer in the body and also travels as an 8-byte big-endian input,
// which kKeyInput spells out: 0x0000000100000022 becomes 00 00 00 01 00 00 00 22. The two
// constants must change together.
constexpr std::uint64_t kKey = 0x0000000100000022u;
const std::vector<std::uint8_t> kKeyInput{0, 0, 0, 1, 0, 0, 0, 0x22};

TEST(RsaEncoders, Pkcs1v15SignOfADigestInfo) {
  const std::vector<std::uint8_t> digest_info(51, 0x30);
  const std::uint64_t capacity = 256;
  auto request = encode([&](encoded_request* r) {
    return Qox2Pkcs1v15CrtEnc2(0xC0000009, 0, kKey, 0, ByteSpan(digest_info), ReplyBuffer::Given, &capacity, nullptr,
                               r);
  });
  ASSERT_TRUE(request);
  const auto& h = request->header();
  EXPECT_EQ(h.opcode, 0x402);
  EXPECT_EQ(h.msg_type, 0x57);
  // The top two bits of the session argument are not carried over: 0xC0000009 goes in and 9 comes
  // out.
  EXPECT_EQ(h.session_handle, 9u);
  EXPECT_EQ(h.req_type, 0);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.sub_type, 4);
  EXPECT_EQ(body.reserved_word, 10u);
  EXPECT_EQ(body.request_flag, 1);
  EXPECT_EQ(body.key_handle, kKey);
  // An entry holds 0 for an input or 1 for an output, then the real length, then the length it
  // takes up. Here 51 stays 51; the ECDSA encoders would round it up to a multiple of 8.
  EXPECT_EQ(body.inputs, (std::vector<Entry>{{0, 8, 8}, {0, 51, 51}}));
  EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 2, 2}, {1, 256, 256}}));
  EXPECT_EQ(body.input_bytes[0], kKeyInput);
  EXPECT_EQ(body.input_bytes[1], digest_info);
  EXPECT_EQ(body.param1, 0);
  EXPECT_EQ(body.param2, 0);
  // The totals add up the entries: 8 for the key handle and 51 of data make 59, and a 2-byte
  // length and 256 of reply make 258.
  EXPECT_EQ(body.input_length, 59);
  EXPECT_EQ(body.output_length, 258);
}

TEST(RsaEncoders, Pkcs1v15EncryptAndProbes) {
  const std::uint64_t capacity = 256;
  const std::vector<std::uint8_t> data(20, 1);
  auto encrypt = encode([&](encoded_request* r) {
    return Qox2Pkcs1v15Enc2(1, 0, kKey, 1, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r);
  });
  ASSERT_TRUE(encrypt.has_value());
  EXPECT_EQ(encrypt->header().opcode, 0x302);
  EXPECT_EQ(decode_body(encrypt->payload_slice()).param2, 1);
  // A probe leaves out the data and the reply buffer. The data keeps its entry, with length 0, but
  // the reply entry disappears, so a single output of 2 bytes is left.
  auto probe = encode([&](encoded_request* r) {
    return Qox2Pkcs1v15CrtEnc2(1, 0, kKey, 0, std::nullopt, ReplyBuffer::Absent, &capacity, nullptr, r);
  });
  ASSERT_TRUE(probe);
  auto body = decode_body(probe->payload_slice());
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{8, 0}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(body.output_length, 2) << "without an output only the result length is announced";

  // This refusal and the next each change one argument of the accepted encrypt call: a block type
  // of 2, then a second argument of 1. The codes differ, so a caller can tell a bad block type
  // from other bad arguments.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v15Enc2(1, 0, kKey, 2, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r);
            }),
            codes::ERR_ILLEGAL_BLOCK_TYPE);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v15Enc2(1, 1, kKey, 1, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v15EncCommon(1, 0, kKey, 1, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r, 0,
                                           1);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(RsaEncoders, Pkcs1v15DecryptOpcodeByModulusLength) {
  struct Case {
    std::uint16_t modulus;
    bool private_key;
    std::uint32_t code;
    std::uint16_t opcode;
  };
  // The opcode changes past a modulus of 128 bytes: with the private key, 128 gives 0x204 and 129
  // gives 0x202. The outer edges are tried from both sides as well: 17 and 512 pass, 16 and 513
  // are refused.
  const std::vector<Case> cases{
      {256, false, 0, 0x102},
      {256, true, 0, 0x202},
      {128, false, 0, 0x104},
      {128, true, 0, 0x204},
      {17, true, 0, 0x204},
      {129, true, 0, 0x202},
      {512, false, 0, 0x102},
      {16, false, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
      {513, true, codes::ERR_ILLEGAL_INPUT_LENGTH, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modulus);
    const std::vector<std::uint8_t> data(c.modulus, 7);
    const std::uint16_t capacity = c.modulus;
    // The fourth argument goes along with the choice of function: 1 for the CRT call, 0 for the
    // other.
    auto call = [&](encoded_request* r) {
      return c.private_key ? Qox2Pkcs1v15CrtDec2(1, 0, kKey, 1, c.modulus, ByteSpan(data), ReplyBuffer::Given, 0,
                                                 &capacity, nullptr, r)
                           : Qox2Pkcs1v15Dec2(1, 0, kKey, 0, c.modulus, ByteSpan(data), ReplyBuffer::Given, 0,
                                              &capacity, nullptr, r);
    };
    if (c.code != 0) {
      EXPECT_EQ(code_of(call), c.code);
      continue;
    }
    auto request = encode(call);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header().opcode, c.opcode);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(body.param1, c.modulus);
    // The data is as long as the modulus and is not padded: a modulus of 129 gives 129 + 8 = 137.
    EXPECT_EQ(body.input_length, c.modulus + 8);
    EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{8, c.modulus}));
  }
  const std::uint16_t capacity = 256;
  // Absent data is refused when a reply buffer is given; the signing probe earlier had neither.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v15CrtDec2(1, 0, kKey, 1, 256, std::nullopt, ReplyBuffer::Given, 0, &capacity, nullptr,
                                         r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(RsaEncoders, OaepParams) {
  const std::vector<std::uint8_t> data(32, 1);
  const std::uint64_t capacity = 256;
  auto enc = encode([&](encoded_request* r) {
    return Qox2Pkcs1v22Enc2(1, 0, kKey, 2, 3, 0, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r);
  });
  ASSERT_TRUE(enc);
  auto eb = decode_body(enc->payload_slice());
  EXPECT_EQ(enc->header().opcode, 0x004);
  EXPECT_EQ(eb.param1, 0);
  // The argument 3 sits two bits up, the argument 2 in the low bits, and encryption adds 0x8000:
  // 12 + 2 + 0x8000 is 0x800E. Decryption below has no high bit: 20 + 2 is 22.
  EXPECT_EQ(eb.param2, (3 << 2) | 0x8002);
  EXPECT_EQ(eb.request_flag, 1);
  auto dec = encode([&](encoded_request* r) {
    return Qox2Pkcs1v22Dec2(1, 0, kKey, 2, 5, 1, ByteSpan(data), ReplyBuffer::Given, &capacity, 0, nullptr, r);
  });
  ASSERT_TRUE(dec.has_value());
  auto db = decode_body(dec->payload_slice());
  EXPECT_EQ(dec->header().opcode, 0x804);
  EXPECT_EQ(db.param1, 32);
  EXPECT_EQ(db.param2, (5 << 2) | 2);
  EXPECT_EQ(db.input_length, 40);
  // Encryption refuses 3 as the low-bit value, which is what the PSS calls below pass in that
  // place.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v22Enc2(1, 0, kKey, 3, 3, 0, ByteSpan(data), ReplyBuffer::Given, &capacity, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(RsaEncoders, PssSignAndVerify) {
  const std::uint64_t capacity = 256;
  const std::vector<std::uint8_t> short_digest(31, 1), digest(32, 2), signature(256, 3);
  // One byte decides: a 31-byte digest is refused, and the same call with 32 bytes goes through.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2Pkcs1v22SignWithSalt(1, 0, kKey, 3, 3, 1, ByteSpan(short_digest), 1, 32, ReplyBuffer::Given,
                                              &capacity, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  auto sign = encode([&](encoded_request* r) {
    return Qox2Pkcs1v22SignWithSalt(1, 0, kKey, 3, 3, 1, ByteSpan(digest), 1, 32, ReplyBuffer::Given, &capacity,
                                    nullptr, r);
  });
  ASSERT_TRUE(sign);
  auto sb = decode_body(sign->payload_slice());
  EXPECT_EQ(sign->header().opcode, 0x804);
  EXPECT_EQ(sb.param2, 0x800F);
  EXPECT_EQ(sb.param1, 0x8000);
  // A salted request puts the salt length in front as an 8-byte big-endian input, so the total is
  // 8 + 8 + 32 = 48. Without a salt that entry is gone, param1 drops to 0 and the total is 40.
  EXPECT_EQ(sb.input_sizes(), (std::vector<std::uint16_t>{8, 8, 32}));
  EXPECT_EQ(sb.input_bytes[0], (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 32}));
  EXPECT_EQ(sb.input_length, 48);
  EXPECT_EQ(sb.request_flag, 1);
  auto unsalted = encode([&](encoded_request* r) {
    return Qox2Pkcs1v22SignWithSalt(1, 0, kKey, 3, 3, 0, ByteSpan(digest), 0, 0, ReplyBuffer::Given, &capacity, nullptr,
                                    r);
  });
  ASSERT_TRUE(unsalted.has_value());
  EXPECT_EQ(unsalted->header().opcode, 0x004);
  EXPECT_EQ(decode_body(unsalted->payload_slice()).param1, 0);
  EXPECT_EQ(decode_body(unsalted->payload_slice()).input_length, 40);

  auto verify = encode([&](encoded_request* r) {
    return Qox2Pkcs1v22VerifyWithSalt2(1, 0, kKey, 3, 3, ByteSpan(digest), 1, 32, ByteSpan(signature), nullptr, r);
  });
  ASSERT_TRUE(verify);
  auto vb = decode_body(verify->payload_slice());
  EXPECT_EQ(verify->header().opcode, 0x004);
  // Verification packs the signature length and the salt bit into one field: 256 | 0x8000 is
  // 0x8100. Among the inputs the signature comes before the digest, and the total is 8 + 8 + 256 +
  // 32 = 304.
  EXPECT_EQ(vb.param1, 256 | 0x8000);
  EXPECT_EQ(vb.param2, (3 << 2) | 3);
  EXPECT_EQ(vb.input_sizes(), (std::vector<std::uint16_t>{8, 8, 256, 32}));
  EXPECT_EQ(vb.input_length, 256 + 32 + 16);
  EXPECT_EQ(vb.output_sizes(), (std::vector<std::uint16_t>{2, 512}));
}

TEST(RsaEncoders, RawModExp) {
  const std::vector<std::uint8_t> data(256, 9);
  auto request = encode([&](encoded_request* r) {
    return Qox2ModExpWithKeyOnHSM(1, 0, kKey, 1, ByteSpan(data), 256, ReplyBuffer::Given, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 0x804);
  // Without the request flag there is no 2-byte result length either: the one output entry is the
  // 256-byte block itself.
  EXPECT_EQ(body.request_flag, 0);
  EXPECT_EQ(body.param1, 256);
  EXPECT_EQ(body.input_length, 264);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{256}));
}

TEST(EcdsaEncoders, SignLayoutForP256AndP521) {
  struct Case {
    std::uint16_t prime;
    std::size_t digest;
    std::uint16_t half, input_length, output_length;
  };
  // Lengths are rounded up to multiples of 8. In the second row 66 becomes 72, so the inputs are 8
  // + 72 + 8 + 64 = 152 and the outputs 2 + 72 + 72 = 146. The third row also pads its digest,
  // from 20 to 24.
  for (const auto& c : {Case{32, 32, 32, 80, 66}, Case{66, 64, 72, 152, 146}, Case{48, 20, 48, 88, 98}}) {
    SCOPED_TRACE(c.prime);
    // aux is longer than the primes tried here, yet its entry must state the prime's length: the
    // prime decides, not the span.
    const std::vector<std::uint8_t> aux(80, 0), digest(c.digest, 0xD1);
    auto request = encode([&](encoded_request* r) {
      return Qox2ECDSASign2(1, 0, kKey, ByteSpan(aux), &c.prime, ByteSpan(digest), ReplyBuffer::Given,
                            ReplyBuffer::Given, nullptr, r);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, 0x601E);
    EXPECT_EQ(body.param1, c.prime << 8);
    EXPECT_EQ(body.request_flag, 1);
    const auto d = static_cast<std::uint16_t>((c.digest + 7) / 8 * 8);
    EXPECT_EQ(
        body.inputs,
        (std::vector<Entry>{{0, 8, 8}, {0, c.prime, c.half}, {0, 8, 8}, {0, static_cast<std::uint16_t>(c.digest), d}}));
    EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 2, 2}, {1, c.prime, c.half}, {1, c.prime, c.half}}));
    // Two lengths share the first 8-byte word, with the prime from bit 16 up: 66 and 64 give
    // 0x420040.
    EXPECT_EQ(be64(body.input_bytes[0], 0), (std::uint64_t{c.prime} << 16) | c.digest);
    EXPECT_EQ(body.input_length, c.input_length);
    EXPECT_EQ(body.output_length, c.output_length);
    EXPECT_EQ(body.input_bytes[2], kKeyInput);
  }
  const std::uint16_t prime = 32, too_big = 81, zero = 0;
  const std::vector<std::uint8_t> forty(40, 1);
  // A 40-byte digest is a multiple of 8 but not a length that is_valid_hashlen accepts. The prime
  // of 81 after it is refused with a different code.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ECDSASign2(1, 0, kKey, std::nullopt, &prime, ByteSpan(forty), ReplyBuffer::Given,
                                    ReplyBuffer::Given, nullptr, r);
            }),
            codes::ERR_UNSUPPORTED_INPUT_LENGTH);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ECDSASign2(1, 0, kKey, std::nullopt, &too_big, std::nullopt, ReplyBuffer::Absent,
                                    ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  // With a prime of 0 the probe keeps its four entries: the two 8-byte ones stay, and the two of
  // variable length shrink to 0.
  auto probe = encode([&](encoded_request* r) {
    return Qox2ECDSASign2(1, 0, kKey, std::nullopt, &zero, std::nullopt, ReplyBuffer::Absent, ReplyBuffer::Absent,
                          nullptr, r);
  });
  ASSERT_TRUE(probe);
  EXPECT_EQ(decode_body(probe->payload_slice()).input_sizes(), (std::vector<std::uint16_t>{8, 0, 8, 0}));
}

TEST(EcdsaEncoders, VerifyPutsSBeforeR) {
  // The different fill bytes make the order visible. The arguments go r then s, but the packet
  // carries s, r, the key handle and then the digest.
  const std::vector<std::uint8_t> digest(32, 0xDD), r_half(32, 0x11), s_half(32, 0x22);
  auto request = encode([&](encoded_request* r) {
    return Qox2ECDSAVerify2(1, 0, 32, kKey, ByteSpan(digest), ByteSpan(r_half), ByteSpan(s_half), 0, nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 0x701E);
  EXPECT_EQ(body.request_flag, 0);
  EXPECT_EQ(body.input_bytes[0], (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 32}));
  EXPECT_EQ(body.input_bytes[1], s_half);
  EXPECT_EQ(body.input_bytes[2], r_half);
  EXPECT_EQ(body.input_bytes[3], kKeyInput);
  EXPECT_EQ(body.input_bytes[4], digest);
  EXPECT_TRUE(body.outputs.empty());
  EXPECT_EQ(body.input_length, 2 * 32 + 32 + 16);
  auto probe = encode([&](encoded_request* r) {
    return Qox2ECDSAVerify2(1, 0, 0, kKey, std::nullopt, std::nullopt, std::nullopt, 1, nullptr, r);
  });
  ASSERT_TRUE(probe);
  // One missing half is refused when the length is 32, although the probe above passes with both
  // missing and a length of 0.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ECDSAVerify2(1, 0, 32, kKey, ByteSpan(digest), std::nullopt, ByteSpan(s_half), 0, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ECDSAVerify2(1, 0, 88, kKey, ByteSpan(digest), ByteSpan(r_half), ByteSpan(s_half), 0, nullptr,
                                      r);
            }),
            codes::ERR_INVALID_MEMCPY_OP);
}

TEST(PointMultiplication, FieldLengthsAndParams) {
  struct Case {
    std::uint32_t curve;
    std::uint16_t field, padded, opcode, param1, param2;
  };
  // Part of the curve number moves into param2: 34 is 32 + 2 and gives 2 with 0x4000, while 22 is
  // 16 + 6 and gives 6 with 0x2000. Curves 0, 2 and 4 arrive in param1 unchanged.
  for (const auto& c :
       {Case{4, 66, 72, 0x201E, 4, 0}, Case{2, 32, 32, 0x201E, 2, 0}, Case{34, 32, 32, 0x201E, 2, 0x4000},
        Case{0, 24, 24, 0x201E, 0, 0}, Case{22, 20, 24, 0x201E, 6, 0x2000}}) {
    SCOPED_TRACE(c.curve);
    const std::vector<std::uint8_t> x(c.field, 1), y(c.field, 2), aux(c.field, 3);
    auto request = encode([&](encoded_request* r) {
      return Qox2PointMulWithScalarOnHSM(1, 0, c.curve, ByteSpan(aux), kKey, ByteSpan(x), ByteSpan(y),
                                         ReplyBuffer::Given, ReplyBuffer::Given, nullptr, r);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, c.opcode);
    EXPECT_EQ(body.param1, c.param1);
    EXPECT_EQ(body.param2, c.param2);
    EXPECT_EQ(body.inputs,
              (std::vector<Entry>{{0, c.field, c.padded}, {0, c.field, c.padded}, {0, 8, 8}, {0, c.field, c.padded}}));
    EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, c.field, c.padded}, {1, c.field, c.padded}}));
    // Three padded fields and the key handle: for curve 4 that is 3 * 72 + 8 = 224 in, and 2 * 72
    // = 144 out.
    EXPECT_EQ(body.input_length, 3 * c.padded + 8);
    EXPECT_EQ(body.output_length, 2 * c.padded);
    EXPECT_EQ(body.input_bytes[3][0], 3);
  }
  // A curve id from 128 to 255 needs no y coordinate.
  const std::vector<std::uint8_t> x(32, 1), aux(32, 3);
  auto montgomery = encode([&](encoded_request* r) {
    return Qox2PointMulWithScalarOnHSM(1, 0, 130, ByteSpan(aux), kKey, ByteSpan(x), std::nullopt, ReplyBuffer::Given,
                                       ReplyBuffer::Absent, nullptr, r);
  });
  ASSERT_TRUE(montgomery);
  auto mb = decode_body(montgomery->payload_slice());
  // Curve 130 is 128 + 2. The 128 turns up as bit 10 of the opcode, 0x241E in all, and as 64 in
  // param1, which makes 66.
  EXPECT_EQ(montgomery->header().opcode, 0x201E | (1 << 10));
  EXPECT_EQ(mb.param1, 2 + 64);
  // The y entry does not vanish: a single byte of value 1 takes its place, so the key handle and
  // aux keep their positions.
  EXPECT_EQ(mb.inputs[1], (Entry{0, 1, 1}));
  EXPECT_EQ(mb.input_bytes[1], (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2PointMulWithScalarOnHSM(1, 0, 6, ByteSpan(aux), kKey, ByteSpan(x), ByteSpan(x),
                                                 ReplyBuffer::Given, ReplyBuffer::Given, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
  // Curve 2, unlike 130, is refused without a y coordinate.
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2PointMulWithScalarOnHSM(1, 0, 2, ByteSpan(aux), kKey, ByteSpan(x), std::nullopt,
                                                 ReplyBuffer::Given, ReplyBuffer::Given, nullptr, r);
            }),
            codes::ERR_INVALID_ARGUMENTS);
}

TEST(Random, OneOutputOfTheRequestedLength) {
  // 65535 is the largest value a 16-bit length can hold, and it must reach out_len, the output
  // entry and param2 unchanged. No key takes part, so there are no inputs.
  auto request =
      encode([](encoded_request* r) { return GenerateFipsRandom(0x40000003, ReplyBuffer::Given, 65535, r); });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 5);
  EXPECT_EQ(request->header().msg_type, 0x59);
  EXPECT_EQ(request->header().session_handle, 3u);
  EXPECT_EQ(request->header().out_len, 65535);
  EXPECT_TRUE(body.inputs.empty());
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{65535}));
  EXPECT_EQ(body.param1, 0);
  EXPECT_EQ(body.param2, 65535);
  EXPECT_EQ(body.reserved_word, 120u);
}

TEST(IsValidHashlen, LowSixteenBits) {
  // 0x10020 is judged by its low half, 0x20 or 32, and passes; 0x10001 is judged as 1 and fails.
  // Zero counts as valid too.
  for (std::uint64_t n : {0, 16, 20, 28, 32, 48, 64, 0x10020}) EXPECT_TRUE(is_valid_hashlen(n)) << n;
  for (std::uint64_t n : {1, 24, 40, 66, 0x10001}) EXPECT_FALSE(is_valid_hashlen(n)) << n;
}

// Whole packet heads, worked out by hand: the PKCS#1 v1.5 sign request sets
// the request flag, raw modular exponentiation does not.
TEST(AsymmetricEncoders, WholePacketHeads) {
  // These are static so that the lambdas below can use them without a capture.
  static const std::vector<std::uint8_t> digest_info(51, 3), block(256, 4);
  static const std::uint64_t capacity = 256;
  const testing::PacketHeadGolden goldens[] = {
      {"PKCS#1 v1.5 sign",
       [](encoded_request* r) {
         return Qox2Pkcs1v15CrtEnc2(0x40000006, 0, 0x1234, 0, ByteSpan(digest_info), ReplyBuffer::Given, &capacity,
                                    nullptr, r);
       },
       "00000000 00000000 06000000 00000000 7b00 0201 0204 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "57 00 00 00 00 00 00 00",
       "00 02 02 01 0000 0000 3b00 0201 0400 0000 00000000 0a000000 0000000000000000 3412000000000000"},
      {"raw private modular exponentiation",
       [](encoded_request* r) {
         return Qox2ModExpWithKeyOnHSM(0x40000006, 0, 0x1234, 1, ByteSpan(block), 256, ReplyBuffer::Given, r);
       },
       "00000000 00000000 06000000 00000000 4201 0001 0408 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "57 00 00 00 00 00 00 00",
       "00 02 01 00 0001 0000 0801 0001 0400 0000 00000000 0a000000 0000000000000000 3412000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
