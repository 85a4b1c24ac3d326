/* Arbitrary-precision integers: sign and magnitude over 64-bit words, least
 * significant first. A number may carry leading zero words: constant-time code
 * keeps values at a fixed public width so that the size of a secret never shows. */
#ifndef QUILLON_CRYPTO_BN_BN_H
#define QUILLON_CRYPTO_BN_BN_H

#include "crypto/base.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/evp/methods.h"
#include "crypto/stack/stack.h"
#include "crypto/thread/thread.h"

/* Gives the declarations C linkage under C++, so C and C++ sources can share this header. */
YWK_BEGIN_DECLS

typedef uint64_t BN_ULONG;
/* Every conversion between bits and words divides or multiplies by this; bn.cpp refuses to build
   if BN_ULONG has another size. */
#define BN_BITS2 64
#define BN_BYTES 8
#define BN_MASK2 UINT64_C(0xffffffffffffffff)

/* No number is ever given more words than this (2^23 - 1). */
#define BN_MAX_WORDS 8388607

/* Set by BN_new: the record itself is on the heap, and BN_free releases it along with its words.
   Without it only the words are released. */
#define BN_FLAG_ALLOCATED 0x01
/* The words at d are borrowed. BN_free leaves them alone and bn_wexpand will not grow past dmax. */
#define BN_FLAG_STATIC_WORDS 0x02

/* The magnitude is the sum of d[i] · 2^(64·i), so 2^64 + 5 is stored as d = {5, 1} with width 2. */
typedef struct ywk_bignum {
  /* May be null while dmax is 0. Growth replaces the block, so a saved copy of this pointer goes
     stale after any call that can expand the number. */
  BN_ULONG* d;
  /* Words in use, counting leading zero words; 0 stands for the value zero. It must not exceed
     dmax. */
  int width;
  /* Words that d has room for. Those at index width and above have no defined content. */
  int dmax;
  /* 1 for negative, otherwise 0. The setters and the minimal-width results keep it 0 for the value
     zero. */
  int neg;
  /* BN_FLAG_ bits about ownership only; copying a value does not carry them over. */
  int flags;
} BIGNUM;

typedef struct ywk_bn_stack {
  size_t* indexes;
  size_t depth;
  size_t cap;
} BN_STACK;

typedef struct ywk_bn_ctx {
  OPENSSL_STACK* bignums;
  BN_STACK stack;
  size_t used;
  uint8_t error;
  uint8_t defer_error;
} BN_CTX;

/* Montgomery context of an odd modulus N: RR = R^2 mod N (R = 2^(64·width)),
 * n0[0] = -N^-1 mod 2^64. Read-only once set, so it is shared freely. */
typedef struct ywk_bn_mont_ctx {
  BIGNUM RR;
  BIGNUM N;
  BN_ULONG n0[2];
} BN_MONT_CTX;

/* Reasons of library 3. */
#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BAD_RECIPROCAL 101
/* Raised both for growth beyond BN_MAX_WORDS and for a value that does not fit the number of words
   asked for. */
#define BN_R_BIGNUM_TOO_LONG 102
#define BN_R_BITS_TOO_SMALL 103
#define BN_R_CALLED_WITH_EVEN_MODULUS 104
#define BN_R_DIV_BY_ZERO 105
/* Raised when a number with borrowed words needs more room than its dmax. */
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 106
#define BN_R_INPUT_NOT_REDUCED 107
#define BN_R_INVALID_RANGE 108
/* Raised by bn_copy_words, since a plain word array has no place for a sign. */
#define BN_R_NEGATIVE_NUMBER 109
#define BN_R_NOT_A_SQUARE 110
#define BN_R_NOT_INITIALIZED 111
#define BN_R_NO_INVERSE 112
#define BN_R_PRIVATE_KEY_TOO_LARGE 113
#define BN_R_P_IS_NOT_PRIME 114
#define BN_R_TOO_MANY_ITERATIONS 115
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 116
#define BN_R_BAD_ENCODING 117
#define BN_R_ENCODE_ERROR 118
#define BN_R_INVALID_INPUT 119

/* Lifecycle and copying. */
BIGNUM* BN_new(void) YWK_SYM(BN_new);
/* For records on the stack or inside another struct. It does not release words already held, so
   use it on fresh records or after BN_free. */
void BN_init(BIGNUM* bn) YWK_SYM(BN_init);
/* Accepts null. */
void BN_free(BIGNUM* bn) YWK_SYM(BN_free);
void BN_clear_free(BIGNUM* bn) YWK_SYM(BN_clear_free);
/* Returns dest, or null if dest cannot grow, in which case dest keeps its value. Copying a number
   to itself does nothing. */
BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src) YWK_SYM(BN_copy);
/* The caller owns the result and releases it with BN_free. Null in gives null out. */
BIGNUM* BN_dup(const BIGNUM* src) YWK_SYM(BN_dup);
/* One shared object for the whole process: callers must neither change nor free it. */
const BIGNUM* BN_value_one(void) YWK_SYM(BN_value_one);

/* Values, sizes and predicates. */
void BN_zero(BIGNUM* bn) YWK_SYM(BN_zero);
int BN_one(BIGNUM* bn) YWK_SYM(BN_one);
/* Makes the number non-negative. Setting 0 needs no storage and cannot fail; other values fail if
   no word can be allocated. */
int BN_set_word(BIGNUM* bn, BN_ULONG value) YWK_SYM(BN_set_word);
/* Any nonzero sign means negative, but the value zero stays non-negative. */
void BN_set_negative(BIGNUM* bn, int sign) YWK_SYM(BN_set_negative);
unsigned BN_num_bits_word(BN_ULONG l) YWK_SYM(BN_num_bits_word);
/* Ignores the sign and leading zero words, and gives 0 for zero. */
unsigned BN_num_bits(const BIGNUM* bn) YWK_SYM(BN_num_bits);
/* Rounds up to whole bytes: 9 bits need (9 + 7) / 8 = 2. */
unsigned BN_num_bytes(const BIGNUM* bn) YWK_SYM(BN_num_bytes);
int BN_is_zero(const BIGNUM* bn) YWK_SYM(BN_is_zero);
/* Compares the magnitude only, so -5 matches 5 here but not in BN_is_word. */
int BN_abs_is_word(const BIGNUM* bn, BN_ULONG w) YWK_SYM(BN_abs_is_word);
int BN_is_one(const BIGNUM* bn) YWK_SYM(BN_is_one);
int BN_is_word(const BIGNUM* bn, BN_ULONG w) YWK_SYM(BN_is_word);
int BN_is_odd(const BIGNUM* bn) YWK_SYM(BN_is_odd);
int BN_is_negative(const BIGNUM* bn) YWK_SYM(BN_is_negative);
/* True for 1, 2, 4 and so on; false for zero and for negative numbers. */
int BN_is_pow2(const BIGNUM* bn) YWK_SYM(BN_is_pow2);
int BN_is_bit_set(const BIGNUM* a, int n) YWK_SYM(BN_is_bit_set);
int BN_set_bit(BIGNUM* a, int n) YWK_SYM(BN_set_bit);
int BN_mask_bits(BIGNUM* a, int n) YWK_SYM(BN_mask_bits);
int BN_count_low_zero_bits(const BIGNUM* bn) YWK_SYM(BN_count_low_zero_bits);

/* Scratch pool. */
BN_CTX* BN_CTX_new(void) YWK_SYM(BN_CTX_new);
void BN_CTX_free(BN_CTX* ctx) YWK_SYM(BN_CTX_free);
void BN_CTX_start(BN_CTX* ctx) YWK_SYM(BN_CTX_start);
BIGNUM* BN_CTX_get(BN_CTX* ctx) YWK_SYM(BN_CTX_get);
void BN_CTX_end(BN_CTX* ctx) YWK_SYM(BN_CTX_end);

/* Addition, subtraction, comparison. */
int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_uadd);
/* Subtracts magnitudes whatever the signs, and fails with BN_R_ARG2_LT_ARG3 when |a| < |b|. */
int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_usub);
/* Handles every mix of signs and leaves r at minimal width, so r's width depends on the result. */
int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_add);
int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_sub);
/* Changes a in place; the sum can cross zero, as -3 plus 5 gives 2. */
int BN_add_word(BIGNUM* a, BN_ULONG w) YWK_SYM(BN_add_word);
int BN_sub_word(BIGNUM* a, BN_ULONG w) YWK_SYM(BN_sub_word);
int BN_mul_word(BIGNUM* a, BN_ULONG w) YWK_SYM(BN_mul_word);
/* Orders magnitudes only; BN_cmp is the one that takes signs into account. */
int BN_ucmp(const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_ucmp);
int BN_cmp(const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_cmp);
int BN_cmp_word(const BIGNUM* a, BN_ULONG b) YWK_SYM(BN_cmp_word);
/* Returns 1 for equal values even if one has more leading zero words. */
int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b) YWK_SYM(BN_equal_consttime);

/* Conversions. */
BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret) YWK_SYM(BN_bin2bn);
size_t BN_bn2bin(const BIGNUM* in, uint8_t* out) YWK_SYM(BN_bn2bin);
int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in) YWK_SYM(BN_bn2bin_padded);
int BN_bn2cbb_padded(CBB* out, size_t len, const BIGNUM* in) YWK_SYM(BN_bn2cbb_padded);
int BN_hex2bn(BIGNUM** outp, const char* in) YWK_SYM(BN_hex2bn);
int BN_dec2bn(BIGNUM** outp, const char* in) YWK_SYM(BN_dec2bn);
int BN_asc2bn(BIGNUM** outp, const char* in) YWK_SYM(BN_asc2bn);
int BN_parse_asn1_unsigned(CBS* cbs, BIGNUM* ret) YWK_SYM(BN_parse_asn1_unsigned);
int BN_marshal_asn1(CBB* cbb, const BIGNUM* bn) YWK_SYM(BN_marshal_asn1);

/* Multiplication, division, shifts. */
int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(BN_mul);
int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) YWK_SYM(BN_sqr);
int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* numerator, const BIGNUM* divisor, BN_CTX* ctx) YWK_SYM(BN_div);
/* The remainder is never negative: -7 modulo 5 gives 3, not -2. */
int BN_nnmod(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) YWK_SYM(BN_nnmod);
int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) YWK_SYM(BN_mod_mul);
int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) YWK_SYM(BN_mod_sqr);
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) YWK_SYM(BN_lshift);
int BN_lshift1(BIGNUM* r, const BIGNUM* a) YWK_SYM(BN_lshift1);
int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) YWK_SYM(BN_rshift);
int BN_rshift1(BIGNUM* r, const BIGNUM* a) YWK_SYM(BN_rshift1);

/* Number theory. */
int BN_gcd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) YWK_SYM(BN_gcd);
int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx)
    YWK_SYM(BN_mod_inverse_odd);
/* An inverse exists only if a and n share no factor: 3 modulo 10 has 7, since 21 = 2 · 10 + 1,
   while 4 has none. */
BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) YWK_SYM(BN_mod_inverse);
int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx)
    YWK_SYM(BN_mod_inverse_blinded);
BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) YWK_SYM(BN_mod_sqrt);

/* Random numbers. */
#define BN_RAND_TOP_ANY (-1)
#define BN_RAND_TOP_ONE 0
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
int BN_rand(BIGNUM* rnd, int bits, int top, int bottom) YWK_SYM(BN_rand);
int BN_pseudo_rand(BIGNUM* rnd, int bits, int top, int bottom) YWK_SYM(BN_pseudo_rand);
int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive) YWK_SYM(BN_rand_range_ex);

/* Primes. Progress events: 0 candidate drawn, 1 test round passed, 2 and 3 for
 * the key and parameter generators. */
#define PRIMALITY_PROBABLY_PRIME 0
#define PRIMALITY_COMPOSITE_WITH_FACTOR 1
#define PRIMALITY_COMPOSITE_NOT_PRIME_POWER 2
BN_GENCB* BN_GENCB_new(void) YWK_SYM(BN_GENCB_new);
void BN_GENCB_free(BN_GENCB* cb) YWK_SYM(BN_GENCB_free);
int BN_GENCB_call(BN_GENCB* cb, int event, int n) YWK_SYM(BN_GENCB_call);
int BN_primality_test(int* is_probably_prime, const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division,
                      BN_GENCB* cb) YWK_SYM(BN_primality_test);
int BN_is_prime_fasttest_ex(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division, BN_GENCB* cb)
    YWK_SYM(BN_is_prime_fasttest_ex);
int BN_enhanced_miller_rabin_primality_test(int* out_result, const BIGNUM* w, int checks, BN_CTX* ctx, BN_GENCB* cb)
    YWK_SYM(BN_enhanced_miller_rabin_primality_test);
int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem, BN_GENCB* cb)
    YWK_SYM(BN_generate_prime_ex);

/* Montgomery arithmetic. */
#define BN_MONTGOMERY_MAX_WORDS 1024
BN_MONT_CTX* BN_MONT_CTX_new(void) YWK_SYM(BN_MONT_CTX_new);
void BN_MONT_CTX_free(BN_MONT_CTX* mont) YWK_SYM(BN_MONT_CTX_free);
BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from) YWK_SYM(BN_MONT_CTX_copy);
/* The modulus must be odd, because an even N has no inverse modulo 2^64 and n0 could not be
   formed. */
int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx) YWK_SYM(BN_MONT_CTX_set);
BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx) YWK_SYM(BN_MONT_CTX_new_for_modulus);
BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx) YWK_SYM(BN_MONT_CTX_new_consttime);
int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod, BN_CTX* bn_ctx)
    YWK_SYM(BN_MONT_CTX_set_locked);
/* Montgomery form of a is a·R mod N, which is the Montgomery product of a and RR: a·R²·R^-1. */
int BN_to_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) YWK_SYM(BN_to_montgomery);
/* Takes the factor R out again, giving a·R^-1 mod N. */
int BN_from_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) YWK_SYM(BN_from_montgomery);
/* Computes a·b·R^-1 mod N. With both inputs in Montgomery form the result is too, as
   (a·R)(b·R)·R^-1 = a·b·R. */
int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont, BN_CTX* ctx)
    YWK_SYM(BN_mod_mul_montgomery);

/* Exponentiation. */
int BN_mod_exp_mont(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont)
    YWK_SYM(BN_mod_exp_mont);
int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                              const BN_MONT_CTX* mont) YWK_SYM(BN_mod_exp_mont_consttime);
/* Computes a1^p1 · a2^p2 mod m. */
int BN_mod_exp2_mont(BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2, const BIGNUM* p2, const BIGNUM* m,
                     BN_CTX* ctx, const BN_MONT_CTX* mont) YWK_SYM(BN_mod_exp2_mont);
int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                                 const BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2, const BIGNUM* p2,
                                 const BIGNUM* m2, const BN_MONT_CTX* in_mont2, BN_CTX* ctx)
    YWK_SYM(BN_mod_exp_mont_consttime_x2);

YWK_END_DECLS

#endif
