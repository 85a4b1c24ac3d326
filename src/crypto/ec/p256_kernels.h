/* The P-256 field, order, point and selection kernels. Field elements are
 * four little-endian words in Montgomery form (R = 2^256), below p; points
 * are packed X ‖ Y ‖ Z (12 words, Z = 0 at infinity), affine points X ‖ Y
 * (8 words, all zero for infinity). Every kernel reads all its inputs before
 * writing, so the output may be any input. Kernels with two bodies pick one
 * from the capability word at every call; both give the same words. */
#ifndef QUILLON_CRYPTO_EC_P256_KERNELS_H
#define QUILLON_CRYPTO_EC_P256_KERNELS_H

#include "crypto/base.h"

#include <stdint.h>

YWK_BEGIN_DECLS

typedef uint64_t P256_PACKED_POINT[12];
typedef uint64_t P256_PACKED_AFFINE[8];

void ecp_nistz256_mul_mont(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) YWK_SYM(ecp_nistz256_mul_mont);
void ecp_nistz256_sqr_mont(uint64_t out[4], const uint64_t a[4]) YWK_SYM(ecp_nistz256_sqr_mont);
/* p - a, and 0 for a = 0. */
void ecp_nistz256_neg(uint64_t out[4], const uint64_t a[4]) YWK_SYM(ecp_nistz256_neg);
/* Modulo the group order n (a, b < n): a·b·2^-256, and a squared count >= 1
 * times in the Montgomery domain. */
void ecp_nistz256_ord_mul_mont(uint64_t out[4], const uint64_t a[4], const uint64_t b[4])
    YWK_SYM(ecp_nistz256_ord_mul_mont);
void ecp_nistz256_ord_sqr_mont(uint64_t out[4], const uint64_t a[4], uint64_t count) YWK_SYM(ecp_nistz256_ord_sqr_mont);
void ecp_nistz256_point_double(uint64_t out[12], const uint64_t a[12]) YWK_SYM(ecp_nistz256_point_double);
/* All special cases; branches only when the two finite inputs are equal or
 * opposite. */
void ecp_nistz256_point_add(uint64_t out[12], const uint64_t a[12], const uint64_t b[12])
    YWK_SYM(ecp_nistz256_point_add);
/* Branch-free; equal inputs give all zeros, so callers never pass them. */
void ecp_nistz256_point_add_affine(uint64_t out[12], const uint64_t a[12], const uint64_t b[8])
    YWK_SYM(ecp_nistz256_point_add_affine);
/* table[index - 1], all zeros unless 1 <= index <= 16 (resp. 64); every
 * entry is read. Tables are 32-byte aligned. */
void ecp_nistz256_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index) YWK_SYM(ecp_nistz256_select_w5);
void ecp_nistz256_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index) YWK_SYM(ecp_nistz256_select_w7);
/* a^-1 mod n for odd n, variable time (public values only); 0 when a has no
 * inverse, out untouched. */
int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4], const uint64_t n[4])
    YWK_SYM(beeu_mod_inverse_vartime);

/* z·x = 2^512 (mod p), z < p, for any x below 2^256: the Montgomery form of
 * the inverse of the value x represents; 0 for x = 0 (mod p). Constant time. */
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]) YWK_SYM(bignum_montinv_p256);
/* res = (scalar mod n)·point in Montgomery-Jacobian form for any 256-bit
 * scalar and a point on the curve or at infinity; constant time in both. The
 * plain form needs BMI2 and ADX, the _alt form runs anywhere. */
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12])
    YWK_SYM(p256_montjscalarmul);
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12])
    YWK_SYM(p256_montjscalarmul_alt);
/* The inner routines of the two: a branch-free sum (equal finite inputs give
 * all zeros, not the double; one input at infinity gives the other exactly)
 * and the doubling. */
void p256_montjscalarmul_p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12])
    YWK_SYM(p256_montjscalarmul_p256_montjadd);
void p256_montjscalarmul_p256_montjdouble(uint64_t p3[12], const uint64_t p1[12])
    YWK_SYM(p256_montjscalarmul_p256_montjdouble);
void p256_montjscalarmul_alt_p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12])
    YWK_SYM(p256_montjscalarmul_alt_p256_montjadd);
void p256_montjscalarmul_alt_p256_montjdouble(uint64_t p3[12], const uint64_t p1[12])
    YWK_SYM(p256_montjscalarmul_alt_p256_montjdouble);

/* The bodies, for tests that compare them. */
void ecp_nistz256_select_w5_sse2(uint64_t out[12], const uint64_t table[16 * 12], int index)
    YWK_SYM(ecp_nistz256_select_w5_sse2);
void ecp_nistz256_avx2_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index)
    YWK_SYM(ecp_nistz256_avx2_select_w5);
void ecp_nistz256_select_w7_sse2(uint64_t out[8], const uint64_t table[64 * 8], int index)
    YWK_SYM(ecp_nistz256_select_w7_sse2);
void ecp_nistz256_avx2_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index)
    YWK_SYM(ecp_nistz256_avx2_select_w7);

YWK_END_DECLS

#endif
