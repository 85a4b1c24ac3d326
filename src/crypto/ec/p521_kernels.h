/* The P-521 field and point kernels. p = 2^521 - 1; field elements are plain
 * residues (no Montgomery form) in nine little-endian words, below p; points
 * are packed X ‖ Y ‖ Z (27 words, Z = 0 at infinity). Every kernel reads all
 * its inputs before writing, so the output may be any input, and none
 * branches on or indexes memory by the values. The plain names need BMI2 and
 * ADX, the _alt names run anywhere; both of a pair give the same words. */
#ifndef QUILLON_CRYPTO_EC_P521_KERNELS_H
#define QUILLON_CRYPTO_EC_P521_KERNELS_H

#include "crypto/base.h"

#include <stdint.h>

YWK_BEGIN_DECLS

/* Operands below p, results below p; negation maps 0 to 0. */
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) YWK_SYM(bignum_add_p521);
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) YWK_SYM(bignum_sub_p521);
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) YWK_SYM(bignum_neg_p521);
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) YWK_SYM(bignum_mul_p521);
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) YWK_SYM(bignum_mul_p521_alt);
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]) YWK_SYM(bignum_sqr_p521);
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]) YWK_SYM(bignum_sqr_p521_alt);
/* x^-1 mod p for any nine-word x (reduced first); 0 when x = 0 mod p. */
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) YWK_SYM(bignum_inv_p521);
/* Exactly 66 little-endian bytes to and from nine words, no reduction. */
void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t bytes[66]) YWK_SYM(bignum_fromlebytes_p521);
void bignum_tolebytes_p521(uint8_t bytes[66], const uint64_t x[9]) YWK_SYM(bignum_tolebytes_p521);

/* p3 = 2·p1 by the a = -3 doubling; Z = 0 gives Z = 0. */
void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]) YWK_SYM(p521_jdouble);
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]) YWK_SYM(p521_jdouble_alt);
/* res = (scalar mod n)·point for any 576-bit scalar and any point (its
 * coordinates reduced mod p first); outputs below p. */
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) YWK_SYM(p521_jscalarmul);
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27])
    YWK_SYM(p521_jscalarmul_alt);
/* The sums of the two: branch-free; equal finite inputs give all zeros, one
 * input at infinity gives the other word for word. */
void p521_jscalarmul_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) YWK_SYM(p521_jscalarmul_jadd);
void p521_jscalarmul_alt_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27])
    YWK_SYM(p521_jscalarmul_alt_jadd);

YWK_END_DECLS

#endif
