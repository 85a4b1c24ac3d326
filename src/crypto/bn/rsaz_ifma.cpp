// Two constant-time exponentiations at once with AVX-512 IFMA: numbers in
// radix 2^52, almost-Montgomery products of both halves interleaved in one
// loop, and a fixed 5-bit window with masked table reads. Serves the CRT
// halves of RSA-2048, -3072 and -4096.
#include "crypto/bn/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"

#include <immintrin.h>
#include <string.h>

namespace {

// Raises two bases to two exponents modulo two moduli of equal size in one pass. The entry point
// cuts the 64-bit words into 52-bit digits, brings both bases into the Montgomery domain,
// tabulates their powers 0 to 31, then scans both exponents from the top: five squarings, a masked
// table read and a multiplication per window. Pairs lie back to back, the second number L digits
// after the first, and the paired helpers rely on that layout. Intermediate values stay below
// twice the modulus until the last product and a conditional subtraction. The exponentiation does
// not check the CPU itself.
constexpr int kDigitSize = 52;
constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitSize) - 1;

// Division rounded up: 1026 bits in digits of 52 give (1026 + 51) / 52 = 20.
constexpr int number_of_digits(int n, int s) {
  return (n + s - 1) / s;
}

#define YWK_IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx512ifma")))
// A helper with this marker can only be inlined into a function that has the same target features,
// which the exported declarations below carry.
#define YWK_IFMA_INLINE YWK_IFMA_TARGET __attribute__((always_inline)) inline

// Sequential carry propagation: every digit below 2^52, the carry out of the top dropped.
inline void normalize(uint64_t* out, const uint64_t* acc, int len) {
  // The sum with the incoming carry must fit 64 bits. The product loops leave digits below 2^60,
  // so it does.
  uint64_t carry = 0;
  for (int j = 0; j < len; j++) {
    const uint64_t v = acc[j] + carry;
    out[j] = v & kDigitMask;
    carry = v >> kDigitSize;
  }
}

// One step of word-serial Montgomery multiplication in radix 2^52 on NV
// registers: acc = (acc + a·bi + m·y) / 2^52 with y chosen to make it exact.
// Short numbers gather the high halves aside and add them after the shift, so
// that the chain from one step's accumulator to the next holds one
// multiply-add (m·y) besides the one that forms y; long ones would spill those
// registers and accumulate in place. The sums are the same words either way.
template <int NV>
YWK_IFMA_INLINE void ifma_amm_step(__m256i* acc, const uint64_t* a, const uint64_t* m, uint64_t bi, __m256i k0) {
  // True for 20 digits, which fill 5 registers; 32 and 40 digits fill 8 and 10 and take the
  // in-place path.
  constexpr bool kHighAside = NV <= 5;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(bi));
  const __m256i* av = reinterpret_cast<const __m256i*>(a);
  const __m256i* mv = reinterpret_cast<const __m256i*>(m);
  __m256i hi[kHighAside ? NV : 1];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    // Products are added without carrying between lanes. A digit receives at most four terms below
    // 2^52 per step and is shifted out after at most 40 steps, so it stays under about 160·2^52 <
    // 2^60. The digits of a and m must be below 2^52, because the multiplier ignores higher bits.
    const __m256i ak = _mm256_loadu_si256(av + k);
    if constexpr (kHighAside) {
      acc[k] = _mm256_add_epi64(acc[k], _mm256_madd52lo_epu64(zero, ak, b));
      hi[k] = _mm256_madd52hi_epu64(zero, ak, b);
    } else {
      acc[k] = _mm256_madd52lo_epu64(acc[k], ak, b);
    }
  }
  // y = (acc_0 · k0) mod 2^52 depends only on the low 52 bits of the lowest lane.
  __m256i y = _mm256_madd52lo_epu64(zero, acc[0], k0);
  // Only the lowest lane holds y; the other three hold products of unrelated digits and must be
  // overwritten before y multiplies m.
  y = _mm256_broadcastq_epi64(_mm256_castsi256_si128(y));
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    const __m256i mk = _mm256_loadu_si256(mv + k);
    acc[k] = _mm256_madd52lo_epu64(acc[k], mk, y);
    if constexpr (kHighAside) hi[k] = _mm256_madd52hi_epu64(hi[k], mk, y);
  }
  // With k0 = -1/m mod 2^52, adding m_0·y cleared the low 52 bits of the lowest lane. The bits
  // above them belong to the next digit and would vanish in the shift, so they are saved here.
  const __m256i carry = _mm256_maskz_srli_epi64(1, acc[0], kDigitSize);
#pragma GCC unroll 16
  // Moving down one lane is the division by 2^52. Registers go from low to high because each takes
  // its top lane from the next one, which must still be unshifted.
  for (int k = 0; k < NV - 1; k++) acc[k] = _mm256_alignr_epi64(acc[k + 1], acc[k], 1);
  acc[NV - 1] = _mm256_alignr_epi64(zero, acc[NV - 1], 1);
  acc[0] = _mm256_add_epi64(acc[0], carry);
  if constexpr (kHighAside) {
#pragma GCC unroll 16
    // The high half of a product at digit j has the weight of digit j + 1, which the shift has
    // just brought to lane j, so it is added in place. Before the shift it would land one digit
    // too low.
    for (int k = 0; k < NV; k++) acc[k] = _mm256_add_epi64(acc[k], hi[k]);
  } else {
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) acc[k] = _mm256_madd52hi_epu64(acc[k], _mm256_loadu_si256(av + k), b);
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) acc[k] = _mm256_madd52hi_epu64(acc[k], _mm256_loadu_si256(mv + k), y);
  }
}

template <int L, int D>
YWK_IFMA_INLINE void amm_x1(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  // L is the stored length, a multiple of four digits; D is how many digits of b are consumed and
  // so fixes R = 2^(52·D).
  constexpr int NV = L / 4;
  __m256i acc[NV];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) acc[k] = _mm256_setzero_si256();
  const __m256i k0v = _mm256_set1_epi64x(static_cast<long long>(k0));
  // Nothing is written to out until the last step is done, so out may be the same array as a or b.
  for (int i = 0; i < D; i++) ifma_amm_step<NV>(acc, a, m, b[i], k0v);
  alignas(32) uint64_t raw[L];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) _mm256_store_si256(reinterpret_cast<__m256i*>(raw) + k, acc[k]);
  // Carries are settled, but the value may still exceed m. With a and b below 2m and R >= 4m, (a·b
  // + q·m) / R for q < R is below 2m, so results can be fed back without a subtraction.
  normalize(out, raw, L);
}

template <int L, int D>
YWK_IFMA_INLINE void amm_x2(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                            const uint64_t* k0) {
  constexpr int NV = L / 4;
  __m256i acc1[NV];
  __m256i acc2[NV];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) acc1[k] = acc2[k] = _mm256_setzero_si256();
  const __m256i k0v1 = _mm256_set1_epi64x(static_cast<long long>(k0[0]));
  const __m256i k0v2 = _mm256_set1_epi64x(static_cast<long long>(k0[1]));
  for (int i = 0; i < D; i++) {
    // The two accumulators share no data, so the processor can overlap their dependency chains
    // instead of waiting on one.
    ifma_amm_step<NV>(acc1, a, m, b[i], k0v1);
    ifma_amm_step<NV>(acc2, a + L, m + L, b[L + i], k0v2);
  }
  alignas(32) uint64_t raw[2 * L];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(raw) + k, acc1[k]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(raw + L) + k, acc2[k]);
  }
  normalize(out, raw, L);
  normalize(out + L, raw + L, L);
}

// Entry idx1 of the first halves and idx2 of the second, reading all 32 entries.
template <int L>
YWK_IFMA_INLINE void extract_multiplier_2x(uint64_t* out, const uint64_t* table, int idx1, int idx2) {
  // Both indices must lie in 0 to 31. Any other value matches no counter and leaves a zero result.
  constexpr int NV = L / 4;
  __m256i r1[NV];
  __m256i r2[NV];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) r1[k] = r2[k] = _mm256_setzero_si256();
  const __m256i i1 = _mm256_set1_epi64x(idx1);
  const __m256i i2 = _mm256_set1_epi64x(idx2);
  __m256i counter = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  for (int e = 0; e < 32; e++) {
    // A comparison sets all four lane bits or none, so an entry is taken whole or not at all. The
    // index reaches neither a branch nor an address.
    const __mmask8 m1 = _mm256_cmpeq_epi64_mask(counter, i1);
    const __mmask8 m2 = _mm256_cmpeq_epi64_mask(counter, i2);
    // For L = 20, entry 3 starts at word 120 and its second number at word 140.
    const __m256i* entry = reinterpret_cast<const __m256i*>(table + static_cast<size_t>(e) * 2 * L);
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) {
      r1[k] = _mm256_mask_mov_epi64(r1[k], m1, _mm256_loadu_si256(entry + k));
      r2[k] = _mm256_mask_mov_epi64(r2[k], m2, _mm256_loadu_si256(entry + NV + k));
    }
    counter = _mm256_add_epi64(counter, one);
  }
  __m256i* o = reinterpret_cast<__m256i*>(out);
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    _mm256_storeu_si256(o + k, r1[k]);
    _mm256_storeu_si256(o + NV + k, r2[k]);
  }
}

}  // namespace

extern "C" {

YWK_IFMA_TARGET void rsaz_amm52x20_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              uint64_t k0) YWK_SYM(rsaz_amm52x20_x1_ifma256);
YWK_IFMA_TARGET void rsaz_amm52x30_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              uint64_t k0) YWK_SYM(rsaz_amm52x30_x1_ifma256);
YWK_IFMA_TARGET void rsaz_amm52x40_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              uint64_t k0) YWK_SYM(rsaz_amm52x40_x1_ifma256);
YWK_IFMA_TARGET void rsaz_amm52x20_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              const uint64_t* k0) YWK_SYM(rsaz_amm52x20_x2_ifma256);
YWK_IFMA_TARGET void rsaz_amm52x30_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              const uint64_t* k0) YWK_SYM(rsaz_amm52x30_x2_ifma256);
YWK_IFMA_TARGET void rsaz_amm52x40_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                                              const uint64_t* k0) YWK_SYM(rsaz_amm52x40_x2_ifma256);
YWK_IFMA_TARGET void extract_multiplier_2x20_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2)
    YWK_SYM(extract_multiplier_2x20_win5);
YWK_IFMA_TARGET void extract_multiplier_2x30_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2)
    YWK_SYM(extract_multiplier_2x30_win5);
YWK_IFMA_TARGET void extract_multiplier_2x40_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2)
    YWK_SYM(extract_multiplier_2x40_win5);
void to_words52(uint64_t* out, int out_len, const uint64_t* in, int in_bitsize) YWK_SYM(to_words52);
void from_words52(uint64_t* out, int out_bitsize, const uint64_t* in) YWK_SYM(from_words52);

void rsaz_amm52x20_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  amm_x1<20, 20>(out, a, b, m, k0);
}
void rsaz_amm52x30_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  // 30 digits are stored as 32 to fill whole registers. Only 30 digits of b are consumed, so R is
  // 2^1560 and the two top digits are padding.
  amm_x1<32, 30>(out, a, b, m, k0);
}
void rsaz_amm52x40_x1_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  amm_x1<40, 40>(out, a, b, m, k0);
}
void rsaz_amm52x20_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                              const uint64_t* k0) {
  amm_x2<20, 20>(out, a, b, m, k0);
}
void rsaz_amm52x30_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                              const uint64_t* k0) {
  amm_x2<32, 30>(out, a, b, m, k0);
}
void rsaz_amm52x40_x2_ifma256(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                              const uint64_t* k0) {
  amm_x2<40, 40>(out, a, b, m, k0);
}
void extract_multiplier_2x20_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2) {
  extract_multiplier_2x<20>(out, table, idx1, idx2);
}
void extract_multiplier_2x30_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2) {
  // The stride of 32 must match the one with which the paired 30-digit product writes the table.
  extract_multiplier_2x<32>(out, table, idx1, idx2);
}
void extract_multiplier_2x40_win5(uint64_t* out, const uint64_t* table, int idx1, int idx2) {
  extract_multiplier_2x<40>(out, table, idx1, idx2);
}

void to_words52(uint64_t* out, int out_len, const uint64_t* in, int in_bitsize) {
  YWK_ASSERT(out != nullptr && in != nullptr && out_len >= number_of_digits(in_bitsize, kDigitSize));
  const uint8_t* in_str = reinterpret_cast<const uint8_t*>(in);
  int remaining = in_bitsize;
  int written = 0;
  // Two digits are 104 bits, exactly 13 bytes, so a round starts on a byte boundary. Bytes are
  // taken in little-endian order. A 1024-bit number takes nine rounds and leaves 88 bits for the
  // tail.
  for (; remaining >= 2 * kDigitSize; remaining -= 2 * kDigitSize, in_str += 13) {
    uint64_t lo = 0, hi = 0;
    memcpy(&lo, in_str, 7);
    memcpy(&hi, in_str + 6, 7);
    out[written++] = lo & kDigitMask;
    // Byte 6 serves both digits: its low four bits end the first and its high four begin the
    // second.
    out[written++] = (hi >> 4) & kDigitMask;
  }
  // The tail, assembled byte by byte so that no byte past the input is read.
  while (remaining > 0) {
    const int bytes_left = (remaining + 7) / 8;
    uint64_t digit = 0;
    if (remaining > kDigitSize) {
      // 53 to 103 bits: one digit from the first 7 bytes (52 bits), the rest next.
      for (int i = 6; i >= 0; i--) digit = (digit << 8) | in_str[i];
      out[written++] = digit & kDigitMask;
      // The next digit starts at bit 52 = byte 6, bit 4.
      uint64_t next = 0;
      // With 88 bits left, bytes 10 down to 6 give 40 bits and the shift keeps 36, which with the
      // 52 of the first digit make 88.
      for (int i = bytes_left - 1; i >= 6; i--) next = (next << 8) | in_str[i];
      out[written++] = (next >> 4) & kDigitMask;
      remaining = 0;
    } else {
      for (int i = bytes_left - 1; i >= 0; i--) digit = (digit << 8) | in_str[i];
      out[written++] = digit & kDigitMask;
      remaining = 0;
    }
  }
  // Digits 30 and 31 of a 1536-bit number are filled here; the products load them along with the
  // rest.
  for (; written < out_len; written++) out[written] = 0;
}

void from_words52(uint64_t* out, int out_bitsize, const uint64_t* in) {
  YWK_ASSERT(out != nullptr && in != nullptr);
  const int out_words = (out_bitsize + 63) / 64;
  memset(out, 0, out_words * sizeof(uint64_t));
  uint8_t* out_str = reinterpret_cast<uint8_t*>(out);
  const int out_bytes = (out_bitsize + 7) / 8;
  const int digits = number_of_digits(out_bitsize, kDigitSize);
  // Bit position p of the output takes digit p/52, bit p%52; written bytewise.
  for (int byte = 0; byte < out_bytes; byte++) {
    const int bit = byte * 8;
    const int d = bit / kDigitSize;
    const int off = bit % kDigitSize;
    uint64_t v = in[d] >> off;
    // A byte that starts above bit 44 of a digit runs into the next one. Byte 6 starts at bit 48
    // and takes four bits from digit 0 and four from digit 1. Digits must be normalized, or bits
    // above 52 would be mixed in.
    if (off > kDigitSize - 8 && d + 1 < digits) v |= in[d + 1] << (kDigitSize - off);
    uint8_t b = static_cast<uint8_t>(v);
    const int bits_here = out_bitsize - bit;
    // Bits from out_bitsize upward are dropped silently, so the value has to fit already.
    if (bits_here < 8) b &= static_cast<uint8_t>((1u << bits_here) - 1);
    out_str[byte] = b;
  }
}

}  // extern "C"

int rsaz_avx512ifma_eligible(void) {
  // The whole mask is compared because one missing bit is enough to rule the code out; a nonzero
  // test would accept a CPU with only some of them.
  return (OPENSSL_ia32cap_P[2] & 0xC0230000u) == 0xC0230000u;
}

namespace {

typedef void (*amm_x1_func)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
typedef void (*amm_x2_func)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
typedef void (*extract_func)(uint64_t*, const uint64_t*, int, int);

uint64_t* align64(void* p) {
  // Moves up by at most 63 bytes, so the block needs 64 spare ones, and the original pointer must
  // be kept for freeing.
  return reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

}  // namespace

// Returns 1, or 0 for another factor_size or a failed allocation, with both results then
// untouched. RR1 and RR2 must be 2^(2·factor_size) modulo their modulus, and the k0 values its
// negated inverse, of which only the low 52 bits count. The results must not overlap the moduli,
// which are read again after the results are written.
int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exp1, const BN_ULONG* m1,
                           const BN_ULONG* RR1, BN_ULONG k0_1, BN_ULONG* res2, const BN_ULONG* base2,
                           const BN_ULONG* exp2, const BN_ULONG* m2, const BN_ULONG* RR2, BN_ULONG k0_2,
                           int factor_size) {
  amm_x1_func amm1;
  amm_x2_func amm2;
  extract_func extract;
  switch (factor_size) {
    case 1024:
      amm1 = rsaz_amm52x20_x1_ifma256;
      amm2 = rsaz_amm52x20_x2_ifma256;
      extract = extract_multiplier_2x20_win5;
      break;
    case 1536:
      amm1 = rsaz_amm52x30_x1_ifma256;
      amm2 = rsaz_amm52x30_x2_ifma256;
      extract = extract_multiplier_2x30_win5;
      break;
    case 2048:
      amm1 = rsaz_amm52x40_x1_ifma256;
      amm2 = rsaz_amm52x40_x2_ifma256;
      extract = extract_multiplier_2x40_win5;
      break;
    default: return 0;
  }
  // Two extra bits make R at least four times the modulus, the condition for products to stay
  // below 2m. 1024 bits give 20 digits and R = 2^1040.
  const int d = number_of_digits(factor_size + 2, kDigitSize);
  const int L = (d + 3) & ~3;
  const int w = factor_size / 64;
  const size_t first_bytes = static_cast<size_t>(7) * L * 8 + 64;
  void* first_block = OPENSSL_malloc(first_bytes);
  if (first_block == nullptr) return 0;
  uint64_t* first = align64(first_block);
  // The order matters: bases, moduli and RR values sit in adjacent pairs, so the pointer to the
  // first also hands the second to the paired product.
  uint64_t* base1_red = first;
  uint64_t* base2_red = first + L;
  uint64_t* m1_red = first + 2 * L;
  uint64_t* m2_red = first + 3 * L;
  uint64_t* rr1_red = first + 4 * L;
  uint64_t* rr2_red = first + 5 * L;
  uint64_t* coeff = first + 6 * L;
  to_words52(base1_red, L, base1, factor_size);
  to_words52(base2_red, L, base2, factor_size);
  to_words52(m1_red, L, m1, factor_size);
  to_words52(m2_red, L, m2, factor_size);
  to_words52(rr1_red, L, RR1, factor_size);
  to_words52(rr2_red, L, RR2, factor_size);
  // 2^(4·(52d - B)) turns RR = 2^(2B) into R'^2 = 2^(2·52d) after two products.
  memset(coeff, 0, L * sizeof(uint64_t));
  // For 1024 bits c = 4·(1040 - 1024) = 64, so bit 12 of digit 1 is set. The exponent of two then
  // goes 4096 - 1040 = 3056 and 3056 + 64 - 1040 = 2080 = 2·1040.
  const int c = 4 * (kDigitSize * d - factor_size);
  coeff[c / kDigitSize] = uint64_t{1} << (c % kDigitSize);
  amm1(rr1_red, rr1_red, rr1_red, m1_red, k0_1);
  amm1(rr1_red, rr1_red, coeff, m1_red, k0_1);
  amm1(rr2_red, rr2_red, rr2_red, m2_red, k0_2);
  amm1(rr2_red, rr2_red, coeff, m2_red, k0_2);

  const size_t pair = 2 * static_cast<size_t>(L);
  // Room for Y, X, 32 table pairs and two exponent copies of w + 1 words.
  const size_t second_words = 2 * pair + 32 * pair + 2 * (w + 1);
  const size_t second_bytes = second_words * 8 + 64;
  void* second_block = OPENSSL_malloc(second_bytes);
  if (second_block == nullptr) {
    OPENSSL_cleanse(first_block, first_bytes);
    OPENSSL_free(first_block);
    return 0;
  }
  // Fresh memory has to be zero here: X becomes a pair of ones below by setting only its two
  // lowest digits.
  OPENSSL_cleanse(second_block, second_bytes);
  uint64_t* second = align64(second_block);
  uint64_t* Y = second;
  uint64_t* X = second + pair;
  uint64_t* table = second + 2 * pair;
  uint64_t* expz = table + 32 * pair;
  const uint64_t k0[2] = {k0_1, k0_2};

  X[0] = 1;
  X[L] = 1;
  amm2(table, X, rr1_red, m1_red, k0);  // entry 0: the Montgomery form of 1
  amm2(table + pair, base1_red, rr1_red, m1_red, k0);
  // Entry 2i is the square of entry i, and entry 2i + 1 is that times entry 1, so the entries
  // needed are already there.
  for (int i = 1; i < 16; i++) {
    amm2(table + 2 * i * pair, table + i * pair, table + i * pair, m1_red, k0);
    amm2(table + (2 * i + 1) * pair, table + 2 * i * pair, table + pair, m1_red, k0);
  }
  memcpy(expz, exp1, w * sizeof(uint64_t));
  expz[w] = 0;
  memcpy(expz + w + 1, exp2, w * sizeof(uint64_t));
  expz[2 * w + 1] = 0;
  const uint64_t* e1 = expz;
  const uint64_t* e2 = expz + w + 1;

  const int rem = factor_size % 5;
  // The odd bits are taken first, at the top, so that the remaining length divides by 5. For 1024
  // bits rem is 4 and n is 1020, leaving 204 full windows.
  int n = factor_size - rem;
  YWK_ASSERT(rem == 1 || rem == 3 || rem == 4);
  {
    const int idx1 = static_cast<int>(e1[n / 64] >> (n % 64));
    const int idx2 = static_cast<int>(e2[n / 64] >> (n % 64));
    // Y starts as the power for the top window, which saves squaring a one.
    extract(Y, table, idx1, idx2);
  }
  for (n -= 5; n >= 0; n -= 5) {
    const int word = n / 64;
    const int shift = n % 64;
    uint64_t t1 = e1[word] >> shift;
    uint64_t t2 = e2[word] >> shift;
    // The window crosses into the next word: at n = 60 four bits come from word 0 and one from
    // word 1. The test depends on the position alone, and it also avoids a shift by 64 when shift
    // is 0.
    if (shift > 59) {
      t1 |= e1[word + 1] << (64 - shift);
      t2 |= e2[word + 1] << (64 - shift);
    }
    extract(X, table, static_cast<int>(t1 & 31), static_cast<int>(t2 & 31));
    for (int i = 0; i < 5; i++) amm2(Y, Y, Y, m1_red, k0);
    // A zero window multiplies by entry 0, the Montgomery one, so it costs the same as the others.
    amm2(Y, Y, X, m1_red, k0);
  }
  // Out of the Montgomery domain: AMM(Y, 1) <= m.
  memset(X, 0, pair * sizeof(uint64_t));
  X[0] = 1;
  X[L] = 1;
  // The result overwrites the RR pair, which is no longer needed and outlives the second block.
  amm2(rr1_red, Y, X, m1_red, k0);
  // The exponent copies and the power table are wiped before the memory is given back.
  OPENSSL_cleanse(second_block, second_bytes);
  OPENSSL_free(second_block);

  from_words52(res1, factor_size, rr1_red);
  from_words52(res2, factor_size, rr2_red);
  BN_ULONG* scratch = static_cast<BN_ULONG*>(first_block);
  // The last product can equal the modulus when the true result is 0, so one conditional
  // subtraction completes the reduction. The scratch words lie over the spent base digits, clear
  // of the RR pair.
  bn_reduce_once_in_place(res1, 0, m1, scratch, w);
  bn_reduce_once_in_place(res2, 0, m2, scratch, w);
  OPENSSL_cleanse(first_block, first_bytes);
  OPENSSL_free(first_block);
  return 1;
}
