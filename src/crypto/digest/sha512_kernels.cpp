// SHA-512 block kernels and their selection. The AVX kernel builds the message
// schedule two words at a time (both sigma1_64 inputs of a pair are known) and
// runs the scalar rounds over it; the AVX2 kernel builds the schedules of two
// blocks at once, one per 128-bit half, and runs the rounds with BMI rotates
// and and-not.
#include "crypto/cpu/cpu.h"
#include "crypto/digest/internal.h"

#include <immintrin.h>

namespace {

alignas(16) constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22u, 0x7137449123ef65cdu, 0xb5c0fbcfec4d3b2fu, 0xe9b5dba58189dbbcu, 0x3956c25bf348b538u,
    0x59f111f1b605d019u, 0x923f82a4af194f9bu, 0xab1c5ed5da6d8118u, 0xd807aa98a3030242u, 0x12835b0145706fbeu,
    0x243185be4ee4b28cu, 0x550c7dc3d5ffb4e2u, 0x72be5d74f27b896fu, 0x80deb1fe3b1696b1u, 0x9bdc06a725c71235u,
    0xc19bf174cf692694u, 0xe49b69c19ef14ad2u, 0xefbe4786384f25e3u, 0x0fc19dc68b8cd5b5u, 0x240ca1cc77ac9c65u,
    0x2de92c6f592b0275u, 0x4a7484aa6ea6e483u, 0x5cb0a9dcbd41fbd4u, 0x76f988da831153b5u, 0x983e5152ee66dfabu,
    0xa831c66d2db43210u, 0xb00327c898fb213fu, 0xbf597fc7beef0ee4u, 0xc6e00bf33da88fc2u, 0xd5a79147930aa725u,
    0x06ca6351e003826fu, 0x142929670a0e6e70u, 0x27b70a8546d22ffcu, 0x2e1b21385c26c926u, 0x4d2c6dfc5ac42aedu,
    0x53380d139d95b3dfu, 0x650a73548baf63deu, 0x766a0abb3c77b2a8u, 0x81c2c92e47edaee6u, 0x92722c851482353bu,
    0xa2bfe8a14cf10364u, 0xa81a664bbc423001u, 0xc24b8b70d0f89791u, 0xc76c51a30654be30u, 0xd192e819d6ef5218u,
    0xd69906245565a910u, 0xf40e35855771202au, 0x106aa07032bbd1b8u, 0x19a4c116b8d2d0c8u, 0x1e376c085141ab53u,
    0x2748774cdf8eeb99u, 0x34b0bcb5e19b48a8u, 0x391c0cb3c5c95a63u, 0x4ed8aa4ae3418acbu, 0x5b9cca4f7763e373u,
    0x682e6ff3d6b2b8a3u, 0x748f82ee5defb2fcu, 0x78a5636f43172f60u, 0x84c87814a1f0ab72u, 0x8cc702081a6439ecu,
    0x90befffa23631e28u, 0xa4506cebde82bde9u, 0xbef9a3f7b2c67915u, 0xc67178f2e372532bu, 0xca273eceea26619cu,
    0xd186b8c721c0c207u, 0xeada7dd6cde0eb1eu, 0xf57d4f7fee6ed178u, 0x06f067aa72176fbau, 0x0a637dc5a2c898a6u,
    0x113f9804bef90daeu, 0x1b710b35131c471bu, 0x28db77f523047d84u, 0x32caab7b40c72493u, 0x3c9ebe0a15c9bebcu,
    0x431d67c49c100d4cu, 0x4cc5d4becb3e42b6u, 0x597f299cfc657e2au, 0x5fcb6fab3ad6faecu, 0x6c44198c4a475817u};

// K in the two-block row layout of the AVX2 kernel: K[t], K[t + 1], K[t],
// K[t + 1] for each even t.
struct KRows {
  uint64_t k[160];
};
constexpr KRows make_k_rows() {
  KRows rows{};
  for (int t = 0; t < 80; t += 2) {
    rows.k[2 * t] = rows.k[2 * t + 2] = K512[t];
    rows.k[2 * t + 1] = rows.k[2 * t + 3] = K512[t + 1];
  }
  return rows;
}
alignas(32) constexpr KRows kKRows = make_k_rows();
constexpr const uint64_t* K512_ROWS = kKRows.k;

inline uint64_t Sigma0_64(uint64_t x) {
  return ywk_rotr64(x, 28) ^ ywk_rotr64(x, 34) ^ ywk_rotr64(x, 39);
}
inline uint64_t Sigma1_64(uint64_t x) {
  return ywk_rotr64(x, 14) ^ ywk_rotr64(x, 18) ^ ywk_rotr64(x, 41);
}
inline uint64_t sigma0_64(uint64_t x) {
  return ywk_rotr64(x, 1) ^ ywk_rotr64(x, 8) ^ (x >> 7);
}
inline uint64_t sigma1_64(uint64_t x) {
  return ywk_rotr64(x, 19) ^ ywk_rotr64(x, 61) ^ (x >> 6);
}

// Eight rounds per pass with the variables renamed instead of shifted. W[t] + K[t]
// sits at wk[(t / 2) * stride + t % 2]: stride 2 is a plain array, stride 4 the
// two-block layout of the AVX2 kernel. h + W + K is added before the sigmas so
// that it stays off the dependency chain through e; Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, whose b ^ c is the previous round's a ^ b.
#define YWK_SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                  \
  do {                                                                               \
    const uint64_t t0 = h + wk[((i) >> 1) * stride + ((i)&1)] + (((f ^ g) & e) ^ g); \
    const uint64_t s1 = Sigma1_64(e);                                                \
    const uint64_t ab = a ^ b;                                                       \
    const uint64_t t2 = Sigma0_64(a) + ((ab & bc) ^ b);                              \
    bc = ab;                                                                         \
    d = (d + t0) + s1;                                                               \
    h = (t0 + t2) + s1;                                                              \
  } while (0)

// step(t), run after rounds t and t + 1, lets a kernel compute later schedule
// words between the rounds, where they overlap with the rounds' dependency chain.
struct NoStep {
  void operator()(int) const {}
};

template <int stride = 2, typename Step = NoStep>
__attribute__((always_inline)) inline void rounds(uint64_t* state, const uint64_t* wk, Step step = Step()) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint64_t bc = b ^ c;
#pragma GCC unroll 10
  for (int i = 0; i < 80; i += 8) {
    YWK_SHA512_ROUND(a, b, c, d, e, f, g, h, i + 0);
    YWK_SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1);
    step(i);
    YWK_SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2);
    YWK_SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3);
    step(i + 2);
    YWK_SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4);
    YWK_SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5);
    step(i + 4);
    YWK_SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6);
    YWK_SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7);
    step(i + 6);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// One round in BMI2 instructions, for the two-block kernels: eight state words, two
// scratch registers and the Maj carry pair (`bc` in: b ^ c; `ab` out: a ^ b,
// the next round's b ^ c). GCC, left to itself, spills state words around
// the rounds and moves W + K out of vector registers; here each round reads
// its W + K with one memory add and needs twelve registers at most.
__attribute__((always_inline)) inline void round_bmi2(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f,
                                                      uint64_t g, uint64_t& h, uint64_t& bc, uint64_t& ab,
                                                      const uint64_t& wk) {
  uint64_t t1, t3;
  __asm__(
      "add %[wk], %[h]\n\t"
      "mov %[f], %[t1]\n\t"
      "rorx $14, %[e], %[t3]\n\t"
      "xor %[g], %[t1]\n\t"
      "rorx $18, %[e], %[ab]\n\t"
      "and %[e], %[t1]\n\t"
      "xor %[ab], %[t3]\n\t"
      "rorx $41, %[e], %[ab]\n\t"
      "xor %[g], %[t1]\n\t"   // Ch(e, f, g)
      "xor %[ab], %[t3]\n\t"  // Sigma1_64(e)
      "add %[t1], %[h]\n\t"
      "rorx $28, %[a], %[t1]\n\t"
      "add %[t3], %[h]\n\t"  // T1
      "rorx $34, %[a], %[t3]\n\t"
      "add %[h], %[d]\n\t"  // the new e
      "xor %[t3], %[t1]\n\t"
      "rorx $39, %[a], %[t3]\n\t"
      "mov %[a], %[ab]\n\t"
      "xor %[t3], %[t1]\n\t"  // Sigma0_64(a)
      "xor %[b], %[ab]\n\t"
      "and %[ab], %[bc]\n\t"
      "add %[t1], %[h]\n\t"
      "xor %[b], %[bc]\n\t"  // Maj(a, b, c)
      "add %[bc], %[h]"      // the new a
      : [d] "+r"(d), [h] "+r"(h), [bc] "+r"(bc), [ab] "=&r"(ab), [t1] "=&r"(t1), [t3] "=&r"(t3)
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [wk] "m"(wk)
      : "cc");
}

// Sixteen rounds in BMI2 instructions from the W + K row at `w`, with
// step(w, k) after the rounds' 2k-th and (2k + 1)-th; the two Maj carries take
// turns, and the names of the state words come back where they started.
#define YWK_WK(j) w[((j) >> 1) * stride + ((j)&1)]
template <int stride, typename Step>
__attribute__((always_inline)) inline void rounds16_bmi2(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d,
                                                         uint64_t& e, uint64_t& f, uint64_t& g, uint64_t& h,
                                                         uint64_t& x, uint64_t& y, uint64_t* w, Step& step) {
#pragma GCC unroll 2
  for (int half = 0; half < 16; half += 8) {
    round_bmi2(a, b, d, e, f, g, h, x, y, YWK_WK(half + 0));
    round_bmi2(h, a, c, d, e, f, g, y, x, YWK_WK(half + 1));
    step(w, half / 2 + 0);
    round_bmi2(g, h, b, c, d, e, f, x, y, YWK_WK(half + 2));
    round_bmi2(f, g, a, b, c, d, e, y, x, YWK_WK(half + 3));
    step(w, half / 2 + 1);
    round_bmi2(e, f, h, a, b, c, d, x, y, YWK_WK(half + 4));
    round_bmi2(d, e, g, h, a, b, c, y, x, YWK_WK(half + 5));
    step(w, half / 2 + 2);
    round_bmi2(c, d, f, g, h, a, b, x, y, YWK_WK(half + 6));
    round_bmi2(b, c, e, f, g, h, a, y, x, YWK_WK(half + 7));
    step(w, half / 2 + 3);
  }
}
#undef YWK_WK

struct NoStep2 {
  void operator()(uint64_t*, int) const {}
};

// The 80 rounds in a loop of sixteen: unrolled whole, the two-block kernel
// outgrows the processor's decoded-instruction cache and runs at the pace of
// its decoders. `step` runs in the first 64 rounds only. The loop keeps one
// pointer and no counter: the rounds need twelve of the sixteen registers.
template <int stride, typename Step = NoStep2>
__attribute__((always_inline)) inline void rounds_bmi2(uint64_t* state, uint64_t* wk, Step step = Step()) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint64_t x = b ^ c, y = 0;
  uint64_t* const end = wk + 32 * stride;
  uint64_t* w = wk;
#pragma GCC unroll 1
  do {
    rounds16_bmi2<stride>(a, b, c, d, e, f, g, h, x, y, w, step);
    w += 8 * stride;
  } while (w != end);
  NoStep2 none;
  rounds16_bmi2<stride>(a, b, c, d, e, f, g, h, x, y, w, none);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

__attribute__((always_inline, target("avx"))) inline __m128i ror64(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

}  // namespace

namespace {
inline void sha512_block_data_order_nohw_body(uint64_t* h, const uint8_t* in, size_t num) {
  uint64_t wk[80];
  while (num--) {
    uint64_t w[16];
    for (int t = 0; t < 16; t++) {
      w[t] = ywk_load_be64(in + 8 * t);
      wk[t] = w[t] + K512[t];
    }
    for (int t = 16; t < 80; t++) {
      const uint64_t v = sigma1_64(w[(t - 2) & 15]) + w[(t - 7) & 15] + sigma0_64(w[(t - 15) & 15]) + w[t & 15];
      w[t & 15] = v;
      wk[t] = v + K512[t];
    }
    rounds<>(h, wk);
    in += 128;
  }
}
}  // namespace

YWK_ALIGNED_STATE_KERNEL(sha512_block_data_order_nohw, uint64_t, 8)

namespace {
__attribute__((target("avx"))) inline void sha512_block_data_order_avx_body(uint64_t* h, const uint8_t* in,
                                                                            size_t num) {
  const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  alignas(16) uint64_t wk[80];
  while (num--) {
    __m128i x[8];
    for (int i = 0; i < 8; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * i),
                      _mm_add_epi64(x[i], _mm_load_si128(reinterpret_cast<const __m128i*>(K512 + 2 * i))));
    }
    for (int t = 16; t < 80; t += 2) {
      // x[0] = W[t-16..t-15], ..., x[7] = W[t-2..t-1].
      const __m128i w15 = _mm_alignr_epi8(x[1], x[0], 8);
      const __m128i w7 = _mm_alignr_epi8(x[5], x[4], 8);
      const __m128i s0 = _mm_xor_si128(_mm_xor_si128(ror64(w15, 1), ror64(w15, 8)), _mm_srli_epi64(w15, 7));
      const __m128i s1 = _mm_xor_si128(_mm_xor_si128(ror64(x[7], 19), ror64(x[7], 61)), _mm_srli_epi64(x[7], 6));
      const __m128i w = _mm_add_epi64(_mm_add_epi64(x[0], s0), _mm_add_epi64(w7, s1));
      for (int i = 0; i < 7; i++) x[i] = x[i + 1];
      x[7] = w;
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + t),
                      _mm_add_epi64(w, _mm_load_si128(reinterpret_cast<const __m128i*>(K512 + t))));
    }
    rounds<>(h, wk);
    in += 128;
  }
  _mm256_zeroupper();
}
}  // namespace

__attribute__((target("avx"))) YWK_ALIGNED_STATE_KERNEL(sha512_block_data_order_avx, uint64_t, 8)
// The two-block kernels: AVX2 shifts and ors for the rotations, or the
// AVX-512VL rotate and three-way xor on 256-bit vectors.
#define YWK_TWO_BLOCK_BODY sha512_block_data_order_avx2_body
#define YWK_TWO_BLOCK_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define YWK_ROR4(x, n) _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - (n)))
#define YWK_TWO_BLOCK_SIGMA(x, r1, r2, s) \
  _mm256_xor_si256(_mm256_xor_si256(YWK_ROR4(x, r1), YWK_ROR4(x, r2)), _mm256_srli_epi64(x, s))
#include "crypto/digest/sha512_two_block.inc"
#undef YWK_TWO_BLOCK_SIGMA
#undef YWK_ROR4
#undef YWK_TWO_BLOCK_TARGET
#undef YWK_TWO_BLOCK_BODY

#define YWK_TWO_BLOCK_BODY sha512_block_data_order_avx512vl_body
#define YWK_TWO_BLOCK_TARGET __attribute__((target("avx512f,avx512vl,avx2,bmi,bmi2")))
#define YWK_TWO_BLOCK_SIGMA(x, r1, r2, s) \
  _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, r1), _mm256_ror_epi64(x, r2), _mm256_srli_epi64(x, s), 0x96)
#include "crypto/digest/sha512_two_block.inc"
#undef YWK_TWO_BLOCK_SIGMA
#undef YWK_TWO_BLOCK_BODY

    // clang-format off
YWK_TWO_BLOCK_TARGET YWK_ALIGNED_STATE_KERNEL(sha512_block_data_order_avx512vl, uint64_t, 8)
#undef YWK_TWO_BLOCK_TARGET

__attribute__((target("avx2,bmi,bmi2"))) YWK_ALIGNED_STATE_KERNEL(sha512_block_data_order_avx2, uint64_t, 8)
    // clang-format on

    void sha512_block_data_order(uint64_t* h, const uint8_t* in, size_t num) {
  if (YWK_CAP_AVX2() && YWK_CAP_BMI1() && YWK_CAP_BMI2() && YWK_CAP_AVX512F() && YWK_CAP_AVX512VL()) {
    sha512_block_data_order_avx512vl(h, in, num);
  } else if (YWK_CAP_AVX2() && YWK_CAP_BMI1() && YWK_CAP_BMI2()) {
    sha512_block_data_order_avx2(h, in, num);
  } else if (YWK_CAP_AVX() && YWK_CAP_SSSE3() && YWK_CAP_INTEL()) {
    sha512_block_data_order_avx(h, in, num);
  } else {
    sha512_block_data_order_nohw(h, in, num);
  }
}
