// Constant-time 1024-bit exponentiation with AVX2: numbers in a redundant
// radix-2^29 form whose digits fit the 32x32->64-bit vector multiply, almost-
// Montgomery products modulo R'' = 2^1044, and a fixed 5-bit window whose
// table is read in full on every lookup.
#include "crypto/bn/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"

#include <immintrin.h>
#include <string.h>

namespace {

constexpr int kDigits = 36;
constexpr int kWords = 40;  // 36 digits and 4 zero words
constexpr int kBits = 29;
constexpr uint64_t kMask29 = (uint64_t{1} << kBits) - 1;
constexpr int kRegs = kWords / 4;

#define YWK_AVX2_TARGET __attribute__((target("avx2")))
#define YWK_AVX2_INLINE YWK_AVX2_TARGET __attribute__((always_inline)) inline

alignas(64) const uint64_t rsaz_one[kWords] = {1};
alignas(64) const uint64_t rsaz_two80[kWords] = {0, 0, uint64_t{1} << 22};

// Each lane keeps its low 29 bits and receives the bits above 29 of the lane below.
YWK_AVX2_INLINE void partial_carry(__m256i* acc) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask29));
  __m256i prev_rot = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) {
    const __m256i hi = _mm256_srli_epi64(acc[k], kBits);
    const __m256i rot = _mm256_permute4x64_epi64(hi, 0x93);  // lanes (3, 0, 1, 2)
    const __m256i up = _mm256_blend_epi32(rot, prev_rot, 0x03);
    acc[k] = _mm256_add_epi64(_mm256_and_si256(acc[k], mask), up);
    prev_rot = rot;
  }
}

// One word-serial step: acc = (acc + a·bi + m·y) / 2^29.
YWK_AVX2_INLINE void amm_step(__m256i* acc, const uint64_t* a, const uint64_t* m, uint64_t bi, uint64_t k0) {
  const __m256i* av = reinterpret_cast<const __m256i*>(a);
  const __m256i* mv = reinterpret_cast<const __m256i*>(m);
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(bi));
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) acc[k] = _mm256_add_epi64(acc[k], _mm256_mul_epu32(_mm256_loadu_si256(av + k), b));
  const uint64_t t = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(acc[0])));
  const uint64_t yv = (t * k0) & kMask29;
  const __m256i y = _mm256_set1_epi64x(static_cast<long long>(yv));
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) acc[k] = _mm256_add_epi64(acc[k], _mm256_mul_epu32(_mm256_loadu_si256(mv + k), y));
  const __m256i carry = _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_srli_epi64(acc[0], kBits), 0x03);
  __m256i rot_next = _mm256_permute4x64_epi64(acc[0], 0x39);  // lanes (1, 2, 3, 0)
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) {
    const __m256i rot = rot_next;
    rot_next = k + 1 < kRegs ? _mm256_permute4x64_epi64(acc[k + 1], 0x39) : _mm256_setzero_si256();
    acc[k] = _mm256_blend_epi32(rot, rot_next, 0xC0);
  }
  acc[0] = _mm256_add_epi64(acc[0], carry);
}

void normalize_digits(uint64_t* out, const uint64_t* acc) {
  uint64_t carry = 0;
  for (int j = 0; j < kWords; j++) {
    const uint64_t v = acc[j] + carry;
    out[j] = v & kMask29;
    carry = v >> kBits;
  }
}

YWK_AVX2_TARGET void amm(uint64_t* ret, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  __m256i acc[kRegs];
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) acc[k] = _mm256_setzero_si256();
  for (int i = 0; i < kDigits; i++) {
    amm_step(acc, a, m, b[i], k0);
    if (i % 8 == 7) partial_carry(acc);
  }
  alignas(32) uint64_t raw[kWords];
#pragma GCC unroll 16
  for (int k = 0; k < kRegs; k++) _mm256_store_si256(reinterpret_cast<__m256i*>(raw) + k, acc[k]);
  normalize_digits(ret, raw);
  OPENSSL_cleanse(raw, sizeof(raw));
}

}  // namespace

extern "C" {

void rsaz_1024_norm2red_avx2(uint64_t* red, const uint64_t* norm) YWK_SYM(rsaz_1024_norm2red_avx2);
uint64_t rsaz_1024_red2norm_avx2(uint64_t* norm, const uint64_t* red) YWK_SYM(rsaz_1024_red2norm_avx2);
void rsaz_1024_mul_avx2(uint64_t* ret, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0)
    YWK_SYM(rsaz_1024_mul_avx2);
void rsaz_1024_sqr_avx2(uint64_t* ret, const uint64_t* a, const uint64_t* m, uint64_t k0, int count)
    YWK_SYM(rsaz_1024_sqr_avx2);
void rsaz_1024_scatter5_avx2(void* table, const uint64_t* val, int e) YWK_SYM(rsaz_1024_scatter5_avx2);
void rsaz_1024_gather5_avx2(uint64_t* val, const void* table, int e) YWK_SYM(rsaz_1024_gather5_avx2);

void rsaz_1024_norm2red_avx2(uint64_t* red, const uint64_t* norm) {
  for (int k = 0; k < kDigits; k++) {
    const int bit = kBits * k;
    const int w = bit / 64;
    const int s = bit % 64;
    uint64_t v = norm[w] >> s;
    if (s > 64 - kBits && w + 1 < 16) v |= norm[w + 1] << (64 - s);
    red[k] = v & kMask29;
  }
  for (int k = kDigits; k < kWords; k++) red[k] = 0;
}

uint64_t rsaz_1024_red2norm_avx2(uint64_t* norm, const uint64_t* red) {
  uint64_t digits[kWords];
  normalize_digits(digits, red);
  uint64_t wide[17] = {0};
  for (int k = 0; k < kWords; k++) {
    const int bit = kBits * k;
    const int w = bit / 64;
    const int s = bit % 64;
    if (w < 17) wide[w] |= digits[k] << s;
    if (s > 64 - kBits && w + 1 < 17) wide[w + 1] |= digits[k] >> (64 - s);
  }
  memcpy(norm, wide, 16 * sizeof(uint64_t));
  const uint64_t above = wide[16];
  OPENSSL_cleanse(digits, sizeof(digits));
  OPENSSL_cleanse(wide, sizeof(wide));
  return above;
}

void rsaz_1024_mul_avx2(uint64_t* ret, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  amm(ret, a, b, m, k0);
}

void rsaz_1024_sqr_avx2(uint64_t* ret, const uint64_t* a, const uint64_t* m, uint64_t k0, int count) {
  amm(ret, a, a, m, k0);
  for (int i = 1; i < count; i++) amm(ret, ret, ret, m, k0);
}

void rsaz_1024_scatter5_avx2(void* table, const uint64_t* val, int e) {
  uint32_t* t = static_cast<uint32_t*>(table);
  for (int r = 0; r < 9; r++) {
    for (int j = 0; j < 4; j++) t[r * 128 + 4 * e + j] = static_cast<uint32_t>(val[4 * r + j]);
  }
}

YWK_AVX2_TARGET void rsaz_1024_gather5_avx2(uint64_t* val, const void* table, int e) {
  const __m256i index = _mm256_set1_epi32(e);
  // Lanes 0-3 belong to entry 2k, lanes 4-7 to entry 2k + 1.
  __m256i masks[16];
  for (int k = 0; k < 16; k++) {
    const __m256i ids = _mm256_setr_epi32(2 * k, 2 * k, 2 * k, 2 * k, 2 * k + 1, 2 * k + 1, 2 * k + 1, 2 * k + 1);
    masks[k] = _mm256_cmpeq_epi32(ids, index);
  }
  const __m256i* rows = static_cast<const __m256i*>(table);
  for (int r = 0; r < 9; r++) {
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < 16; k++)
      acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_loadu_si256(rows + r * 16 + k), masks[k]));
    const __m128i folded = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(val + 4 * r), _mm256_cvtepu32_epi64(folded));
  }
  for (int k = kDigits; k < kWords; k++) val[k] = 0;
}

}  // extern "C"

int rsaz_avx2_capable(void) {
  return (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0;
}

int rsaz_avx2_preferred(void) {
  // Processors with BMI1, BMI2 and ADX take the generic fixed-window kernels.
  const uint32_t bmi_adx = (1u << 3) | (1u << 8) | (1u << 19);
  return rsaz_avx2_capable() && (OPENSSL_ia32cap_P[2] & bmi_adx) != bmi_adx;
}

void RSAZ_1024_mod_exp_avx2(BN_ULONG result_norm[16], const BN_ULONG base_norm[16], const BN_ULONG exponent[16],
                            const BN_ULONG m_norm[16], const BN_ULONG RR[16], BN_ULONG k0,
                            BN_ULONG storage[RSAZ_1024_STORAGE_BYTES / 8]) {
  uint8_t* space = reinterpret_cast<uint8_t*>(storage);
  uint64_t* a_inv;
  uint64_t* m;
  uint64_t* result;
  uint8_t* table = space + 320 * 3;
  uint64_t* R2 = reinterpret_cast<uint64_t*>(table);  // table area holds R''^2 during set-up
  // The modulus, read by every product, must not straddle a page.
  if (((reinterpret_cast<uintptr_t>(space) & 4095) + 320) >> 12) {
    result = reinterpret_cast<uint64_t*>(space);
    a_inv = reinterpret_cast<uint64_t*>(space + 320);
    m = reinterpret_cast<uint64_t*>(space + 640);
  } else {
    m = reinterpret_cast<uint64_t*>(space);
    result = reinterpret_cast<uint64_t*>(space + 320);
    a_inv = reinterpret_cast<uint64_t*>(space + 640);
  }
  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(a_inv, base_norm);
  rsaz_1024_norm2red_avx2(R2, RR);

  // R''^2 = RR^2·2^-1044·2^80·2^-1044 with RR = 2^2048 mod m.
  rsaz_1024_mul_avx2(R2, R2, R2, m, k0);
  rsaz_1024_mul_avx2(R2, R2, rsaz_two80, m, k0);
  rsaz_1024_mul_avx2(result, R2, rsaz_one, m, k0);
  rsaz_1024_mul_avx2(a_inv, a_inv, R2, m, k0);

  rsaz_1024_scatter5_avx2(table, result, 0);
  rsaz_1024_scatter5_avx2(table, a_inv, 1);
  rsaz_1024_sqr_avx2(result, a_inv, m, k0, 1);
  rsaz_1024_scatter5_avx2(table, result, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_1024_sqr_avx2(result, result, m, k0, 1);
    rsaz_1024_scatter5_avx2(table, result, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_1024_gather5_avx2(result, table, i - 1);
    rsaz_1024_mul_avx2(result, result, a_inv, m, k0);
    rsaz_1024_scatter5_avx2(table, result, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_1024_sqr_avx2(result, result, m, k0, 1);
      rsaz_1024_scatter5_avx2(table, result, j);
    }
  }

  const uint8_t* p_str = reinterpret_cast<const uint8_t*>(exponent);
  rsaz_1024_gather5_avx2(result, table, p_str[127] >> 3);
  for (int n = 1014; n >= 4; n -= 5) {
    rsaz_1024_sqr_avx2(result, result, m, k0, 5);
    const uint16_t pair = static_cast<uint16_t>(p_str[n / 8] | (p_str[n / 8 + 1] << 8));
    const int wvalue = (pair >> (n % 8)) & 31;
    rsaz_1024_gather5_avx2(a_inv, table, wvalue);
    rsaz_1024_mul_avx2(result, result, a_inv, m, k0);
  }
  rsaz_1024_sqr_avx2(result, result, m, k0, 4);
  rsaz_1024_gather5_avx2(a_inv, table, p_str[0] & 15);
  rsaz_1024_mul_avx2(result, result, a_inv, m, k0);

  rsaz_1024_mul_avx2(result, result, rsaz_one, m, k0);
  rsaz_1024_red2norm_avx2(result_norm, result);
  BN_ULONG scratch[16];
  bn_reduce_once_in_place(result_norm, 0, m_norm, scratch, 16);
  OPENSSL_cleanse(scratch, sizeof(scratch));
  OPENSSL_cleanse(storage, RSAZ_1024_STORAGE_BYTES);
}
