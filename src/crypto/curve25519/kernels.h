/* The Curve25519 kernels: fixed-size, constant-time routines over 64-bit limb
 * arrays (least significant first; on this little-endian target the same
 * bytes as the 32-byte strings of RFC 7748 and RFC 8032).
 *
 * Kernels take the output first, return nothing, never fail, allocate
 * nothing, and read every input before writing the output, so the output may
 * share storage with an input. A kernel with an _alt twin exists in two builds
 * with identical output: the plain one needs BMI2 and ADX, the _alt one the
 * base instruction set; curve25519_use_mulx() picks one at every call. */
#ifndef QUILLON_CRYPTO_CURVE25519_KERNELS_H
#define QUILLON_CRYPTO_CURVE25519_KERNELS_H

#include "crypto/base.h"
#include "crypto/cpu/cpu.h"

YWK_BEGIN_DECLS

/* u-coordinate of n * P on Curve25519 for the clamped scalar n, in [0, p), or
 * 0 when n * P is the point at infinity. */
void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) YWK_SYM(curve25519_x25519);
void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4])
    YWK_SYM(curve25519_x25519_alt);
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    YWK_SYM(curve25519_x25519_byte);
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    YWK_SYM(curve25519_x25519_byte_alt);

/* X25519(scalar, 9): the u-coordinate of the clamped scalar times the base
 * point, through the Edwards form and a table, without doublings. */
void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]) YWK_SYM(curve25519_x25519base);
void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]) YWK_SYM(curve25519_x25519base_alt);
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]) YWK_SYM(curve25519_x25519base_byte);
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]) YWK_SYM(curve25519_x25519base_byte_alt);

/* res = (scalar mod n) * B as affine x (words 0-3) and y (words 4-7) in [0, p),
 * for any 256-bit scalar. */
void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) YWK_SYM(edwards25519_scalarmulbase);
void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) YWK_SYM(edwards25519_scalarmulbase_alt);

/* res = scalar * point + bscalar * B for an affine point on the curve
 * (coordinates possibly unreduced) and any 256-bit scalars; affine result in
 * [0, p). */
void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                  const uint64_t bscalar[4]) YWK_SYM(edwards25519_scalarmuldouble);
void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                      const uint64_t bscalar[4]) YWK_SYM(edwards25519_scalarmuldouble_alt);

/* The point operations of the double-scalar multiplication. Points are X, Y, Z,
 * T (extended; projective ignores T) or y - x, y + x, 2d x y (precomputed).
 * Inputs up to 2p, outputs weakly reduced (below 2^255 + 2^11). */
void edwards25519_scalarmuldouble_epdouble(uint64_t p3[16], const uint64_t p1[12])
    YWK_SYM(edwards25519_scalarmuldouble_epdouble);
void edwards25519_scalarmuldouble_pdouble(uint64_t p3[12], const uint64_t p1[12])
    YWK_SYM(edwards25519_scalarmuldouble_pdouble);
void edwards25519_scalarmuldouble_epadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[16])
    YWK_SYM(edwards25519_scalarmuldouble_epadd);
void edwards25519_scalarmuldouble_pepadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[12])
    YWK_SYM(edwards25519_scalarmuldouble_pepadd);
void edwards25519_scalarmuldouble_alt_epdouble(uint64_t p3[16], const uint64_t p1[12])
    YWK_SYM(edwards25519_scalarmuldouble_alt_epdouble);
void edwards25519_scalarmuldouble_alt_pdouble(uint64_t p3[12], const uint64_t p1[12])
    YWK_SYM(edwards25519_scalarmuldouble_alt_pdouble);
void edwards25519_scalarmuldouble_alt_epadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[16])
    YWK_SYM(edwards25519_scalarmuldouble_alt_epadd);
void edwards25519_scalarmuldouble_alt_pepadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[12])
    YWK_SYM(edwards25519_scalarmuldouble_alt_pepadd);

/* 32-byte encoding of an affine point with reduced coordinates: y with bit 255
 * replaced by bit 0 of x. */
void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) YWK_SYM(edwards25519_encode);

/* Decodes 32 bytes into an affine point: 0 when they are the canonical
 * encoding of a curve point, 1 when not (z is then written with values not to
 * be used). */
uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) YWK_SYM(edwards25519_decode);
uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) YWK_SYM(edwards25519_decode_alt);

/* Scalars modulo the group order n = 2^252 + 27742317777372353535851937790883648493. */
/* z = x mod n for the k-word number x. */
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x) YWK_SYM(bignum_mod_n25519);
/* z = (x * y + c) mod n for any four-word x, y, c. */
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4])
    YWK_SYM(bignum_madd_n25519);
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4])
    YWK_SYM(bignum_madd_n25519_alt);
/* z = (-x) mod p for x in [0, p]. */
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) YWK_SYM(bignum_neg_p25519);

YWK_END_DECLS

/* The plain builds need BMI2 (word 2, bit 8) and ADX (word 2, bit 19). */
static inline int curve25519_use_mulx(void) {
  return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100;
}

#endif
