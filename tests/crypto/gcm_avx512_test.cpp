// The AVX-512 GCM kernels against the generic GCM path with an independent
// GHASH back end (CLMUL): lengths, carried-in partial blocks, splits at the
// kernels' path boundaries, counter wraps, the IV set-up, the state a call
// leaves in the context, and buffers that end at an unmapped page.
#include "crypto/aes/internal.h"
#include "crypto/modes/gcm.h"
#include "support/gcc_access_warnings.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace crypto_test;

namespace {

#define SKIP_WITHOUT_AVX512()                                                          \
  if (!crypto_gcm_avx512_enabled() || !hwaes_capable() || !crypto_gcm_clmul_enabled()) \
  GTEST_SKIP() << "this processor (or the capability mask) lacks AVX-512 with VAES and VPCLMULQDQ"

struct Message {
  AES_KEY ks;
  aes_ctr32_f ctr;
  GCM128_CONTEXT ctx;
};

// A context on the AVX-512 kernels, or on the generic CTR32 path with the
// CLMUL GHASH back end, so that the reference shares no code with them.
void start(Message& m, const Bytes& key, const Bytes& iv, const Bytes& aad, bool kernels) {
  memset(&m.ctx, 0, sizeof(m.ctx));
  m.ctr = aes_ctr_set_key(&m.ks, &m.ctx.gcm_key, nullptr, key.data(), key.size());
  if (!kernels) {
    uint8_t h[16] = {0};
    aes_hw_encrypt(h, h, &m.ks);
    uint64_t words[2] = {0, 0};
    for (int i = 0; i < 16; i++) words[i / 8] = (words[i / 8] << 8) | h[i];
    gcm_init_clmul(m.ctx.gcm_key.htable, words);
    m.ctx.gcm_key.gmult = gcm_gmult_clmul;
    m.ctx.gcm_key.ghash = gcm_ghash_clmul;
    m.ctx.gcm_key.use_hw_gcm = 0;
  }
  CRYPTO_gcm128_setiv(&m.ctx, &m.ks, iv.data(), iv.size());
  if (!aad.empty()) {
    ASSERT_TRUE(CRYPTO_gcm128_aad(&m.ctx, aad.data(), aad.size()));
  }
}

bool text(Message& m, const uint8_t* in, uint8_t* out, size_t len, bool encrypt) {
  return (encrypt ? CRYPTO_gcm128_encrypt_ctr32 : CRYPTO_gcm128_decrypt_ctr32)(&m.ctx, &m.ks, in, out, len, m.ctr);
}

// Output and tag of one message fed in the given pieces (cycled; the last
// piece takes what is left), in place or not.
Bytes crypt(const Bytes& key, const Bytes& in, bool encrypt, bool kernels, const std::vector<size_t>& pieces = {},
            bool in_place = false) {
  const Bytes iv = pattern(12, 40), aad = pattern(13, 41);
  Message m;
  start(m, key, iv, aad, kernels);
  Bytes out = in_place ? in : Bytes(in.size());
  size_t off = 0;
  for (size_t i = 0; off < in.size(); i++) {
    size_t n = pieces.empty() ? in.size() : pieces[i % pieces.size()];
    if (n > in.size() - off) n = in.size() - off;
    EXPECT_TRUE(text(m, (in_place ? out : in).data() + off, out.data() + off, n, encrypt));
    off += n;
  }
  out.resize(in.size() + 16);
  CRYPTO_gcm128_tag(&m.ctx, out.data() + in.size(), 16);
  return out;
}

// GCC 12 misreads the strings joined here as copies past their objects (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::string desc(size_t key_len, bool encrypt, size_t len, const std::vector<size_t>& pieces) {
  std::string s = "key " + std::to_string(8 * key_len) + (encrypt ? " seal " : " open ") + std::to_string(len);
  for (const size_t p : pieces) s += " " + std::to_string(p);
  return s;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

}  // namespace

TEST(GcmAvx512, AgreesWithTheGenericPathOverLengthsAndCarriedInBlocks) {
  SKIP_WITHOUT_AVX512();
  const Bytes msg = pattern(4200, 42);
  for (const size_t key_len : {16, 24, 32}) {
    const Bytes key = pattern(key_len, 43);
    for (const bool encrypt : {true, false}) {
      for (size_t len = 1; len <= 2100; len++) {
        const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
        const Bytes want = crypt(key, in, encrypt, false);
        ASSERT_EQ(to_hex(crypt(key, in, encrypt, true)), to_hex(want)) << desc(key_len, encrypt, len, {});
        // A first call of 1 to 15 bytes leaves that many pending; one of 256
        // leaves a whole block owing its multiplication (16).
        const std::vector<size_t> first = {1 + len % 15, 0};
        ASSERT_EQ(to_hex(crypt(key, in, encrypt, true, first)), to_hex(want)) << desc(key_len, encrypt, len, first);
        if (len > 256) {
          ASSERT_EQ(to_hex(crypt(key, in, encrypt, true, {256, 0})), to_hex(want))
              << desc(key_len, encrypt, len, {256});
        }
        if (len % 67 == 0) {
          ASSERT_EQ(to_hex(crypt(key, in, encrypt, true, {}, true)), to_hex(want)) << "in place " << len;
        }
      }
    }
  }
}

TEST(GcmAvx512, SplitsAtThePathBoundaries) {
  SKIP_WITHOUT_AVX512();
  // After the carried-in block the length left picks the path: 256 short,
  // 257 the bulk start, 512 two groups, 768 and 1024 one or two groups after
  // no loop, 1280 the first loop iteration, 2048 the second.
  const Bytes msg = pattern(6000, 44);
  std::vector<std::vector<size_t>> splits = {{1},        {15, 1},    {17, 255},    {255, 1}, {256, 16}, {256, 257},
                                             {511, 512}, {767, 768}, {1279, 1280}, {5, 267}, {2048, 0}, {3072, 4096}};
  for (size_t carry = 1; carry <= 16; carry++) {
    for (const size_t rest : {256, 257, 511, 512, 767, 768, 1023, 1024, 1279, 1280, 2047, 2048, 2303, 2304}) {
      // carry 16 comes from a first call of 256 bytes.
      splits.push_back({carry == 16 ? 256 : carry, (carry == 16 ? 0 : 16 - carry) + rest, 0});
    }
  }
  for (const size_t key_len : {16, 24, 32}) {
    const Bytes key = pattern(key_len, 45);
    for (const bool encrypt : {true, false}) {
      for (const size_t len : {size_t{300}, size_t{2600}, size_t{5000}}) {
        const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
        const Bytes want = crypt(key, in, encrypt, false);
        for (const auto& pieces : splits) {
          if (pieces.size() == 1 && pieces[0] == 1 && len > 300) continue;
          ASSERT_EQ(to_hex(crypt(key, in, encrypt, true, pieces)), to_hex(want)) << desc(key_len, encrypt, len, pieces);
        }
      }
    }
  }
}

TEST(GcmAvx512, CountersWrapInTheirLastThirtyTwoBits) {
  SKIP_WITHOUT_AVX512();
  // Counter values whose low byte, or whole word, wraps inside a group of 16,
  // a final group or the short path; each side set to the same next counter.
  const Bytes key = pattern(32, 46), iv = pattern(12, 47), in = pattern(1400, 48);
  for (const uint32_t next : {0x000000efu, 0x000000f0u, 0x000000feu, 0x000000ffu, 0x0000fff1u, 0xfffffff0u, 0xfffffff9u,
                              0xffffffffu, 0x00000000u}) {
    for (const size_t len : {1, 2, 17, 48, 255, 256, 257, 600, 1300, 1400}) {
      for (const bool encrypt : {true, false}) {
        Bytes got[2];
        for (const bool kernels : {true, false}) {
          Message m;
          start(m, key, iv, {}, kernels);
          // The kernels keep the last counter used, byte-reversed; the generic
          // path the next one in natural order.
          const uint32_t stored = kernels ? next - 1 : next;
          for (int i = 0; i < 4; i++) {
            const uint8_t byte = static_cast<uint8_t>(stored >> (8 * i));
            if (kernels) {
              m.ctx.Yi[i] = byte;
            } else {
              m.ctx.Yi[15 - i] = byte;
            }
          }
          Bytes& out = got[kernels];
          out.resize(len + 16);
          ASSERT_TRUE(text(m, in.data(), out.data(), len, encrypt));
          CRYPTO_gcm128_tag(&m.ctx, out.data() + len, 16);
          if (kernels) {
            // Only the counter word moved: bytes 4 to 15 are J0's first 12, reversed.
            for (int i = 0; i < 12; i++) EXPECT_EQ(m.ctx.Yi[15 - i], iv[i]);
            const uint32_t last = next + static_cast<uint32_t>((len + 15) / 16) - 1;
            uint32_t held = 0;
            for (int i = 3; i >= 0; i--) held = (held << 8) | m.ctx.Yi[i];
            EXPECT_EQ(held, last) << std::hex << next << " " << std::dec << len;
          }
        }
        ASSERT_EQ(to_hex(got[1]), to_hex(got[0])) << std::hex << next << " " << std::dec << len;
      }
    }
  }
}

TEST(GcmAvx512, IvSetupMatchesTheGenericOne) {
  SKIP_WITHOUT_AVX512();
  for (const size_t key_len : {16, 24, 32}) {
    const Bytes key = pattern(key_len, 49);
    for (const size_t iv_len :
         {0, 1, 8, 11, 12, 13, 15, 16, 17, 64, 255, 256, 257, 511, 512, 767, 768, 769, 1000, 2500}) {
      const Bytes iv = pattern(iv_len, static_cast<uint32_t>(iv_len));
      Message fast, ref;
      start(ref, key, iv, {}, false);
      memset(&fast.ctx, 0, sizeof(fast.ctx));
      fast.ctr = aes_ctr_set_key(&fast.ks, &fast.ctx.gcm_key, nullptr, key.data(), key.size());
      // Fields the set-up must leave alone (the caller has zeroed most of them).
      memset(fast.ctx.EKi, 0x5c, 16);
      fast.ctx.len_aad = 7;
      GCM128_CONTEXT before = fast.ctx;
      gcm_setiv_avx512(&fast.ks, &fast.ctx, iv.data(), iv.size());
      EXPECT_EQ(Bytes(fast.ctx.EK0, fast.ctx.EK0 + 16), Bytes(ref.ctx.EK0, ref.ctx.EK0 + 16)) << iv_len;
      // Reversing Yi and adding one to the counter word gives the generic Yi.
      uint8_t yi[16];
      for (int i = 0; i < 16; i++) yi[i] = fast.ctx.Yi[15 - i];
      for (int i = 15; i >= 12 && ++yi[i] == 0; i--) {
      }
      EXPECT_EQ(Bytes(yi, yi + 16), Bytes(ref.ctx.Yi, ref.ctx.Yi + 16)) << iv_len;
      memcpy(before.Yi, fast.ctx.Yi, 16);
      memcpy(before.EK0, fast.ctx.EK0, 16);
      EXPECT_EQ(memcmp(&before, &fast.ctx, sizeof(before)), 0) << iv_len;
      if (iv_len == 0) {
        EXPECT_EQ(Bytes(fast.ctx.Yi, fast.ctx.Yi + 16), Bytes(16, 0));
      }
      if (iv_len == 12) {
        EXPECT_EQ(fast.ctx.Yi[0], 1);
      }
      // And whole messages under these IVs agree.
      const Bytes in = pattern(333, 50);
      Message a, b;
      start(a, key, iv, pattern(20, 51), true);
      start(b, key, iv, pattern(20, 51), false);
      Bytes out_a(in.size() + 16), out_b(in.size() + 16);
      ASSERT_TRUE(text(a, in.data(), out_a.data(), in.size(), true));
      ASSERT_TRUE(text(b, in.data(), out_b.data(), in.size(), true));
      CRYPTO_gcm128_tag(&a.ctx, out_a.data() + in.size(), 16);
      CRYPTO_gcm128_tag(&b.ctx, out_b.data() + in.size(), 16);
      EXPECT_EQ(to_hex(out_a), to_hex(out_b)) << iv_len;
    }
  }
}

TEST(GcmAvx512, StateLeftBetweenCalls) {
  SKIP_WITHOUT_AVX512();
  const Bytes key = pattern(16, 52), iv = pattern(12, 53), in = pattern(600, 54);
  Message m;
  start(m, key, iv, pattern(5, 55), true);
  Bytes out(700, 0xee);

  // 5 bytes leave 5 pending; 3 more extend the block without a new counter.
  ASSERT_TRUE(text(m, in.data(), out.data(), 5, true));
  EXPECT_EQ(m.ctx.partial_text_len, 5u);
  const GCM128_CONTEXT after5 = m.ctx;
  ASSERT_TRUE(text(m, in.data() + 5, out.data() + 5, 3, true));
  EXPECT_EQ(m.ctx.partial_text_len, 8u);
  EXPECT_EQ(memcmp(m.ctx.Yi, after5.Yi, 16), 0);
  for (int i = 0; i < 16; i++) {
    if (i < 5 || i > 7) {
      EXPECT_EQ(m.ctx.Xi[i], after5.Xi[i]) << "only the new bytes enter Xi, at their places";
    }
  }
  EXPECT_EQ(out[8], 0xee);
  // 8 more complete the block: no new counter, nothing pending.
  ASSERT_TRUE(text(m, in.data() + 8, out.data() + 8, 8, true));
  EXPECT_EQ(m.ctx.partial_text_len, 0u);
  EXPECT_EQ(memcmp(m.ctx.Yi, after5.Yi, 16), 0);
  // 256 bytes from a block boundary leave the 16th block owing its
  // multiplication; the next call performs it and starts a fresh block.
  ASSERT_TRUE(text(m, in.data() + 16, out.data() + 16, 256, true));
  EXPECT_EQ(m.ctx.partial_text_len, 16u);
  EXPECT_EQ(m.ctx.Yi[0], static_cast<uint8_t>(after5.Yi[0] + 16));
  ASSERT_TRUE(text(m, in.data() + 272, out.data() + 272, 1, true));
  EXPECT_EQ(m.ctx.partial_text_len, 1u);
  EXPECT_EQ(m.ctx.Yi[0], static_cast<uint8_t>(after5.Yi[0] + 17));
  EXPECT_EQ(out[273], 0xee);
  out.resize(273);
  Bytes tag(16);
  CRYPTO_gcm128_tag(&m.ctx, tag.data(), 16);
  Message ref;
  start(ref, key, iv, pattern(5, 55), false);
  Bytes ref_out(273 + 16);
  ASSERT_TRUE(text(ref, in.data(), ref_out.data(), 273, true));
  CRYPTO_gcm128_tag(&ref.ctx, ref_out.data() + 273, 16);
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(to_hex(out), to_hex(ref_out));
}

TEST(GcmAvx512, NothingHappensWithoutWorkAndBadStateIsRefused) {
  SKIP_WITHOUT_AVX512();
  const Bytes key = pattern(32, 56), in = pattern(300, 57);
  Message m;
  start(m, key, pattern(12, 58), {}, true);
  ASSERT_TRUE(text(m, in.data(), Bytes(7).data(), 7, true));
  Bytes out(300, 0xee);
  const GCM128_CONTEXT before = m.ctx;
  aes_gcm_encrypt_avx512(&m.ks, &m.ctx, &m.ctx.partial_text_len, in.data(), 0, out.data());
  aes_gcm_decrypt_avx512(&m.ks, &m.ctx, &m.ctx.partial_text_len, in.data(), 0, out.data());
  EXPECT_EQ(memcmp(&before, &m.ctx, sizeof(before)), 0);
  // A schedule with another round count: the kernels do nothing, and the
  // mode refuses rather than report success with nothing written.
  for (const unsigned rounds : {0u, 10u, 14u}) {
    AES_KEY odd = m.ks;
    odd.rounds = rounds;
    aes_gcm_encrypt_avx512(&odd, &m.ctx, &m.ctx.partial_text_len, in.data(), in.size(), out.data());
    aes_gcm_decrypt_avx512(&odd, &m.ctx, &m.ctx.partial_text_len, in.data(), in.size(), out.data());
    EXPECT_FALSE(CRYPTO_gcm128_encrypt_ctr32(&m.ctx, &odd, in.data(), out.data(), in.size(), m.ctr));
    EXPECT_FALSE(CRYPTO_gcm128_decrypt(&m.ctx, &odd, in.data(), out.data(), in.size()));
    EXPECT_EQ(memcmp(&before, &m.ctx, sizeof(before)), 0) << rounds;
  }
  EXPECT_EQ(out, Bytes(300, 0xee));
  // No call leaves more than 16 bytes pending.
  m.ctx.partial_text_len = 17;
  const GCM128_CONTEXT corrupt = m.ctx;
  EXPECT_FALSE(CRYPTO_gcm128_encrypt_ctr32(&m.ctx, &m.ks, in.data(), out.data(), 5, m.ctr));
  EXPECT_FALSE(CRYPTO_gcm128_decrypt_ctr32(&m.ctx, &m.ks, in.data(), out.data(), 5, m.ctr));
  EXPECT_EQ(memcmp(&corrupt, &m.ctx, sizeof(corrupt)), 0);
  EXPECT_EQ(out, Bytes(300, 0xee));
}

TEST(GcmAvx512, TouchesNoByteOutsideTheBuffers) {
  SKIP_WITHOUT_AVX512();
  // Input and output end at an unmapped page: a read or write past either
  // end faults. Output bytes before the buffer are checked by value.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = 3 * page;
  auto map = [&]() {
    void* p = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    EXPECT_EQ(mprotect(static_cast<uint8_t*>(p) + span, page, PROT_NONE), 0);
    return static_cast<uint8_t*>(p);
  };
  uint8_t* in_map = map();
  uint8_t* out_map = map();
  const Bytes key = pattern(24, 59), msg = pattern(span, 60);
  memcpy(in_map, msg.data(), span);
  for (const bool encrypt : {true, false}) {
    for (const size_t len : {1, 15, 16, 17, 63, 65, 255, 256, 257, 300, 511, 767, 1000, 1279, 2000, 3000}) {
      for (const size_t carry : {0, 3}) {
        uint8_t* in = in_map + span - len;
        uint8_t* out = out_map + span - len;
        memset(out_map, 0xee, span);
        Message m;
        start(m, key, pattern(12, 61), {}, true);
        if (carry != 0) {
          Bytes head(carry);
          ASSERT_TRUE(text(m, msg.data(), head.data(), carry, encrypt));
        }
        ASSERT_TRUE(text(m, in, out, len, encrypt)) << len;
        EXPECT_EQ(out[-1], 0xee) << len;
        // In place, with the input at the page end too.
        memcpy(out, in, len);
        start(m, key, pattern(12, 61), {}, true);
        ASSERT_TRUE(text(m, out, out, len, encrypt)) << len;
      }
    }
  }
  // IVs and GHASH input that end at the page too (a partial last block
  // reads as zero padding).
  Message m;
  start(m, key, {}, {}, true);
  for (const size_t len : {1, 12, 13, 16, 100, 255, 256, 257, 767, 769, 2000}) {
    gcm_setiv_avx512(&m.ks, &m.ctx, in_map + span - len, len);
    gcm_ghash_avx512(m.ctx.Xi, m.ctx.gcm_key.htable, in_map + span - (len & ~size_t{15}), len & ~size_t{15});
  }
  munmap(in_map, span + page);
  munmap(out_map, span + page);
}

TEST(GcmAvx512, KeyTableHoldsSixteenPowersAndNothingElse) {
  SKIP_WITHOUT_AVX512();
  for (const Bytes& h : {pattern(16, 62), Bytes(16, 0x80), Bytes(16, 0)}) {
    uint64_t words[2] = {0, 0};
    for (int i = 0; i < 16; i++) words[i / 8] = (words[i / 8] << 8) | h[i];
    GCM128_KEY key;
    memset(&key, 0xaa, sizeof(key));
    gcm_init_avx512(key.htable, words);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&key);
    for (size_t i = sizeof(key.htable); i < sizeof(key); i++) ASSERT_EQ(bytes[i], 0xaa) << i;
    // Entry 16 - k is the POLYVAL form of H^k, H^k taken by repeated
    // multiplication with the portable back end: the byte-reversed value
    // shifted left by one, 0xC2...01 folded in when the top bit falls out.
    u128 portable[16];
    gcm_init_nohw(portable, words);
    Bytes power = h;
    for (int k = 1; k <= 16; k++) {
      if (k > 1) gcm_gmult_nohw(power.data(), portable);
      uint64_t hi = 0, lo = 0;
      for (int i = 0; i < 8; i++) {
        hi = (hi << 8) | power[i];
        lo = (lo << 8) | power[8 + i];
      }
      const uint64_t carry = 0 - (hi >> 63);
      const uint64_t want[2] = {(lo << 1) ^ (carry & 1), ((hi << 1) | (lo >> 63)) ^ (carry & 0xc200000000000000)};
      EXPECT_EQ(memcmp(&key.htable[16 - k], want, 16), 0) << "H^" << k;
      if (h == Bytes(16, 0)) {
        EXPECT_EQ(want[0] | want[1], 0u);
      }
    }
  }
}
