// The P-256 kernels. The arithmetic is one body compiled twice: the base
// build for any x86-64 processor and a build for BMI2/ADX processors, chosen
// per call from the capability word; both compute the same words.
#include "crypto/ec/p256_kernels.h"

#include "crypto/cpu/cpu.h"

#include <immintrin.h>
#include <string.h>
#include <x86intrin.h>

#include <initializer_list>

namespace {

// __extension__ keeps pedantic builds from warning about the 128-bit type.
__extension__ typedef unsigned __int128 p256_u128;

// Four-word constants with the least significant word first: the field prime, the group order n,
// and further down 2^256 mod p as the Montgomery 1.
constexpr uint64_t kP256Prime[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};
constexpr uint64_t kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
// -n^-1 mod 2^64, the factor that makes each reduction step modulo n clear its lowest word.
constexpr uint64_t kNN0 = 0xccd1c8aaee00bc4f;
constexpr uint64_t kP256MontOne[4] = {1, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
constexpr uint64_t kZero[4] = {0, 0, 0, 0};

// Stack copies of scalars and tables are wiped before return.
inline void secure_zero(void* p, size_t len) {
  memset(p, 0, len);
  // The empty assembly takes the pointer and claims to touch memory, so the compiler cannot drop
  // the memset as a dead store just before the buffer goes out of scope.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The compiler has to assume that the assembly changed v, so it cannot deduce that a mask has just
// two values and turn a masked choice into a branch.
inline uint64_t mask_barrier(uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}

inline uint64_t all_ones_if_zero(uint64_t v) {
  // The top bit of ~v & (v - 1) is set for v = 0 alone. For 0 it is all ones & all ones; for 1, v
  // - 1 is 0; for 2^63, ~v has its top bit clear.
  return 0u - (((~v & (v - 1)) >> 63) & 1);
}

// Takes a where the mask is all ones and b where it is zero; other masks would mix the two. Word i
// of out depends on word i of the inputs alone, so out may be either input.
inline void select4(uint64_t out[4], uint64_t mask, const uint64_t a[4], const uint64_t b[4]) {
  const uint64_t m = mask_barrier(mask);
  for (int i = 0; i < 4; i++) out[i] = (a[i] & m) | (b[i] & ~m);
}

// r = a (5 words, a < 2m) reduced below m by one masked subtraction.
// The carry chains below use the add-with-carry intrinsics, which compile to
// plain ADC and SBB runs.
inline uint64_t sub4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
  // The difference is collected in locals before r is written, so r may be the same array as a or
  // b. The return value is the final borrow, 1 when a < b.
  unsigned long long w0, w1, w2, w3;
  unsigned char c = _subborrow_u64(0, a[0], b[0], &w0);
  c = _subborrow_u64(c, a[1], b[1], &w1);
  c = _subborrow_u64(c, a[2], b[2], &w2);
  c = _subborrow_u64(c, a[3], b[3], &w3);
  r[0] = w0;
  r[1] = w1;
  r[2] = w2;
  r[3] = w3;
  return c;
}

inline uint64_t add4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
  // As in sub4, locals allow r to overlap an input completely; the return value is the carry, the
  // fifth word of the sum.
  unsigned long long w0, w1, w2, w3;
  unsigned char c = _addcarry_u64(0, a[0], b[0], &w0);
  c = _addcarry_u64(c, a[1], b[1], &w1);
  c = _addcarry_u64(c, a[2], b[2], &w2);
  c = _addcarry_u64(c, a[3], b[3], &w3);
  r[0] = w0;
  r[1] = w1;
  r[2] = w2;
  r[3] = w3;
  return c;
}

// The input is carry·2^256 + a and has to be below 2m, so that one subtraction is enough. The
// result is the canonical value below m, on which the zero tests and word comparisons elsewhere
// rely.
inline void reduce_once(uint64_t r[4], const uint64_t a[4], uint64_t carry, const uint64_t m[4]) {
  uint64_t t[4];
  const uint64_t borrow = sub4(t, a, m);
  // Keep a when a - m borrowed out of the fifth word.
  const uint64_t keep = 0u - (borrow & ~carry & 1);
  select4(r, keep, a, t);
}

// Montgomery product over four words with modulus m and -m^-1 mod 2^64 = n0
// (the group order's arithmetic).
template <bool kBmi2>
__attribute__((always_inline)) inline void mont_mul(uint64_t out[4], const uint64_t a[4], const uint64_t b[4],
                                                    const uint64_t m[4], uint64_t n0) {
  // t is a running sum with two spare words on top. Each round adds a·b[i], then a multiple of m
  // that clears the lowest word, and moves everything down one word.
  uint64_t t[6] = {0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    uint64_t carry = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      // This cannot overflow: (2^64 - 1)^2 + 2·(2^64 - 1) is exactly 2^128 - 1.
      const p256_u128 v = static_cast<p256_u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    p256_u128 v = static_cast<p256_u128>(t[4]) + carry;
    t[4] = static_cast<uint64_t>(v);
    t[5] = static_cast<uint64_t>(v >> 64);

    // q is chosen so that q·m[0] + t[0] is 0 modulo 2^64. The low word of the next sum is
    // therefore dropped and just its carry is kept.
    const uint64_t q = t[0] * n0;
    v = static_cast<p256_u128>(q) * m[0] + t[0];
    carry = static_cast<uint64_t>(v >> 64);
#pragma GCC unroll 4
    for (int j = 1; j < 4; j++) {
      v = static_cast<p256_u128>(q) * m[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    // Stores the top words one place lower, which completes the division by 2^64 for this round.
    v = static_cast<p256_u128>(t[4]) + carry;
    t[3] = static_cast<uint64_t>(v);
    t[4] = t[5] + static_cast<uint64_t>(v >> 64);
  }
  reduce_once(out, t, t[4], m);
}

// (t + Q·p) / 2^256 for the eight-word t, with p's words -1, 2^32 - 1, 0,
// 2^64 - 2^32 + 1 and -p^-1 = 1 mod 2^64: each step's multiple q is the low
// word itself, q·(2^64 - 1) + q is q·2^64, and only two products remain.
__attribute__((always_inline)) inline void p256_reduce(uint64_t out[4], const uint64_t t[8]) {
  // The input has to be below p·2^256, which a square or product of reduced values meets. Just the
  // low four words take part in the reduction steps; the high four are added at the end.
  uint64_t u0 = t[0], u1 = t[1], u2 = t[2], u3 = t[3], u4 = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    const uint64_t q = u0;
    const p256_u128 m1 = static_cast<p256_u128>(q) * 0x00000000ffffffff;
    const p256_u128 m3 = static_cast<p256_u128>(q) * 0xffffffff00000001;
    // The lone q is the carry from word 0, where q·(2^64 - 1) + q leaves a zero word and passes q
    // upwards.
    p256_u128 v = static_cast<p256_u128>(u1) + static_cast<uint64_t>(m1) + q;
    u0 = static_cast<uint64_t>(v);
    // The third word of p is zero, so this column receives just the high half of m1 and the carry.
    v = static_cast<p256_u128>(u2) + static_cast<uint64_t>(m1 >> 64) + static_cast<uint64_t>(v >> 64);
    u1 = static_cast<uint64_t>(v);
    v = static_cast<p256_u128>(u3) + static_cast<uint64_t>(m3) + static_cast<uint64_t>(v >> 64);
    u2 = static_cast<uint64_t>(v);
    v = static_cast<p256_u128>(u4) + static_cast<uint64_t>(m3 >> 64) + static_cast<uint64_t>(v >> 64);
    u3 = static_cast<uint64_t>(v);
    u4 = static_cast<uint64_t>(v >> 64);
  }
  // Plus the high half: below 2p, so one masked subtraction.
  const uint64_t low[4] = {u0, u1, u2, u3};
  // Each step turns a window below 2^256 into (window + q·p) / 2^64, which is again below 2^256,
  // so u4 is zero at this point.
  uint64_t s[4], carry = u4;
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    const p256_u128 v = static_cast<p256_u128>(t[4 + i]) + low[i] + carry;
    s[i] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
  reduce_once(out, s, carry, kP256Prime);
}

// a·b·2^-256 mod p, a row of products and a reduction step per word of b.
// With -p^-1 = 1 mod 2^64 the step's multiple q is the low word itself;
// q·(2^64 - 1) + q·(2^32 - 1)·2^64 + q is q·2^96, so the first two words of
// p cost two shifts and only q·(2^64 - 2^32 + 1) is a product.
__attribute__((always_inline)) inline void p256_mul(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  // t0 to t4 hold the running sum and t5 catches the carry out of a row. With a below p, the sum
  // is below 2p after each round, which is what the final subtraction needs.
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    const uint64_t bi = b[i];
    const p256_u128 p0 = static_cast<p256_u128>(a[0]) * bi, p1 = static_cast<p256_u128>(a[1]) * bi;
    const p256_u128 p2 = static_cast<p256_u128>(a[2]) * bi, p3 = static_cast<p256_u128>(a[3]) * bi;
    unsigned long long r;
    unsigned char c = _addcarry_u64(0, t0, static_cast<uint64_t>(p0), &r);
    t0 = r;
    c = _addcarry_u64(c, t1, static_cast<uint64_t>(p1), &r);
    t1 = r;
    c = _addcarry_u64(c, t2, static_cast<uint64_t>(p2), &r);
    t2 = r;
    c = _addcarry_u64(c, t3, static_cast<uint64_t>(p3), &r);
    t3 = r;
    c = _addcarry_u64(c, t4, 0, &r);
    t4 = r;
    t5 = c;
    // The high halves go in as a second pass, one word further up than the low halves. Both passes
    // can carry out of t4, so t5 collects the two carries.
    c = _addcarry_u64(0, t1, static_cast<uint64_t>(p0 >> 64), &r);
    t1 = r;
    c = _addcarry_u64(c, t2, static_cast<uint64_t>(p1 >> 64), &r);
    t2 = r;
    c = _addcarry_u64(c, t3, static_cast<uint64_t>(p2 >> 64), &r);
    t3 = r;
    c = _addcarry_u64(c, t4, static_cast<uint64_t>(p3 >> 64), &r);
    t4 = r;
    t5 += c;

    const uint64_t q = t0;
    const p256_u128 m3 = static_cast<p256_u128>(q) * 0xffffffff00000001;
    // q·2^96 straddles two words: q << 32 goes into word 1 and q >> 32 into word 2. Storing each
    // sum one name lower (t1 into t0 and so on) is the division by 2^64.
    c = _addcarry_u64(0, t1, q << 32, &r);
    t0 = r;
    c = _addcarry_u64(c, t2, q >> 32, &r);
    t1 = r;
    c = _addcarry_u64(c, t3, static_cast<uint64_t>(m3), &r);
    t2 = r;
    c = _addcarry_u64(c, t4, static_cast<uint64_t>(m3 >> 64), &r);
    t3 = r;
    t4 = t5 + c;
  }
  const uint64_t t[4] = {t0, t1, t2, t3};
  reduce_once(out, t, t4, kP256Prime);
}

// The same products with MULX and the two carry chains of ADCX and ADOX, for
// the BMI2/ADX build, the field's and the group order's. The accumulator
// words rotate through r8 .. r13 (a window of five, the sixth zero).
// clang-format off

// One row: T0..T5 += a·b[off/8], the low halves on the carry chain and the
// high halves on the overflow chain.
#define YWK_P256_ROW(off, T0, T1, T2, T3, T4, T5) \
  "movq " off "(%[b]), %%rdx\n\t"                 \
  "xorl %%r15d, %%r15d\n\t"                       \
  "mulxq 0(%[a]), %%rax, %%rbx\n\t"               \
  "adcxq %%rax, " T0 "\n\t"                       \
  "adoxq %%rbx, " T1 "\n\t"                       \
  "mulxq 8(%[a]), %%rax, %%rbx\n\t"               \
  "adcxq %%rax, " T1 "\n\t"                       \
  "adoxq %%rbx, " T2 "\n\t"                       \
  "mulxq 16(%[a]), %%rax, %%rbx\n\t"              \
  "adcxq %%rax, " T2 "\n\t"                       \
  "adoxq %%rbx, " T3 "\n\t"                       \
  "mulxq 24(%[a]), %%rax, %%rbx\n\t"              \
  "adcxq %%rax, " T3 "\n\t"                       \
  "adoxq %%rbx, " T4 "\n\t"                       \
  "adcxq %%r15, " T4 "\n\t"                       \
  "adoxq %%r15, " T5 "\n\t"                       \
  "adcxq %%r15, " T5 "\n\t"

// A reduction step modulo p on the window U0..U4: q = U0; q·(2^64 - 1) + q
// and q·(2^32 - 1)·2^64 make q·2^96 (two shifts), q·p3 is the one product.
// U0 leaves as the carry out of U4.
#define YWK_P256_REDUCE_P(U0, U1, U2, U3, U4) \
  "movq " U0 ", %%rdx\n\t"                    \
  "mulxq %[p3], %%rax, %%rbx\n\t"             \
  "movq " U0 ", %%r14\n\t"                    \
  "shlq $32, %%r14\n\t"                       \
  "shrq $32, %%rdx\n\t"                       \
  "addq %%r14, " U1 "\n\t"                    \
  "adcq %%rdx, " U2 "\n\t"                    \
  "adcq %%rax, " U3 "\n\t"                    \
  "adcq %%rbx, " U4 "\n\t"                    \
  "movl $0, " U0 "d\n\t"                      \
  "adcq $0, " U0 "\n\t"

// A reduction step modulo n: q = U0·(-n^-1), U += q·n on both chains.
#define YWK_P256_REDUCE_N(U0, U1, U2, U3, U4) \
  "movq " U0 ", %%rdx\n\t"                    \
  "imulq %[n0], %%rdx\n\t"                    \
  "xorl %%r14d, %%r14d\n\t"                   \
  "mulxq %[m0], %%rax, %%rbx\n\t"             \
  "adcxq %%rax, " U0 "\n\t"                   \
  "adoxq %%rbx, " U1 "\n\t"                   \
  "mulxq %[m1], %%rax, %%rbx\n\t"             \
  "adcxq %%rax, " U1 "\n\t"                   \
  "adoxq %%rbx, " U2 "\n\t"                   \
  "mulxq %[m2], %%rax, %%rbx\n\t"             \
  "adcxq %%rax, " U2 "\n\t"                   \
  "adoxq %%rbx, " U3 "\n\t"                   \
  "mulxq %[m3], %%rax, %%rbx\n\t"             \
  "adcxq %%rax, " U3 "\n\t"                   \
  "adoxq %%rbx, " U4 "\n\t"                   \
  "adcxq %%r14, " U4 "\n\t"                   \
  "movl $0, " U0 "d\n\t"                      \
  "adcxq %%r14, " U0 "\n\t"                   \
  "adoxq %%r14, " U0 "\n\t"

// The result words R0..R3 (TOP above them, the value below twice the
// modulus) copied to rax, rbx, rdx and X for the subtraction.
#define YWK_P256_COPY(R0, R1, R2, R3, X) \
  "movq " R0 ", %%rax\n\t"               \
  "movq " R1 ", %%rbx\n\t"               \
  "movq " R2 ", %%rdx\n\t"               \
  "movq " R3 ", " X "\n\t"

// Back to R0..R3 where the subtraction borrowed, then out.
#define YWK_P256_KEEP_AND_STORE(R0, R1, R2, R3, X) \
  "cmovcq " R0 ", %%rax\n\t"                       \
  "cmovcq " R1 ", %%rbx\n\t"                       \
  "cmovcq " R2 ", %%rdx\n\t"                       \
  "cmovcq " R3 ", " X "\n\t"                       \
  "movq %%rax, 0(%[out])\n\t"                      \
  "movq %%rbx, 8(%[out])\n\t"                      \
  "movq %%rdx, 16(%[out])\n\t"                     \
  "movq " X ", 24(%[out])\n\t"

// out = R - p unless that borrows (p's words: -1, 2^32 - 1, 0, p3).
#define YWK_P256_SUBTRACT_P(R0, R1, R2, R3, TOP, X) \
  YWK_P256_COPY(R0, R1, R2, R3, X)                  \
  "subq $-1, %%rax\n\t"                             \
  "movl $0xffffffff, %%r14d\n\t"                    \
  "sbbq %%r14, %%rbx\n\t"                           \
  "sbbq $0, %%rdx\n\t"                              \
  "sbbq %[p3], " X "\n\t"                           \
  "sbbq $0, " TOP "\n\t"                            \
  YWK_P256_KEEP_AND_STORE(R0, R1, R2, R3, X)

// out = R - n unless that borrows (n's third word is all ones).
#define YWK_P256_SUBTRACT_N(R0, R1, R2, R3, TOP, X) \
  YWK_P256_COPY(R0, R1, R2, R3, X)                  \
  "subq %[m0], %%rax\n\t"                           \
  "sbbq %[m1], %%rbx\n\t"                           \
  "sbbq $-1, %%rdx\n\t"                             \
  "sbbq %[m3], " X "\n\t"                           \
  "sbbq $0, " TOP "\n\t"                            \
  YWK_P256_KEEP_AND_STORE(R0, R1, R2, R3, X)

// A 32-bit xor clears the whole 64-bit register. The first row adds into these registers, so they
// have to start at zero.
#define YWK_P256_CLEAR_WINDOW \
  "xorl %%r8d, %%r8d\n\t"     \
  "xorl %%r9d, %%r9d\n\t"     \
  "xorl %%r10d, %%r10d\n\t"   \
  "xorl %%r11d, %%r11d\n\t"   \
  "xorl %%r12d, %%r12d\n\t"   \
  "xorl %%r13d, %%r13d\n\t"

// Four rows, each followed by its reduction step; the sixth register of a
// round is cleared for the next one.
#define YWK_P256_ROWS(REDUCE)                                              \
  YWK_P256_ROW("0", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13")    \
  REDUCE("%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13")               \
  YWK_P256_ROW("8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r8")    \
  REDUCE("%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r8")               \
  YWK_P256_ROW("16", "%%r10", "%%r11", "%%r12", "%%r13", "%%r8", "%%r9")   \
  REDUCE("%%r10", "%%r11", "%%r12", "%%r13", "%%r8", "%%r9")               \
  YWK_P256_ROW("24", "%%r11", "%%r12", "%%r13", "%%r8", "%%r9", "%%r10")   \
  REDUCE("%%r11", "%%r12", "%%r13", "%%r8", "%%r9", "%%r10")

// In a row-by-row product the reduction adds into the five words after T0
// and its carry lands in T5, which already holds the row's top word; the
// step then leaves T0 zero for the next row.
#define YWK_P256_ROW_REDUCE_P(T0, T1, T2, T3, T4, T5) \
  YWK_P256_REDUCE_P(T0, T1, T2, T3, T4)               \
  "addq " T0 ", " T5 "\n\t"                           \
  "xorl " T0 "d, " T0 "d\n\t"
// The counterpart modulo n. T0 comes out of the reduction step holding both chains' carries, which
// belong to the weight of T5 and are added there before T0 is cleared.
#define YWK_P256_ROW_REDUCE_N(T0, T1, T2, T3, T4, T5) \
  YWK_P256_REDUCE_N(T0, T1, T2, T3, T4)               \
  "addq " T0 ", " T5 "\n\t"                           \
  "xorl " T0 "d, " T0 "d\n\t"

// After four rounds the register names have rotated: the result sits in r12, r13, r8, r9 with r10
// on top, and r11 is free as scratch. The output is written after the last read of a and b, so out
// may be either of them.
inline void p256_mul_mulx(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  // The constant is a static object so that it can be a memory operand. The assembly claims eleven
  // registers and the three pointers take three more, which leaves hardly any for constants.
  static constexpr uint64_t kP3 = 0xffffffff00000001;
  __asm__ volatile(
      YWK_P256_CLEAR_WINDOW
      YWK_P256_ROWS(YWK_P256_ROW_REDUCE_P)
      YWK_P256_SUBTRACT_P("%%r12", "%%r13", "%%r8", "%%r9", "%%r10", "%%r11")
      :
      : [a] "r"(a), [b] "r"(b), [out] "r"(out), [p3] "m"(kP3)
      : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// Same layout and aliasing rule as p256_mul_mulx, but modulo the group order, where each reduction
// step needs four products and a multiplication by -n^-1.
inline void p256_ord_mul_mulx(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  // Gathers the words of n and kNN0 in one static array, so that all five can be addressed as
  // memory operands.
  static constexpr uint64_t kOrd[5] = {kN[0], kN[1], kN[2], kN[3], kNN0};
  __asm__ volatile(
      YWK_P256_CLEAR_WINDOW
      YWK_P256_ROWS(YWK_P256_ROW_REDUCE_N)
      YWK_P256_SUBTRACT_N("%%r12", "%%r13", "%%r8", "%%r9", "%%r10", "%%r11")
      :
      : [a] "r"(a), [b] "r"(b), [out] "r"(out), [m0] "m"(kOrd[0]), [m1] "m"(kOrd[1]), [m2] "m"(kOrd[2]),
        [m3] "m"(kOrd[3]), [n0] "m"(kOrd[4])
      : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// Squares: the six cross products once, doubled, the four squares on the
// diagonal; the high half goes to t[4..7] and the low half is reduced in the
// window r8 .. r12 before the high half is added back.
#define YWK_P256_SQUARE                \
  "movq 0(%[a]), %%rdx\n\t"            \
  "mulxq 8(%[a]), %%r9, %%r10\n\t"     \
  "mulxq 16(%[a]), %%rax, %%r11\n\t"   \
  "addq %%rax, %%r10\n\t"              \
  "mulxq 24(%[a]), %%rax, %%r12\n\t"   \
  "adcq %%rax, %%r11\n\t"              \
  "adcq $0, %%r12\n\t"                 \
  "movq 8(%[a]), %%rdx\n\t"            \
  "mulxq 16(%[a]), %%rax, %%rbx\n\t"   \
  "addq %%rax, %%r11\n\t"              \
  "adcq %%rbx, %%r12\n\t"              \
  "movl $0, %%r13d\n\t"                \
  "adcq $0, %%r13\n\t"                 \
  "mulxq 24(%[a]), %%rax, %%rbx\n\t"   \
  "addq %%rax, %%r12\n\t"              \
  "adcq %%rbx, %%r13\n\t"              \
  "movq 16(%[a]), %%rdx\n\t"           \
  "mulxq 24(%[a]), %%rax, %%r14\n\t"   \
  "addq %%rax, %%r13\n\t"              \
  "adcq $0, %%r14\n\t"                 \
  "xorl %%r15d, %%r15d\n\t"            \
  "addq %%r9, %%r9\n\t"                \
  "adcq %%r10, %%r10\n\t"              \
  "adcq %%r11, %%r11\n\t"              \
  "adcq %%r12, %%r12\n\t"              \
  "adcq %%r13, %%r13\n\t"              \
  "adcq %%r14, %%r14\n\t"              \
  "adcq %%r15, %%r15\n\t"              \
  "movq 0(%[a]), %%rdx\n\t"            \
  "mulxq %%rdx, %%r8, %%rax\n\t"       \
  "addq %%rax, %%r9\n\t"               \
  "movq 8(%[a]), %%rdx\n\t"            \
  "mulxq %%rdx, %%rax, %%rbx\n\t"      \
  "adcq %%rax, %%r10\n\t"              \
  "adcq %%rbx, %%r11\n\t"              \
  "movq 16(%[a]), %%rdx\n\t"           \
  "mulxq %%rdx, %%rax, %%rbx\n\t"      \
  "adcq %%rax, %%r12\n\t"              \
  "adcq %%rbx, %%r13\n\t"              \
  "movq 24(%[a]), %%rdx\n\t"           \
  "mulxq %%rdx, %%rax, %%rbx\n\t"      \
  "adcq %%rax, %%r14\n\t"              \
  "adcq %%rbx, %%r15\n\t"              \
  "movq %%r12, 32(%[t])\n\t"           \
  "movq %%r13, 40(%[t])\n\t"           \
  "movq %%r14, 48(%[t])\n\t"           \
  "movq %%r15, 56(%[t])\n\t"           \
  "xorl %%r12d, %%r12d\n\t"

// Five registers are enough here, since no new rows come in: each step leaves its carry in U0,
// which becomes the top word of the next window. After four steps the low half is in r12, r8, r9,
// r10 with r11 above it, and the saved high half is added in that order.
#define YWK_P256_SQUARE_REDUCE(REDUCE)                   \
  REDUCE("%%r8", "%%r9", "%%r10", "%%r11", "%%r12")      \
  REDUCE("%%r9", "%%r10", "%%r11", "%%r12", "%%r8")      \
  REDUCE("%%r10", "%%r11", "%%r12", "%%r8", "%%r9")      \
  REDUCE("%%r11", "%%r12", "%%r8", "%%r9", "%%r10")      \
  "addq 32(%[t]), %%r12\n\t"                             \
  "adcq 40(%[t]), %%r8\n\t"                              \
  "adcq 48(%[t]), %%r9\n\t"                              \
  "adcq 56(%[t]), %%r10\n\t"                             \
  "adcq $0, %%r11\n\t"

inline void p256_sqr_mulx(uint64_t out[4], const uint64_t a[4]) {
  static constexpr uint64_t kP3 = 0xffffffff00000001;
  // Spill space for the high half of the square. The assembly uses bytes 32 to 63; the low half
  // stays in registers.
  uint64_t t[8];
  __asm__ volatile(
      YWK_P256_SQUARE
      YWK_P256_SQUARE_REDUCE(YWK_P256_REDUCE_P)
      YWK_P256_SUBTRACT_P("%%r12", "%%r8", "%%r9", "%%r10", "%%r11", "%%r13")
      :
      : [a] "r"(a), [t] "r"(t), [out] "r"(out), [p3] "m"(kP3)
      : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// a is read completely before out is written, so squaring in place works;
// ecp_nistz256_ord_sqr_mont relies on that for its repeated squarings.
inline void p256_ord_sqr_mulx(uint64_t out[4], const uint64_t a[4]) {
  static constexpr uint64_t kOrd[5] = {kN[0], kN[1], kN[2], kN[3], kNN0};
  uint64_t t[8];
  __asm__ volatile(
      YWK_P256_SQUARE
      YWK_P256_SQUARE_REDUCE(YWK_P256_REDUCE_N)
      YWK_P256_SUBTRACT_N("%%r12", "%%r8", "%%r9", "%%r10", "%%r11", "%%r13")
      :
      : [a] "r"(a), [t] "r"(t), [out] "r"(out), [m0] "m"(kOrd[0]), [m1] "m"(kOrd[1]), [m2] "m"(kOrd[2]),
        [m3] "m"(kOrd[3]), [n0] "m"(kOrd[4])
      : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

#undef YWK_P256_ROW
#undef YWK_P256_REDUCE_P
#undef YWK_P256_REDUCE_N
#undef YWK_P256_COPY
#undef YWK_P256_KEEP_AND_STORE
#undef YWK_P256_SUBTRACT_P
#undef YWK_P256_SUBTRACT_N
#undef YWK_P256_CLEAR_WINDOW
#undef YWK_P256_ROWS
#undef YWK_P256_ROW_REDUCE_P
#undef YWK_P256_ROW_REDUCE_N
#undef YWK_P256_SQUARE
#undef YWK_P256_SQUARE_REDUCE
// clang-format on

// a^2·2^-256 mod p: the six cross products once, doubled, then the squares.
__attribute__((always_inline)) inline void p256_sqr(uint64_t out[4], const uint64_t a[4]) {
  uint64_t t[8] = {0};
  // Cross products a_i·a_j, i < j.
  p256_u128 v = static_cast<p256_u128>(a[0]) * a[1];
  t[1] = static_cast<uint64_t>(v);
  v = static_cast<p256_u128>(a[0]) * a[2] + static_cast<uint64_t>(v >> 64);
  t[2] = static_cast<uint64_t>(v);
  v = static_cast<p256_u128>(a[0]) * a[3] + static_cast<uint64_t>(v >> 64);
  t[3] = static_cast<uint64_t>(v);
  t[4] = static_cast<uint64_t>(v >> 64);
  // Second row of cross products, with a[1]. Word 3 already holds a part of a[0]·a[3], so this
  // product is added to it and its carry runs on into words 4 and 5.
  v = static_cast<p256_u128>(a[1]) * a[2] + t[3];
  t[3] = static_cast<uint64_t>(v);
  v = static_cast<p256_u128>(a[1]) * a[3] + t[4] + static_cast<uint64_t>(v >> 64);
  t[4] = static_cast<uint64_t>(v);
  t[5] = static_cast<uint64_t>(v >> 64);
  v = static_cast<p256_u128>(a[2]) * a[3] + t[5];
  t[5] = static_cast<uint64_t>(v);
  t[6] = static_cast<uint64_t>(v >> 64);
  // Doubled.
  t[7] = t[6] >> 63;
#pragma GCC unroll 6
  // Goes from the top down, since each word needs the top bit of its lower neighbour before that
  // neighbour is shifted. t[7] was filled first for the same reason.
  for (int i = 6; i > 1; i--) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  // Plus the squares on the diagonal.
  uint64_t carry = 0;
#pragma GCC unroll 4
  // Square i has weight 2^(128·i), so it lands on words 2i and 2i + 1, and the carry links it to
  // the next pair. The square of a four-word number fits in eight words, so the last carry is
  // zero.
  for (int i = 0; i < 4; i++) {
    const p256_u128 sq = static_cast<p256_u128>(a[i]) * a[i];
    v = static_cast<p256_u128>(t[2 * i]) + static_cast<uint64_t>(sq) + carry;
    t[2 * i] = static_cast<uint64_t>(v);
    v = static_cast<p256_u128>(t[2 * i + 1]) + static_cast<uint64_t>(sq >> 64) + static_cast<uint64_t>(v >> 64);
    t[2 * i + 1] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
  p256_reduce(out, t);
}

// Both inputs have to be below p; the sum is then below 2p, as reduce_once requires.
inline void add_mod(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t s[4];
  const uint64_t carry = add4(s, a, b);
  reduce_once(out, s, carry, kP256Prime);
}

inline void sub_mod(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t d[4], t[4];
  const uint64_t borrow = sub4(d, a, b);
  // p is added in every case and the mask keeps that sum where a < b. The carry out of add4 is
  // ignored because it cancels the borrow: 0 - 1 wraps to 2^256 - 1, and adding p leaves p - 1.
  // Equal inputs give 0, not p.
  add4(t, d, kP256Prime);
  select4(out, 0u - borrow, t, d);
}

inline void mul_by_2(uint64_t out[4], const uint64_t a[4]) {
  add_mod(out, a, a);
}

// a/2 mod p: add p when a is odd, then shift the five-word sum right.
inline void div_by_2(uint64_t out[4], const uint64_t a[4]) {
  // p is odd, so a + p is even when a is odd and the shift loses nothing: a = 1 gives (p + 1) / 2.
  // The carry of the sum becomes bit 255 of the result.
  const uint64_t odd = 0u - (a[0] & 1);
  const uint64_t masked[4] = {kP256Prime[0] & odd, kP256Prime[1] & odd, kP256Prime[2] & odd, kP256Prime[3] & odd};
  uint64_t s[4];
  const uint64_t carry = add4(s, a, masked);
  for (int i = 0; i < 3; i++) out[i] = (s[i] >> 1) | (s[i + 1] << 63);
  out[3] = (s[3] >> 1) | (carry << 63);
}

// Returns all ones or zero, for use as a mask. It relies on canonical values below p, since p
// itself would count as nonzero.
inline uint64_t p256_felem_is_zero(const uint64_t a[4]) {
  return all_ones_if_zero(a[0] | a[1] | a[2] | a[3]);
}

// Point arithmetic written once over mul and sqr; the template flag decides which field routines
// it gets. Body<true> runs MULX, ADCX and ADOX, so it may be entered only after the capability
// test has passed.
template <bool kBmi2>
struct Body {
  static void mul(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
    if constexpr (kBmi2)
      p256_mul_mulx(out, a, b);
    else
      p256_mul(out, a, b);
  }
  static void sqr(uint64_t out[4], const uint64_t a[4]) {
    if constexpr (kBmi2)
      p256_sqr_mulx(out, a);
    else
      p256_sqr(out, a);
  }

  // Jacobian doubling for a curve with a = -3, where 3X^2 - 3Z^4 factors into 3·(X - Z^2)·(X +
  // Z^2). Results are built in locals and copied last, so out may be the input. Infinity needs no
  // special case: Z = 0 gives Z3 = 2YZ = 0.
  static void point_double(uint64_t out[12], const uint64_t in[12]) {
    const uint64_t* x = in;
    const uint64_t* y = in + 4;
    const uint64_t* z = in + 8;
    uint64_t s[4], zsqr[4], m[4], t[4], x3[4], y3[4], z3[4];
    mul_by_2(s, y);
    sqr(zsqr, z);
    sqr(s, s);
    mul(z3, z, y);
    mul_by_2(z3, z3);
    // The sum has to come before the next line, which overwrites zsqr with the difference.
    add_mod(m, x, zsqr);
    sub_mod(zsqr, x, zsqr);
    sqr(t, s);
    // s is 4Y^2 here, so its square is 16Y^4, and halving it gives the 8Y^4 that is subtracted
    // from Y3 at the end.
    div_by_2(t, t);
    mul(m, m, zsqr);
    uint64_t m2[4];
    // m + 2m completes the slope M = 3·(X - Z^2)·(X + Z^2).
    mul_by_2(m2, m);
    add_mod(m, m, m2);
    // s becomes 4XY^2. From here X3 = M^2 - 2s and Y3 = M·(s - X3) - 8Y^4.
    mul(s, s, x);
    uint64_t s2[4];
    mul_by_2(s2, s);
    sqr(x3, m);
    sub_mod(x3, x3, s2);
    sub_mod(y3, s, x3);
    mul(y3, y3, m);
    sub_mod(y3, y3, t);
    memcpy(out, x3, 32);
    memcpy(out + 4, y3, 32);
    memcpy(out + 8, z3, 32);
  }

  // General Jacobian addition. Both points are brought to a common denominator: u1 and u2 are the
  // scaled x values, s1 and s2 the scaled y values, and h and r their differences. This version
  // branches when h is zero, unlike montjadd.
  static void point_add(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]) {
    const uint64_t *x1 = a, *y1 = a + 4, *z1 = a + 8, *x2 = b, *y2 = b + 4, *z2 = b + 8;
    const uint64_t in1inf = p256_felem_is_zero(z1);
    const uint64_t in2inf = p256_felem_is_zero(z2);
    uint64_t z1sqr[4], z2sqr[4], u1[4], u2[4], s1[4], s2[4], h[4], r[4];
    sqr(z2sqr, z2);
    sqr(z1sqr, z1);
    mul(u1, x1, z2sqr);
    mul(u2, x2, z1sqr);
    mul(s1, z2sqr, z2);
    mul(s1, s1, y1);
    mul(s2, z1sqr, z1);
    mul(s2, s2, y2);
    sub_mod(h, u2, u1);
    sub_mod(r, s2, s1);
    // Equal or opposite finite inputs: the only branches.
    if (p256_felem_is_zero(h) & ~in1inf & ~in2inf & 1) {
      // Same x and same y means the same point, for which the addition formula would give Z3 = 0,
      // so it is doubled instead. Same x with a different y means opposite points, whose sum is
      // infinity, stored as all zeros.
      if (p256_felem_is_zero(r) & 1) {
        point_double(out, a);
      } else {
        memset(out, 0, 96);
      }
      return;
    }
    uint64_t hsqr[4], hcub[4], u1h2[4], res[12];
    sqr(hsqr, h);
    mul(hcub, hsqr, h);
    mul(u1h2, u1, hsqr);
    uint64_t* x3 = res;
    uint64_t* y3 = res + 4;
    uint64_t* z3 = res + 8;
    // X3 = r^2 - h^3 - 2·u1·h^2, Y3 = r·(u1·h^2 - X3) - s1·h^3 and Z3 = h·Z1·Z2.
    sqr(x3, r);
    sub_mod(x3, x3, hcub);
    uint64_t t[4];
    mul_by_2(t, u1h2);
    sub_mod(x3, x3, t);
    sub_mod(y3, u1h2, x3);
    mul(y3, y3, r);
    mul(t, s1, hcub);
    sub_mod(y3, y3, t);
    mul(z3, h, z1);
    mul(z3, z3, z2);
    for (int i = 0; i < 3; i++) {
      // The formula's result is meaningless if an input is at infinity, so the other input
      // replaces it. If both are, the second select wins and a is returned, which has Z = 0 as
      // well.
      select4(res + 4 * i, in1inf, b + 4 * i, res + 4 * i);
      select4(res + 4 * i, in2inf, a + 4 * i, res + 4 * i);
    }
    memcpy(out, res, 96);
  }

  // Mixed addition with b's Z taken as 1, which saves the products that involve Z2. Equal finite
  // inputs give h = r = 0 and an all-zero result rather than the double.
  static void point_add_affine(uint64_t out[12], const uint64_t a[12], const uint64_t b[8]) {
    const uint64_t *x1 = a, *y1 = a + 4, *z1 = a + 8, *x2 = b, *y2 = b + 4;
    const uint64_t in1inf = p256_felem_is_zero(z1);
    // An affine entry has no Z, so infinity is written as (0, 0), which is not a point on the
    // curve. The table selection returns exactly that for index 0.
    const uint64_t in2inf = all_ones_if_zero(b[0] | b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7]);
    uint64_t z1sqr[4], u2[4], s2[4], h[4], r[4], hsqr[4], hcub[4], u1h2[4], t[4], res[12];
    sqr(z1sqr, z1);
    mul(u2, x2, z1sqr);
    mul(s2, z1sqr, z1);
    mul(s2, s2, y2);
    sub_mod(h, u2, x1);
    sub_mod(r, s2, y1);
    sqr(hsqr, h);
    mul(hcub, hsqr, h);
    mul(u1h2, x1, hsqr);
    uint64_t* x3 = res;
    uint64_t* y3 = res + 4;
    uint64_t* z3 = res + 8;
    sqr(x3, r);
    sub_mod(x3, x3, hcub);
    mul_by_2(t, u1h2);
    sub_mod(x3, x3, t);
    sub_mod(y3, u1h2, x3);
    mul(y3, y3, r);
    mul(t, y1, hcub);
    sub_mod(y3, y3, t);
    mul(z3, h, z1);
    select4(res, in1inf, x2, res);
    select4(res + 4, in1inf, y2, res + 4);
    // b has no Z to copy, so the Montgomery 1 is supplied.
    select4(res + 8, in1inf, kP256MontOne, res + 8);
    // Has to come after the selects for in1inf: if both inputs are at infinity, those leave Z = 1,
    // and this one restores a with its zero Z.
    for (int i = 0; i < 3; i++) select4(res + 4 * i, in2inf, a + 4 * i, res + 4 * i);
    memcpy(out, res, 96);
  }

  // The general sum without tests, then the masked choice for an input at
  // infinity; equal finite inputs come out as all zeros.
  static void montjadd(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]) {
    const uint64_t *x1 = a, *y1 = a + 4, *z1 = a + 8, *x2 = b, *y2 = b + 4, *z2 = b + 8;
    const uint64_t in1inf = p256_felem_is_zero(z1);
    const uint64_t in2inf = p256_felem_is_zero(z2);
    uint64_t z1sqr[4], z2sqr[4], u1[4], u2[4], s1[4], s2[4], h[4], r[4], hsqr[4], hcub[4], u1h2[4], t[4], res[12];
    sqr(z2sqr, z2);
    sqr(z1sqr, z1);
    mul(u1, x1, z2sqr);
    mul(u2, x2, z1sqr);
    mul(s1, z2sqr, z2);
    mul(s1, s1, y1);
    mul(s2, z1sqr, z1);
    mul(s2, s2, y2);
    sub_mod(h, u2, u1);
    sub_mod(r, s2, s1);
    sqr(hsqr, h);
    mul(hcub, hsqr, h);
    mul(u1h2, u1, hsqr);
    sqr(res, r);
    sub_mod(res, res, hcub);
    mul_by_2(t, u1h2);
    sub_mod(res, res, t);
    sub_mod(res + 4, u1h2, res);
    mul(res + 4, res + 4, r);
    mul(t, s1, hcub);
    sub_mod(res + 4, res + 4, t);
    mul(res + 8, h, z1);
    mul(res + 8, res + 8, z2);
    // Exactly one input at infinity: the other, word for word.
    const uint64_t take_b = in1inf & ~in2inf;
    // If both inputs are at infinity, neither mask is set. The formula's own result then stands,
    // and its Z is zero because Z1 is a factor.
    const uint64_t take_a = in2inf & ~in1inf;
    for (int i = 0; i < 3; i++) {
      select4(res + 4 * i, take_b, b + 4 * i, res + 4 * i);
      select4(res + 4 * i, take_a, a + 4 * i, res + 4 * i);
    }
    memcpy(out, res, 96);
  }

  // Signed 4-bit fixed windows over a table of 1P .. 8P.
  static void scalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
    // s = scalar mod n by one masked subtraction (scalar < 2^256 < 2n).
    uint64_t s[4], t[4], borrow = 0;
    // The 128-bit difference wraps when it is negative, so bit 64 of it serves as the borrow into
    // the next word.
    for (int i = 0; i < 4; i++) {
      const p256_u128 v = static_cast<p256_u128>(scalar[i]) - kN[i] - borrow;
      t[i] = static_cast<uint64_t>(v);
      borrow = static_cast<uint64_t>(v >> 64) & 1;
    }
    // A final borrow means that the scalar was already below n, so it is kept in place of the
    // wrapped difference.
    select4(s, 0u - borrow, scalar, t);

    // Above 2^255: use n - s and the negated point.
    uint64_t p[12];
    memcpy(p, point, 96);
    const uint64_t top = 0u - (s[3] >> 63);
    borrow = 0;
    // n - s is computed whether or not it is used, so the work does not depend on the top bit. It
    // cannot borrow, since s is below n.
    for (int i = 0; i < 4; i++) {
      const p256_u128 v = static_cast<p256_u128>(kN[i]) - s[i] - borrow;
      t[i] = static_cast<uint64_t>(v);
      borrow = static_cast<uint64_t>(v >> 64) & 1;
    }
    // s·P = (n - s)·(-P), and n - s is below 2^255 when s is not, so from here s has its top bit
    // clear. The y coordinate is switched with the same mask to match.
    select4(s, top, t, s);
    uint64_t neg_y[4];
    sub_mod(neg_y, kZero, p + 4);
    select4(p + 4, top, neg_y, p + 4);

    // s + sum of 8·16^i for i < 63: every nibble below the top becomes a
    // digit w - 8 in [-8, 7].
    uint64_t carry = 0;
    // Nibble 9 becomes 17, which is 1 with a carry: digit 1 - 8 = -7 plus 16 from the next place,
    // again 9. Nibble 0 becomes 8, the digit 0.
    for (int i = 0; i < 4; i++) {
      const p256_u128 v = static_cast<p256_u128>(s[i]) + 0x8888888888888888u + carry;
      s[i] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    // The loop also added 8 to the top nibble, which carries no offset. Flipping bit 255 takes it
    // off again modulo 2^256, so a carry lost from the last word does no harm. The top digit ends
    // up between 0 and 8, within the table's reach.
    s[3] ^= uint64_t{1} << 63;

    uint64_t table[8][12];
    memcpy(table[0], p, 96);
    // table[i] holds (i+1)·p. Even multiples come from point_double because montjadd cannot add a
    // point to itself; odd ones add p to the entry before.
    point_double(table[1], table[0]);
    montjadd(table[2], table[1], p);
    point_double(table[3], table[1]);
    montjadd(table[4], table[3], p);
    point_double(table[5], table[2]);
    montjadd(table[6], table[5], p);
    point_double(table[7], table[3]);

    uint64_t acc[12], sel[12];
    // Digit 63 is unsigned and starts the accumulator; if it is 0, the selected all-zero entry is
    // infinity.
    select_entry(acc, table, s[3] >> 60);
    // Four doublings move the accumulator up one nibble before the next digit is added. The number
    // of rounds and the operations in them are the same for every scalar.
    for (int i = 62; i >= 0; i--) {
      for (int k = 0; k < 4; k++) point_double(acc, acc);
      const uint64_t w = (s[i / 16] >> (4 * (i % 16))) & 15;
      // Unsigned wraparound stands in for a signed digit. w = 5 gives d = -3 and negative = all
      // ones, so the magnitude is (d ^ negative) + 1 = 3; w = 11 gives 3 directly.
      const uint64_t d = w - 8;
      const uint64_t negative = 0u - (d >> 63);
      const uint64_t magnitude = (d ^ negative) - negative;
      select_entry(sel, table, magnitude);
      // The negated y is computed for each digit and chosen by mask. For digit 0 the entry is all
      // zeros, its negated y is zero too, and montjadd returns the accumulator unchanged.
      sub_mod(neg_y, kZero, sel + 4);
      select4(sel + 4, negative, neg_y, sel + 4);
      montjadd(acc, acc, sel);
    }
    memcpy(res, acc, 96);
    for (auto& row : table) secure_zero(row, sizeof(row));
    secure_zero(s, sizeof(s));
    secure_zero(t, sizeof(t));
    secure_zero(acc, sizeof(acc));
    secure_zero(sel, sizeof(sel));
  }

  // table[index - 1], or all zeros for index 0; every entry is read.
  static void select_entry(uint64_t out[12], const uint64_t table[8][12], uint64_t index) {
    memset(out, 0, 96);
    for (uint64_t j = 0; j < 8; j++) {
      // Of the eight masks at most one is all ones: index 3 matches j = 2, which holds 3p. ORing
      // the masked entries then yields that entry, or zeros if nothing matched.
      const uint64_t mask = all_ones_if_zero(index ^ (j + 1));
      for (int i = 0; i < 12; i++) out[i] |= table[j][i] & mask_barrier(mask);
    }
  }

  // Product modulo the group order; the portable branch uses the generic Montgomery routine, since
  // n lacks the word pattern that p256_mul exploits.
  static void ord_mul(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
    if constexpr (kBmi2)
      p256_ord_mul_mulx(out, a, b);
    else
      mont_mul<kBmi2>(out, a, b, kN, kNN0);
  }
};

// Lets the compiler use BMI2 and ADX instructions in the marked functions. They may be called only
// on processors that have both, which is why their callers test the capability word first.
#define YWK_BMI2_ADX __attribute__((target("bmi2,adx")))

YWK_BMI2_ADX void mul_montx(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  Body<true>::mul(out, a, b);
}
YWK_BMI2_ADX void sqr_montx(uint64_t out[4], const uint64_t a[4]) {
  Body<true>::sqr(out, a);
}
YWK_BMI2_ADX void ord_mul_montx(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  Body<true>::ord_mul(out, a, b);
}
YWK_BMI2_ADX void point_doublex(uint64_t out[12], const uint64_t a[12]) {
  Body<true>::point_double(out, a);
}
YWK_BMI2_ADX void point_addx(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]) {
  Body<true>::point_add(out, a, b);
}
YWK_BMI2_ADX void point_add_affinex(uint64_t out[12], const uint64_t a[12], const uint64_t b[8]) {
  Body<true>::point_add_affine(out, a, b);
}

YWK_BMI2_ADX void montjscalarmul_x(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  Body<true>::scalarmul(res, scalar, point);
}
YWK_BMI2_ADX void montjadd_x(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  Body<true>::montjadd(p3, p1, p2);
}

// Bits 8 and 19 of this word report BMI2 and ADX. Both are required, because the assembly mixes
// MULX with ADCX and ADOX.
bool kernels_use_mulx() {
  return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100;
}

bool kernels_use_avx2() {
  return (OPENSSL_ia32cap_P[2] >> 5) & 1;
}

// Compares a lane counter with the index for every entry: each entry is
// masked and combined into the output, so the whole table is read.
template <size_t kWords, size_t kEntries>
void select_sse2(uint64_t* out, const uint64_t* table, int index) {
  // Index and counter are repeated in every 32-bit lane, so a match sets the whole vector to ones
  // and any other entry gives zeros. The counter starts at 1, so index 0 matches nothing and
  // returns all zeros.
  const __m128i idx = _mm_set1_epi32(index);
  __m128i acc[kWords / 2];
  for (auto& a : acc) a = _mm_setzero_si128();
  __m128i counter = _mm_set1_epi32(1);
  const __m128i one = _mm_set1_epi32(1);
  for (size_t e = 0; e < kEntries; e++) {
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    // The aligned loads below need a table on a 16-byte boundary; out is written with unaligned
    // stores and has no such requirement.
    const __m128i* entry = reinterpret_cast<const __m128i*>(table + e * kWords);
    for (size_t i = 0; i < kWords / 2; i++)
      acc[i] = _mm_or_si128(acc[i], _mm_and_si128(_mm_load_si128(entry + i), mask));
  }
  for (size_t i = 0; i < kWords / 2; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, acc[i]);
}

template <size_t kWords, size_t kEntries>
__attribute__((target("avx2"))) void select_avx2(uint64_t* out, const uint64_t* table, int index) {
  // Same method with 32-byte vectors. Here every entry has to start on a 32-byte boundary, which
  // holds for an aligned table because entries are 64 or 96 bytes long.
  const __m256i idx = _mm256_set1_epi32(index);
  __m256i acc[kWords / 4];
  for (auto& a : acc) a = _mm256_setzero_si256();
  __m256i counter = _mm256_set1_epi32(1);
  const __m256i one = _mm256_set1_epi32(1);
  for (size_t e = 0; e < kEntries; e++) {
    const __m256i mask = _mm256_cmpeq_epi32(counter, idx);
    counter = _mm256_add_epi32(counter, one);
    const __m256i* entry = reinterpret_cast<const __m256i*>(table + e * kWords);
    // XOR does the same job as OR, since at most one entry passes the mask and everything else
    // contributes zeros.
    for (size_t i = 0; i < kWords / 4; i++)
      acc[i] = _mm256_xor_si256(acc[i], _mm256_and_si256(_mm256_load_si256(entry + i), mask));
  }
  for (size_t i = 0; i < kWords / 4; i++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + i, acc[i]);
  // Clears the upper vector halves, which avoids the slowdown some processors show when SSE code
  // follows AVX code.
  _mm256_zeroupper();
}

// Five-word helpers of the binary Euclid.
void shr1_5(uint64_t a[5]) {
  // Going upwards, each word takes the low bit of its higher neighbour before that neighbour is
  // shifted.
  for (int i = 0; i < 4; i++) a[i] = (a[i] >> 1) | (a[i + 1] << 63);
  a[4] >>= 1;
}
// A carry out of the fifth word is dropped; the callers' values leave that word nearly empty.
void add_5(uint64_t r[5], const uint64_t a[5]) {
  uint64_t carry = 0;
  for (int i = 0; i < 5; i++) {
    const p256_u128 v = static_cast<p256_u128>(r[i]) + a[i] + carry;
    r[i] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
}
// The caller subtracts the smaller value from the larger, so no borrow is left over at the end.
void sub_5(uint64_t r[5], const uint64_t a[5]) {
  uint64_t borrow = 0;
  for (int i = 0; i < 5; i++) {
    const p256_u128 v = static_cast<p256_u128>(r[i]) - a[i] - borrow;
    r[i] = static_cast<uint64_t>(v);
    borrow = static_cast<uint64_t>(v >> 64) & 1;
  }
}
int cmp_5(const uint64_t a[5], const uint64_t b[5]) {
  // Starts at the most significant word and stops at the first difference, so the time depends on
  // the values.
  for (int i = 5; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
bool is_zero_5(const uint64_t a[5]) {
  return (a[0] | a[1] | a[2] | a[3] | a[4]) == 0;
}

}  // namespace

// Inputs have to be below p, and the result is a·b·2^-256 mod p, also below p. Both builds write
// out last, so it may be the same array as a or b.
void ecp_nistz256_mul_mont(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  if (kernels_use_mulx())
    mul_montx(out, a, b);
  else
    Body<false>::mul(out, a, b);
}

void ecp_nistz256_sqr_mont(uint64_t out[4], const uint64_t a[4]) {
  if (kernels_use_mulx())
    sqr_montx(out, a);
  else
    Body<false>::sqr(out, a);
}

// Gives p - a, or 0 for a = 0, so the result is canonical whenever a is below p.
void ecp_nistz256_neg(uint64_t out[4], const uint64_t a[4]) {
  const uint64_t zero[4] = {0, 0, 0, 0};
  sub_mod(out, zero, a);
}

void ecp_nistz256_ord_mul_mont(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  if (kernels_use_mulx())
    ord_mul_montx(out, a, b);
  else
    Body<false>::ord_mul(out, a, b);
}

// Squares count times in a row, giving a^(2^count) in Montgomery form; a count of 0 copies a.
// Working in a local array lets out and a be the same.
void ecp_nistz256_ord_sqr_mont(uint64_t out[4], const uint64_t a[4], uint64_t count) {
  uint64_t t[4];
  memcpy(t, a, sizeof(t));
  // Tested once before the loop, since the inversion chain asks for up to 64 squarings in one
  // call.
  const bool mulx = kernels_use_mulx();
  for (uint64_t i = 0; i < count; i++) {
    if (mulx)
      p256_ord_sqr_mulx(t, t);
    else
      Body<false>::ord_mul(t, t, t);
  }
  memcpy(out, t, sizeof(t));
  // The scalar inversion sends powers of its input through here, so the copy is wiped.
  secure_zero(t, sizeof(t));
}

void ecp_nistz256_point_double(uint64_t out[12], const uint64_t a[12]) {
  if (kernels_use_mulx())
    point_doublex(out, a);
  else
    Body<false>::point_double(out, a);
}

// Accepts equal and opposite points, but branches on those cases, so its timing can reveal that
// they occurred.
void ecp_nistz256_point_add(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]) {
  if (kernels_use_mulx())
    point_addx(out, a, b);
  else
    Body<false>::point_add(out, a, b);
}

// b has to be affine, or all zeros for infinity; a stays Jacobian.
void ecp_nistz256_point_add_affine(uint64_t out[12], const uint64_t a[12], const uint64_t b[8]) {
  if (kernels_use_mulx())
    point_add_affinex(out, a, b);
  else
    Body<false>::point_add_affine(out, a, b);
}

void ecp_nistz256_select_w5_sse2(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  select_sse2<12, 16>(out, table, index);
}
void ecp_nistz256_avx2_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  select_avx2<12, 16>(out, table, index);
}
void ecp_nistz256_select_w7_sse2(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  select_sse2<8, 64>(out, table, index);
}
void ecp_nistz256_avx2_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  select_avx2<8, 64>(out, table, index);
}

// index runs from 0 to 16, where i selects the i-th entry and 0 yields an all-zero point at
// infinity. The table has to be 32-byte aligned for the AVX2 version.
void ecp_nistz256_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  if (kernels_use_avx2())
    ecp_nistz256_avx2_select_w5(out, table, index);
  else
    ecp_nistz256_select_w5_sse2(out, table, index);
}

// The affine counterpart for 64 entries of eight words, with index 0 to 64. Index 0 gives (0, 0),
// which point_add_affine treats as infinity.
void ecp_nistz256_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  if (kernels_use_avx2())
    ecp_nistz256_avx2_select_w7(out, table, index);
  else
    ecp_nistz256_select_w7_sse2(out, table, index);
}

void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]) {
  // Fermat: (aR)^(p-2) in the Montgomery domain is a^-1·R. p - 2 is 32 ones,
  // 31 zeros, a one, 96 zeros, 94 ones and 01; the chain below walks it with
  // powers x^(2^k - 1), the same operations for every x.
  uint64_t a[4];
  // Accepts any four-word x: 2^256 is below 2p, so one subtraction makes it canonical. Zero stays
  // zero through the whole chain, so an input of 0 returns 0 rather than an error.
  reduce_once(a, x, 0, kP256Prime);
  const bool mulx = kernels_use_mulx();
  auto sqr_n = [mulx](uint64_t v[4], int n) {
    for (int i = 0; i < n; i++) {
      if (mulx)
        Body<true>::sqr(v, v);
      else
        Body<false>::sqr(v, v);
    }
  };
  // Returns high^(2^shift)·low, which appends low's exponent bits below high's. Two runs of ones
  // join this way: e4 has exponent 3·4 + 3 = 15. out must not be the same array as low, since it
  // is overwritten before low is read.
  auto pow2k_minus_1 = [&](uint64_t out[4], const uint64_t low[4], int shift, const uint64_t high[4]) {
    memcpy(out, high, 32);
    sqr_n(out, shift);
    if (mulx)
      Body<true>::mul(out, out, low);
    else
      Body<false>::mul(out, out, low);
  };
  // e followed by k is a^(2^k - 1), an exponent of k ones.
  uint64_t e2[4], e4[4], e8[4], e16[4], e32[4], e24[4], e28[4], e30[4], acc[4];
  pow2k_minus_1(e2, a, 1, a);
  pow2k_minus_1(e4, e2, 2, e2);
  pow2k_minus_1(e8, e4, 4, e4);
  pow2k_minus_1(e16, e8, 8, e8);
  pow2k_minus_1(e32, e16, 16, e16);
  // The lengths add up: 16 + 8 = 24, then 28 and 30 ones, for the last stretch of 94 = 32 + 32 +
  // 30.
  pow2k_minus_1(e24, e8, 8, e16);
  pow2k_minus_1(e28, e4, 4, e24);
  pow2k_minus_1(e30, e2, 2, e28);
  pow2k_minus_1(acc, a, 32, e32);  // 32 ones, 31 zeros, 1
  // Appends the 96 zeros; with no factor to multiply in, squarings alone are enough.
  sqr_n(acc, 96);
  pow2k_minus_1(acc, e32, 32, acc);
  pow2k_minus_1(acc, e32, 32, acc);
  pow2k_minus_1(acc, e30, 30, acc);
  // Appends the final bits 01. The whole exponent is then 32 + 32 + 96 + 94 + 2 = 256 bits long.
  pow2k_minus_1(acc, a, 2, acc);
  memcpy(z, acc, sizeof(acc));
  for (uint64_t* v : {a, e2, e4, e8, e16, e32, e24, e28, e30, acc}) secure_zero(v, 32);
}

// Runs the BMI2/ADX build without testing for it, so the caller has to check the processor first
// and use the _alt version otherwise.
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  montjscalarmul_x(res, scalar, point);
}
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  Body<false>::scalarmul(res, scalar, point);
}
// The addition step of the scalar multiplication on its own, with its rule for equal finite
// points: the result is all zeros, so doubling has to go through the montjdouble entry.
void p256_montjscalarmul_p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  montjadd_x(p3, p1, p2);
}
void p256_montjscalarmul_p256_montjdouble(uint64_t p3[12], const uint64_t p1[12]) {
  point_doublex(p3, p1);
}
void p256_montjscalarmul_alt_p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  Body<false>::montjadd(p3, p1, p2);
}
void p256_montjscalarmul_alt_p256_montjdouble(uint64_t p3[12], const uint64_t p1[12]) {
  Body<false>::point_double(p3, p1);
}

// Binary extended Euclid for an odd modulus n, on plain integers rather than Montgomery form. Its
// running time depends on a, so a should not be secret. With a = 3 and n = 7 the loop ends with A
// = 1 and Y = 2, and the result is 7 - 2 = 5, since 3·5 = 15 = 2·7 + 1.
int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4], const uint64_t n[4]) {
  // Invariants: X·a = B and Y·a = -A (mod n).
  uint64_t B[5] = {a[0], a[1], a[2], a[3], 0}, A[5] = {n[0], n[1], n[2], n[3], 0};
  // X and Y are not reduced inside the loop and can grow past n; the fifth word gives them room.
  uint64_t X[5] = {1, 0, 0, 0, 0}, Y[5] = {0, 0, 0, 0, 0};
  const uint64_t N[5] = {n[0], n[1], n[2], n[3], 0};
  while (!is_zero_5(B)) {
    while ((B[0] & 1) == 0) {
      // Halving B means halving X modulo n as well. If X is odd, adding the odd n makes it even
      // without changing its residue, and the shift is then exact.
      if (X[0] & 1) add_5(X, N);
      shr1_5(X);
      shr1_5(B);
    }
    while ((A[0] & 1) == 0) {
      if (Y[0] & 1) add_5(Y, N);
      shr1_5(Y);
      shr1_5(A);
    }
    // Both values are odd here, so their difference is even and the next round can halve it.
    // Adding Y to X matches B - A because Y stands for -A. A cannot reach zero, since it is
    // reduced only by a smaller B.
    if (cmp_5(B, A) >= 0) {
      sub_5(B, A);
      add_5(X, Y);
    } else {
      sub_5(A, B);
      add_5(Y, X);
    }
  }
  const uint64_t one[5] = {1, 0, 0, 0, 0};
  // When B is zero, A holds the greatest common divisor of a and n. Anything but 1 means that no
  // inverse exists, and out is left untouched; a = 0 ends here with A = n.
  if (cmp_5(A, one) != 0) return 0;
  while (cmp_5(Y, N) >= 0) sub_5(Y, N);
  // Y·a = -1 modulo n at this point, so the inverse is n - Y.
  uint64_t r[5] = {N[0], N[1], N[2], N[3], N[4]};
  sub_5(r, Y);
  memcpy(out, r, 32);
  return 1;
}
