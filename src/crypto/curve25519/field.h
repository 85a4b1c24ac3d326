// Arithmetic modulo p = 2^255 - 19 on four 64-bit limbs, least significant
// first, shared by every Curve25519 kernel.
//
// Values inside a kernel are only congruent to the element and stay below
// 2^256; a product or square comes back below 2^255 + 2^11 (weakly reduced),
// and only the results a kernel hands out are brought into [0, p). Sums and
// differences correct a carry or borrow out of 2^256 by 38 = 2^256 mod p once,
// which the operand bounds of the callers make sufficient.
//
// Each kernel exists in two builds with identical output: one for processors
// with BMI2 and ADX, one for the base instruction set. They differ only in the
// policy that forms the 512-bit products (MulxProducts, PortableProducts);
// everything else below is shared. Nothing here branches on or indexes by a
// value: choices are masks.
#ifndef QUILLON_CRYPTO_CURVE25519_FIELD_H
#define QUILLON_CRYPTO_CURVE25519_FIELD_H

#include "crypto/base.h"

#include <string.h>

#define YWK_ALWAYS_INLINE inline __attribute__((always_inline))
// The build for processors with BMI2 and ADX; its callers test
// (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100 first.
#define YWK_MULX_BUILD __attribute__((target("bmi2,adx")))
// Subtract with borrow (SBB): the same builtin under each compiler's name.
#if defined(__clang__)
#define YWK_SBB_U64 __builtin_ia32_subborrow_u64
#else
#define YWK_SBB_U64 __builtin_ia32_sbb_u64
#endif

YWK_BEGIN_DECLS

/* z = a^-1 mod p in [0, p), 0 for a = 0 mod p; a is any value below 2^256.
 * Constant time: 590 divsteps in 10 passes of 59. */
void curve25519_inv_p25519(uint64_t z[4], const uint64_t a[4]) YWK_SYM(curve25519_inv_p25519);

YWK_END_DECLS

namespace {
namespace fe25519 {

using u64 = uint64_t;
__extension__ typedef unsigned __int128 u128;

// The group order n = 2^252 + n_low, as its low words.
constexpr u64 kNLow[2] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6};

// Hides a value from the optimiser so that a mask stays arithmetic instead of
// becoming a branch.
YWK_ALWAYS_INLINE u64 barrier(u64 x) {
  __asm__("" : "+r"(x));
  return x;
}

// All ones when bit is 1, zero when it is 0.
YWK_ALWAYS_INLINE u64 mask_from_bit(u64 bit) {
  return barrier(0 - bit);
}

// All ones when x is zero.
YWK_ALWAYS_INLINE u64 mask_is_zero(u64 x) {
  return mask_from_bit(1 & ((~x & (x - 1)) >> 63));
}

YWK_ALWAYS_INLINE u64 mask_eq(u64 a, u64 b) {
  return mask_is_zero(a ^ b);
}

YWK_ALWAYS_INLINE void copy(u64 z[4], const u64 a[4]) {
  for (int i = 0; i < 4; i++) z[i] = a[i];
}

YWK_ALWAYS_INLINE void set_small(u64 z[4], u64 v) {
  z[0] = v;
  z[1] = z[2] = z[3] = 0;
}

// z = mask ? b : a.
YWK_ALWAYS_INLINE void select(u64 z[4], const u64 a[4], const u64 b[4], u64 mask) {
  for (int i = 0; i < 4; i++) z[i] = a[i] ^ (mask & (a[i] ^ b[i]));
}

// z = b where mask is set, else z unchanged.
YWK_ALWAYS_INLINE void cmov(u64* z, const u64* b, int words, u64 mask) {
  for (int i = 0; i < words; i++) z[i] ^= mask & (z[i] ^ b[i]);
}

YWK_ALWAYS_INLINE void cswap(u64 a[4], u64 b[4], u64 mask) {
  for (int i = 0; i < 4; i++) {
    const u64 t = mask & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

// a + b; a carry out of 2^256 is replaced by 38 (one correction). The carry
// chains use the add-with-carry builtins, which compile to ADC and SBB
// (base instructions) where 128-bit sums would go through memory.
YWK_ALWAYS_INLINE void add(u64 z[4], const u64 a[4], const u64 b[4]) {
  unsigned long long s[4];
  unsigned char c = 0;
  for (int i = 0; i < 4; i++) c = __builtin_ia32_addcarryx_u64(c, a[i], b[i], &s[i]);
  const u64 k = mask_from_bit(c) & 38;
  c = __builtin_ia32_addcarryx_u64(0, s[0], k, &s[0]);
  for (int i = 1; i < 4; i++) c = __builtin_ia32_addcarryx_u64(c, s[i], 0, &s[i]);
  for (int i = 0; i < 4; i++) z[i] = s[i];
}

// a - b; a borrow out of 2^256 subtracts a further 38 (one correction).
YWK_ALWAYS_INLINE void sub(u64 z[4], const u64 a[4], const u64 b[4]) {
  unsigned long long d[4];
  unsigned char c = 0;
  for (int i = 0; i < 4; i++) c = YWK_SBB_U64(c, a[i], b[i], &d[i]);
  const u64 k = mask_from_bit(c) & 38;
  c = YWK_SBB_U64(0, d[0], k, &d[0]);
  for (int i = 1; i < 4; i++) c = YWK_SBB_U64(c, d[i], 0, &d[i]);
  for (int i = 0; i < 4; i++) z[i] = d[i];
}

// A five-limb value w (below 2^320) folded to four limbs below 2^256:
// q = floor(w / 2^255), then (w mod 2^255) + 19q.
YWK_ALWAYS_INLINE void fold5(u64 z[4], const u64 w[5]) {
  const u64 q = (w[4] << 1) | (w[3] >> 63);
  u128 t = static_cast<u128>(q) * 19 + w[0];
  z[0] = static_cast<u64>(t);
  t = (t >> 64) + w[1];
  z[1] = static_cast<u64>(t);
  t = (t >> 64) + w[2];
  z[2] = static_cast<u64>(t);
  z[3] = static_cast<u64>(t >> 64) + (w[3] & 0x7fffffffffffffff);
}

// A five-limb value whose weak fold is below 2p, brought into [0, p): with
// q = floor(w / 2^255) + 1, add 19q to the low 255 bits with bit 255 forced to
// one; without a carry out of 2^256 the value was below p and 19 comes off;
// bit 255 is cleared either way.
YWK_ALWAYS_INLINE void full5(u64 z[4], const u64 w[5]) {
  const u64 q = ((w[4] << 1) | (w[3] >> 63)) + 1;
  u128 t = static_cast<u128>(q) * 19 + w[0];
  u64 r[4];
  r[0] = static_cast<u64>(t);
  t = (t >> 64) + w[1];
  r[1] = static_cast<u64>(t);
  t = (t >> 64) + w[2];
  r[2] = static_cast<u64>(t);
  t = (t >> 64) + (w[3] | 0x8000000000000000);
  r[3] = static_cast<u64>(t);
  u64 k = ~mask_from_bit(static_cast<u64>(t >> 64)) & 19;
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(r[i]) - k;
    z[i] = static_cast<u64>(d);
    k = static_cast<u64>(d >> 64) & 1;
  }
  z[3] &= 0x7fffffffffffffff;
}

// Any value below 2^256 into [0, p).
YWK_ALWAYS_INLINE void canon(u64 z[4], const u64 a[4]) {
  const u64 w[5] = {a[0], a[1], a[2], a[3], 0};
  full5(z, w);
}

// w = 121666 * e + b as five limbs.
YWK_ALWAYS_INLINE void mul121666_add(u64 w[5], const u64 e[4], const u64 b[4]) {
  u128 t = 0;
  for (int i = 0; i < 4; i++) {
    t += static_cast<u128>(e[i]) * 121666 + b[i];
    w[i] = static_cast<u64>(t);
    t >>= 64;
  }
  w[4] = static_cast<u64>(t);
}

// Five-limb sum and difference; the difference adds 1000p = 500 * 2^256 - 19000
// so that it stays non-negative.
YWK_ALWAYS_INLINE void add5(u64 z[5], const u64 a[5], const u64 b[5]) {
  unsigned long long s[5];
  unsigned char c = 0;
  for (int i = 0; i < 5; i++) c = __builtin_ia32_addcarryx_u64(c, a[i], b[i], &s[i]);
  for (int i = 0; i < 5; i++) z[i] = s[i];
}

YWK_ALWAYS_INLINE void sub5_plus_1000p(u64 z[5], const u64 a[5], const u64 b[5]) {
  unsigned long long d[5];
  unsigned char c = 0;
  for (int i = 0; i < 5; i++) c = YWK_SBB_U64(c, a[i], b[i], &d[i]);
  c = YWK_SBB_U64(0, d[0], 19000, &d[0]);
  for (int i = 1; i < 4; i++) c = YWK_SBB_U64(c, d[i], 0, &d[i]);
  for (int i = 0; i < 4; i++) z[i] = d[i];
  z[4] = d[4] - c + 500;
}

// 2p - a for a weakly reduced a (at most 2p): (a XOR mask) - (mask AND 37)
// under an all-ones mask, a itself under a zero mask.
YWK_ALWAYS_INLINE void cneg2p(u64 z[4], const u64 a[4], u64 mask) {
  u64 k = mask & 37;
  for (int i = 0; i < 4; i++) {
    const u128 t = static_cast<u128>(a[i] ^ mask) - k;
    z[i] = static_cast<u64>(t);
    k = static_cast<u64>(t >> 64) & 1;
  }
}

YWK_ALWAYS_INLINE void load_le(u64 z[4], const uint8_t in[32]) {
  memcpy(z, in, 32);
}

YWK_ALWAYS_INLINE void store_le(uint8_t out[32], const u64 a[4]) {
  memcpy(out, a, 32);
}

// Products for the base instruction set: operand scanning with 128-bit
// accumulators, then the fold of the high half by 38.
struct PortableProducts {
  // p = a * b as eight limbs.
  static YWK_ALWAYS_INLINE void mul_wide(u64 p[8], const u64 a[4], const u64 b[4]) {
    for (int i = 0; i < 8; i++) p[i] = 0;
    for (int i = 0; i < 4; i++) {
      u128 t = 0;
      for (int j = 0; j < 4; j++) {
        t += static_cast<u128>(a[j]) * b[i] + p[i + j];
        p[i + j] = static_cast<u64>(t);
        t >>= 64;
      }
      p[i + 4] = static_cast<u64>(t);
    }
  }

  // w = L + 38 H for a * b = L + 2^256 H, as five limbs.
  static YWK_ALWAYS_INLINE void mul_fold(u64 w[5], const u64 a[4], const u64 b[4]) {
    u64 p[8];
    mul_wide(p, a, b);
    u128 t = 0;
    for (int i = 0; i < 4; i++) {
      t += static_cast<u128>(p[i + 4]) * 38 + p[i];
      w[i] = static_cast<u64>(t);
      t >>= 64;
    }
    w[4] = static_cast<u64>(t);
  }

  static YWK_ALWAYS_INLINE void sqr_fold(u64 w[5], const u64 a[4]) { mul_fold(w, a, a); }

  // Weakly reduced: the fold of mul_fold and sqr_fold by fold5.
  static YWK_ALWAYS_INLINE void mul_reduce(u64 z[4], const u64 a[4], const u64 b[4]) {
    u64 w[5];
    mul_fold(w, a, b);
    fold5(z, w);
  }
  static YWK_ALWAYS_INLINE void sqr_reduce(u64 z[4], const u64 a[4]) {
    u64 w[5];
    sqr_fold(w, a);
    fold5(z, w);
  }
};

// Products with MULX and the two carry chains of ADCX and ADOX, written as
// the instructions themselves so that the compiler can neither branch nor
// reschedule them. MULX leaves the flags alone, so one row's low halves run on
// the carry flag and its high halves on the overflow flag. The inputs are read
// through their addresses under a memory clobber: ten temporaries, two
// addresses and RDX leave no register for separate memory operands in an
// unoptimised build. The statements are volatile: an optimiser that sees two
// of them with the same address operands may otherwise merge them, although
// the words behind the address changed in between (a chain of squarings in
// place).
//
// The 512-bit product of a and b into t0..t7, row by row.
#define YWK_MULX_PRODUCT             \
  "movq 0(%[b]), %%rdx\n\t"          \
  "mulxq 0(%[a]), %[t0], %[t1]\n\t"  \
  "mulxq 8(%[a]), %[tl], %[t2]\n\t"  \
  "addq %[tl], %[t1]\n\t"            \
  "mulxq 16(%[a]), %[tl], %[t3]\n\t" \
  "adcq %[tl], %[t2]\n\t"            \
  "mulxq 24(%[a]), %[tl], %[t4]\n\t" \
  "adcq %[tl], %[t3]\n\t"            \
  "adcq $0, %[t4]\n\t"               \
  "movq 8(%[b]), %%rdx\n\t"          \
  "xorl %k[t6], %k[t6]\n\t"          \
  "mulxq 0(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t1]\n\t"           \
  "adoxq %[th], %[t2]\n\t"           \
  "mulxq 8(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t2]\n\t"           \
  "adoxq %[th], %[t3]\n\t"           \
  "mulxq 16(%[a]), %[tl], %[th]\n\t" \
  "adcxq %[tl], %[t3]\n\t"           \
  "adoxq %[th], %[t4]\n\t"           \
  "mulxq 24(%[a]), %[tl], %[t5]\n\t" \
  "adcxq %[tl], %[t4]\n\t"           \
  "adoxq %[t6], %[t5]\n\t"           \
  "adcxq %[t6], %[t5]\n\t"           \
  "movq 16(%[b]), %%rdx\n\t"         \
  "xorl %k[t7], %k[t7]\n\t"          \
  "mulxq 0(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t2]\n\t"           \
  "adoxq %[th], %[t3]\n\t"           \
  "mulxq 8(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t3]\n\t"           \
  "adoxq %[th], %[t4]\n\t"           \
  "mulxq 16(%[a]), %[tl], %[th]\n\t" \
  "adcxq %[tl], %[t4]\n\t"           \
  "adoxq %[th], %[t5]\n\t"           \
  "mulxq 24(%[a]), %[tl], %[t6]\n\t" \
  "adcxq %[tl], %[t5]\n\t"           \
  "adoxq %[t7], %[t6]\n\t"           \
  "adcxq %[t7], %[t6]\n\t"           \
  "movq 24(%[b]), %%rdx\n\t"         \
  "xorl %k[th], %k[th]\n\t"          \
  "mulxq 0(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t3]\n\t"           \
  "adoxq %[th], %[t4]\n\t"           \
  "mulxq 8(%[a]), %[tl], %[th]\n\t"  \
  "adcxq %[tl], %[t4]\n\t"           \
  "adoxq %[th], %[t5]\n\t"           \
  "mulxq 16(%[a]), %[tl], %[th]\n\t" \
  "adcxq %[tl], %[t5]\n\t"           \
  "adoxq %[th], %[t6]\n\t"           \
  "mulxq 24(%[a]), %[tl], %[t7]\n\t" \
  "movl $0, %k[th]\n\t"              \
  "adcxq %[tl], %[t6]\n\t"           \
  "adoxq %[th], %[t7]\n\t"           \
  "adcxq %[th], %[t7]\n\t"

// The square of a into t0..t7: the six cross products once, then one pass
// that doubles them on the carry chain while adding the squares on the
// overflow chain.
#define YWK_MULX_SQUARE              \
  "movq 0(%[a]), %%rdx\n\t"          \
  "mulxq 8(%[a]), %[t1], %[t2]\n\t"  \
  "mulxq 16(%[a]), %[tl], %[t3]\n\t" \
  "addq %[tl], %[t2]\n\t"            \
  "mulxq 24(%[a]), %[tl], %[t4]\n\t" \
  "adcq %[tl], %[t3]\n\t"            \
  "adcq $0, %[t4]\n\t"               \
  "movq 8(%[a]), %%rdx\n\t"          \
  "xorl %k[t6], %k[t6]\n\t"          \
  "mulxq 16(%[a]), %[tl], %[th]\n\t" \
  "adcxq %[tl], %[t3]\n\t"           \
  "adoxq %[th], %[t4]\n\t"           \
  "mulxq 24(%[a]), %[tl], %[t5]\n\t" \
  "adcxq %[tl], %[t4]\n\t"           \
  "adoxq %[t6], %[t5]\n\t"           \
  "adcxq %[t6], %[t5]\n\t"           \
  "movq 16(%[a]), %%rdx\n\t"         \
  "mulxq 24(%[a]), %[tl], %[t6]\n\t" \
  "addq %[tl], %[t5]\n\t"            \
  "adcq $0, %[t6]\n\t"               \
  "xorl %k[t7], %k[t7]\n\t"          \
  "movq 0(%[a]), %%rdx\n\t"          \
  "mulxq %%rdx, %[t0], %[th]\n\t"    \
  "adcxq %[t1], %[t1]\n\t"           \
  "adoxq %[th], %[t1]\n\t"           \
  "movq 8(%[a]), %%rdx\n\t"          \
  "mulxq %%rdx, %[tl], %[th]\n\t"    \
  "adcxq %[t2], %[t2]\n\t"           \
  "adoxq %[tl], %[t2]\n\t"           \
  "adcxq %[t3], %[t3]\n\t"           \
  "adoxq %[th], %[t3]\n\t"           \
  "movq 16(%[a]), %%rdx\n\t"         \
  "mulxq %%rdx, %[tl], %[th]\n\t"    \
  "adcxq %[t4], %[t4]\n\t"           \
  "adoxq %[tl], %[t4]\n\t"           \
  "adcxq %[t5], %[t5]\n\t"           \
  "adoxq %[th], %[t5]\n\t"           \
  "movq 24(%[a]), %%rdx\n\t"         \
  "mulxq %%rdx, %[tl], %[th]\n\t"    \
  "adcxq %[t6], %[t6]\n\t"           \
  "adoxq %[tl], %[t6]\n\t"           \
  "adcxq %[t7], %[t7]\n\t"           \
  "adoxq %[th], %[t7]\n\t"

// t0..t4 = t0..t3 + 38 * t4..t7.
#define YWK_MULX_FOLD38           \
  "xorl %k[th], %k[th]\n\t"       \
  "movl $38, %%edx\n\t"           \
  "mulxq %[t4], %[tl], %[t4]\n\t" \
  "adcxq %[tl], %[t0]\n\t"        \
  "adoxq %[t4], %[t1]\n\t"        \
  "mulxq %[t5], %[tl], %[t5]\n\t" \
  "adcxq %[tl], %[t1]\n\t"        \
  "adoxq %[t5], %[t2]\n\t"        \
  "mulxq %[t6], %[tl], %[t6]\n\t" \
  "adcxq %[tl], %[t2]\n\t"        \
  "adoxq %[t6], %[t3]\n\t"        \
  "mulxq %[t7], %[tl], %[t4]\n\t" \
  "adcxq %[tl], %[t3]\n\t"        \
  "adoxq %[th], %[t4]\n\t"        \
  "adcxq %[th], %[t4]\n\t"

// fold5 on t0..t4: (t0..t3 mod 2^255) + 19 * floor(t0..t4 / 2^255).
#define YWK_MULX_FOLD19         \
  "shldq $1, %[t3], %[t4]\n\t"  \
  "btrq $63, %[t3]\n\t"         \
  "imulq $19, %[t4], %[t4]\n\t" \
  "addq %[t4], %[t0]\n\t"       \
  "adcq $0, %[t1]\n\t"          \
  "adcq $0, %[t2]\n\t"          \
  "adcq $0, %[t3]\n\t"

#define YWK_MULX_TEMPS                                                                                            \
  [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6), \
      [t7] "=&r"(t7), [tl] "=&r"(tl), [th] "=&r"(th)

struct MulxProducts {
  static YWK_ALWAYS_INLINE void mul_wide(u64 p[8], const u64 a[4], const u64 b[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, tl, th;
    __asm__ __volatile__(YWK_MULX_PRODUCT:YWK_MULX_TEMPS : [a] "r"(a), [b] "r"(b) : "rdx", "cc", "memory");
    p[0] = t0, p[1] = t1, p[2] = t2, p[3] = t3, p[4] = t4, p[5] = t5, p[6] = t6, p[7] = t7;
  }

  static YWK_ALWAYS_INLINE void mul_fold(u64 w[5], const u64 a[4], const u64 b[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, tl, th;
    __asm__ __volatile__(YWK_MULX_PRODUCT YWK_MULX_FOLD38:YWK_MULX_TEMPS
                         : [a] "r"(a), [b] "r"(b)
                         : "rdx", "cc", "memory");
    w[0] = t0, w[1] = t1, w[2] = t2, w[3] = t3, w[4] = t4;
  }

  static YWK_ALWAYS_INLINE void sqr_fold(u64 w[5], const u64 a[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, tl, th;
    __asm__ __volatile__(YWK_MULX_SQUARE YWK_MULX_FOLD38:YWK_MULX_TEMPS : [a] "r"(a) : "rdx", "cc", "memory");
    w[0] = t0, w[1] = t1, w[2] = t2, w[3] = t3, w[4] = t4;
  }

  static YWK_ALWAYS_INLINE void mul_reduce(u64 z[4], const u64 a[4], const u64 b[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, tl, th;
    __asm__ __volatile__(YWK_MULX_PRODUCT YWK_MULX_FOLD38 YWK_MULX_FOLD19:YWK_MULX_TEMPS
                         : [a] "r"(a), [b] "r"(b)
                         : "rdx", "cc", "memory");
    z[0] = t0, z[1] = t1, z[2] = t2, z[3] = t3;
  }

  static YWK_ALWAYS_INLINE void sqr_reduce(u64 z[4], const u64 a[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, tl, th;
    __asm__ __volatile__(YWK_MULX_SQUARE YWK_MULX_FOLD38 YWK_MULX_FOLD19:YWK_MULX_TEMPS
                         : [a] "r"(a)
                         : "rdx", "cc", "memory");
    z[0] = t0, z[1] = t1, z[2] = t2, z[3] = t3;
  }
};

// Weakly reduced product and square: below 2^255 + 2^11.
template <class P>
YWK_ALWAYS_INLINE void mul(u64 z[4], const u64 a[4], const u64 b[4]) {
  P::mul_reduce(z, a, b);
}

template <class P>
YWK_ALWAYS_INLINE void sqr(u64 z[4], const u64 a[4]) {
  P::sqr_reduce(z, a);
}

// Product fully reduced into [0, p).
template <class P>
YWK_ALWAYS_INLINE void mul_canon(u64 z[4], const u64 a[4], const u64 b[4]) {
  u64 w[5];
  P::mul_fold(w, a, b);
  full5(z, w);
}

// Zeroes storage that held secrets in a way the optimiser keeps.
YWK_ALWAYS_INLINE void wipe(void* p, size_t len) {
  memset(p, 0, len);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace fe25519
}  // namespace

#endif
