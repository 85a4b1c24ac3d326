// GHASH back ends and their selection. The portable and SSSE3 back ends are
// constant time; CLMUL and AVX use the carry-less multiply instruction. The
// carry-less back ends and the portable one work in the POLYVAL form of
// RFC 8452 on byte-reversed blocks: with T(P) = mulX_POLYVAL(P) and
// M(a, b) = a·b·x^-128, M(R(X), T(H)) = R(X·H).
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"
#include "crypto/modes/gcm.h"
#include "crypto/modes/internal.h"

#include <immintrin.h>
#include <string.h>

namespace {

inline uint64_t ghash_load_be64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void ghash_store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

// ---- portable ----

// 64 x 64 -> 128-bit carry-less product with integer multiplies: each operand
// is split into four slices of every fourth bit, so at most 15 partial terms
// meet at any kept position and carries never reach the next kept bit. The
// bottom four bits of a are added separately to keep that bound.
void gcm_mul64_nohw(uint64_t* out_lo, uint64_t* out_hi, uint64_t a, uint64_t b) {
  __extension__ typedef unsigned __int128 u128i;
  const uint64_t a0 = a & 0x1111111111111110, a1 = a & 0x2222222222222220;
  const uint64_t a2 = a & 0x4444444444444440, a3 = a & 0x8888888888888880;
  const uint64_t b0 = b & 0x1111111111111111, b1 = b & 0x2222222222222222;
  const uint64_t b2 = b & 0x4444444444444444, b3 = b & 0x8888888888888888;
  auto mul = [](uint64_t x, uint64_t y) { return static_cast<u128i>(x) * y; };
  u128i c0 = mul(a0, b0) ^ mul(a1, b3) ^ mul(a2, b2) ^ mul(a3, b1);
  u128i c1 = mul(a0, b1) ^ mul(a1, b0) ^ mul(a2, b3) ^ mul(a3, b2);
  u128i c2 = mul(a0, b2) ^ mul(a1, b1) ^ mul(a2, b0) ^ mul(a3, b3);
  u128i c3 = mul(a0, b3) ^ mul(a1, b2) ^ mul(a2, b1) ^ mul(a3, b0);
  auto spread = [](uint64_t m) { return (static_cast<u128i>(m) << 64) | m; };
  c0 &= spread(0x1111111111111111);
  c1 &= spread(0x2222222222222222);
  c2 &= spread(0x4444444444444444);
  c3 &= spread(0x8888888888888888);
  u128i r = c0 | c1 | c2 | c3;
  const u128i wide_b = b;
  r ^= wide_b & (0 - static_cast<u128i>(a & 1));
  r ^= (wide_b << 1) & (0 - static_cast<u128i>((a >> 1) & 1));
  r ^= (wide_b << 2) & (0 - static_cast<u128i>((a >> 2) & 1));
  r ^= (wide_b << 3) & (0 - static_cast<u128i>((a >> 3) & 1));
  *out_lo = static_cast<uint64_t>(r);
  *out_hi = static_cast<uint64_t>(r >> 64);
}

// x = x·h·x^-128 modulo x^128 + x^127 + x^126 + x^121 + 1 (POLYVAL), x and h as
// (lo, hi) words.
void gcm_polyval_nohw(uint64_t x[2], const u128* h) {
  uint64_t r0_lo, r0_hi, r1_lo, r1_hi, r2_lo, r2_hi;
  gcm_mul64_nohw(&r0_lo, &r0_hi, x[0], h->lo);
  gcm_mul64_nohw(&r2_lo, &r2_hi, x[1], h->hi);
  gcm_mul64_nohw(&r1_lo, &r1_hi, x[0] ^ x[1], h->lo ^ h->hi);
  r1_lo ^= r0_lo ^ r2_lo;
  r1_hi ^= r0_hi ^ r2_hi;
  uint64_t w[4] = {r0_lo, r0_hi ^ r1_lo, r2_lo ^ r1_hi, r2_hi};
  for (int i = 0; i < 2; i++) {
    w[i + 1] ^= (w[i] << 63) ^ (w[i] << 62) ^ (w[i] << 57);
    w[i + 2] ^= w[i] ^ (w[i] >> 1) ^ (w[i] >> 2) ^ (w[i] >> 7);
  }
  x[0] = w[2];
  x[1] = w[3];
}

// ---- SSSE3 ----
//
// Entry i of the table holds byte i (memory order) of the 16 multiples
// M_j = j3·H + j2·H·x + j1·H·x^2 + j0·H·x^3, so one byte shuffle by the high
// nibbles of Xi gives, in lane k, byte i of (high nibble of byte k)·H. With
// V_i that vector, Xi·H = sum over i of x^(8i)·V_i, evaluated by Horner with a
// one-byte shift and a branch-free reduction per step; the low nibbles do the
// same and are multiplied by x^4 once at the end.

#define SSSE3 __attribute__((target("ssse3")))

// Z·x^8: bytes move up one place, the byte that falls off is folded back with
// x^128 = 1 + x + x^2 + x^7 (in the bit-reflected order of GHASH).
SSSE3 inline __m128i mul_x8(__m128i z) {
  const __m128i o = _mm_srli_si128(z, 15);
  const __m128i r = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi16(o, 8), _mm_slli_epi16(o, 7)),
                                  _mm_xor_si128(_mm_slli_epi16(o, 6), _mm_slli_epi16(o, 1)));
  const __m128i swapped = _mm_or_si128(_mm_srli_epi16(r, 8), _mm_slli_epi16(r, 8));
  return _mm_xor_si128(_mm_slli_si128(z, 1), swapped);
}

SSSE3 void ssse3_multiply(uint8_t Xi[16], const u128 Htable[16]) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i hi_idx = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  const __m128i lo_idx = _mm_and_si128(x, nibble);
  const __m128i* table = reinterpret_cast<const __m128i*>(Htable);
  __m128i z_hi = _mm_setzero_si128(), z_lo = _mm_setzero_si128();
  for (int i = 15; i >= 0; i--) {
    const __m128i row = _mm_loadu_si128(table + i);
    z_hi = _mm_xor_si128(mul_x8(z_hi), _mm_shuffle_epi8(row, hi_idx));
    z_lo = _mm_xor_si128(mul_x8(z_lo), _mm_shuffle_epi8(row, lo_idx));
  }
  uint8_t lo_bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo_bytes), z_lo);
  // z_lo·x^4: a right shift by four of the big-endian value, the four bits
  // that fall off folded back.
  uint64_t h = ghash_load_be64(lo_bytes), l = ghash_load_be64(lo_bytes + 8);
  const uint64_t n = l & 0xf;
  l = (l >> 4) | (h << 60);
  h = (h >> 4) ^ (n << 60) ^ (n << 59) ^ (n << 58) ^ (n << 53);
  ghash_store_be64(lo_bytes, h);
  ghash_store_be64(lo_bytes + 8, l);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi),
                   _mm_xor_si128(z_hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo_bytes))));
  OPENSSL_cleanse(lo_bytes, sizeof(lo_bytes));
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6");
}

}  // namespace

void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) {
  polyval_form(H[0], H[1], &Htable[0].hi, &Htable[0].lo);
}

void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) {
  uint64_t x[2] = {ghash_load_be64(Xi + 8), ghash_load_be64(Xi)};
  gcm_polyval_nohw(x, &Htable[0]);
  ghash_store_be64(Xi, x[1]);
  ghash_store_be64(Xi + 8, x[0]);
}

void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  uint64_t x[2] = {ghash_load_be64(Xi + 8), ghash_load_be64(Xi)};
  for (; len >= 16; len -= 16, in += 16) {
    x[0] ^= ghash_load_be64(in + 8);
    x[1] ^= ghash_load_be64(in);
    gcm_polyval_nohw(x, &Htable[0]);
  }
  ghash_store_be64(Xi, x[1]);
  ghash_store_be64(Xi + 8, x[0]);
}

void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) {
  // The multiples, as big-endian (hi, lo) values: M_8 = H and each lower bit
  // one more factor x (right shift, 0xE1 folded into the top byte).
  uint64_t m_hi[16] = {0}, m_lo[16] = {0};
  uint64_t hi = H[0], lo = H[1];
  for (int bit = 8; bit >= 1; bit >>= 1) {
    for (int j = 0; j < 16; j++) {
      const uint64_t take = 0 - static_cast<uint64_t>((j & bit) != 0);
      m_hi[j] ^= hi & take;
      m_lo[j] ^= lo & take;
    }
    const uint64_t carry = 0 - (lo & 1);
    lo = (lo >> 1) | (hi << 63);
    hi = (hi >> 1) ^ (carry & 0xe100000000000000);
  }
  uint8_t* table = reinterpret_cast<uint8_t*>(Htable);
  for (int j = 0; j < 16; j++) {
    uint8_t bytes[16];
    ghash_store_be64(bytes, m_hi[j]);
    ghash_store_be64(bytes + 8, m_lo[j]);
    for (int i = 0; i < 16; i++) table[16 * i + j] = bytes[i];
    OPENSSL_cleanse(bytes, sizeof(bytes));
  }
  OPENSSL_cleanse(m_hi, sizeof(m_hi));
  OPENSSL_cleanse(m_lo, sizeof(m_lo));
}

void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) {
  ssse3_multiply(Xi, Htable);
}

void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  for (; len >= 16; len -= 16, in += 16) {
    for (int i = 0; i < 16; i++) Xi[i] ^= in[i];
    ssse3_multiply(Xi, Htable);
  }
}

void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) {
  ClmulOps::init_powers(Htable, H, 4);
}

void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]) {
  ClmulOps::gmult(Xi, Htable);
}

CLMUL void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  using C = ClmulOps;
  __m128i x = C::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  size_t blocks = len / 16;
  for (; blocks >= 4; blocks -= 4, in += 64) x = C::aggregate(x, Htable, in, 4);
  if (blocks >= 2) {
    x = C::aggregate(x, Htable, in, 2);
    blocks -= 2;
    in += 32;
  }
  if (blocks == 1) x = C::aggregate(x, Htable, in, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), C::bswap(x));
}

void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) {
  AvxOps::init_powers(Htable, H, 8);
}

AVX void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]) {
  AvxOps::gmult(Xi, Htable);
  _mm256_zeroupper();
}

AVX void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  using C = AvxOps;
  __m128i x = C::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  size_t blocks = len / 16;
  for (; blocks >= 8; blocks -= 8, in += 128) x = C::aggregate(x, Htable, in, 8);
  if (blocks > 0) x = C::aggregate(x, Htable, in, static_cast<int>(blocks));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), C::bswap(x));
  _mm256_zeroupper();
}

int crypto_gcm_clmul_enabled(void) {
  return YWK_CAP_FXSR() && YWK_CAP_PCLMULQDQ();
}

int crypto_gcm_avx512_enabled(void) {
  return YWK_CAP(3, 9) && YWK_CAP(3, 10) && (OPENSSL_ia32cap_P[2] & 0xc0030000u) == 0xc0030000u;
}

void CRYPTO_ghash_init(gmult_func* out_mult, ghash_func* out_hash, u128 out_table[16], int* out_is_avx,
                       const uint8_t h_block[16]) {
  *out_is_avx = 0;
  const uint64_t H[2] = {ghash_load_be64(h_block), ghash_load_be64(h_block + 8)};
  if (crypto_gcm_avx512_enabled()) {
    gcm_init_avx512(out_table, H);
    *out_mult = gcm_gmult_avx512;
    *out_hash = gcm_ghash_avx512;
    *out_is_avx = 1;
  } else if (crypto_gcm_clmul_enabled() && (OPENSSL_ia32cap_P[1] & 0x10400000u) == 0x10400000u) {
    gcm_init_avx(out_table, H);
    *out_mult = gcm_gmult_avx;
    *out_hash = gcm_ghash_avx;
    *out_is_avx = 1;
  } else if (crypto_gcm_clmul_enabled()) {
    gcm_init_clmul(out_table, H);
    *out_mult = gcm_gmult_clmul;
    *out_hash = gcm_ghash_clmul;
  } else if (YWK_CAP_SSSE3()) {
    gcm_init_ssse3(out_table, H);
    *out_mult = gcm_gmult_ssse3;
    *out_hash = gcm_ghash_ssse3;
  } else {
    gcm_init_nohw(out_table, H);
    *out_mult = gcm_gmult_nohw;
    *out_hash = gcm_ghash_nohw;
  }
}
