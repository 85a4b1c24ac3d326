// Word-level Montgomery multiplication: the general kernels behind bn_mul_mont
// and the fixed-window kernels of the constant-time exponentiation. Each comes
// in a plain form and, where the processor has BMI2 and ADX, a form compiled
// for them (flag-free multiplies); every form computes the same words, and
// none branches on or indexes by the values.
#include "crypto/bn/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

typedef bn_u128 u128;

#define YWK_KERNEL_INLINE __attribute__((always_inline)) inline

// t (num + 1 words, top word 0 or 1) becomes t - N when t >= N, written to rp.
YWK_KERNEL_INLINE void final_subtract(BN_ULONG* rp, const BN_ULONG* t, const BN_ULONG* np, size_t num, BN_ULONG* tmp) {
  BN_ULONG borrow = 0;
  for (size_t j = 0; j < num; j++) {
    const u128 d = static_cast<u128>(t[j]) - np[j] - borrow;
    tmp[j] = static_cast<BN_ULONG>(d);
    borrow = static_cast<BN_ULONG>(d >> 64) & 1;
  }
  // all-ones when t < N (the subtraction borrowed past the top word), else zero
  const BN_ULONG keep = t[num] - borrow;
  for (size_t j = 0; j < num; j++) rp[j] = constant_time_select_w(keep, t[j], tmp[j]);
}

// Montgomery product by words of b, reduction folded into the same pass.
YWK_KERNEL_INLINE void mont_mul_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                                      BN_ULONG n0, size_t num) {
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  memset(t, 0, (num + 1) * sizeof(BN_ULONG));
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG bi = bp[i];
    u128 p = static_cast<u128>(ap[0]) * bi + t[0];
    const BN_ULONG m = static_cast<BN_ULONG>(p) * n0;
    u128 q = static_cast<u128>(np[0]) * m + static_cast<BN_ULONG>(p);
    BN_ULONG c1 = static_cast<BN_ULONG>(p >> 64);
    BN_ULONG c2 = static_cast<BN_ULONG>(q >> 64);
#pragma GCC unroll 4
    for (size_t j = 1; j < num; j++) {
      p = static_cast<u128>(ap[j]) * bi + t[j] + c1;
      c1 = static_cast<BN_ULONG>(p >> 64);
      q = static_cast<u128>(np[j]) * m + static_cast<BN_ULONG>(p) + c2;
      c2 = static_cast<BN_ULONG>(q >> 64);
      t[j - 1] = static_cast<BN_ULONG>(q);
    }
    const u128 top = static_cast<u128>(t[num]) + c1 + c2;
    t[num - 1] = static_cast<BN_ULONG>(top);
    t[num] = static_cast<BN_ULONG>(top >> 64);
  }
  BN_ULONG tmp[BN_MONTGOMERY_MAX_WORDS];
  final_subtract(rp, t, np, num, tmp);
  OPENSSL_cleanse(t, (num + 1) * sizeof(BN_ULONG));
  OPENSSL_cleanse(tmp, num * sizeof(BN_ULONG));
}

// t[0, 2 num) holds the cross products of a; makes it a^2 (which fits, so no
// carry is left): the cross products doubled, the squares of the words added.
YWK_KERNEL_INLINE void double_and_add_squares(BN_ULONG* t, const BN_ULONG* ap, size_t num) {
  BN_ULONG shifted_out = 0;
  for (size_t k = 0; k < 2 * num; k++) {
    const BN_ULONG w = t[k];
    t[k] = (w << 1) | shifted_out;
    shifted_out = w >> 63;
  }
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num; i++) {
    const u128 sq = static_cast<u128>(ap[i]) * ap[i];
    u128 s = static_cast<u128>(t[2 * i]) + static_cast<BN_ULONG>(sq) + carry;
    t[2 * i] = static_cast<BN_ULONG>(s);
    s = static_cast<u128>(t[2 * i + 1]) + static_cast<BN_ULONG>(sq >> 64) + static_cast<BN_ULONG>(s >> 64);
    t[2 * i + 1] = static_cast<BN_ULONG>(s);
    carry = static_cast<BN_ULONG>(s >> 64);
  }
}

// Square (cross products once, doubled, plus the diagonal) then reduce.
YWK_KERNEL_INLINE void mont_sqr_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0, size_t num) {
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS + 1];
  memset(t, 0, 2 * num * sizeof(BN_ULONG));
  for (size_t i = 0; i + 1 < num; i++) {
    const BN_ULONG ai = ap[i];
    BN_ULONG c = 0;
#pragma GCC unroll 4
    for (size_t j = i + 1; j < num; j++) {
      const u128 p = static_cast<u128>(ai) * ap[j] + t[i + j] + c;
      t[i + j] = static_cast<BN_ULONG>(p);
      c = static_cast<BN_ULONG>(p >> 64);
    }
    t[i + num] = c;
  }
  double_and_add_squares(t, ap, num);
  // Reduce one word at a time; the carries of each row gather in `top`.
  BN_ULONG top = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG m = t[i] * n0;
    BN_ULONG c = 0;
#pragma GCC unroll 4
    for (size_t j = 0; j < num; j++) {
      const u128 p = static_cast<u128>(np[j]) * m + t[i + j] + c;
      t[i + j] = static_cast<BN_ULONG>(p);
      c = static_cast<BN_ULONG>(p >> 64);
    }
    const u128 s = static_cast<u128>(t[i + num]) + c + top;
    t[i + num] = static_cast<BN_ULONG>(s);
    top = static_cast<BN_ULONG>(s >> 64);
  }
  BN_ULONG* hi = t + num;
  BN_ULONG saved = hi[num];
  hi[num] = top;
  BN_ULONG tmp[BN_MONTGOMERY_MAX_WORDS];
  final_subtract(rp, hi, np, num, tmp);
  hi[num] = saved;
  OPENSSL_cleanse(t, 2 * num * sizeof(BN_ULONG));
  OPENSSL_cleanse(tmp, num * sizeof(BN_ULONG));
}

// w[0, n) += x[0, n) · y; returns the carry word. Two carry chains (CF
// through the low halves, OF through the high ones) run side by side, which
// compiled code cannot express; the loop takes four words a turn and is
// counted with LEA and JRCXZ so that neither chain is disturbed. n is a
// positive multiple of 4.
// clang-format off
#define YWK_MUL_ADD_WORD(off)             \
  "mulx " off "(%[x]), %[lo], %[hi]\n\t" \
  "adcx " off "(%[w]), %[lo]\n\t"        \
  "adox %[prev], %[lo]\n\t"              \
  "mov %[lo], " off "(%[w])\n\t"         \
  "mov %[hi], %[prev]\n\t"
// clang-format on

__attribute__((target("bmi2,adx"), always_inline)) inline BN_ULONG mul_add_row_adx(BN_ULONG* w, const BN_ULONG* x,
                                                                                   size_t n, BN_ULONG y) {
  BN_ULONG lo, hi, prev = 0;
  __asm__ volatile(
      "xor %%eax, %%eax\n\t"
      "1:\n\t" YWK_MUL_ADD_WORD("0") YWK_MUL_ADD_WORD("8") YWK_MUL_ADD_WORD("16") YWK_MUL_ADD_WORD("24")
      "lea 32(%[x]), %[x]\n\t"
      "lea 32(%[w]), %[w]\n\t"
      "lea -4(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "adcx %%rax, %[prev]\n\t"
      "adox %%rax, %[prev]\n\t"
      : [x] "+r"(x), [w] "+r"(w), [n] "+c"(n), [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "+r"(prev)
      : "d"(y)
      : "cc", "memory", "rax");
  // The row's total is below 2^(64 (n + 1)), so this cannot wrap.
  return prev;
}

// The same row for any length n >= 1: four words a turn, then one.
__attribute__((target("bmi2,adx"), always_inline)) inline BN_ULONG mul_add_short_row_adx(BN_ULONG* w, const BN_ULONG* x,
                                                                                         size_t n, BN_ULONG y) {
  BN_ULONG lo, hi, prev = 0;
  size_t count;
  __asm__ volatile(
      "xor %%eax, %%eax\n\t"
      "mov %[quads], %[count]\n\t"
      "jrcxz 3f\n"
      "1:\n\t" YWK_MUL_ADD_WORD("0") YWK_MUL_ADD_WORD("8") YWK_MUL_ADD_WORD("16") YWK_MUL_ADD_WORD("24")
      "lea 32(%[x]), %[x]\n\t"
      "lea 32(%[w]), %[w]\n\t"
      "lea -1(%[count]), %[count]\n\t"
      "jrcxz 3f\n\t"
      "jmp 1b\n"
      "3:\n\t"
      "mov %[rest], %[count]\n"
      "4:\n\t"
      "jrcxz 5f\n\t" YWK_MUL_ADD_WORD("0")
      "lea 8(%[x]), %[x]\n\t"
      "lea 8(%[w]), %[w]\n\t"
      "lea -1(%[count]), %[count]\n\t"
      "jmp 4b\n"
      "5:\n\t"
      "adcx %%rax, %[prev]\n\t"
      "adox %%rax, %[prev]\n\t"
      : [x] "+r"(x), [w] "+r"(w), [count] "=&c"(count), [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "+r"(prev)
      : "d"(y), [quads] "r"(n / 4), [rest] "r"(n % 4)
      : "cc", "memory", "rax");
  // The row's total is below 2^(64 (n + 1)), so this cannot wrap.
  return prev;
}

// w[0] += c, the carry into w[1] (which the callers keep from wrapping).
inline void add_carry_word(BN_ULONG* w, BN_ULONG c) {
  const u128 s = static_cast<u128>(w[0]) + c;
  w[0] = static_cast<BN_ULONG>(s);
  w[1] += static_cast<BN_ULONG>(s >> 64);
}

// The BMI2/ADX Montgomery square: the cross products once, doubled, the
// squares of the words added, then the reduction rows. Each m is formed from
// the same low word as in the product form, so the words are the same.
__attribute__((target("bmi2,adx"))) void mont_sqr_adx(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0,
                                                      size_t num) {
  YWK_ASSERT(num % 4 == 0);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  memset(t, 0, (2 * num + 2) * sizeof(BN_ULONG));
  // Row i ends at t[i + num], and t[i + num + 1] is still zero.
  for (size_t i = 0; i + 1 < num; i++) {
    add_carry_word(t + i + num, mul_add_short_row_adx(t + 2 * i + 1, ap + i + 1, num - 1 - i, ap[i]));
  }
  // t[2 num] is still zero: the cross products are below 2^(128 num - 1).
  double_and_add_squares(t, ap, num);
  // Above the rows lie the square's words, so the carries gather in `top`.
  BN_ULONG top = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG c = mul_add_row_adx(t + i, np, num, t[i] * n0);
    const u128 s = static_cast<u128>(t[i + num]) + c + top;
    t[i + num] = static_cast<BN_ULONG>(s);
    top = static_cast<BN_ULONG>(s >> 64);
  }
  t[2 * num] = top;
  BN_ULONG tmp[BN_MONTGOMERY_MAX_WORDS];
  final_subtract(rp, t + num, np, num, tmp);
  OPENSSL_cleanse(t, (2 * num + 2) * sizeof(BN_ULONG));
  OPENSSL_cleanse(tmp, num * sizeof(BN_ULONG));
}

// The BMI2/ADX form of the Montgomery product: each word of
// b adds a row a·b_i and a reduction row N·m into a window that then moves up
// one word, so the reduction is interleaved as in mont_mul_words and the words
// are the same.
__attribute__((target("bmi2,adx"))) void mont_mul_adx(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp,
                                                      const BN_ULONG* np, BN_ULONG n0, size_t num) {
  YWK_ASSERT(num % 4 == 0);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  memset(t, 0, (2 * num + 2) * sizeof(BN_ULONG));
  for (size_t i = 0; i < num; i++) {
    // The window's top words hold at most small carries, so they cannot wrap.
    BN_ULONG* w = t + i;
    add_carry_word(w + num, mul_add_row_adx(w, ap, num, bp[i]));
    add_carry_word(w + num, mul_add_row_adx(w, np, num, w[0] * n0));
  }
  BN_ULONG tmp[BN_MONTGOMERY_MAX_WORDS];
  final_subtract(rp, t + num, np, num, tmp);
  OPENSSL_cleanse(t, (2 * num + 2) * sizeof(BN_ULONG));
  OPENSSL_cleanse(tmp, num * sizeof(BN_ULONG));
}

#undef YWK_MUL_ADD_WORD

// Reads entry `power` of the interleaved table, touching every entry.
YWK_KERNEL_INLINE void gather_words(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power) {
  BN_ULONG masks[32];
  for (size_t k = 0; k < 32; k++) masks[k] = constant_time_eq_w(k, power);
  for (size_t j = 0; j < num; j++) {
    const BN_ULONG* row = table + 32 * j;
    BN_ULONG acc = 0;
    for (size_t k = 0; k < 32; k++) acc |= row[k] & masks[k];
    out[j] = acc;
  }
}

bool adx_available() {
  return (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u;
}

bool gather_adx_available() {
  return (OPENSSL_ia32cap_P[2] & 0x80108u) == 0x80108u;
}

__attribute__((target("bmi2,adx"))) void sqrx8x(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0,
                                                size_t num) {
  mont_sqr_adx(rp, ap, np, n0, num);
}

void sqr8x(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0, size_t num) {
  mont_sqr_words(rp, ap, np, n0, num);
}

__attribute__((target("bmi,bmi2,adx"))) void mulx4x_gather(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                                                           const BN_ULONG* np, BN_ULONG n0, size_t num, size_t power) {
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather_words(b, num, table, power);
  mont_mul_adx(rp, ap, b, np, n0, num);
  OPENSSL_cleanse(b, num * sizeof(BN_ULONG));
}

void mul4x_gather(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np, BN_ULONG n0, size_t num,
                  size_t power) {
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather_words(b, num, table, power);
  mont_mul_words(rp, ap, b, np, n0, num);
  OPENSSL_cleanse(b, num * sizeof(BN_ULONG));
}

__attribute__((target("bmi,bmi2,adx"))) void powerx5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                                                     const BN_ULONG* np, BN_ULONG n0, size_t num, size_t power) {
  mont_sqr_adx(rp, ap, np, n0, num);
  for (int i = 0; i < 4; i++) mont_sqr_adx(rp, rp, np, n0, num);
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather_words(b, num, table, power);
  mont_mul_adx(rp, rp, b, np, n0, num);
  OPENSSL_cleanse(b, num * sizeof(BN_ULONG));
}

void power5_plain(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np, BN_ULONG n0, size_t num,
                  size_t power) {
  mont_sqr_words(rp, ap, np, n0, num);
  for (int i = 0; i < 4; i++) mont_sqr_words(rp, rp, np, n0, num);
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather_words(b, num, table, power);
  mont_mul_words(rp, rp, b, np, n0, num);
  OPENSSL_cleanse(b, num * sizeof(BN_ULONG));
}

}  // namespace

int bn_mont_adx_capable(void) {
  return adx_available();
}

int bn_mont_gather_adx_capable(void) {
  return gather_adx_available();
}

int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                     size_t num) {
  mont_mul_words(rp, ap, bp, np, n0[0], num);
  return 1;
}

int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                  size_t num) {
  YWK_ASSERT(num >= 8 && num % 4 == 0);
  mont_mul_words(rp, ap, bp, np, n0[0], num);
  return 1;
}

__attribute__((target("bmi2,adx"))) int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp,
                                                       const BN_ULONG* np, const BN_ULONG* n0, size_t num) {
  YWK_ASSERT(num >= 8 && num % 4 == 0);
  mont_mul_adx(rp, ap, bp, np, n0[0], num);
  return 1;
}

int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_adx_capable, const BN_ULONG* np, const BN_ULONG* n0,
                  size_t num) {
  YWK_ASSERT(num >= 8 && num % 8 == 0);
  if (mulx_adx_capable) {
    sqrx8x(rp, ap, np, n0[0], num);
  } else {
    sqr8x(rp, ap, np, n0[0], num);
  }
  return 1;
}

int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                size_t num) {
  YWK_ASSERT(num >= 2 && num <= BN_MONTGOMERY_MAX_WORDS);
  if (ap == bp && num >= 8 && num % 8 == 0) return bn_sqr8x_mont(rp, ap, adx_available() ? 1 : 0, np, n0, num);
  if (num >= 8 && num % 4 == 0) {
    if (adx_available()) return bn_mulx4x_mont(rp, ap, bp, np, n0, num);
    return bn_mul4x_mont(rp, ap, bp, np, n0, num);
  }
  return bn_mul_mont_nohw(rp, ap, bp, np, n0, num);
}

void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power) {
  for (size_t j = 0; j < num; j++) table[32 * j + power] = inp[j];
}

void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power) {
  gather_words(out, num, table, power);
}

void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                         const BN_ULONG* n0, int num, int power) {
  YWK_ASSERT(num >= 2 && power >= 0 && power < 32);
  if (num % 8 == 0) {
    if (gather_adx_available()) {
      mulx4x_gather(rp, ap, table, np, n0[0], num, power);
    } else {
      mul4x_gather(rp, ap, table, np, n0[0], num, power);
    }
    return;
  }
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather_words(b, num, table, power);
  mont_mul_words(rp, ap, b, np, n0[0], num);
  OPENSSL_cleanse(b, num * sizeof(BN_ULONG));
}

void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np, const BN_ULONG* n0, int num,
               int power) {
  YWK_ASSERT(num >= 8 && num % 8 == 0 && power >= 0 && power < 32);
  if (gather_adx_available()) {
    powerx5(rp, ap, table, np, n0[0], num, power);
  } else {
    power5_plain(rp, ap, table, np, n0[0], num, power);
  }
}
