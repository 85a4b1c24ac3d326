/* The P-384 field and point kernels. Field elements are six little-endian
 * words in Montgomery form (x·2^384 mod p), below p; points are packed
 * X ‖ Y ‖ Z (18 words, Z = 0 at infinity). Every kernel reads all its inputs
 * before writing, so the output may be any input, and none branches on or
 * indexes memory by the values. The plain names need BMI2 and ADX, the _alt
 * names run anywhere; both of a pair give the same words. */
#ifndef QUILLON_CRYPTO_EC_P384_KERNELS_H
#define QUILLON_CRYPTO_EC_P384_KERNELS_H

#include "crypto/base.h"

#include <stdint.h>

YWK_BEGIN_DECLS

/* Operands below p. Negation maps 0 to 0, never to p. */
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) YWK_SYM(bignum_add_p384);
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) YWK_SYM(bignum_sub_p384);
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_neg_p384);
/* 1 when any word is nonzero, else 0. */
uint64_t bignum_nonzero_6(const uint64_t x[6]) YWK_SYM(bignum_nonzero_6);
/* Between little-endian words and the machine's: a copy on this target. */
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_littleendian_6);
/* x·2^384 and x·2^-384 mod p for any six-word x. */
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_tomont_p384);
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_tomont_p384_alt);
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_deamont_p384);
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_deamont_p384_alt);
/* x·y·2^-384 and x²·2^-384 mod p, operands below p. */
void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) YWK_SYM(bignum_montmul_p384);
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) YWK_SYM(bignum_montmul_p384_alt);
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_montsqr_p384);
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_montsqr_p384_alt);
/* x^-1·2^768 mod p (the Montgomery form of the inverse), 0 for x = 0 mod p;
 * any six-word x. */
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]) YWK_SYM(bignum_montinv_p384);

/* p3 = 2·p1; Z = 0 stays 0. */
void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) YWK_SYM(p384_montjdouble);
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]) YWK_SYM(p384_montjdouble_alt);
/* res = (scalar mod n)·point for any 384-bit scalar and a curve point or
 * infinity; a result at infinity is all zero or has Z = 0. */
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18])
    YWK_SYM(p384_montjscalarmul);
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18])
    YWK_SYM(p384_montjscalarmul_alt);
/* The inner routines of the two: a branch-free sum (equal finite inputs give
 * all zeros, not the double; one input at infinity gives the other word for
 * word) and the doubling. */
void p384_montjscalarmul_p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18])
    YWK_SYM(p384_montjscalarmul_p384_montjadd);
void p384_montjscalarmul_p384_montjdouble(uint64_t p3[18], const uint64_t p1[18])
    YWK_SYM(p384_montjscalarmul_p384_montjdouble);
void p384_montjscalarmul_alt_p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18])
    YWK_SYM(p384_montjscalarmul_alt_p384_montjadd);
void p384_montjscalarmul_alt_p384_montjdouble(uint64_t p3[18], const uint64_t p1[18])
    YWK_SYM(p384_montjscalarmul_alt_p384_montjdouble);

YWK_END_DECLS

#endif
