// SHA-256 block kernels and their selection. Every kernel computes the FIPS
// 180-4 compression function; the vector kernels differ only in how they build
// the message schedule, the hardware kernel uses the SHA extensions.
#include "crypto/cpu/cpu.h"
#include "crypto/digest/internal.h"

#include <immintrin.h>

namespace {

// Runs the SHA-256 compression function over num consecutive 64-byte blocks, updating the eight
// state words in place. The dispatcher at the end picks one kernel by CPU capability on each call.
// The portable and vector kernels first fill a 64-entry array with schedule word plus round
// constant and then share sha256_rounds, while the hardware kernel interleaves schedule and
// rounds. The table is 16-byte aligned because the vector code reads it with aligned loads, which
// fault on a misaligned address.
alignas(16) constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Sigma0(uint32_t x) {
  return ywk_rotr32(x, 2) ^ ywk_rotr32(x, 13) ^ ywk_rotr32(x, 22);
}
inline uint32_t Sigma1(uint32_t x) {
  return ywk_rotr32(x, 6) ^ ywk_rotr32(x, 11) ^ ywk_rotr32(x, 25);
}
inline uint32_t sigma0(uint32_t x) {
  return ywk_rotr32(x, 7) ^ ywk_rotr32(x, 18) ^ (x >> 3);
}
inline uint32_t sigma1(uint32_t x) {
  return ywk_rotr32(x, 17) ^ ywk_rotr32(x, 19) ^ (x >> 10);
}

// The 64 rounds over a schedule that already includes the round constants.
__attribute__((always_inline)) inline void sha256_rounds(uint32_t* h, const uint32_t* wk) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int t = 0; t < 64; t++) {
    // wk[t] already holds W[t] + K[t], so no constant is added here. The bracket picks bits of f
    // where e is 1 and of g where e is 0.
    const uint32_t t1 = hh + Sigma1(e) + ((e & f) ^ (~e & g)) + wk[t];
    const uint32_t t2 = Sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

__attribute__((target("ssse3"))) inline __m128i ror(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

__attribute__((target("ssse3"))) inline __m128i vsigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(ror(x, 7), ror(x, 18)), _mm_srli_epi32(x, 3));
}

__attribute__((target("ssse3"))) inline __m128i vsigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(ror(x, 17), ror(x, 19)), _mm_srli_epi32(x, 10));
}

// Builds the schedule four words at a time; the sigma1 term of the upper two
// words depends on the lower two, so it is added in two halves.
__attribute__((always_inline, target("ssse3"))) inline void sha256_vector_blocks(uint32_t* h, const uint8_t* in,
                                                                                 size_t num) {
  // Reverses the bytes within each 32-bit lane, since the message is big-endian: bytes 01 02 03 04
  // become the word 0x01020304.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[64];
  while (num--) {
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * i),
                      _mm_add_epi32(x[i], _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * i))));
    }
    for (int t = 16; t < 64; t += 4) {
      // x[0] to x[3] hold W[t-16] to W[t-1]. Shifting the pair x[1]:x[0] by one word yields
      // W[t-15] to W[t-12], the sigma0 inputs; the next line gets W[t-7] to W[t-4] the same way.
      __m128i w = _mm_add_epi32(x[0], vsigma0(_mm_alignr_epi8(x[1], x[0], 4)));
      w = _mm_add_epi32(w, _mm_alignr_epi8(x[3], x[2], 4));
      // Moves W[t-2] and W[t-1] to the low lanes and zeroes the upper ones; vsigma1 of zero is
      // zero, so W[t] and W[t+1] are now complete.
      w = _mm_add_epi32(w, vsigma1(_mm_srli_si128(x[3], 8)));
      // Those two finished words move up to serve as the sigma1 inputs of W[t+2] and W[t+3];
      // swapping this with the previous line would feed in unfinished values.
      w = _mm_add_epi32(w, vsigma1(_mm_slli_si128(w, 8)));
      x[0] = x[1];
      x[1] = x[2];
      x[2] = x[3];
      x[3] = w;
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + t),
                      _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + t))));
    }
    sha256_rounds(h, wk);
    in += 64;
  }
}

}  // namespace

namespace {
inline void sha256_block_data_order_nohw_body(uint32_t* h, const uint8_t* in, size_t num) {
  uint32_t w[64];
  while (num--) {
    for (int t = 0; t < 16; t++) w[t] = ywk_load_be32(in + 4 * t) + K256[t];
    uint32_t raw[16];
    for (int t = 0; t < 16; t++) raw[t] = ywk_load_be32(in + 4 * t);
    for (int t = 16; t < 64; t++) {
      // raw is a ring of the last 16 words, and raw[t & 15] still holds W[t-16] until the next
      // line replaces it. At t = 16 the terms come from W[14], W[9], W[1] and W[0].
      const uint32_t v = sigma1(raw[(t - 2) & 15]) + raw[(t - 7) & 15] + sigma0(raw[(t - 15) & 15]) + raw[t & 15];
      raw[t & 15] = v;
      w[t] = v + K256[t];
    }
    sha256_rounds(h, w);
    in += 64;
  }
}
}  // namespace

YWK_ALIGNED_STATE_KERNEL(sha256_block_data_order_nohw, uint32_t, 8)

namespace {
__attribute__((target("ssse3"))) inline void sha256_block_data_order_ssse3_body(uint32_t* h, const uint8_t* in,
                                                                                size_t num) {
  sha256_vector_blocks(h, in, num);
}
}  // namespace

__attribute__((target("ssse3"))) YWK_ALIGNED_STATE_KERNEL(sha256_block_data_order_ssse3, uint32_t, 8)

    namespace {
  __attribute__((target("avx"))) inline void sha256_block_data_order_avx_body(uint32_t * h, const uint8_t* in,
                                                                              size_t num) {
    // The helper is always inlined, so the same source is compiled here with AVX encodings.
    sha256_vector_blocks(h, in, num);
  }
}  // namespace

__attribute__((target("avx"))) YWK_ALIGNED_STATE_KERNEL(sha256_block_data_order_avx, uint32_t, 8)

    namespace {
  __attribute__((target("sha,ssse3"))) inline void sha256_block_data_order_hw_body(uint32_t * h, const uint8_t* in,
                                                                                   size_t num) {
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    // The rounds instruction keeps the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xb1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1b);
    // From lowest lane to highest, state0 now holds F, E, B, A, and state1 holds H, G, D, C after
    // the next line.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(state1), _mm_castsi128_pd(tmp), 2));

    while (num--) {
      const __m128i abef = state0;
      const __m128i cdgh = state1;
      __m128i w[4];
#pragma GCC unroll 16
      for (int i = 0; i < 16; i++) {
        __m128i msg;
        if (i < 4) {
          w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), swap);
          msg = w[i];
        } else {
          const __m128i prev = w[(i - 1) & 3];
          // With t = 4 * i, msg1 gives W[t-16] + sigma0(W[t-15]) and the same for the next three
          // words; the next line adds W[t-7] onward. msg2 must come last because it derives the
          // upper two words from the finished lower two.
          __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
          next = _mm_add_epi32(next, _mm_alignr_epi8(prev, w[(i - 2) & 3], 4));
          next = _mm_sha256msg2_epu32(next, prev);
          w[i & 3] = next;
          msg = next;
        }
        msg = _mm_add_epi32(msg, _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * i)));
        // Each instruction does two rounds with the low two words of its message operand and
        // returns the new ABEF, while the old ABEF serves as the new CDGH. That is why state1 and
        // state0 swap roles and are back in place after four rounds.
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0e));
      }
      state0 = _mm_add_epi32(state0, abef);
      state1 = _mm_add_epi32(state1, cdgh);
      in += 64;
    }

    // Undoes the lane order: tmp is A, B, E, F and state1 becomes G, H, C, D, so the two merges
    // below restore a to d and e to h.
    tmp = _mm_shuffle_epi32(state0, 0x1b);
    state1 = _mm_shuffle_epi32(state1, 0xb1);
    state0 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(tmp), _mm_castsi128_pd(state1), 2));
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
  }
}  // namespace

__attribute__((target("sha,ssse3"))) YWK_ALIGNED_STATE_KERNEL(sha256_block_data_order_hw, uint32_t, 8)

    void sha256_block_data_order(uint32_t* h, const uint8_t* in, size_t num) {
  // The order is a preference: SHA extensions win whenever reported, and a CPU with AVX that fails
  // the Intel test can still take the SSSE3 kernel.
  if (YWK_CAP_SHAEXT()) {
    sha256_block_data_order_hw(h, in, num);
  } else if (YWK_CAP_AVX() && YWK_CAP_SSSE3() && YWK_CAP_INTEL()) {
    sha256_block_data_order_avx(h, in, num);
  } else if (YWK_CAP_SSSE3()) {
    sha256_block_data_order_ssse3(h, in, num);
  } else {
    sha256_block_data_order_nohw(h, in, num);
  }
}
