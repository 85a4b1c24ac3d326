// ChaCha20 building blocks shared by the stream kernels and the stitched
// ChaCha20-Poly1305 kernels.
#ifndef QUILLON_CRYPTO_CHACHA_INTERNAL_H
#define QUILLON_CRYPTO_CHACHA_INTERNAL_H

#include "crypto/base.h"

#include <immintrin.h>
#include <string.h>

namespace {

// Produces ChaCha20 keystream one, four or eight blocks at a time. Each width builds the same
// 16-word start state (four constants, eight key words, the block counter, three nonce words),
// runs ten double rounds and adds the start state back. The eight-block path is split into steps
// the caller must sequence: chacha8_init, a kept copy of that state, ten calls of
// chacha8_double_round, chacha8_finish with the copy, then chacha8_xor. The other widths do all
// rounds in one call and leave the XOR to the caller. Nothing here advances the caller's counter.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// memcpy permits an unaligned p; on little-endian x86, bytes 01 02 03 04 load as 0x04030201.
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Enables the instruction set for one function only, so the caller must know that the processor
// supports it before calling.
#define CHACHA_AVX2 __attribute__((target("avx2")))
#define CHACHA_SSSE3 __attribute__((target("ssse3")))

// Rotates each 32-bit lane left. Rotations by 16 and 8 move whole bytes, so one shuffle replaces
// two shifts and an OR. n must be 1 to 31.
CHACHA_AVX2 inline __m256i rotl_avx2(__m256i v, int n) {
  if (n == 16) {
    // The indices are listed from the highest byte down: result byte 0 comes from byte 2, byte 1
    // from byte 3, so 0x11223344 becomes 0x33441122. The pattern appears twice because the shuffle
    // works within each 128-bit half.
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14,
                                                  9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  }
  if (n == 8) {
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15,
                                                  10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
  }
  return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

// Eight blocks, one state word per register (lane j = block j): the state
// after the 20 rounds and the feed-forward.
struct Chacha8 {
  // Words 0-3 are the constants, 4-11 the key, 12 the block counter and 13-15 the nonce. The start
  // state uses the same layout.
  __m256i x[16];
};

CHACHA_AVX2 inline void chacha8_init(Chacha8& s, const uint32_t key[8], const uint32_t counter[4]) {
  for (int i = 0; i < 4; i++) s.x[i] = _mm256_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; i++) s.x[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  // Lane j gets counter + j, so 5 gives 5 to 12. Each lane wraps modulo 2^32 with no carry into
  // the nonce words.
  s.x[12] =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter[0])), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int i = 1; i < 4; i++) s.x[12 + i] = _mm256_set1_epi32(static_cast<int>(counter[i]));
}

// Expands to several statements, so it cannot be the unbraced body of an if or a loop.
#define CHACHA8_QR(x, a, b, c, d)                     \
  x[a] = _mm256_add_epi32(x[a], x[b]);                \
  x[d] = rotl_avx2(_mm256_xor_si256(x[d], x[a]), 16); \
  x[c] = _mm256_add_epi32(x[c], x[d]);                \
  x[b] = rotl_avx2(_mm256_xor_si256(x[b], x[c]), 12); \
  x[a] = _mm256_add_epi32(x[a], x[b]);                \
  x[d] = rotl_avx2(_mm256_xor_si256(x[d], x[a]), 8);  \
  x[c] = _mm256_add_epi32(x[c], x[d]);                \
  x[b] = rotl_avx2(_mm256_xor_si256(x[b], x[c]), 7)

// Four column quarter rounds, then four diagonal ones. Within a group the quarter rounds touch
// disjoint words and could run in any order, but the columns must finish before the diagonals
// start.
CHACHA_AVX2 inline void chacha8_double_round(__m256i* x) {
  CHACHA8_QR(x, 0, 4, 8, 12);
  CHACHA8_QR(x, 1, 5, 9, 13);
  CHACHA8_QR(x, 2, 6, 10, 14);
  CHACHA8_QR(x, 3, 7, 11, 15);
  CHACHA8_QR(x, 0, 5, 10, 15);
  CHACHA8_QR(x, 1, 6, 11, 12);
  CHACHA8_QR(x, 2, 7, 8, 13);
  CHACHA8_QR(x, 3, 4, 9, 14);
}

// start must be the state as it was before the first round. Without this addition the rounds could
// be run backwards from the keystream to the key.
CHACHA_AVX2 inline void chacha8_finish(Chacha8& s, const Chacha8& start) {
  for (int i = 0; i < 16; i++) s.x[i] = _mm256_add_epi32(s.x[i], start.x[i]);
}

// XORs the eight blocks into 512 bytes of input: a 4x4 transpose of 32-bit
// words inside each 128-bit half, then the halves are paired per block.
CHACHA_AVX2 inline void chacha8_xor(const Chacha8& s, const uint8_t* in, uint8_t* out) {
  // t[4 * g + k] holds words 4g to 4g + 3 of block k in its low half and of block k + 4 in its
  // high half.
  __m256i t[16];
  for (int g = 0; g < 4; g++) {
    const __m256i a = s.x[4 * g], b = s.x[4 * g + 1], c = s.x[4 * g + 2], d = s.x[4 * g + 3];
    const __m256i ab_lo = _mm256_unpacklo_epi32(a, b), ab_hi = _mm256_unpackhi_epi32(a, b);
    const __m256i cd_lo = _mm256_unpacklo_epi32(c, d), cd_hi = _mm256_unpackhi_epi32(c, d);
    t[4 * g + 0] = _mm256_unpacklo_epi64(ab_lo, cd_lo);  // blocks 0 and 4
    t[4 * g + 1] = _mm256_unpackhi_epi64(ab_lo, cd_lo);  // blocks 1 and 5
    t[4 * g + 2] = _mm256_unpacklo_epi64(ab_hi, cd_hi);  // blocks 2 and 6
    t[4 * g + 3] = _mm256_unpackhi_epi64(ab_hi, cd_hi);  // blocks 3 and 7
  }
  for (int k = 0; k < 4; k++) {
    // 0x20 joins the two low halves (block k), 0x31 the two high halves (block k + 4).
    const __m256i lo0 = _mm256_permute2x128_si256(t[k], t[4 + k], 0x20);
    const __m256i lo1 = _mm256_permute2x128_si256(t[8 + k], t[12 + k], 0x20);
    const __m256i hi0 = _mm256_permute2x128_si256(t[k], t[4 + k], 0x31);
    const __m256i hi1 = _mm256_permute2x128_si256(t[8 + k], t[12 + k], 0x31);
    const __m256i* src_lo = reinterpret_cast<const __m256i*>(in + 64 * k);
    const __m256i* src_hi = reinterpret_cast<const __m256i*>(in + 64 * (k + 4));
    __m256i* dst_lo = reinterpret_cast<__m256i*>(out + 64 * k);
    __m256i* dst_hi = reinterpret_cast<__m256i*>(out + 64 * (k + 4));
    // All 128 input bytes of this pass are loaded before any store, which lets out equal in. For k
    // = 1 they are bytes 64-127 and 320-383.
    const __m256i in0 = _mm256_loadu_si256(src_lo), in1 = _mm256_loadu_si256(src_lo + 1);
    const __m256i in2 = _mm256_loadu_si256(src_hi), in3 = _mm256_loadu_si256(src_hi + 1);
    _mm256_storeu_si256(dst_lo, _mm256_xor_si256(in0, lo0));
    _mm256_storeu_si256(dst_lo + 1, _mm256_xor_si256(in1, lo1));
    _mm256_storeu_si256(dst_hi, _mm256_xor_si256(in2, hi0));
    _mm256_storeu_si256(dst_hi + 1, _mm256_xor_si256(in3, hi1));
  }
}

// n must be 1 to 31: for 0 the right shift would be by 32, which is undefined.
inline uint32_t rotl32(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// One block with general-purpose registers.
inline void chacha_block(uint32_t out[16], const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t x[16];
  for (int i = 0; i < 4; i++) x[i] = kSigma[i];
  for (int i = 0; i < 8; i++) x[4 + i] = key[i];
  for (int i = 0; i < 4; i++) x[12 + i] = counter[i];
  auto qr = [&x](int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 7);
  };
  for (int i = 0; i < 10; i++) {
    qr(0, 4, 8, 12);
    qr(1, 5, 9, 13);
    qr(2, 6, 10, 14);
    qr(3, 7, 11, 15);
    qr(0, 5, 10, 15);
    qr(1, 6, 11, 12);
    qr(2, 7, 8, 13);
    qr(3, 4, 9, 14);
  }
  // key and counter are read again here while out is being filled, so out must not overlap them.
  for (int i = 0; i < 4; i++) out[i] = x[i] + kSigma[i];
  for (int i = 0; i < 8; i++) out[4 + i] = x[4 + i] + key[i];
  for (int i = 0; i < 4; i++) out[12 + i] = x[12 + i] + counter[i];
}

// One block in four rows of a 128-bit register; the diagonal round rotates
// rows 1 to 3 so the same column code applies.
struct Rows {
  __m128i a, b, c, d;
};

CHACHA_SSSE3 inline __m128i rotl_ssse3(__m128i v, int n) {
  if (n == 16) return _mm_shuffle_epi8(v, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  if (n == 8) return _mm_shuffle_epi8(v, _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
  return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
}

// Lane i of the four rows is column i, so one pass does four quarter rounds.
CHACHA_SSSE3 inline void column_round(Rows& r) {
  r.a = _mm_add_epi32(r.a, r.b);
  r.d = rotl_ssse3(_mm_xor_si128(r.d, r.a), 16);
  r.c = _mm_add_epi32(r.c, r.d);
  r.b = rotl_ssse3(_mm_xor_si128(r.b, r.c), 12);
  r.a = _mm_add_epi32(r.a, r.b);
  r.d = rotl_ssse3(_mm_xor_si128(r.d, r.a), 8);
  r.c = _mm_add_epi32(r.c, r.d);
  r.b = rotl_ssse3(_mm_xor_si128(r.b, r.c), 7);
}

CHACHA_SSSE3 inline void one_block_ssse3(uint8_t keystream[64], const __m128i start[4]) {
  Rows r{start[0], start[1], start[2], start[3]};
  for (int i = 0; i < 10; i++) {
    column_round(r);
    // Moves the diagonals into columns: b becomes words 5 6 7 4, c 10 11 8 9 and d 15 12 13 14, so
    // lane 0 now holds words 0, 5, 10, 15.
    r.b = _mm_shuffle_epi32(r.b, 0x39);
    r.c = _mm_shuffle_epi32(r.c, 0x4e);
    r.d = _mm_shuffle_epi32(r.d, 0x93);
    column_round(r);
    // Undoes the rotation, swapping the constants of b and d; 0x4e, a rotation by two lanes, is
    // its own inverse.
    r.b = _mm_shuffle_epi32(r.b, 0x93);
    r.c = _mm_shuffle_epi32(r.c, 0x4e);
    r.d = _mm_shuffle_epi32(r.d, 0x39);
  }
  __m128i* dst = reinterpret_cast<__m128i*>(keystream);
  _mm_storeu_si128(dst, _mm_add_epi32(r.a, start[0]));
  _mm_storeu_si128(dst + 1, _mm_add_epi32(r.b, start[1]));
  _mm_storeu_si128(dst + 2, _mm_add_epi32(r.c, start[2]));
  _mm_storeu_si128(dst + 3, _mm_add_epi32(r.d, start[3]));
}

// The block counter lands in the lowest lane of start[3]. one_block_ssse3 leaves start unchanged,
// so its caller can reuse it after stepping that lane.
CHACHA_SSSE3 inline void load_start(__m128i start[4], const uint32_t key[8], const uint32_t counter[4]) {
  start[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSigma));
  start[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  start[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4));
  start[3] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
}

// Four blocks, one state word per register (lane j = block j).
CHACHA_SSSE3 inline void four_blocks_ssse3(uint8_t keystream[256], const uint32_t key[8], const uint32_t counter[4]) {
  // s keeps the start state for the final addition while x goes through the rounds.
  __m128i x[16], s[16];
  for (int i = 0; i < 4; i++) s[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; i++) s[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
  s[12] = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(counter[0])), _mm_setr_epi32(0, 1, 2, 3));
  for (int i = 1; i < 4; i++) s[12 + i] = _mm_set1_epi32(static_cast<int>(counter[i]));
  for (int i = 0; i < 16; i++) x[i] = s[i];
  // The lambda body is a function of its own, so it carries the target attribute too.
  auto qr = [&x](int a, int b, int c, int d) CHACHA_SSSE3 {
    x[a] = _mm_add_epi32(x[a], x[b]);
    x[d] = rotl_ssse3(_mm_xor_si128(x[d], x[a]), 16);
    x[c] = _mm_add_epi32(x[c], x[d]);
    x[b] = rotl_ssse3(_mm_xor_si128(x[b], x[c]), 12);
    x[a] = _mm_add_epi32(x[a], x[b]);
    x[d] = rotl_ssse3(_mm_xor_si128(x[d], x[a]), 8);
    x[c] = _mm_add_epi32(x[c], x[d]);
    x[b] = rotl_ssse3(_mm_xor_si128(x[b], x[c]), 7);
  };
  for (int i = 0; i < 10; i++) {
    qr(0, 4, 8, 12);
    qr(1, 5, 9, 13);
    qr(2, 6, 10, 14);
    qr(3, 7, 11, 15);
    qr(0, 5, 10, 15);
    qr(1, 6, 11, 12);
    qr(2, 7, 8, 13);
    qr(3, 4, 9, 14);
  }
  // Adds the start state and transposes words 4g to 4g + 3 of all four blocks. Block j's part goes
  // to vector 4j + g: for g = 2 and block 3 that is vector 14, byte 224.
  for (int g = 0; g < 4; g++) {
    const __m128i a = _mm_add_epi32(x[4 * g], s[4 * g]), b = _mm_add_epi32(x[4 * g + 1], s[4 * g + 1]);
    const __m128i c = _mm_add_epi32(x[4 * g + 2], s[4 * g + 2]), d = _mm_add_epi32(x[4 * g + 3], s[4 * g + 3]);
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
    __m128i* dst = reinterpret_cast<__m128i*>(keystream);
    _mm_storeu_si128(dst + g, _mm_unpacklo_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(dst + 4 + g, _mm_unpackhi_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(dst + 8 + g, _mm_unpacklo_epi64(ab_hi, cd_hi));
    _mm_storeu_si128(dst + 12 + g, _mm_unpackhi_epi64(ab_hi, cd_hi));
  }
}

}  // namespace

#endif
