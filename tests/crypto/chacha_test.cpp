// ChaCha20, Poly1305 and ChaCha20-Poly1305: RFC 8439 vectors, every kernel
// against the one-block kernel and the portable AEAD path, OpenSSL and
// @noble/ciphers as oracles.
#include "crypto/chacha/chacha.h"

#include "crypto/aead/aead.h"
#include "crypto/aead/chacha20_poly1305.h"
#include "crypto/cpu/cpu.h"
#include "crypto/poly1305/poly1305.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

using namespace crypto_test;

namespace {

using Kernel = void (*)(uint8_t*, const uint8_t*, size_t, const uint32_t*, const uint32_t*);

// These are the raw kernels with no check of their own here, so a caller must test available
// before run; otherwise the processor may meet instructions it lacks.
struct ChachaKernel {
  const char* name;
  bool available;
  Kernel run;
};

// Capabilities are read on each call, so the list follows the capability words as they stand at
// that moment. The last entry is available everywhere, which leaves at least one kernel to run.
std::vector<ChachaKernel> chacha_kernels() {
  return {{"avx2", YWK_CAP_AVX2() != 0, ChaCha20_ctr32_avx2},
          {"ssse3_4x", YWK_CAP_SSSE3() != 0, ChaCha20_ctr32_ssse3_4x},
          {"ssse3", YWK_CAP_SSSE3() != 0, ChaCha20_ctr32_ssse3},
          {"nohw", true, ChaCha20_ctr32_nohw}};
}

// Feeds the message in chunks and lets the last one be shorter: 40 bytes with a piece of 16 go in
// as 16, 16 and 8. A piece of 0 would never advance through a message that is not empty. An empty
// message skips the loop and goes straight from init to finish.
Bytes poly1305_pieces(const Bytes& key, const Bytes& msg, size_t piece, size_t misalign = 0) {
  // The alignment makes misalign the exact distance from a 64-byte boundary, and the 64 spare
  // bytes keep the state inside the array for shifts up to 64.
  alignas(64) uint8_t storage[sizeof(poly1305_state) + 64];
  auto* state = reinterpret_cast<poly1305_state*>(storage + misalign);
  CRYPTO_poly1305_init(state, key.data());
  for (size_t off = 0; off < msg.size(); off += piece) {
    CRYPTO_poly1305_update(state, msg.data() + off, std::min(piece, msg.size() - off));
  }
  Bytes mac(16);
  CRYPTO_poly1305_finish(state, mac.data());
  return mac;
}

struct Sealed {
  Bytes ct;
  Bytes tag;  // extra ciphertext, then the tag
};

// Seals through the public front end. A tag_len of 0 selects the full 16 bytes. Because the extra
// ciphertext leads the tag buffer, ct followed by tag equals a plain seal of in followed by extra,
// which is what the callers compare.
Sealed seal(const Bytes& key, const Bytes& nonce, const Bytes& in, const Bytes& ad, const Bytes& extra = {},
            size_t tag_len = 0) {
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  EXPECT_TRUE(EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), key.size(), tag_len, nullptr));
  // The tag buffer is sized for the longest tag and cut to the length reported: 40 extra bytes and
  // a 16-byte tag fill 56, while a 7-byte tag with no extra leaves 7.
  Sealed s{Bytes(in.size()), Bytes(extra.size() + 16)};
  size_t tag_out = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_seal_scatter(&ctx, s.ct.data(), s.tag.data(), &tag_out, s.tag.size(), nonce.data(),
                                        nonce.size(), in.data(), in.size(), extra.data(), extra.size(), ad.data(),
                                        ad.size()));
  s.tag.resize(tag_out);
  EVP_AEAD_CTX_cleanup(&ctx);
  return s;
}

// Runs a check once with the stitched kernels (when the processor has
// SSE4.1) and once on the portable path, restoring the capability word.
template <typename F>
void on_both_paths(F&& check) {
  // The word is shared by the whole process, so nothing else may depend on it while a check runs.
  // An ASSERT inside the lambda returns from the lambda alone, so the restore below is still
  // reached.
  const uint32_t saved = OPENSSL_ia32cap_P[1];
  for (const bool kernels : {true, false}) {
    if (kernels && !(saved & (1u << 19))) continue;
    // Only bit 19 is cleared for the portable pass; the other capabilities stay as found.
    OPENSSL_ia32cap_P[1] = kernels ? saved : saved & ~(1u << 19);
    check(kernels ? "kernels" : "portable");
  }
  OPENSSL_ia32cap_P[1] = saved;
}

}  // namespace

TEST(Chacha, Rfc8439VectorsThroughEveryKernel) {
  REQUIRE_VECTORS();
  for (const Record& r : load_records("ciphers/ChaCha20/rfc7539.txt")) {
    const Bytes key = from_hex(r.at("KEY")), nonce = from_hex(r.at("NONCE")), pt = from_hex(r.at("PLAINTEXT"));
    const uint32_t counter = static_cast<uint32_t>(std::stoul(r.at("INITIAL_BLOCK_COUNTER")));
    Bytes out(pt.size());
    ASSERT_TRUE(CRYPTO_chacha_20(out.data(), pt.data(), pt.size(), key.data(), nonce.data(), counter));
    EXPECT_EQ(to_hex(out), r.at("CIPHERTEXT"));
    // The kernels take the counter and nonce as one block of four words: the counter first, then
    // the 12 nonce bytes. Copying bytes into words relies on a little-endian processor, which
    // matches ChaCha20's own word order.
    uint32_t key_words[8], counter_block[4] = {counter, 0, 0, 0};
    memcpy(key_words, key.data(), 32);
    memcpy(counter_block + 1, nonce.data(), 12);
    // Calling each kernel directly covers them all, whichever one the entry point uses.
    for (const auto& k : chacha_kernels()) {
      if (!k.available) continue;
      Bytes kout(pt.size());
      k.run(kout.data(), pt.data(), pt.size(), key_words, counter_block);
      EXPECT_EQ(to_hex(kout), r.at("CIPHERTEXT")) << k.name;
    }
  }
}

TEST(Chacha, KernelsMatchTheOneBlockKernelAndOpenSsl) {
  const Bytes key = pattern(32, 1), nonce = pattern(12, 2), msg = pattern(2100, 3);
  uint32_t key_words[8], counter_block[4] = {7, 0, 0, 0};
  memcpy(key_words, key.data(), 32);
  memcpy(counter_block + 1, nonce.data(), 12);
  // A block is 64 bytes, so the lengths fall on and next to multiples of one, two, three and eight
  // blocks, with partial blocks at the end.
  for (const size_t len : {1, 63, 64, 65, 128, 129, 192, 193, 256, 511, 512, 513, 1000, 2100}) {
    Bytes want(len);
    ChaCha20_ctr32_nohw(want.data(), msg.data(), len, key_words, counter_block);
    for (const auto& k : chacha_kernels()) {
      if (!k.available) continue;
      Bytes out(msg.begin(), msg.begin() + static_cast<long>(len));
      k.run(out.data(), out.data(), len, key_words, counter_block);  // in place
      ASSERT_EQ(out, want) << k.name << " " << len;
    }
    Bytes via_entry(len);
    ASSERT_TRUE(CRYPTO_chacha_20(via_entry.data(), msg.data(), len, key.data(), nonce.data(), 7));
    ASSERT_EQ(via_entry, want);
    // OpenSSL's chacha20 takes a 16-byte IV made of the 32-bit little-endian counter and the
    // nonce, which is the layout counter_block already has.
    Bytes iv(16);
    memcpy(iv.data(), counter_block, 16);
    ASSERT_EQ(
        to_hex(via_entry),
        to_hex(oracle::cipher("chacha20", key, iv, Bytes(msg.begin(), msg.begin() + static_cast<long>(len)), true)));
    // Encryption is an XOR with the keystream, so a second run with the same key, nonce and
    // counter gives back the message.
    Bytes back(len);
    ASSERT_TRUE(CRYPTO_chacha_20(back.data(), via_entry.data(), len, key.data(), nonce.data(), 7));
    ASSERT_EQ(back, Bytes(msg.begin(), msg.begin() + static_cast<long>(len)));
  }
}

TEST(Chacha, RefusesToWrapTheBlockCounter) {
  const Bytes key = pattern(32, 4), nonce = pattern(12, 5);
  Bytes out(200, 0xee);
  const Bytes in(200, 0);
  // With no input no block is used, so even the last counter value is accepted and the output
  // stays untouched.
  EXPECT_TRUE(CRYPTO_chacha_20(out.data(), in.data(), 0, key.data(), nonce.data(), 0xffffffff));
  EXPECT_EQ(out, Bytes(200, 0xee));
  // Counter 0xffffffff still has one block to give. 64 bytes use it up exactly, and a 65th would
  // need counter 0 again.
  EXPECT_TRUE(CRYPTO_chacha_20(out.data(), in.data(), 64, key.data(), nonce.data(), 0xffffffff));
  Bytes untouched(200, 0xee);
  EXPECT_FALSE(CRYPTO_chacha_20(untouched.data(), in.data(), 65, key.data(), nonce.data(), 0xffffffff));
  EXPECT_EQ(untouched, Bytes(200, 0xee)) << "nothing written";
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TOO_LARGE);
  // From 0xfffffffe two blocks remain, which is 128 bytes, so 129 is the first length refused.
  EXPECT_FALSE(CRYPTO_chacha_20(untouched.data(), in.data(), 129, key.data(), nonce.data(), 0xfffffffe));
  ERR_clear_error();
}

TEST(Poly1305, VectorsInEverySplitAndAlignment) {
  REQUIRE_VECTORS();
  for (const Record& r : load_records("poly1305/rfc7539.txt")) {
    const Bytes key = from_hex(r.at("KEY")), msg = from_hex(r.at("MSG"));
    // The round trip through bytes removes any difference in letter case between the file and
    // to_hex.
    const std::string tag = to_hex(from_hex(r.at("TAG")));
    // Piece sizes rise by one up to 40 and then by 17 (57, 74 and so on), which keeps long
    // messages affordable while small pieces split the 16-byte blocks at every offset.
    for (size_t piece = 1; piece <= msg.size() + 1; piece += (piece < 40 ? 1 : 17)) {
      ASSERT_EQ(to_hex(poly1305_pieces(key, msg, piece)), tag) << piece;
    }
    // The large piece sends a message of up to 1000 bytes in one update, so here only the address
    // of the state varies.
    for (size_t misalign = 0; misalign < 64; misalign++) {
      ASSERT_EQ(to_hex(poly1305_pieces(key, msg, 1000, misalign)), tag);
    }
  }
  const Bytes key = pattern(32, 6);
  // Pieces of 7 do not divide the 16-byte block: the third one holds the last two bytes of the
  // first block and the first five of the next. The state therefore has to carry partial blocks
  // between updates.
  for (const size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 96, 97, 1000}) {
    const Bytes msg = pattern(len, static_cast<uint32_t>(len));
    EXPECT_EQ(to_hex(poly1305_pieces(key, msg, 7)), to_hex(oracle::poly1305(key, msg))) << len;
  }
  // An empty message gives s; near-modulus values exercise the final step.
  EXPECT_EQ(to_hex(poly1305_pieces(key, {}, 1)), to_hex(Bytes(key.begin() + 16, key.end())));
  // With r = 1 and s = 0 the tag is just the sum of the blocks modulo 2^130 - 5, cut to 128 bits.
  // Each block of ff bytes counts as 2^129 - 1 with its appended bit. Three of them make 2^130 +
  // 2^129 - 3, which reduces to 2^129 + 2 and leaves a tag of 2.
  Bytes r_one(32, 0);
  r_one[0] = 1;
  for (const Bytes& msg : {Bytes(16, 0xff), from_hex("fbffffffffffffffffffffffffffffff"), Bytes(48, 0xff)}) {
    EXPECT_EQ(to_hex(poly1305_pieces(r_one, msg, 16)), to_hex(oracle::poly1305(r_one, msg)));
  }
}

TEST(Chacha20Poly1305, Rfc8439ExampleAndVectorsOnBothPaths) {
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = from_hex("070000004041424344454647"), ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes pt = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  on_both_paths([&](const char* path) {
    const Sealed s = seal(key, nonce, pt, ad);
    EXPECT_EQ(
        to_hex(s.ct),
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
        "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de57"
        "6d26586cec64b6116")
        << path;
    EXPECT_EQ(to_hex(s.tag), "1ae10b594f09e26a7e902ecbd0600691") << path;
    // A shorter tag is the start of the full one, not a different computation.
    EXPECT_EQ(to_hex(seal(key, nonce, pt, ad, {}, 7).tag), "1ae10b594f09e2") << path;
  });
  REQUIRE_VECTORS();
  for (const Record& r : load_records("ciphers/ChaCha20Poly1305/openssl.txt")) {
    // Records with a Result entry, or with a key other than 32 bytes (64 hex digits), are passed
    // over, because the check below expects the seal to succeed.
    if (r.count("Result") != 0 || r.at("Key").size() != 64) continue;
    on_both_paths([&](const char* path) {
      const Bytes tag = from_hex(r.at("Tag"));
      // The tag length comes from the record, so truncated tags are compared at their own length.
      const Sealed s = seal(from_hex(r.at("Key")), from_hex(r.at("IV")), from_hex(r.at("Plaintext")),
                            from_hex(r.at("AAD")), {}, tag.size());
      EXPECT_EQ(to_hex(s.ct) + to_hex(s.tag), r.at("Ciphertext") + r.at("Tag")) << path << " " << r.at("COUNT");
    });
  }
}

TEST(Chacha20Poly1305, PathsAgreeWithEachOtherAndOpenSsl) {
  // Lengths 0 to 2100 across the kernels' batch and short-path boundaries, AD
  // lengths around the 16-byte padding (13 takes a path of its own).
  const Bytes key = pattern(32, 7), nonce = pattern(12, 8), msg = pattern(16384, 9);
  // The AD length is picked by len % 7, so length 15 gets 1 byte. Neither step, 1 or 13, is a
  // multiple of 7, so all seven AD lengths keep coming round.
  const size_t ad_lens[] = {0, 1, 13, 15, 16, 17, 64};
  for (size_t len = 0; len <= 2100; len += (len < 700 ? 1 : 13)) {
    const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
    const Bytes ad = pattern(ad_lens[len % 7], static_cast<uint32_t>(len));
    // The expected value does not depend on the path, so the oracle runs once per length, outside
    // the lambda.
    const std::string want = to_hex(oracle::aead_seal("chacha20-poly1305", key, nonce, ad, in));
    on_both_paths([&](const char* path) {
      const Sealed s = seal(key, nonce, in, ad);
      ASSERT_EQ(to_hex(s.ct) + to_hex(s.tag), want) << path << " " << len;
    });
  }
  for (const size_t len : {4096, 16384}) {
    const Bytes ad = pattern(13, 10);
    const std::string want = to_hex(oracle::aead_seal("chacha20-poly1305", key, nonce, ad, msg));
    on_both_paths([&](const char* path) {
      const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
      const Sealed s = seal(key, nonce, in, ad);
      ASSERT_EQ(to_hex(s.ct) + to_hex(s.tag), to_hex(oracle::aead_seal("chacha20-poly1305", key, nonce, ad, in)))
          << path << " " << len;
    });
    (void)want;
  }
}

TEST(Chacha20Poly1305, ExtraInputContinuesTheKeystreamAndTheTag) {
  const Bytes key = pattern(32, 11), nonce = pattern(12, 12), ad = pattern(5, 13);
  // The two lists put the join between input and extra input on, just before and just after block
  // boundaries. With 63 and 2, the first extra byte takes the last keystream byte of a block and
  // the second opens the next block.
  for (const size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 191, 192, 193, 319, 320, 321, 511, 512, 513}) {
    for (const size_t extra_len : {1, 2, 15, 16, 17, 40, 63, 64, 65, 130}) {
      // Each extra_len is below 131, so every pair of lengths gets a seed of its own.
      const Bytes whole = pattern(len + extra_len, static_cast<uint32_t>(len * 131 + extra_len));
      const Bytes in(whole.begin(), whole.begin() + static_cast<long>(len));
      const Bytes extra(whole.begin() + static_cast<long>(len), whole.end());
      const std::string want = to_hex(oracle::aead_seal("chacha20-poly1305", key, nonce, ad, whole));
      on_both_paths([&](const char* path) {
        const Sealed s = seal(key, nonce, in, ad, extra);
        ASSERT_EQ(to_hex(s.ct) + to_hex(s.tag), want) << path << " " << len << "+" << extra_len;
      });
    }
  }
}

TEST(Chacha20Poly1305, KernelsLeaveTheTagAndKeepTheParameters) {
  if (!YWK_CAP_SSE41()) GTEST_SKIP() << "the stitched kernels need SSE4.1";
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  const Bytes key = pattern(32, 14), nonce = pattern(12, 15), ad = pattern(17, 16), in = pattern(1000, 17);
  // The first round uses the AVX2 code and needs BMI2 as well; the second hides AVX2 so that the
  // SSE4.1 code runs on the same machine. Without AVX2 only the second round runs.
  for (const bool avx2 : {true, false}) {
    if (avx2 && !(YWK_CAP_AVX2() && YWK_CAP_BMI2())) continue;
    OPENSSL_ia32cap_P[2] = avx2 ? saved : saved & ~(1u << 5);
    chacha20_poly1305_seal_block seal_block;
    memcpy(seal_block.in.key, key.data(), 32);
    // RFC 8439 takes the Poly1305 key from block 0 and encrypts from block 1, so the kernel is
    // started at 0.
    seal_block.in.counter = 0;
    memcpy(seal_block.in.nonce, nonce.data(), 12);
    seal_block.in.extra_ciphertext = nullptr;
    seal_block.in.extra_ciphertext_len = 0;
    Bytes buf = in;
    // Source and destination are the same buffer, so this also covers sealing in place.
    chacha20_poly1305_seal(buf.data(), buf.data(), buf.size(), ad.data(), ad.size(), &seal_block);
    const Bytes want = oracle::aead_seal("chacha20-poly1305", key, nonce, ad, in);
    EXPECT_EQ(to_hex(buf) + to_hex(seal_block.out.tag, 16), to_hex(want)) << avx2;
    // The tag is delivered through the same block that carried the parameters, and the nonce must
    // still be readable there afterwards.
    EXPECT_EQ(Bytes(seal_block.in.nonce, seal_block.in.nonce + 12), nonce);
    chacha20_poly1305_open_block open_block;
    memcpy(open_block.in.key, key.data(), 32);
    open_block.in.counter = 0;
    memcpy(open_block.in.nonce, nonce.data(), 12);
    // The open kernel is given no tag to check. It decrypts and leaves the tag it computed in
    // out.tag, so comparing tags is left to its caller.
    chacha20_poly1305_open(buf.data(), buf.data(), buf.size(), ad.data(), ad.size(), &open_block);
    EXPECT_EQ(buf, in);
    EXPECT_EQ(to_hex(open_block.out.tag, 16), to_hex(Bytes(want.end() - 16, want.end())));
  }
  // The checks inside the loop are EXPECTs, which do not leave the test, so a mismatch cannot skip
  // this restore.
  OPENSSL_ia32cap_P[2] = saved;
}

TEST(Chacha20Poly1305, OpenAndSealRefuseBadInput) {
  const Bytes key = pattern(32, 18), nonce = pattern(12, 19), pt = pattern(40, 20), ad = pattern(3, 21);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  // 17 is one more than the longest tag. The refused context can be initialised again, as the next
  // call does.
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), 32, 17, nullptr));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TOO_LARGE);
  ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), 32, 0, nullptr));
  // A requested length of 0 is stored as the full 16.
  EXPECT_EQ(ctx.tag_len, 16);
  Bytes sealed(pt.size() + 16);
  size_t len = 0;
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &len, sealed.size(), nonce.data(), 12, pt.data(), pt.size(),
                                ad.data(), ad.size()));
  Bytes out(sealed.size());
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), 8, pt.data(), pt.size(), ad.data(),
                                 ad.size()));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
  on_both_paths([&](const char* path) {
    // The sealed message is 40 + 16 = 56 bytes, so the flips hit the first and last ciphertext
    // bytes (0 and 39) and the first and last tag bytes (40 and 55). 1000 lies outside it and
    // stands for a change to the AD instead.
    for (const size_t flip : {size_t{0}, pt.size() - 1, pt.size(), pt.size() + 15, size_t{1000}}) {
      Bytes bad = sealed, bad_ad = ad;
      if (flip == 1000) {
        bad_ad[1] ^= 4;
      } else {
        bad[flip] ^= 1;
      }
      // Refilling before each attempt makes the zeros below proof of a wipe and not a leftover
      // from the previous round.
      out.assign(out.size(), 0xee);
      EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), nonce.data(), 12, bad.data(), bad.size(),
                                     bad_ad.data(), bad_ad.size()))
          << path << " " << flip;
      expect_error(ERR_LIB_CIPHER, CIPHER_R_BAD_DECRYPT);
      EXPECT_EQ(out, Bytes(out.size(), 0)) << "the front end wipes the plaintext";
    }
    EXPECT_TRUE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), nonce.data(), 12, sealed.data(), sealed.size(),
                                  ad.data(), ad.size()));
    // out has room for the tag as well, so only the len bytes reported as plaintext are compared.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), pt);
  });
  // A tag of the wrong length fails before anything is decrypted.
  out.assign(out.size(), 0xee);
  EXPECT_FALSE(EVP_AEAD_CTX_open_gather(&ctx, out.data(), nonce.data(), 12, sealed.data(), pt.size(),
                                        sealed.data() + pt.size(), 15, ad.data(), ad.size()));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_BAD_DECRYPT);
  // The length limit is checked before anything is read or written: the
  // algorithm's operations are called directly (the front end would wipe the
  // claimed output length), with buffers far too short for the lengths given.
  const EVP_AEAD* aead = EVP_aead_chacha20_poly1305();
  uint8_t tiny[16] = {0};
  // The 32-bit counter gives 2^32 blocks, and one is spent on the Poly1305 key. The remaining
  // (2^32 - 1) * 64 bytes are 2^38 - 64, and a length equal to this limit is already refused.
  const size_t limit = (size_t{1} << 38) - 64;
  EXPECT_FALSE(aead->open_gather(&ctx, tiny, nonce.data(), 12, tiny, limit, tiny, 16, nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TOO_LARGE);
  size_t tag_len = 0;
  uint8_t tag[32];
  EXPECT_FALSE(aead->seal_scatter(&ctx, tiny, tag, &tag_len, sizeof(tag), nonce.data(), 12, tiny, limit, nullptr, 0,
                                  nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TOO_LARGE);
  // Extra input that would carry the keystream past the last block is refused.
  EXPECT_FALSE(aead->seal_scatter(&ctx, tiny, tag, &tag_len, sizeof(tag), nonce.data(), 12, tiny, limit - 8, tiny, 8,
                                  nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TOO_LARGE);
  EVP_AEAD_CTX_cleanup(&ctx);
}

TEST(Chacha20Poly1305, AgreesWithNobleCiphers) {
  REQUIRE_ORACLE("@noble/ciphers");
  const std::string modules = QUILLON_ORACLE_NODE_MODULES;
  // The script is passed to the shell inside double quotes, so it must not contain double quotes,
  // dollar signs or backticks; JavaScript strings use single quotes.
  const std::string script =
      "const {chacha20,chacha20poly1305}=require('@noble/ciphers/chacha');"
      "const {poly1305}=require('@noble/ciphers/_poly1305');const {gcm}=require('@noble/ciphers/aes');"
      "const {bytesToHex}=require('@noble/ciphers/utils');"
      "const f=(n,s)=>new Uint8Array(n).map((_, i)=>(i*31+s)&255);"
      "for (const n of [0,1,64,129,600,2100]) {const k=f(32,n),iv=f(12,n+1),m=f(n,n+2),a=f(n%19,n+3);"
      "console.log([bytesToHex(chacha20(k,iv,m,undefined,3)),bytesToHex(poly1305(m,k)),"
      "bytesToHex(chacha20poly1305(k,iv,a).encrypt(m)),bytesToHex(gcm(k,iv,a).encrypt(m))].join(' '));}";
  // Node resolves require from the working directory, hence the change to the folder that holds
  // the modules. popen succeeds once the shell starts, so a failing script shows up only as a
  // missing line at fgets.
  FILE* pipe = popen(("cd '" + modules + "/..' && node -e \"" + script + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // One line must fit whole, or the next read would start in the middle of it. The longest, for
  // 2100 bytes, has 4200 + 32 + 4232 + 4232 digits, three spaces and a newline, about 12,700
  // characters.
  std::vector<char> line(20000);
  // The same byte generator as f in the script; the two must change together.
  auto f = [](size_t n, size_t s) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i * 31 + s) & 255);
    return b;
  };
  // The lengths must match the script's list in value and order, since each pass reads the next
  // line of its output.
  for (const size_t n : {0, 1, 64, 129, 600, 2100}) {
    ASSERT_NE(fgets(line.data(), static_cast<int>(line.size()), pipe), nullptr);
    const Bytes k = f(32, n), iv = f(12, n + 1), m = f(n, n + 2), a = f(n % 19, n + 3);
    Bytes stream(n);
    // The counter 3 is the last argument the script gives to chacha20.
    ASSERT_TRUE(CRYPTO_chacha_20(stream.data(), m.data(), n, k.data(), iv.data(), 3));
    const Sealed s = seal(k, iv, m, a);
    EVP_AEAD_CTX gcm_ctx;
    EVP_AEAD_CTX_zero(&gcm_ctx);
    ASSERT_TRUE(EVP_AEAD_CTX_init(&gcm_ctx, EVP_aead_aes_256_gcm(), k.data(), 32, 0, nullptr));
    Bytes gcm_out(n + 16);
    size_t gcm_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&gcm_ctx, gcm_out.data(), &gcm_len, gcm_out.size(), iv.data(), 12, m.data(), n,
                                  a.data(), a.size()));
    EVP_AEAD_CTX_cleanup(&gcm_ctx);
    // The fields follow the script's order: keystream output, Poly1305 tag, ChaCha20-Poly1305,
    // AES-GCM. No space separates s.ct from s.tag because the script prints ciphertext and tag as
    // one string.
    const std::string ours = to_hex(stream) + " " + to_hex(poly1305_pieces(k, m, 5)) + " " + to_hex(s.ct) +
                             to_hex(s.tag) + " " + to_hex(gcm_out);
    // fgets keeps the newline that console.log adds.
    EXPECT_EQ(std::string(line.data()), ours + "\n") << n;
  }
  pclose(pipe);
}
