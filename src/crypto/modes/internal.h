// The carry-less GHASH arithmetic shared by the CLMUL and AVX back ends and
// the stitched AES-GCM kernels, which read the AVX table directly.
#ifndef QUILLON_CRYPTO_MODES_INTERNAL_H
#define QUILLON_CRYPTO_MODES_INTERNAL_H

#include "crypto/modes/gcm.h"

#include <immintrin.h>

namespace {

// mulX_POLYVAL of the big-endian 128-bit value (hi, lo).
inline void polyval_form(uint64_t hi, uint64_t lo, uint64_t* out_hi, uint64_t* out_lo) {
  // The mask is all ones when the top bit is set and zero otherwise, so the reduction constants
  // are folded in without a branch on H. For hi = 0x8000000000000000 and lo = 0 the shift leaves
  // nothing and the result is hi = 0xc200000000000000, lo = 1. Doubling H once here spares every
  // later product the one-bit shift that GHASH's reflected bit order would otherwise need.
  const uint64_t carry = 0 - (hi >> 63);
  *out_hi = ((hi << 1) | (lo >> 63)) ^ (carry & 0xc200000000000000);
  *out_lo = (lo << 1) ^ (carry & 1);
}

// The target attribute enables the instructions for single functions, so a file including this
// header needs no special build flags. SSSE3 is there for the byte shuffle in bswap, pclmul for
// the multiplications.
#define CLMUL __attribute__((target("pclmul,ssse3")))
// Under this target the same intrinsics are emitted in their VEX-encoded form, so callers need a
// CPU check for AVX as well as for PCLMUL before entering AvxOps.
#define AVX __attribute__((target("pclmul,avx")))

// The index counts table entries, not bytes. The unaligned load means the table needs no 16-byte
// alignment.
inline __m128i load_entry(const u128* t, int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
}
inline void store_entry(u128* t, int i, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), v);
}
// The shuffle constant 0x4e swaps the two 64-bit halves, so after the XOR both halves hold lo ^
// hi. Readers rely on the low one: mul_acc multiplies it with selector 0x00 and init_powers packs
// two of them with unpacklo.
inline __m128i kara_of(__m128i p) {
  return _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4e));
}

// Table positions of T(H^k) and of the entry whose half kKaraHalf[k] holds its
// Karatsuba value, in the CLMUL (k ≤ 4) and AVX (k ≤ 8) layouts.
constexpr int kPowerEntry[9] = {-1, 0, 1, 3, 4, 6, 7, 9, 10};
// Two neighbouring powers share one entry: 1 and 2 use entry 2, 3 and 4 use entry 5, and so on up
// to entry 11. Index 0 is a placeholder, as no power zero is stored.
constexpr int kKaraEntry[9] = {-1, 2, 2, 5, 5, 8, 8, 11, 11};
// 0 means the low half and 1 the high half. The final pair is swapped: power 7 sits high and power
// 8 low. Code that reads the table directly depends on these positions, so they must change
// together with it.
constexpr int kKaraHalf[9] = {-1, 0, 1, 0, 1, 0, 1, 1, 0};

// Brings the wanted Karatsuba value into the low half, the only half mul_acc reads from it. For k
// = 7 entry 11 is shifted down by 8 bytes; for k = 8 the same entry is returned as it is, with the
// value for 7 left unused in the high half.
inline __m128i kara_operand(const u128* t, int k) {
  const __m128i e = load_entry(t, kKaraEntry[k]);
  return kKaraHalf[k] ? _mm_srli_si128(e, 8) : e;
}

// The carry-less arithmetic, compiled once for the legacy encoding and once
// for the AVX one (which must not run on processors without AVX).
#define DEFINE_CLMUL_OPS(ATTR)                                                                                    \
  ATTR static inline __m128i bswap(__m128i v) {                                                                   \
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));               \
  }                                                                                                               \
  /* Accumulates the unreduced a·b into (lo, mid, hi); b_kara holds b.lo ^ b.hi in its low half. */              \
  ATTR static inline void mul_acc(__m128i a, __m128i b, __m128i b_kara, __m128i& lo, __m128i& mid, __m128i& hi) { \
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));                                                     \
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));                                                     \
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(kara_of(a), b_kara, 0x00));                                     \
  }                                                                                                               \
  ATTR static inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {                                        \
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));                                                              \
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));                                                               \
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));                                                               \
    const __m128i poly = _mm_set_epi32(static_cast<int>(0xc2000000), 0, 0, 1);                                    \
    __m128i t = _mm_clmulepi64_si128(lo, poly, 0x10);                                                             \
    lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), t);                                                           \
    t = _mm_clmulepi64_si128(lo, poly, 0x10);                                                                     \
    lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), t);                                                           \
    return _mm_xor_si128(hi, lo);                                                                                 \
  }                                                                                                               \
  ATTR static inline __m128i mul(__m128i a, __m128i b) {                                                          \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                                          \
    mul_acc(a, b, kara_of(b), lo, mid, hi);                                                                       \
    return reduce(lo, mid, hi);                                                                                   \
  }                                                                                                               \
  /* T(H) .. T(H^count) and the Karatsuba pairs; the AVX layout stores its */                                     \
  /* last pair (7, 8) with the halves the other way round. */                                                     \
  ATTR static void init_powers(u128 Htable[16], const uint64_t H[2], int count) {                                 \
    uint64_t hi, lo;                                                                                              \
    polyval_form(H[0], H[1], &hi, &lo);                                                                           \
    const __m128i h = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));                     \
    __m128i p = h, prev = h;                                                                                      \
    for (int k = 1; k <= count; k++) {                                                                            \
      if (k > 1) p = mul(p, h);                                                                                   \
      store_entry(Htable, kPowerEntry[k], p);                                                                     \
      if (k % 2 == 0) {                                                                                           \
        const __m128i odd = kara_of(prev), even = kara_of(p);                                                     \
        store_entry(Htable, kKaraEntry[k],                                                                        \
                    kKaraHalf[k] ? _mm_unpacklo_epi64(odd, even) : _mm_unpacklo_epi64(even, odd));                \
      }                                                                                                           \
      prev = p;                                                                                                   \
    }                                                                                                             \
  }                                                                                                               \
  ATTR static void gmult(uint8_t Xi[16], const u128 Htable[16]) {                                                 \
    const __m128i x = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));                               \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                                          \
    mul_acc(x, load_entry(Htable, 0), kara_operand(Htable, 1), lo, mid, hi);                                      \
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), bswap(reduce(lo, mid, hi)));                                 \
  }                                                                                                               \
  /* n blocks with one reduction: x folds into the first, which is multiplied */                                  \
  /* by H^n, the last by H. */                                                                                    \
  ATTR static inline __m128i aggregate(__m128i x, const u128* Htable, const uint8_t* in, int n) {                 \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                                          \
    for (int j = 0; j < n; j++) {                                                                                 \
      __m128i b = bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)));                          \
      if (j == 0) b = _mm_xor_si128(b, x);                                                                        \
      mul_acc(b, load_entry(Htable, kPowerEntry[n - j]), kara_operand(Htable, n - j), lo, mid, hi);               \
    }                                                                                                             \
    return reduce(lo, mid, hi);                                                                                   \
  }

// Wrapping the functions in a struct lets both instantiations keep the same names. init_powers has
// to fill the table before gmult or aggregate reads it. Its count should be even and at least 2,
// because a Karatsuba pair is written only when the even power is reached, and gmult already needs
// the pair of powers 1 and 2. Products are XORed together unreduced, which is valid because
// reduction is linear; reduce then removes the low 128 bits in two folds of 64 bits each.
struct ClmulOps {
  DEFINE_CLMUL_OPS(CLMUL)
};
// With a count of 8, init_powers fills entries 0 to 11. The n given to aggregate must lie between
// 1 and the count used for the table: a larger n would read powers that were not stored, and with
// n = 0 the running value x would not enter the result. For n = 8, block 0 is XORed with x and
// multiplied by power 8, block 1 by power 7, and block 7 by power 1.
struct AvxOps {
  DEFINE_CLMUL_OPS(AVX)
};

}  // namespace

#endif
