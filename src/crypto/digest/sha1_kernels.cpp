// SHA-1 block kernels and their selection. The vector kernels compute the
// message schedule (with the round constants added) four words at a time, the
// AVX2 kernel for two blocks at once, and run the scalar rounds over it.
#include "crypto/cpu/cpu.h"
#include "crypto/digest/internal.h"

#include <immintrin.h>

namespace {

// Compresses 64-byte blocks into five SHA-1 chaining words in five interchangeable ways, with one
// entry point that picks among them by CPU features on each call. Apart from the kernel built on
// the SHA instructions, they first fill a table with the 80 schedule words plus round constants,
// then run the shared scalar rounds over it. The SHA kernel keeps the state in vector registers
// across all blocks and gets the constants from the round instruction. Whichever runs, h is
// updated in place and blocks are consumed in order.
constexpr uint32_t K1[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};

// wk holds the schedule word plus its constant for each of the 80 rounds, so no constant is added
// here. h is read at the start and added to at the end, so one call handles exactly one block.
__attribute__((always_inline)) inline void sha1_rounds(uint32_t* h, const uint32_t* wk) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f = 0;
    if (t < 20) {
      f = (b & c) | (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | (b & d) | (c & d);
    }
    const uint32_t temp = ywk_rotl32(a, 5) + f + e + wk[t];
    e = d;
    d = c;
    c = ywk_rotl32(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// One schedule step for words t..t+3 from x0 = W[t-16..t-13] ... x3 = W[t-4..t-1].
// W[t+3] needs W[t] of the same step: it is patched in as rol(A0, 2).
__attribute__((always_inline, target("ssse3"))) inline __m128i rol128(__m128i x, int n) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

__attribute__((always_inline, target("ssse3"))) inline __m128i schedule_step(__m128i x0, __m128i x1, __m128i x2,
                                                                             __m128i x3) {
  // Each word of a is W[t-16] ^ W[t-14] ^ W[t-8] ^ W[t-3] for its own t, except that the 4-byte
  // shift brings a zero into the top word, where W[t] belongs.
  const __m128i a =
      _mm_xor_si128(_mm_xor_si128(x0, _mm_alignr_epi8(x1, x0, 8)), _mm_xor_si128(x2, _mm_srli_si128(x3, 4)));
  // Rotation distributes over XOR: W[t] is rol(A0, 1), and rotating it once more for W[t+3] gives
  // rol(A0, 2).
  return _mm_xor_si128(rol128(a, 1), rol128(_mm_slli_si128(a, 12), 2));
}

// The same step on two blocks, one per 128-bit lane (the byte shifts work per lane).
__attribute__((always_inline, target("avx2"))) inline __m256i rol256(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

__attribute__((always_inline, target("avx2"))) inline __m256i schedule_step2(__m256i x0, __m256i x1, __m256i x2,
                                                                             __m256i x3) {
  const __m256i a = _mm256_xor_si256(_mm256_xor_si256(x0, _mm256_alignr_epi8(x1, x0, 8)),
                                     _mm256_xor_si256(x2, _mm256_srli_si256(x3, 4)));
  return _mm256_xor_si256(rol256(a, 1), rol256(_mm256_slli_si256(a, 12), 2));
}

__attribute__((always_inline, target("ssse3"))) inline void sha1_vector_blocks(uint32_t* h, const uint8_t* in,
                                                                               size_t num) {
  // Reverses the bytes within each 32-bit word, as SHA-1 reads its input as big-endian words.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[80];
  while (num--) {
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * i), _mm_add_epi32(x[i], _mm_set1_epi32(K1[0])));
    }
    for (int t = 16; t < 80; t += 4) {
      const __m128i w = schedule_step(x[0], x[1], x[2], x[3]);
      x[0] = x[1];
      x[1] = x[2];
      x[2] = x[3];
      x[3] = w;
      // One constant serves all four words because t / 20 can't change within a group: the
      // boundaries 20, 40 and 60 are multiples of four.
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + t), _mm_add_epi32(w, _mm_set1_epi32(K1[t / 20])));
    }
    sha1_rounds(h, wk);
    in += 64;
  }
}

}  // namespace

namespace {
inline void sha1_block_data_order_nohw_body(uint32_t* h, const uint8_t* in, size_t num) {
  uint32_t wk[80];
  while (num--) {
    uint32_t w[16];
    for (int t = 0; t < 16; t++) {
      w[t] = ywk_load_be32(in + 4 * t);
      wk[t] = w[t] + K1[0];
    }
    for (int t = 16; t < 80; t++) {
      // w is a ring of 16 words: at t = 16 the slot w[0] still holds W[0], the oldest term, and
      // the new word then replaces it.
      const uint32_t v = ywk_rotl32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      w[t & 15] = v;
      wk[t] = v + K1[t / 20];
    }
    sha1_rounds(h, wk);
    in += 64;
  }
}
}  // namespace

YWK_ALIGNED_STATE_KERNEL(sha1_block_data_order_nohw, uint32_t, 5)

namespace {
__attribute__((target("ssse3"))) inline void sha1_block_data_order_ssse3_body(uint32_t* h, const uint8_t* in,
                                                                              size_t num) {
  sha1_vector_blocks(h, in, num);
}
}  // namespace

__attribute__((target("ssse3"))) YWK_ALIGNED_STATE_KERNEL(sha1_block_data_order_ssse3, uint32_t, 5)

    namespace {
  // Same body as the SSSE3 kernel; the avx target lets the compiler use three-operand encodings
  // for it.
  __attribute__((target("avx"))) inline void sha1_block_data_order_avx_body(uint32_t * h, const uint8_t* in,
                                                                            size_t num) {
    sha1_vector_blocks(h, in, num);
  }
}  // namespace

__attribute__((target("avx"))) YWK_ALIGNED_STATE_KERNEL(sha1_block_data_order_avx, uint32_t, 5)

    namespace {
  __attribute__((target("avx2,bmi,bmi2"))) inline void sha1_block_data_order_avx2_body(uint32_t * h, const uint8_t* in,
                                                                                       size_t num) {
    const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10,
                                         11, 4, 5, 6, 7, 0, 1, 2, 3);
    // A row is 320 bytes, a multiple of 32, so the second row is as well aligned as the first and
    // the aligned stores hold for both.
    alignas(32) uint32_t wk[2][80];
    while (num > 0) {
      // The second lane repeats the first block when only one is left.
      const uint8_t* second = num > 1 ? in + 64 : in;
      __m256i x[4];
      for (int i = 0; i < 4; i++) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
        x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), swap);
        const __m256i v = _mm256_add_epi32(x[i], _mm256_set1_epi32(static_cast<int>(K1[0])));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + 4 * i), _mm256_castsi256_si128(v));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk[1] + 4 * i), _mm256_extracti128_si256(v, 1));
      }
      for (int t = 16; t < 80; t += 4) {
        const __m256i w = schedule_step2(x[0], x[1], x[2], x[3]);
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = w;
        const __m256i v = _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(K1[t / 20])));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + t), _mm256_castsi256_si128(v));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk[1] + t), _mm256_extracti128_si256(v, 1));
      }
      sha1_rounds(h, wk[0]);
      if (num > 1) {
        // The schedule doesn't depend on h, so both can be built ahead, but the rounds of the
        // second block need the h left by the first.
        sha1_rounds(h, wk[1]);
        in += 128;
        num -= 2;
      } else {
        num = 0;
      }
    }
    // Clears the upper register halves to avoid the penalty of mixing AVX with legacy SSE code.
    _mm256_zeroupper();
  }
}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) YWK_ALIGNED_STATE_KERNEL(sha1_block_data_order_avx2, uint32_t, 5)

    namespace {
  __attribute__((target("sha,ssse3"))) inline void sha1_block_data_order_hw_body(uint32_t * h, const uint8_t* in,
                                                                                 size_t num) {
    // Reverses all 16 bytes, which swaps each word and also puts W[0] in the top lane, where the
    // SHA instructions expect the earliest word.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1b reverses the four words, so h[0] sits in the top lane; the same shuffle undoes this at
    // the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);

    while (num--) {
      const __m128i abcd_save = abcd;
      const __m128i e_save = e0;
      __m128i w[20];
      for (int i = 0; i < 4; i++) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), reverse);
      }
      for (int i = 4; i < 20; i++) {
        w[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]), w[i - 1]);
      }
      __m128i previous = abcd;
      // The first four rounds add e as it stands, without the rotation that sha1nexte applies in
      // later groups.
      abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w[0]), 0);
// previous must be the state from before the last four rounds, because its top word, rotated by
// 30, is the e of the next group. f selects both the mixing function and the constant.
#define YWK_SHA1_ROUNDS4(i, f)                                \
  {                                                           \
    const __m128i e_in = _mm_sha1nexte_epu32(previous, w[i]); \
    previous = abcd;                                          \
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, f);                \
  }
      YWK_SHA1_ROUNDS4(1, 0)
      YWK_SHA1_ROUNDS4(2, 0)
      YWK_SHA1_ROUNDS4(3, 0)
      YWK_SHA1_ROUNDS4(4, 0)
      YWK_SHA1_ROUNDS4(5, 1)
      YWK_SHA1_ROUNDS4(6, 1)
      YWK_SHA1_ROUNDS4(7, 1)
      YWK_SHA1_ROUNDS4(8, 1)
      YWK_SHA1_ROUNDS4(9, 1)
      YWK_SHA1_ROUNDS4(10, 2)
      YWK_SHA1_ROUNDS4(11, 2)
      YWK_SHA1_ROUNDS4(12, 2)
      YWK_SHA1_ROUNDS4(13, 2)
      YWK_SHA1_ROUNDS4(14, 2)
      YWK_SHA1_ROUNDS4(15, 3)
      YWK_SHA1_ROUNDS4(16, 3)
      YWK_SHA1_ROUNDS4(17, 3)
      YWK_SHA1_ROUNDS4(18, 3)
      YWK_SHA1_ROUNDS4(19, 3)
#undef YWK_SHA1_ROUNDS4
      e0 = _mm_sha1nexte_epu32(previous, e_save);
      abcd = _mm_add_epi32(abcd, abcd_save);
      in += 64;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1b));
    // e sits in the top word of e0, so a shift by 12 bytes brings it down.
    h[4] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(e0, 12)));
  }
}  // namespace

__attribute__((target("sha,ssse3"))) YWK_ALIGNED_STATE_KERNEL(sha1_block_data_order_hw, uint32_t, 5)

    void sha1_block_data_order(uint32_t* h, const uint8_t* in, size_t num) {
  // SSSE3 is checked as well because the byte reversal in this kernel uses pshufb.
  if (YWK_CAP_SHAEXT() && YWK_CAP_SSSE3()) {
    sha1_block_data_order_hw(h, in, num);
  } else if (YWK_CAP_AVX2() && YWK_CAP_BMI2() && YWK_CAP_BMI1() && YWK_CAP_SSSE3()) {
    sha1_block_data_order_avx2(h, in, num);
  } else if (YWK_CAP_AVX() && YWK_CAP_SSSE3() && YWK_CAP_INTEL()) {
    // An AVX processor without the Intel flag falls to the SSSE3 branch, which runs the same body.
    sha1_block_data_order_avx(h, in, num);
  } else if (YWK_CAP_SSSE3()) {
    sha1_block_data_order_ssse3(h, in, num);
  } else {
    sha1_block_data_order_nohw(h, in, num);
  }
}
