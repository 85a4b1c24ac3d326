// AES: the CAVP vectors through the dispatching entry points (so each mask
// run checks the back end it selects), every back end the processor has
// against the bitsliced one, and the edges of the key set-up and the modes.
#include "crypto/aes/internal.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Runs AES through its key set-up, block, ECB, CBC, CTR and XTS entry points and checks the bytes
// that come back. Rows of function pointers let one loop body drive each implementation, and a row
// is passed over when its capability probe returns zero. A key schedule belongs to the
// implementation that built it, so a row keeps set-up and cipher functions together and they must
// not be mixed. Expected values come from vector files, constants here, single-block encryptions
// of the same row, or an outside oracle. Buffers prefilled with a marker byte show where a call
// must not write.
struct BackEnd {
  const char* name;
  bool available;
  int (*set_encrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  int (*set_decrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  aes_block_f encrypt;
  aes_block_f decrypt;
  aes_ctr32_f ctr32;
  // A bitsliced AES-128 schedule records 10 rounds, while the other two rows record 9 for the same
  // key.
  unsigned rounds_offset;  // rounds = Nr - rounds_offset
};

// The probes run at each call, so the table reflects the capability mask in force at that moment.
// The bitsliced row is always available, so loops over this table never pass without testing
// something.
std::vector<BackEnd> back_ends() {
  return {
      {"aes-ni", hwaes_capable() != 0, aes_hw_set_encrypt_key, aes_hw_set_decrypt_key, aes_hw_encrypt, aes_hw_decrypt,
       aes_hw_ctr32_encrypt_blocks, 1},
      {"vpaes", vpaes_capable() != 0, vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt, vpaes_decrypt,
       vpaes_ctr32_encrypt_blocks, 1},
      {"bitsliced", true, aes_nohw_set_encrypt_key, aes_nohw_set_decrypt_key, aes_nohw_encrypt, aes_nohw_decrypt,
       aes_nohw_ctr32_encrypt_blocks, 0},
  };
}

// GTEST_SKIP returns from the enclosing function, so use this directly in a test body. Checks
// placed before it still run and count on processors without the feature.
#define SKIP_UNLESS(cond, what) \
  if (!(cond)) GTEST_SKIP() << what << " is not available on this processor (or masked off)"

// FIPS 197 appendix C.
struct Fips197 {
  const char* key;
  const char* ciphertext;
};
constexpr const char* kFipsPlaintext = "00112233445566778899aabbccddeeff";
// The key length picks the variant: 32, 48 and 64 hex digits give 128, 192 and 256 bits.
const Fips197 kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

// Works in either direction: given a decrypting function and its matching schedule it decrypts. It
// handles exactly one block, so the input must hold at least 16 bytes.
std::string encrypt_hex(aes_block_f f, const AES_KEY& key, const Bytes& in) {
  Bytes out(16);
  f(in.data(), out.data(), &key);
  return to_hex(out);
}

}  // namespace

TEST(AesVectors, CavpEcbThroughTheDispatchingEntryPoints) {
  REQUIRE_VECTORS();
  int checked = 0;
  for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const int bits : {128, 192, 256}) {
      const std::string file = std::string("ciphers/AES/ECB/ECB") + kind + std::to_string(bits) + ".rsp";
      for (const Record& r : load_records(file)) {
        const Bytes key = from_hex(r.at("KEY")), pt = from_hex(r.at("PLAINTEXT")), ct = from_hex(r.at("CIPHERTEXT"));
        AES_KEY enc, dec;
        ASSERT_EQ(AES_set_encrypt_key(key.data(), bits, &enc), 0);
        ASSERT_EQ(AES_set_decrypt_key(key.data(), bits, &dec), 0);
        Bytes out(pt.size());
        // One call handles one 16-byte block, so longer messages are walked block by block.
        for (size_t i = 0; i < pt.size(); i += 16) AES_ecb_encrypt(pt.data() + i, out.data() + i, &enc, AES_ENCRYPT);
        ASSERT_EQ(to_hex(out), to_hex(ct)) << file;
        // The output was just shown to equal the ciphertext, so decrypting it over itself tests
        // the reverse direction and aliased buffers together.
        for (size_t i = 0; i < ct.size(); i += 16) AES_ecb_encrypt(out.data() + i, out.data() + i, &dec, AES_DECRYPT);
        ASSERT_EQ(to_hex(out), to_hex(pt)) << file;
        checked++;
      }
    }
  }
  // Guards against a parser or path problem that yields few records, where the loops would
  // otherwise finish without a failure.
  EXPECT_GT(checked, 2000);
}

TEST(AesVectors, CavpCbcOnBothCbcBackEnds) {
  REQUIRE_VECTORS();
  using Cbc = void (*)(const uint8_t*, uint8_t*, size_t, const AES_KEY*, uint8_t*, int);
  // The bitsliced back end has no row here, so with both probes at zero the loop below checks
  // nothing.
  struct CbcBackEnd {
    const char* name;
    bool available;
    Cbc cbc;
    int (*set_enc)(const uint8_t*, unsigned, AES_KEY*);
    int (*set_dec)(const uint8_t*, unsigned, AES_KEY*);
  };
  const CbcBackEnd cbcs[] = {
      {"aes-ni", hwaes_capable() != 0, aes_hw_cbc_encrypt, aes_hw_set_encrypt_key, aes_hw_set_decrypt_key},
      {"vpaes", vpaes_capable() != 0, vpaes_cbc_encrypt, vpaes_set_encrypt_key, vpaes_set_decrypt_key},
  };
  for (const CbcBackEnd& b : cbcs) {
    if (!b.available) continue;
    for (const char* kind : {"GFSbox", "VarKey", "MMT"}) {
      for (const unsigned bits : {128u, 192u, 256u}) {
        const std::string file = std::string("ciphers/AES/CBC/CBC") + kind + std::to_string(bits) + ".rsp";
        for (const Record& r : load_records(file)) {
          const Bytes key = from_hex(r.at("KEY")), pt = from_hex(r.at("PLAINTEXT"));
          const Bytes ct = from_hex(r.at("CIPHERTEXT"));
          AES_KEY enc, dec;
          b.set_enc(key.data(), bits, &enc);
          b.set_dec(key.data(), bits, &dec);
          Bytes iv = from_hex(r.at("IV")), out(pt.size());
          b.cbc(pt.data(), out.data(), pt.size(), &enc, iv.data(), 1);
          ASSERT_EQ(to_hex(out), to_hex(ct)) << b.name << " " << file;
          // CBC hands back the last ciphertext block through the IV, which lets a later call
          // continue the chain.
          EXPECT_EQ(to_hex(iv), to_hex(Bytes(ct.end() - 16, ct.end())));
          // Encryption overwrote the IV, so it must be reloaded or the first decrypted block would
          // be wrong.
          iv = from_hex(r.at("IV"));
          // In CBC each ciphertext block is also XORed into the next plaintext block, so an
          // in-place call must keep it before overwriting it.
          b.cbc(out.data(), out.data(), out.size(), &dec, iv.data(), 0);  // in place
          ASSERT_EQ(to_hex(out), to_hex(pt)) << b.name << " " << file;
        }
      }
    }
  }
}

TEST(AesKernels, Fips197OnEveryBackEndWithItsRoundCount) {
  for (const BackEnd& b : back_ends()) {
    if (!b.available) continue;
    for (size_t i = 0; i < 3; i++) {
      const Bytes key = from_hex(kFips197[i].key);
      const unsigned bits = static_cast<unsigned>(key.size() * 8);
      AES_KEY enc, dec;
      ASSERT_EQ(b.set_encrypt_key(key.data(), bits, &enc), 0);
      ASSERT_EQ(b.set_decrypt_key(key.data(), bits, &dec), 0);
      // The round count is 10, 12 or 14: 128 / 32 + 6 = 10, from which a hardware row takes one
      // and expects 9.
      EXPECT_EQ(enc.rounds, bits / 32 + 6 - b.rounds_offset) << b.name;
      EXPECT_EQ(encrypt_hex(b.encrypt, enc, from_hex(kFipsPlaintext)), kFips197[i].ciphertext) << b.name << bits;
      EXPECT_EQ(encrypt_hex(b.decrypt, dec, from_hex(kFips197[i].ciphertext)), kFipsPlaintext) << b.name << bits;
    }
  }
}

// The expected output is built with the same row's single-block function, which the FIPS 197 test
// ties to known answers. A mismatch here therefore points to batching or counter handling.
TEST(AesKernels, Ctr32MatchesOneBlockEncryptionsAcrossTheCounterWrap) {
  // Counter blocks ending in ...fffffffa reach the 32-bit wrap inside the runs
  // (inside a batch of eight for the bitsliced back end).
  const Bytes key = pattern(32, 1);
  for (const BackEnd& b : back_ends()) {
    if (!b.available) continue;
    for (const unsigned bits : {128u, 192u, 256u}) {
      AES_KEY ks;
      b.set_encrypt_key(key.data(), bits, &ks);
      // The first counter stays far from the wrap. From fffffffa, blocks 0 to 5 use fffffffa to
      // ffffffff and block 6 uses 00000000.
      for (const char* iv_hex : {"000102030405060708090a0b00000005", "f0f1f2f3f4f5f6f7f8f9fafbfffffffa"}) {
        const Bytes iv = from_hex(iv_hex);
        // The counts include zero and sit on and around 4, 8, 16 and 32, so that full batches and
        // leftovers are both met.
        for (const size_t blocks : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
          const Bytes in = pattern(16 * blocks, static_cast<uint32_t>(blocks));
          Bytes want = in;
          Bytes ctr = iv;
          for (size_t j = 0; j < blocks; j++) {
            uint8_t ks_block[16];
            b.encrypt(ctr.data(), ks_block, &ks);
            for (int i = 0; i < 16; i++) want[16 * j + i] ^= ks_block[i];
            // The loop condition does the work: it increments a big-endian counter in bytes 12 to
            // 15 and moves left only while a byte wraps to zero. A carry out of byte 12 is
            // dropped, so the first 12 bytes never change.
            for (int i = 15; i >= 12 && ++ctr[i] == 0; i--) {
            }
          }
          Bytes out(in.size());
          const Bytes iv_before = iv;
          b.ctr32(in.data(), out.data(), blocks, &ks, iv.data());
          ASSERT_EQ(to_hex(out), to_hex(want)) << b.name << " " << bits << " " << blocks << " " << iv_hex;
          // The counter block is input only; a caller that splits a message must advance it
          // between calls.
          EXPECT_EQ(iv, iv_before);
          Bytes inplace = in;
          b.ctr32(inplace.data(), inplace.data(), blocks, &ks, iv.data());
          ASSERT_EQ(inplace, want) << b.name;
        }
      }
    }
  }
}

TEST(AesKernels, KeySetUpEdges) {
  // At 64 bytes the buffer is long enough even for the 512-bit request.
  const Bytes key = pattern(64, 2);
  for (const unsigned bits : {0u, 64u, 129u, 512u}) {
    AES_KEY ks;
    // The known fill makes any write before the rejection visible in the comparison below.
    memset(&ks, 0xab, sizeof(ks));
    const AES_KEY before = ks;
    EXPECT_EQ(AES_set_encrypt_key(key.data(), bits, &ks), -2) << bits;
    EXPECT_EQ(AES_set_decrypt_key(key.data(), bits, &ks), -2) << bits;
    EXPECT_EQ(memcmp(&ks, &before, sizeof(ks)), 0);
  }
  AES_KEY ks, other;
  // The comparison covers the whole structure, including bytes a 192-bit schedule may leave
  // unwritten, so both start from equal contents.
  memset(&ks, 0, sizeof(ks));
  memset(&other, 0, sizeof(other));
  // The bitsliced function reports a bad size as 1, whereas the dispatching one returns -2.
  EXPECT_EQ(aes_nohw_set_encrypt_key(key.data(), 64, &ks), 1);
  aes_nohw_set_encrypt_key(key.data(), 192, &ks);
  aes_nohw_set_decrypt_key(key.data(), 192, &other);
  EXPECT_EQ(memcmp(&ks, &other, sizeof(ks)), 0) << "bitsliced schedules are direction-free";

  SKIP_UNLESS(hwaes_capable(), "AES-NI");
  EXPECT_EQ(AES_set_encrypt_key(nullptr, 128, &ks), -1);
  // Both arguments are bad here, and -1 shows that the null key is reported ahead of the size.
  EXPECT_EQ(aes_hw_set_encrypt_key(nullptr, 100, &ks), -1);
  EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), 100, &ks), -2);
  // Both key-expansion computations (chosen by the AVX bit) build the same
  // schedule; the override cannot add AVX, so flip the word in place.
  const uint32_t saved = OPENSSL_ia32cap_P[1];
  for (const unsigned bits : {128u, 192u, 256u}) {
    AES_KEY with_avx, without_avx;
    memset(&with_avx, 0, sizeof(with_avx));
    memset(&without_avx, 0, sizeof(without_avx));
    OPENSSL_ia32cap_P[1] = saved | (1u << 28);
    aes_hw_set_decrypt_key(key.data(), bits, &with_avx);
    OPENSSL_ia32cap_P[1] = saved & ~(1u << 28);
    aes_hw_set_decrypt_key(key.data(), bits, &without_avx);
    OPENSSL_ia32cap_P[1] = saved;
    EXPECT_EQ(memcmp(&with_avx, &without_avx, sizeof(AES_KEY)), 0) << bits;
  }
}

TEST(AesModes, EcbAndCbcEdges) {
  const Bytes key = pattern(16, 3), in = pattern(48, 4);
  if (vpaes_capable()) {
    AES_KEY ks;
    vpaes_set_encrypt_key(key.data(), 128, &ks);
    Bytes iv = pattern(16, 5), out(48, 0xee);
    const Bytes iv_before = iv;
    // Fifteen bytes hold no whole block, so neither the output nor the IV may change.
    vpaes_cbc_encrypt(in.data(), out.data(), 15, &ks, iv.data(), 1);
    EXPECT_EQ(out, Bytes(48, 0xee));
    EXPECT_EQ(iv, iv_before);
    // Of 40 bytes only 32 form whole blocks. The last 8 are dropped, the final 16 output bytes
    // keep their marker, and the IV becomes the second ciphertext block.
    vpaes_cbc_encrypt(in.data(), out.data(), 40, &ks, iv.data(), 1);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xee));
    EXPECT_EQ(iv, Bytes(out.begin() + 16, out.begin() + 32));
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 32)),
              to_hex(oracle::cipher("aes-128-cbc", key, iv_before, Bytes(in.begin(), in.begin() + 32), true)));
  }
  SKIP_UNLESS(hwaes_capable(), "AES-NI");
  AES_KEY enc, dec;
  aes_hw_set_encrypt_key(key.data(), 128, &enc);
  aes_hw_set_decrypt_key(key.data(), 128, &dec);
  Bytes out(48, 0xee);
  aes_hw_ecb_encrypt(in.data(), out.data(), 40, &enc, 1);
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xee));
  EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 32)),
            to_hex(oracle::cipher("aes-128-ecb", key, {}, Bytes(in.begin(), in.begin() + 32), true)));
  // Length 8 must do nothing in either direction, and 40 must leave the third block alone, so each
  // round trip ends at the original input.
  for (const size_t len : {8, 16, 40, 48}) {
    Bytes ecb = in;
    aes_hw_ecb_encrypt(ecb.data(), ecb.data(), len, &enc, 1);
    aes_hw_ecb_encrypt(ecb.data(), ecb.data(), len, &dec, 0);
    EXPECT_EQ(ecb, in) << len;
  }
  // CBC encryption of 20 bytes: the last 4 bytes are encrypted zero-filled,
  // only the 20 bytes the caller asked for are written, and the IV holds the
  // whole second ciphertext block.
  Bytes iv = pattern(16, 6);
  const Bytes iv_before = iv;
  out.assign(48, 0xee);
  aes_hw_cbc_encrypt(in.data(), out.data(), 20, &enc, iv.data(), 1);
  Bytes padded(in.begin(), in.begin() + 20);
  // The oracle gets the same zero-filled message: 20 bytes plus 12 zeros make two blocks.
  padded.resize(32, 0);
  const Bytes want = oracle::cipher("aes-128-cbc", key, iv_before, padded, true);
  EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 20)), to_hex(Bytes(want.begin(), want.begin() + 20)));
  EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(28, 0xee));
  EXPECT_EQ(to_hex(iv), to_hex(Bytes(want.begin() + 16, want.end())));
  iv = pattern(16, 6);
  out.assign(48, 0xee);
  aes_hw_cbc_encrypt(in.data(), out.data(), 0, &enc, iv.data(), 1);
  EXPECT_EQ(out, Bytes(48, 0xee));
  EXPECT_EQ(iv, iv_before);
  // Decryption in place over lengths that take each step of the bulk path.
  for (size_t len = 16; len <= 16 * 19; len += 16) {
    // Lengths run from 1 to 19 blocks, and the length also seeds the pattern.
    const Bytes msg = pattern(len, static_cast<uint32_t>(len));
    const Bytes ct = oracle::cipher("aes-128-cbc", key, iv_before, msg, true);
    Bytes buf = ct;
    // The previous turn left its last ciphertext block here.
    iv = iv_before;
    aes_hw_cbc_encrypt(buf.data(), buf.data(), len, &dec, iv.data(), 0);
    ASSERT_EQ(to_hex(buf), to_hex(msg)) << len;
    // The saved ciphertext is needed because buf now holds plaintext.
    EXPECT_EQ(iv, Bytes(ct.end() - 16, ct.end()));
  }
}

TEST(AesModes, XtsAgainstCavpAndOpenSsl) {
  SKIP_UNLESS(hwaes_capable(), "AES-NI");
  auto xts = [](const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    // The key is two equal halves, data key then tweak key, so 32 bytes give 32 * 4 = 128 bits for
    // each.
    const unsigned bits = static_cast<unsigned>(key.size() * 4);
    AES_KEY data, tweak;
    if (encrypt) {
      aes_hw_set_encrypt_key(key.data(), bits, &data);
    } else {
      aes_hw_set_decrypt_key(key.data(), bits, &data);
    }
    // XTS encrypts the tweak in both directions, so this schedule is an encrypting one even when
    // the data is decrypted.
    aes_hw_set_encrypt_key(key.data() + key.size() / 2, bits, &tweak);
    Bytes out(in.size());
    (encrypt ? aes_hw_xts_encrypt : aes_hw_xts_decrypt)(in.data(), out.data(), in.size(), &data, &tweak, iv.data());
    return out;
  };
  for (const size_t key_len : {32, 64}) {
    const Bytes key = pattern(key_len, 7), iv = pattern(16, 8);
    // Lengths that are not multiples of 16 need ciphertext stealing; 95, 96 and 97 lie around six
    // whole blocks.
    for (const size_t len : {16, 17, 31, 95, 96, 97, 111, 200}) {
      const Bytes pt = pattern(len, static_cast<uint32_t>(len));
      const Bytes ct = xts(key, iv, pt, true);
      const std::string name = key_len == 32 ? "aes-128-xts" : "aes-256-xts";
      ASSERT_EQ(to_hex(ct), to_hex(oracle::cipher(name, key, iv, pt, true))) << len;
      ASSERT_EQ(to_hex(xts(key, iv, ct, false)), to_hex(pt)) << len;
    }
  }
  REQUIRE_VECTORS();
  int checked = 0;
  for (const char* file :
       {"ciphers/AES/XTS/tweak-128hexstr/XTSGenAES128.rsp", "ciphers/AES/XTS/tweak-128hexstr/XTSGenAES256.rsp"}) {
    for (const Record& r : load_records(file)) {
      // The unit length is in bits, and the functions take whole bytes, so a length such as 130 is
      // passed over.
      if (std::stoi(r.at("DataUnitLen")) % 8 != 0) continue;
      const Bytes key = from_hex(r.at("Key")), iv = from_hex(r.at("i"));
      const Bytes pt = from_hex(r.at("PT")), ct = from_hex(r.at("CT"));
      ASSERT_EQ(to_hex(xts(key, iv, pt, true)), to_hex(ct)) << r.at("COUNT");
      ASSERT_EQ(to_hex(xts(key, iv, ct, false)), to_hex(pt)) << r.at("COUNT");
      checked++;
    }
  }
  EXPECT_GT(checked, 500);
}

TEST(AesModes, CtrAgreesWithOpenSsl) {
  for (const size_t key_len : {16, 24, 32}) {
    // The last four bytes start at fcfdfe00 and reach fcfdfe82 after 131 blocks. Without a 32-bit
    // wrap, this counter and a full 128-bit one give the same stream.
    const Bytes key = pattern(key_len, 9), iv = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfe00");
    AES_KEY ks;
    aes_block_f block = nullptr;
    const aes_ctr32_f ctr = aes_ctr_set_key(&ks, nullptr, &block, key.data(), key.size());
    ASSERT_NE(ctr, nullptr);
    ASSERT_NE(block, nullptr);
    const std::string name = "aes-" + std::to_string(key_len * 8) + "-ctr";
    const Bytes msg = pattern(16 * 131, 10);
    Bytes out(msg.size());
    ctr(msg.data(), out.data(), msg.size() / 16, &ks, iv.data());
    EXPECT_EQ(to_hex(out), to_hex(oracle::cipher(name, key, iv, msg, true))) << name;
  }
  // Without a GCM key or block output the schedule and CTR32 function still come back.
  AES_KEY ks;
  EXPECT_NE(aes_ctr_set_key(&ks, nullptr, nullptr, pattern(16, 1).data(), 16), nullptr);
}
