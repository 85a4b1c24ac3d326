/* The big-number layer's internal routines: word loops, fixed-width
 * (constant-time) arithmetic, Montgomery kernels and exponentiation back ends.
 * Widths are public; word contents may be secret. */
#ifndef QUILLON_CRYPTO_BN_INTERNAL_H
#define QUILLON_CRYPTO_BN_INTERNAL_H

#include "crypto/bn/bn.h"

YWK_BEGIN_DECLS

/* Double-width product type of the word loops. */
__extension__ typedef unsigned __int128 bn_u128;

/* Hides a value from the optimiser so that mask arithmetic is not turned back
 * into branches. */
static inline BN_ULONG value_barrier_w(BN_ULONG a) {
  /* The empty asm claims to read and rewrite a in a register, so the compiler must treat the
     result as unknown, yet no instruction is added. */
  __asm__("" : "+r"(a) : :);
  return a;
}
static inline uint32_t value_barrier_u32(uint32_t a) {
  __asm__("" : "+r"(a) : :);
  return a;
}
/* All-ones when a is zero (resp. a == b, a < b), else zero. */
static inline BN_ULONG constant_time_msb_w(BN_ULONG a) {
  /* Copies the top bit over the word: 0 - 1 wraps to all-ones. The tests below therefore first
     bring their answer into bit 63. */
  return 0u - (a >> 63);
}
static inline BN_ULONG constant_time_is_zero_w(BN_ULONG a) {
  /* Bit 63 of ~a & (a - 1) is set for a = 0 alone: any other a either has its top bit set, which
     ~a clears, or gives an a - 1 without it. */
  return constant_time_msb_w(~a & (a - 1));
}
static inline BN_ULONG constant_time_eq_w(BN_ULONG a, BN_ULONG b) {
  return constant_time_is_zero_w(a ^ b);
}
static inline BN_ULONG constant_time_lt_w(BN_ULONG a, BN_ULONG b) {
  /* With equal top bits, bit 63 of a - b is the borrow; with different ones the expression's top
     bit is that of ~a. For 3 < 5, 3 - 5 wraps to 2^64 - 2, whose top bit gives all-ones. */
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline BN_ULONG constant_time_select_w(BN_ULONG mask, BN_ULONG a, BN_ULONG b) {
  /* mask must be all-ones (gives a) or zero (gives b); anything between mixes their bits. The mask
     and its complement each pass the barrier, so that neither is recognised as a condition. */
  return (value_barrier_w(mask) & a) | (value_barrier_w(~mask) & b);
}
/* Secrets are marked for memcheck in the constant-time validation build, so
 * that any branch or memory index depending on them is reported; values that
 * are public by design are declassified where they become so. */
#if defined(YWK_CONSTANT_TIME_VALIDATION)
#include <valgrind/memcheck.h>
#define CONSTTIME_SECRET(ptr, len) VALGRIND_MAKE_MEM_UNDEFINED(ptr, len)
/* The mark spreads through arithmetic, so a result computed from a secret stays marked until this
   clears it. */
#define CONSTTIME_DECLASSIFY(ptr, len) VALGRIND_MAKE_MEM_DEFINED(ptr, len)
#else
#define CONSTTIME_SECRET(ptr, len) ((void)(ptr), (void)(len))
#define CONSTTIME_DECLASSIFY(ptr, len) ((void)(ptr), (void)(len))
#endif
/* v is the function's own copy: the result is public while the caller's variable keeps its mark.
   Pass just the fact that may be known, such as the outcome of a comparison. */
static inline int constant_time_declassify_int(int v) {
  CONSTTIME_DECLASSIFY(&v, sizeof(v));
  __asm__("" : "+r"(v) : :);
  return v;
}

/* The bit length of a number whose words may be secret but whose length is
 * public (a secret modulus of known size): computed without branches. */
static inline unsigned bn_num_bits_public(const BIGNUM* bn) {
  /* All words and all 64 bits of each are visited, so the time follows the width alone. For the
     words {7, 1} bits goes to 3, then 64 + 1 = 65; for {7, 0} the zero word leaves it at 3. The
     number zero gives 0. */
  BN_ULONG bits = 0;
  for (int i = 0; i < bn->width; i++) {
    const BN_ULONG w = bn->d[i];
    const BN_ULONG nonzero = ~constant_time_is_zero_w(w);
    BN_ULONG word_bits = 0;
    /* Only the highest set bit is recorded, since word_bits is nonzero afterwards and closes the
       mask. For w = 20 bit 4 is met first, giving 5. */
    for (int b = 63; b >= 0; b--)
      word_bits |= constant_time_select_w(constant_time_is_zero_w(word_bits) & (0u - ((w >> b) & 1)), b + 1, 0);
    bits = constant_time_select_w(nonzero, 64 * i + word_bits, bits);
  }
  return static_cast<unsigned>(constant_time_declassify_int(static_cast<int>(bits)));
}

/* Sizing (42.101). */
int bn_wexpand(BIGNUM* bn, size_t words) YWK_SYM(bn_wexpand);
int bn_expand(BIGNUM* bn, size_t bits) YWK_SYM(bn_expand);
/* Returns 0 on failure. The word loops take one num for all operands, so callers such as
   bn_gcd_consttime first bring their copies to a common width with this. */
int bn_resize_words(BIGNUM* bn, size_t words) YWK_SYM(bn_resize_words);
void bn_set_minimal_width(BIGNUM* bn) YWK_SYM(bn_set_minimal_width);
int bn_minimal_width(const BIGNUM* bn) YWK_SYM(bn_minimal_width);
int bn_fits_in_words(const BIGNUM* bn, size_t num) YWK_SYM(bn_fits_in_words);
int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn) YWK_SYM(bn_copy_words);
int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num) YWK_SYM(bn_set_words);
void bn_set_static_words(BIGNUM* bn, const BN_ULONG* words, size_t num) YWK_SYM(bn_set_static_words);
/* Takes a under an all-ones mask and b under a zero one. r may be one of the inputs, as in the
   conditional updates of the GCD and inverse loops. */
void bn_select_words(BN_ULONG* r, BN_ULONG mask, const BN_ULONG* a, const BN_ULONG* b, size_t num)
    YWK_SYM(bn_select_words);
BIGNUM* bn_resized_from_ctx(const BIGNUM* bn, size_t width, BN_CTX* ctx) YWK_SYM(bn_resized_from_ctx);

/* Word loops (42.102). */
BN_ULONG bn_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num) YWK_SYM(bn_add_words);
/* Returns the borrow, 1 when a < b; 0u minus it is the comparison mask of the GCD loops. */
BN_ULONG bn_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num) YWK_SYM(bn_sub_words);
BN_ULONG bn_mul_words(BN_ULONG* r, const BN_ULONG* a, size_t num, BN_ULONG w) YWK_SYM(bn_mul_words);
BN_ULONG bn_mul_add_words(BN_ULONG* r, const BN_ULONG* a, size_t num, BN_ULONG w) YWK_SYM(bn_mul_add_words);
void bn_sqr_words(BN_ULONG* r, const BN_ULONG* a, size_t num) YWK_SYM(bn_sqr_words);
/* a is both input and output, and tmp is num words of scratch. A zero mask leaves a as it was; the
   return value is the carry of the addition. */
BN_ULONG maybe_add_words(BN_ULONG* a, BN_ULONG mask, const BN_ULONG* b, BN_ULONG* tmp, size_t num)
    YWK_SYM(maybe_add_words);
int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len)
    YWK_SYM(bn_cmp_words_consttime);
int bn_less_than_words(const BN_ULONG* a, const BN_ULONG* b, size_t len) YWK_SYM(bn_less_than_words);
int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive, size_t len)
    YWK_SYM(bn_in_range_words);
int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(bn_uadd_consttime);
int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(bn_usub_consttime);

/* The leading decimal number of a text control's value, 0 to INT_MAX; the
 * characters after it are ignored. 1 / 0. */
int bn_parse_text_int(const char* value, long* out) YWK_SYM(bn_parse_text_int);

/* Bytes (42.103). */
void bn_big_endian_to_words(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len)
    YWK_SYM(bn_big_endian_to_words);
void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len)
    YWK_SYM(bn_words_to_big_endian);
void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num) YWK_SYM(bn_assert_fits_in_bytes);

/* Multiplication (42.104). */
#define BN_MUL_RECURSIVE_SIZE_NORMAL 16
int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(bn_mul_consttime);
int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) YWK_SYM(bn_sqr_consttime);
void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb) YWK_SYM(bn_mul_normal);
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp) YWK_SYM(bn_sqr_normal);
/* Array sizes in these prototypes are not enforced by the language. r needs twice the words of one
   operand, since 4 words times 4 words can fill 8. */
void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4]) YWK_SYM(bn_mul_comba4);
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) YWK_SYM(bn_mul_comba8);
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) YWK_SYM(bn_sqr_comba4);
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) YWK_SYM(bn_sqr_comba8);
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb, BN_ULONG* t)
    YWK_SYM(bn_mul_recursive);
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna, int tnb, BN_ULONG* t)
    YWK_SYM(bn_mul_part_recursive);
void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, size_t n2, BN_ULONG* t) YWK_SYM(bn_sqr_recursive);
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl)
    YWK_SYM(bn_sub_part_words);
int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(bn_abs_sub_consttime);

/* Division, reduction, shifts (42.105). */
int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator, const BIGNUM* divisor,
                     unsigned divisor_min_bits, BN_CTX* ctx) YWK_SYM(bn_div_consttime);
BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m, size_t num)
    YWK_SYM(bn_reduce_once);
BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp, size_t num)
    YWK_SYM(bn_reduce_once_in_place);
void bn_mod_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m, BN_ULONG* tmp, size_t num)
    YWK_SYM(bn_mod_add_words);
void bn_mod_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m, BN_ULONG* tmp, size_t num)
    YWK_SYM(bn_mod_sub_words);
int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx)
    YWK_SYM(bn_mod_add_consttime);
int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx)
    YWK_SYM(bn_mod_sub_consttime);
int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx)
    YWK_SYM(bn_mod_lshift_consttime);
int bn_mod_lshift1_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx)
    YWK_SYM(bn_mod_lshift1_consttime);
uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d) YWK_SYM(bn_mod_u16_consttime);
void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num) YWK_SYM(bn_rshift_words);
void bn_rshift1_words(BN_ULONG* r, const BN_ULONG* a, size_t num) YWK_SYM(bn_rshift1_words);
/* Takes carry as the bit above a's top word and halves the whole when mask is all-ones: a single
   word 4 with carry 1 becomes 2^63 + 2. tmp is num words of scratch. */
void maybe_rshift1_words_carry(BN_ULONG* a, BN_ULONG carry, BN_ULONG mask, BN_ULONG* tmp, size_t num)
    YWK_SYM(maybe_rshift1_words_carry);
/* For shift counts that are themselves secret, such as the power of two bn_lcm_consttime divides
   out. */
int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx) YWK_SYM(bn_rshift_secret_shift);

/* Number theory (42.106). */
int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx)
    YWK_SYM(bn_gcd_consttime);
/* Returns 1 if the test ran, whatever its outcome; the answer goes to out_relatively_prime, which
   stays unwritten on failure. */
int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx)
    YWK_SYM(bn_is_relatively_prime);
int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(bn_lcm_consttime);
int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx)
    YWK_SYM(bn_mod_inverse_consttime);
int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(bn_jacobi);

/* Random numbers (42.107). */
int bn_range_to_mask(size_t* out_words, BN_ULONG* out_mask, size_t min_inclusive, const BN_ULONG* max_exclusive,
                     size_t len) YWK_SYM(bn_range_to_mask);
int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive, size_t len,
                        const uint8_t additional_data[32]) YWK_SYM(bn_rand_range_words);
int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive, const BIGNUM* max_exclusive)
    YWK_SYM(bn_rand_secret_range);

/* Primes (42.108). */
#define BN_PRIME_TABLE_SIZE 1024
extern const uint16_t kPrimes[BN_PRIME_TABLE_SIZE] YWK_SYM(kPrimes);
/* Set up by bn_miller_rabin_init and passed as const to bn_miller_rabin_iteration, so one state
   can serve several bases. It holds pointers to its numbers, so copying the struct does not
   duplicate them. */
typedef struct ywk_miller_rabin_state {
  BIGNUM* w1;
  BIGNUM* m;
  BIGNUM* one_mont;
  BIGNUM* w1_mont;
  int w_bits;
  int a;
} BN_MILLER_RABIN;
int bn_odd_number_is_obviously_composite(const BIGNUM* bn) YWK_SYM(bn_odd_number_is_obviously_composite);
int bn_miller_rabin_init(BN_MILLER_RABIN* miller_rabin, const BN_MONT_CTX* mont, BN_CTX* ctx)
    YWK_SYM(bn_miller_rabin_init);
int bn_miller_rabin_iteration(const BN_MILLER_RABIN* miller_rabin, int* out_is_possibly_prime, const BIGNUM* b,
                              const BN_MONT_CTX* mont, BN_CTX* ctx) YWK_SYM(bn_miller_rabin_iteration);
int BN_prime_checks_for_size(int bits) YWK_SYM(BN_prime_checks_for_size);
const BIGNUM* bn_small_factors(void) YWK_SYM(bn_small_factors);

/* Montgomery (42.110). */
#define BN_SMALL_MAX_WORDS 9
void bn_mont_ctx_init(BN_MONT_CTX* mont) YWK_SYM(bn_mont_ctx_init);
void bn_mont_ctx_cleanup(BN_MONT_CTX* mont) YWK_SYM(bn_mont_ctx_cleanup);
/* The kernels need n0 · N[0] ≡ -1 (mod 2^64), so that adding N·m clears the lowest word, which
   they then drop. For a low word of 3 it is 0x5555555555555555, as three times that is 2^64 - 1.
   Such a value exists only for odd n. */
BN_ULONG bn_mont_n0(const BIGNUM* n) YWK_SYM(bn_mont_n0);
uint64_t bn_neg_inv_mod_r_u64(uint64_t n) YWK_SYM(bn_neg_inv_mod_r_u64);
int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx) YWK_SYM(bn_mont_ctx_set_RR_consttime);
int bn_from_montgomery_word(BIGNUM* ret, BIGNUM* r, const BN_MONT_CTX* mont) YWK_SYM(BN_from_montgomery_word);
int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx) YWK_SYM(bn_one_to_montgomery);
int bn_less_than_montgomery_R(const BIGNUM* bn, const BN_MONT_CTX* mont) YWK_SYM(bn_less_than_montgomery_R);
int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a, const BN_MONT_CTX* mont)
    YWK_SYM(bn_from_montgomery_in_place);
void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num, const BN_MONT_CTX* mont)
    YWK_SYM(bn_mod_mul_montgomery_small);
void bn_to_montgomery_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont)
    YWK_SYM(bn_to_montgomery_small);
void bn_from_montgomery_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_MONT_CTX* mont)
    YWK_SYM(bn_from_montgomery_small);
void bn_mul_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_ULONG* b, size_t num_b)
    YWK_SYM(bn_mul_small);
void bn_sqr_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a) YWK_SYM(bn_sqr_small);

/* Montgomery kernels (42.111). rp = ap·bp·R^-1 mod np over num words. */
int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                size_t num) YWK_SYM(bn_mul_mont);
/* The plain product, which bn_mul_mont uses for lengths under 8 or not a multiple of 4, such as 6.
   rp is written after the last read of ap and bp, so it may be either. With both below np, one
   final subtraction brings the result below np. */
int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                     size_t num) YWK_SYM(bn_mul_mont_nohw);
/* num must be a multiple of 4 and at least 8. bn_mul_mont comes here for such lengths when
   bn_mont_adx_capable says no. */
int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                  size_t num) YWK_SYM(bn_mul4x_mont);
/* Contains BMI2 and ADX instructions without testing for them, so ask bn_mont_adx_capable first.
   num must be a multiple of 4, at least 8, because the assembly rows take four words a turn. */
int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np, const BN_ULONG* n0,
                   size_t num) YWK_SYM(bn_mulx4x_mont);
/* Squares ap; num must be a multiple of 8. A nonzero mulx_adx_capable selects the BMI2/ADX form on
   the caller's word. bn_mul_mont gets here only if ap and bp are the same pointer; equal values at
   different addresses are multiplied, with the same result. */
int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_adx_capable, const BN_ULONG* np, const BN_ULONG* n0,
                  size_t num) YWK_SYM(bn_sqr8x_mont);
/* Multiplies ap by entry power (0 to 31) of a table laid out by bn_scatter5. num may be as small
   as 2, but the BMI2/ADX form is used just for multiples of 8. */
void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                         const BN_ULONG* n0, int num, int power) YWK_SYM(bn_mul_mont_gather5);
/* One step of a five-bit window: five squarings, then a product with entry power. If ap holds x^3,
   entry k holds x^k and power is 5, rp gets x^(3·32 + 5) = x^101. num must be a multiple of 8. */
void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np, const BN_ULONG* n0, int num,
               int power) YWK_SYM(bn_power5);
/* Word j goes to table[32·j + power], so word 2 of entry 5 lies at 69 and a full table takes
   32·num words. The addresses written depend on power, which therefore has to be public here. */
void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power) YWK_SYM(bn_scatter5);
/* Masks and ORs all 32 entries for each word, so the addresses read do not depend on power. A
   power of 32 or more matches no entry and gives zero. */
void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power) YWK_SYM(bn_gather5);
/* Which kernels bn_mul_mont and the fixed-window kernels pick on this processor. */
int bn_mont_adx_capable(void) YWK_SYM(bn_mont_adx_capable);
/* Asks for one capability more than bn_mont_adx_capable, because the gathering kernels are
   compiled for BMI as well. It can be 0 where the other is 1, but not the reverse. */
int bn_mont_gather_adx_capable(void) YWK_SYM(bn_mont_gather_adx_capable);

/* Exponentiation (42.112). */
void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p, size_t num_p,
                           const BN_MONT_CTX* mont) YWK_SYM(bn_mod_exp_mont_small);
int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx, const BN_MONT_CTX* mont_p)
    YWK_SYM(bn_mod_inverse_prime);
int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx, const BN_MONT_CTX* mont_p)
    YWK_SYM(bn_mod_inverse_secret_prime);
void bn_mod_inverse0_prime_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont)
    YWK_SYM(bn_mod_inverse0_prime_mont_small);
int bn_is_bit_set_words(const BN_ULONG* a, size_t num, size_t bit) YWK_SYM(bn_is_bit_set_words);

/* 1024-bit AVX2 exponentiation (42.115); storage is 5568 bytes, 64-byte aligned. */
#define RSAZ_1024_STORAGE_BYTES 5568
/* storage is scratch supplied by the caller, 5568 / 8 = 696 words. A plain BN_ULONG array does not
   promise 64-byte alignment and the prototype cannot ask for it, so the caller must arrange it. */
void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base_norm[16], const BN_ULONG exponent[16],
                            const BN_ULONG m_norm[16], const BN_ULONG RR[16], BN_ULONG k0,
                            BN_ULONG storage[RSAZ_1024_STORAGE_BYTES / 8]) YWK_SYM(RSAZ_1024_mod_exp_avx2);
int rsaz_avx2_capable(void) YWK_SYM(rsaz_avx2_capable);
int rsaz_avx2_preferred(void) YWK_SYM(rsaz_avx2_preferred);

/* AVX-512 IFMA dual exponentiation (42.116). */
int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exponent1, const BN_ULONG* m1,
                           const BN_ULONG* RR1, BN_ULONG k0_1, BN_ULONG* res2, const BN_ULONG* base2,
                           const BN_ULONG* exponent2, const BN_ULONG* m2, const BN_ULONG* RR2, BN_ULONG k0_2,
                           int factor_size) YWK_SYM(RSAZ_mod_exp_avx512_x2);
int rsaz_avx512ifma_eligible(void) YWK_SYM(rsaz_avx512ifma_eligible);

YWK_END_DECLS

#endif
