// AES-GCM for processors with AVX-512 (F, DQ, BW, VL), VAES and VPCLMULQDQ:
// the GHASH back end over a table of sixteen powers of H, the IV set-up and
// the bulk kernels. Four blocks share a 512-bit register; products of up to 48
// blocks are summed unreduced and reduced once.
//
// Representation (as in ghash.cpp): a block X is handled byte-reversed, R(X),
// and each power of H in key form D(R(H^k)) = mulX_POLYVAL(R(H^k)), so that
// the POLYVAL product M(R(X), D(R(Y))) = R(X·Y). htable entry i holds the key
// form of H^(16 - i); the higher powers a long input needs are built on the
// stack of the call (H^k at entry 48 - k of a 768-byte area) and wiped.
//
// Encryption and decryption are one body: the direction only decides whether
// the input or the output is the ciphertext that GHASH absorbs.
// GCC 12's AVX-512 headers fill unused lanes from a self-initialised
// variable, which -Wuninitialized reports once the intrinsics are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "crypto/mem/mem.h"
#include "crypto/modes/gcm.h"
#include "crypto/modes/internal.h"

#include <immintrin.h>
#include <string.h>

#define AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq,aes,pclmul")))
#define AVX512_INLINE AVX512 inline __attribute__((always_inline))

namespace {

using V = __m512i;

// Low and high 64-bit words of 0xC20000000000000000000001C2000000, per lane.
alignas(64) constexpr uint64_t kPoly2[8] = {0x00000001c2000000, 0xc200000000000000, 0x00000001c2000000,
                                            0xc200000000000000, 0x00000001c2000000, 0xc200000000000000,
                                            0x00000001c2000000, 0xc200000000000000};
alignas(64) constexpr uint8_t kShufMask[64] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// Byte positions 0 to 15, sixteen 0xFF and sixteen zeros: the 16 bytes at
// offset p move a block down by p bytes with zero fill (a control byte with
// its top bit set selects zero); the 16 bytes at offset 32 - m keep the first m.
alignas(16) constexpr uint8_t kShiftRun[48] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,
                                               12,   13,   14,   15,   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
// Counter addends as 32-bit words: for the byte-reversed form the counter is
// word 0 of each lane; for the natural form its low byte is the top byte of
// word 3, usable only while that byte cannot wrap.
alignas(64) constexpr uint32_t kAdd1234[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
alignas(64) constexpr uint32_t kAdd4444[16] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
alignas(64) constexpr uint32_t kAddBe1234[16] = {0, 0, 0, 1u << 24, 0, 0, 0, 2u << 24,
                                                 0, 0, 0, 3u << 24, 0, 0, 0, 4u << 24};
alignas(64) constexpr uint32_t kAddBe4444[16] = {0, 0, 0, 4u << 24, 0, 0, 0, 4u << 24,
                                                 0, 0, 0, 4u << 24, 0, 0, 0, 4u << 24};

constexpr size_t kGroup = 256;          // 16 blocks, four registers
constexpr size_t kPowerArea = 48 * 16;  // H^48 .. H^1 on the stack
constexpr unsigned kPowerCount = 48;

AVX512_INLINE V avx512_load(const void* p) {
  return _mm512_loadu_si512(p);
}
AVX512_INLINE void avx512_store(void* p, V v) {
  _mm512_storeu_si512(p, v);
}
AVX512_INLINE V xor3(V a, V b, V c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}
AVX512_INLINE V reflect(V v) {
  return _mm512_shuffle_epi8(v, _mm512_load_si512(kShufMask));
}
AVX512_INLINE __m128i reflect(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kShufMask)));
}
AVX512_INLINE V widen(__m128i v) {
  return _mm512_zextsi128_si512(v);
}
AVX512_INLINE V broadcast(__m128i v) {
  return _mm512_broadcast_i32x4(v);
}
// Lane `lane` (0 to 3) of v.
AVX512_INLINE __m128i lane_of(V v, unsigned lane) {
  return _mm512_castsi512_si128(_mm512_maskz_compress_epi64(static_cast<__mmask8>(3u << (2 * lane)), v));
}
// Byte masks for the first n bytes of a 16- or 64-byte access.
inline __mmask16 mask16(size_t n) {
  return static_cast<__mmask16>((1u << n) - 1);
}
inline __mmask64 mask64(size_t n) {
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// ---- GHASH arithmetic ----

// Unreduced sums of the 64 x 64-bit products of block and power lanes.
struct Sums {
  V hi, lo, mid;
};

AVX512_INLINE Sums no_sums() {
  const V z = _mm512_setzero_si512();
  return Sums{z, z, z};
}

AVX512_INLINE void mul_acc(Sums& s, V a, V h) {
  s.hi = _mm512_xor_si512(s.hi, _mm512_clmulepi64_epi128(a, h, 0x11));
  s.lo = _mm512_xor_si512(s.lo, _mm512_clmulepi64_epi128(a, h, 0x00));
  s.mid = xor3(s.mid, _mm512_clmulepi64_epi128(a, h, 0x01), _mm512_clmulepi64_epi128(a, h, 0x10));
}

// Each lane's 256-bit value hi·x^128 + lo times x^-128, modulo the POLYVAL
// polynomial, in two folding phases of the low half.
AVX512_INLINE V reduce_lanes(V hi, V lo) {
  const V poly = _mm512_load_si512(kPoly2);
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(_mm512_clmulepi64_epi128(poly, lo, 0x01), 8));
  const V down = _mm512_bsrli_epi128(_mm512_clmulepi64_epi128(poly, lo, 0x00), 4);
  const V up = _mm512_bslli_epi128(_mm512_clmulepi64_epi128(poly, lo, 0x10), 4);
  return xor3(hi, down, up);
}

// Lane-wise products, each reduced on its own.
AVX512_INLINE V mul_lanes(V a, V b) {
  Sums s = no_sums();
  mul_acc(s, a, b);
  return reduce_lanes(_mm512_xor_si512(s.hi, _mm512_bsrli_epi128(s.mid, 8)),
                      _mm512_xor_si512(s.lo, _mm512_bslli_epi128(s.mid, 8)));
}

AVX512_INLINE __m128i avx512_fold(V v) {
  const __m256i x = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

// The sum of all products, folded across lanes and reduced once.
AVX512_INLINE __m128i reduce(const Sums& s) {
  const __m128i hi = avx512_fold(_mm512_xor_si512(s.hi, _mm512_bsrli_epi128(s.mid, 8)));
  const __m128i lo = avx512_fold(_mm512_xor_si512(s.lo, _mm512_bslli_epi128(s.mid, 8)));
  return _mm512_castsi512_si128(reduce_lanes(widen(hi), widen(lo)));
}

AVX512_INLINE const uint8_t* table_bytes(const u128* htable) {
  return reinterpret_cast<const uint8_t*>(htable);
}

// acc·H with the key form of H (htable entry 15): the same product and
// reduction on one 128-bit lane, for the single multiplications whose
// latency counts (partial blocks, IV, tag).
AVX512_INLINE __m128i mul_h(__m128i acc, const u128* htable) {
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(htable + 15));
  const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(acc, h, 0x01), _mm_clmulepi64_si128(acc, h, 0x10));
  const __m128i hi = _mm_xor_si128(_mm_clmulepi64_si128(acc, h, 0x11), _mm_srli_si128(mid, 8));
  __m128i lo = _mm_xor_si128(_mm_clmulepi64_si128(acc, h, 0x00), _mm_slli_si128(mid, 8));
  const __m128i poly = _mm_load_si128(reinterpret_cast<const __m128i*>(kPoly2));
  lo = _mm_xor_si128(lo, _mm_slli_si128(_mm_clmulepi64_si128(poly, lo, 0x01), 8));
  const __m128i down = _mm_srli_si128(_mm_clmulepi64_si128(poly, lo, 0x00), 4);
  const __m128i up = _mm_slli_si128(_mm_clmulepi64_si128(poly, lo, 0x10), 4);
  return _mm_ternarylogic_epi64(hi, down, up, 0x96);
}

// A row of four descending powers starting at H^top from a table holding H^k
// at entry `count` - k; only the first `lanes` are read, the others are zero
// (they meet blocks that are not hashed).
AVX512_INLINE V power_row(const uint8_t* table, unsigned count, unsigned top, unsigned lanes) {
  const uint8_t* p = table + 16 * (count - top);
  if (lanes >= 4) return avx512_load(p);
  return _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << (2 * lanes)) - 1), p);
}

// Copies htable to entries 32 to 47 of the stack area and computes the
// `rows` rows of four below it (H^17 upwards), each the row two higher times
// H^8.
AVX512 void build_powers(uint8_t* area, const u128* htable, int rows) {
  const uint8_t* t = table_bytes(htable);
  for (int r = 0; r < 4; r++) avx512_store(area + 512 + 64 * r, avx512_load(t + 64 * r));
  const V h8 = broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(area + 16 * (kPowerCount - 8))));
  for (int r = 7; r >= 8 - rows; r--) avx512_store(area + 64 * r, mul_lanes(avx512_load(area + 64 * (r + 2)), h8));
}

// Absorbs `bytes` (1 to 768) of data into acc with one reduction: block j of
// n = ceil(bytes / 16) meets H^(n - j); a ragged end reads as zero padding.
AVX512 __m128i hash_run(__m128i acc, const uint8_t* data, size_t bytes, const uint8_t* table, unsigned count) {
  const unsigned n = static_cast<unsigned>((bytes + 15) / 16);
  Sums s = no_sums();
  for (unsigned j = 0; 4 * j < n; j++) {
    const size_t left = bytes - 64 * j;
    V b = reflect(left >= 64 ? avx512_load(data + 64 * j) : _mm512_maskz_loadu_epi8(mask64(left), data + 64 * j));
    if (j == 0) b = _mm512_xor_si512(b, widen(acc));
    const unsigned lanes = n - 4 * j < 4 ? n - 4 * j : 4;
    mul_acc(s, b, power_row(table, count, n - 4 * j, lanes));
  }
  return reduce(s);
}

// GHASH passes over any length: 48 blocks per reduction while they last, then
// one pass of 32 or 16 and a last one of up to 16 blocks.
AVX512 __m128i hash_passes(__m128i acc, const uint8_t* in, size_t len, const u128* htable) {
  alignas(64) uint8_t area[kPowerArea];
  const size_t total = len;
  int built = 0;  // rows of H^17 upwards on the stack
  while (len >= 3 * kGroup) {
    if (built < 8) {
      build_powers(area, htable, 8);
      built = 8;
    }
    acc = hash_run(acc, in, 3 * kGroup, area, kPowerCount);
    in += 3 * kGroup;
    len -= 3 * kGroup;
  }
  if (len >= 2 * kGroup) {
    if (built < 4) build_powers(area, htable, 4);
    acc = hash_run(acc, in, 2 * kGroup, area, kPowerCount);
    in += 2 * kGroup;
    len -= 2 * kGroup;
  } else if (len >= kGroup) {
    acc = hash_run(acc, in, kGroup, table_bytes(htable), 16);
    in += kGroup;
    len -= kGroup;
  }
  if (len > 0) acc = hash_run(acc, in, len, table_bytes(htable), 16);
  if (total > kGroup) OPENSSL_cleanse(area, sizeof(area));
  return acc;
}

// ---- AES ----

template <int kNr>
struct RoundKeys {
  V k[kNr + 1];
};

template <int kNr>
AVX512_INLINE void load_keys(RoundKeys<kNr>& rk, const AES_KEY* key) {
  const __m128i* p = reinterpret_cast<const __m128i*>(key->round_keys);
  for (int i = 0; i <= kNr; i++) rk.k[i] = broadcast(_mm_loadu_si128(p + i));
}

// Four rows of blocks through the cipher. When `hash` is given, its four
// rows meet the power rows at `powers` between the first rounds.
template <int kNr>
AVX512_INLINE void aes_rows(const RoundKeys<kNr>& rk, V b[4], const V* hash, const uint8_t* powers, Sums& s) {
  for (int j = 0; j < 4; j++) b[j] = _mm512_xor_si512(b[j], rk.k[0]);
#pragma GCC unroll 16
  for (int r = 1; r < kNr; r++) {
    for (int j = 0; j < 4; j++) b[j] = _mm512_aesenc_epi128(b[j], rk.k[r]);
    if (hash != nullptr && r <= 4) mul_acc(s, hash[r - 1], avx512_load(powers + 64 * (r - 1)));
  }
  for (int j = 0; j < 4; j++) b[j] = _mm512_aesenclast_epi128(b[j], rk.k[kNr]);
}

// One row alone: short messages of up to four blocks.
template <int kNr>
AVX512_INLINE V aes_row(const RoundKeys<kNr>& rk, V b) {
  b = _mm512_xor_si512(b, rk.k[0]);
#pragma GCC unroll 16
  for (int r = 1; r < kNr; r++) b = _mm512_aesenc_epi128(b, rk.k[r]);
  return _mm512_aesenclast_epi128(b, rk.k[kNr]);
}

AVX512_INLINE void hash_rows(Sums& s, const V* blocks, const uint8_t* powers) {
  for (int j = 0; j < 4; j++) mul_acc(s, blocks[j], avx512_load(powers + 64 * j));
}

// ---- bulk kernels ----

template <int kNr>
struct Run {
  RoundKeys<kNr> rk;
  V last;            // last counter block used, natural form, in every lane
  unsigned tracker;  // its low byte
  __m128i acc;       // GHASH value, byte-reversed
};

// The next n (1 to 16) counter blocks in natural form, four to a row. While
// the low byte cannot wrap the rows are raised in that byte alone; otherwise
// the counter is added as a 32-bit word of the byte-reversed form.
template <int kNr>
AVX512_INLINE void next_counters(Run<kNr>& run, V c[4], unsigned n) {
  if (run.tracker < 256 - n) {
    c[0] = _mm512_add_epi32(run.last, _mm512_load_si512(kAddBe1234));
    const V four = _mm512_load_si512(kAddBe4444);
    for (int j = 1; j < 4; j++) c[j] = _mm512_add_epi32(c[j - 1], four);
  } else {
    V r = _mm512_add_epi32(reflect(run.last), _mm512_load_si512(kAdd1234));
    const V four = _mm512_load_si512(kAdd4444);
    c[0] = reflect(r);
    for (int j = 1; j < 4; j++) {
      r = _mm512_add_epi32(r, four);
      c[j] = reflect(r);
    }
  }
  run.last = n == 16 ? _mm512_shuffle_i64x2(c[3], c[3], 0xff) : broadcast(lane_of(c[(n - 1) / 4], (n - 1) % 4));
  run.tracker = (run.tracker + n) & 255;
}

// One group of 16 blocks: ciphered, written, and its ciphertext set aside
// byte-reversed in `slot`, while `hash` (if any) meets `powers`.
template <int kNr, bool kEncrypt>
AVX512_INLINE void full_group(Run<kNr>& run, const uint8_t* in, uint8_t* out, V slot[4], const V* hash,
                              const uint8_t* powers, Sums& s) {
  V b[4];
  next_counters(run, b, 16);
  aes_rows(run.rk, b, hash, powers, s);
  V d[4];
  for (int j = 0; j < 4; j++) d[j] = avx512_load(in + 64 * j);
  for (int j = 0; j < 4; j++) {
    const V o = _mm512_xor_si512(b[j], d[j]);
    avx512_store(out + 64 * j, o);
    slot[j] = reflect(kEncrypt ? o : d[j]);
  }
}

// The last 0 to 256 bytes, with `pending` groups (0 to 2, oldest first)
// whose ciphertext still awaits hashing. All of it is absorbed with one
// reduction: pending group g meets H^(16(o - g) + c) downwards, the c
// complete new blocks H^c to H^1. A partial last block, and a 16th new block
// in any case (the key table has only 16 powers), is XORed into the result
// unmultiplied and left in the context with its keystream.
template <int kNr, bool kEncrypt>
AVX512 void final_blocks(Run<kNr>& run, const uint8_t* in, uint8_t* out, size_t rem, V* const* pending, int o,
                         const uint8_t* area, GCM128_CONTEXT* ctx, unsigned* partial_len) {
  const unsigned n = static_cast<unsigned>((rem + 15) / 16);
  const bool leave = (rem & 15) != 0 || n == 16;
  const unsigned c = leave ? n - 1 : n;
  Sums s = no_sums();
  if (o > 0) pending[0][0] = _mm512_xor_si512(pending[0][0], widen(run.acc));
  const uint8_t* oldest_powers = o > 0 ? area + 16 * (kPowerCount - (16 * o + c)) : nullptr;
  V ks[4], ct[4];
  if (n > 0) {
    next_counters(run, ks, n);
    if (o == 0 && n <= 4) {
      ks[0] = aes_row(run.rk, ks[0]);
    } else {
      aes_rows(run.rk, ks, o > 0 ? pending[0] : nullptr, oldest_powers, s);
    }
  } else if (o > 0) {
    hash_rows(s, pending[0], oldest_powers);
  }
  if (o == 2) hash_rows(s, pending[1], area + 16 * (kPowerCount - (16 + c)));
  if (n > 0) {
    // Only the rows that hold text touch memory: a masked access to a page
    // that is not writable (or not mapped) costs a microcode assist even
    // with an all-zero mask.
    const unsigned rows = (n + 3) / 4;
    __mmask64 m[4];
    V d[4];
    for (unsigned j = 0; j < rows; j++) {
      m[j] = mask64(rem - 64 * j);
      d[j] = _mm512_maskz_loadu_epi8(m[j], in + 64 * j);
    }
    for (unsigned j = 0; j < rows; j++) {
      ks[j] = _mm512_xor_si512(ks[j], d[j]);
      _mm512_mask_storeu_epi8(out + 64 * j, m[j], ks[j]);
      ct[j] = reflect(kEncrypt ? _mm512_maskz_mov_epi8(m[j], ks[j]) : d[j]);
    }
    if (c > 0) {
      if (o == 0) ct[0] = _mm512_xor_si512(ct[0], widen(run.acc));
      const uint8_t* table = table_bytes(ctx->gcm_key.htable);
      for (unsigned j = 0; 4 * j < c; j++) {
        mul_acc(s, ct[j], power_row(table, 16, c - 4 * j, c - 4 * j < 4 ? c - 4 * j : 4));
      }
    }
  }
  if (o > 0 || c > 0) run.acc = reduce(s);
  if (leave) {
    const unsigned row = (n - 1) / 4, lane = (n - 1) % 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->EKi), lane_of(ks[row], lane));
    run.acc = _mm_xor_si128(run.acc, lane_of(ct[row], lane));
    *partial_len = static_cast<unsigned>(rem - 16 * (n - 1));
  } else {
    *partial_len = 0;
  }
}

// More than 256 bytes on a block boundary. The ciphertext is hashed one or
// two groups behind the cipher so that each group's rounds run beside the
// multiplications of earlier ciphertext; the main loop ciphers 48 blocks and
// reduces once per iteration.
template <int kNr, bool kEncrypt>
AVX512 void bulk(Run<kNr>& run, const uint8_t* in, uint8_t* out, size_t len, uint8_t* area, GCM128_CONTEXT* ctx,
                 unsigned* partial_len) {
  V slots[3][4];
  V* a = slots[0];  // older pending group
  V* b = slots[1];  // newer pending group
  V* c = slots[2];
  Sums s = no_sums();
  full_group<kNr, kEncrypt>(run, in, out, a, nullptr, nullptr, s);
  in += kGroup;
  out += kGroup;
  len -= kGroup;
  if (len < kGroup) {
    build_powers(area, ctx->gcm_key.htable, 4);
    V* const pending[1] = {a};
    final_blocks<kNr, kEncrypt>(run, in, out, len, pending, 1, area, ctx, partial_len);
    return;
  }
  full_group<kNr, kEncrypt>(run, in, out, b, nullptr, nullptr, s);
  in += kGroup;
  out += kGroup;
  len -= kGroup;
  build_powers(area, ctx->gcm_key.htable, 8);
  // Each iteration hashes a, b and its own first group (H^48 to H^1); its
  // second and third groups take the places of a and b.
  while (len >= 3 * kGroup) {
    s = no_sums();
    a[0] = _mm512_xor_si512(a[0], widen(run.acc));
    full_group<kNr, kEncrypt>(run, in, out, c, a, area, s);
    full_group<kNr, kEncrypt>(run, in + kGroup, out + kGroup, a, b, area + 256, s);
    full_group<kNr, kEncrypt>(run, in + 2 * kGroup, out + 2 * kGroup, b, c, area + 512, s);
    run.acc = reduce(s);
    in += 3 * kGroup;
    out += 3 * kGroup;
    len -= 3 * kGroup;
  }
  int o = 2;
  if (len >= kGroup) {
    s = no_sums();
    a[0] = _mm512_xor_si512(a[0], widen(run.acc));
    full_group<kNr, kEncrypt>(run, in, out, c, a, area, s);
    if (len >= 2 * kGroup) {
      full_group<kNr, kEncrypt>(run, in + kGroup, out + kGroup, a, b, area + 256, s);
      o = 1;
    } else {
      hash_rows(s, b, area + 256);
      o = 0;
    }
    hash_rows(s, c, area + 512);
    run.acc = reduce(s);
    const size_t done = o == 1 ? 2 * kGroup : kGroup;
    in += done;
    out += done;
    len -= done;
  }
  V* const pending[2] = {a, b};
  final_blocks<kNr, kEncrypt>(run, in, out, len, pending, o, area, ctx, partial_len);
}

// Continues a block the previous call left partly processed: the stored
// keystream from position p on deciphers the first bytes, whose ciphertext
// is XORed into the accumulator at their block positions; a completed block
// (p = 16 completes at once) is multiplied by H. Returns the bytes used.
template <bool kEncrypt>
AVX512_INLINE size_t carry_in(GCM128_CONTEXT* ctx, unsigned* partial_len, unsigned p, const uint8_t* in, size_t len,
                              uint8_t* out, __m128i& acc) {
  const __m128i text = _mm_maskz_loadu_epi8(mask16(len < 16 ? len : 16), in);
  const bool complete = p + len >= 16;
  const size_t used = complete ? 16 - p : len;
  const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftRun + p));
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftRun + 32 - used));
  const __m128i stream = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->EKi)), shift);
  const __m128i result = _mm_and_si128(_mm_xor_si128(stream, text), keep);
  const __m128i cipher = kEncrypt ? result : _mm_and_si128(text, keep);
  // Reversed, block byte p + j sits at lane byte 15 - p - j, which the same
  // shift fetches from byte 15 - j of the reversed ciphertext.
  acc = _mm_xor_si128(acc, _mm_shuffle_epi8(reflect(cipher), shift));
  if (complete) {
    acc = mul_h(acc, ctx->gcm_key.htable);
    *partial_len = 0;
  } else {
    *partial_len = static_cast<unsigned>(p + len);
  }
  if (used != 0) _mm_mask_storeu_epi8(out, mask16(used), result);
  return used;
}

template <int kNr, bool kEncrypt>
AVX512 void crypt(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* partial_len, const uint8_t* in, size_t len,
                  uint8_t* out) {
  const size_t total = len;
  Run<kNr> run;
  run.acc = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->Xi)));
  const unsigned p = *partial_len;
  if (p != 0) {
    const size_t used = carry_in<kEncrypt>(ctx, partial_len, p, in, len, out, run.acc);
    in += used;
    out += used;
    len -= used;
  }
  if (len != 0) {
    load_keys(run.rk, key);
    const __m128i yi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->Yi));
    run.last = broadcast(reflect(yi));
    run.tracker = ctx->Yi[0];
    alignas(64) uint8_t area[kPowerArea];
    if (len <= kGroup) {
      final_blocks<kNr, kEncrypt>(run, in, out, len, nullptr, 0, nullptr, ctx, partial_len);
    } else {
      bulk<kNr, kEncrypt>(run, in, out, len, area, ctx, partial_len);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->Yi), reflect(_mm512_castsi512_si128(run.last)));
    if (total > kGroup) OPENSSL_cleanse(area, sizeof(area));
    OPENSSL_cleanse(&run.rk, sizeof(run.rk));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->Xi), reflect(run.acc));
}

template <bool kEncrypt>
AVX512 void crypt_any(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* partial_len, const uint8_t* in, size_t len,
                      uint8_t* out) {
  if (len == 0) return;
  switch (key->rounds) {
    case 9: crypt<10, kEncrypt>(key, ctx, partial_len, in, len, out); break;
    case 11: crypt<12, kEncrypt>(key, ctx, partial_len, in, len, out); break;
    case 13: crypt<14, kEncrypt>(key, ctx, partial_len, in, len, out); break;
    default: return;
  }
  _mm256_zeroupper();
}

// E_K(block) with 10, 12 or 14 rounds.
AVX512 __m128i avx512_encrypt_block(const AES_KEY* key, __m128i b) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->round_keys);
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  for (unsigned r = 1; r <= key->rounds; r++) b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + r));
  return _mm_aesenclast_si128(b, _mm_loadu_si128(rk + key->rounds + 1));
}

}  // namespace

AVX512 void gcm_init_avx512(u128 htable[16], const uint64_t H[2]) {
  uint64_t hi, lo;
  polyval_form(H[0], H[1], &hi, &lo);
  const __m128i h1 = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  const __m128i h2 = _mm512_castsi512_si128(mul_lanes(widen(h1), widen(h1)));
  // Lanes hold descending powers: (H^2, H) times H^2, then rows of four.
  const __m256i h21 = _mm256_set_m128i(h1, h2);
  const __m256i h43 = _mm512_castsi512_si256(mul_lanes(_mm512_castsi256_si512(h21), broadcast(h2)));
  const V row4 = _mm512_inserti64x4(_mm512_castsi256_si512(h43), h21, 1);
  const V row8 = mul_lanes(row4, broadcast(_mm512_castsi512_si128(row4)));
  const V h8 = broadcast(_mm512_castsi512_si128(row8));
  uint8_t* t = reinterpret_cast<uint8_t*>(htable);
  avx512_store(t, mul_lanes(row8, h8));
  avx512_store(t + 64, mul_lanes(row4, h8));
  avx512_store(t + 128, row8);
  avx512_store(t + 192, row4);
  _mm256_zeroupper();
}

AVX512 void gcm_gmult_avx512(uint8_t Xi[16], const u128 htable[16]) {
  const __m128i x = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), reflect(mul_h(x, htable)));
  _mm256_zeroupper();
}

AVX512 void gcm_ghash_avx512(uint8_t Xi[16], const u128 htable[16], const uint8_t* in, size_t len) {
  __m128i x = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  if (len != 0) x = hash_passes(x, in, len, htable);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), reflect(x));
  _mm256_zeroupper();
}

AVX512 void gcm_setiv_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, const uint8_t* iv, size_t iv_len) {
  if (key->rounds != 9 && key->rounds != 11 && key->rounds != 13) return;
  __m128i j0;
  if (iv_len == 12) {
    j0 = _mm_mask_loadu_epi8(_mm_set_epi32(0x01000000, 0, 0, 0), 0x0fff, iv);
  } else {
    __m128i acc = _mm_setzero_si128();
    if (iv_len != 0) acc = hash_passes(acc, iv, iv_len, ctx->gcm_key.htable);
    // The length block, byte-reversed: the bit length in the low word.
    acc = _mm_xor_si128(acc, _mm_set_epi64x(0, static_cast<long long>(static_cast<uint64_t>(iv_len) << 3)));
    j0 = reflect(mul_h(acc, ctx->gcm_key.htable));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->EK0), avx512_encrypt_block(key, j0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->Yi), reflect(j0));
  _mm256_zeroupper();
}

AVX512 void aes_gcm_encrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* partial_len, const uint8_t* in,
                                   size_t len, uint8_t* out) {
  crypt_any<true>(key, ctx, partial_len, in, len, out);
}

AVX512 void aes_gcm_decrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* partial_len, const uint8_t* in,
                                   size_t len, uint8_t* out) {
  crypt_any<false>(key, ctx, partial_len, in, len, out);
}
