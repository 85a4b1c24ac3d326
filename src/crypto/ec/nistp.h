/* Point arithmetic and scalar multiplication shared by the NIST-prime
 * backends, driven by a per-curve record of field and point operations. Every
 * curve served here has a = -3. */
#ifndef QUILLON_CRYPTO_EC_NISTP_H
#define QUILLON_CRYPTO_EC_NISTP_H

#include "crypto/ec/internal.h"

YWK_BEGIN_DECLS

/* Field elements are `limbs` words, fully reduced, in the curve's own
 * representation; every operation accepts an output that is also an input. */
typedef struct {
  size_t limbs;
  size_t field_bits;
  void (*field_add)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*field_sub)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*field_mul)(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b);
  void (*field_sqr)(BN_ULONG* out, const BN_ULONG* a);
  void (*field_neg)(BN_ULONG* out, const BN_ULONG* a);
  /* 0 exactly when a = 0. */
  BN_ULONG (*field_is_nonzero)(const BN_ULONG* a);
  const BN_ULONG* field_one;
  void (*point_double)(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                       const BN_ULONG* z1);
  void (*point_add)(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                    const BN_ULONG* z1, int mixed, const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2);
  /* [k][m] = (2m+1)·2^(20k)·G as affine x ‖ y, k < ceil(ceil(field_bits/5)/4),
   * m < 16. */
  const BN_ULONG* base_table;
} EC_NISTP_CURVE_OPS;

#define EC_NISTP_MAX_LIMBS 9
/* Signed digits of the fixed-base recoding: ceil(field_bits / 5). */
#define EC_NISTP_MAX_RWNAF_DIGITS 105

void ec_nistp_point_double(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                           const BN_ULONG* y1, const BN_ULONG* z1) YWK_SYM(ec_nistp_point_double);
/* mixed != 0: the second point is affine (z2 is still read; callers pass
 * field_one). The outputs may be the first point's arrays. */
void ec_nistp_point_add(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                        const BN_ULONG* y1, const BN_ULONG* z1, int mixed, const BN_ULONG* x2, const BN_ULONG* y2,
                        const BN_ULONG* z2) YWK_SYM(ec_nistp_point_add);
/* scalar·G, constant time in the scalar (below the group order). */
void ec_nistp_scalar_mul_base(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x_out, BN_ULONG* y_out, BN_ULONG* z_out,
                              const EC_SCALAR_VALUE* scalar) YWK_SYM(ec_nistp_scalar_mul_base);
/* g_scalar·G + p_scalar·P for public scalars. The outputs must hold the point
 * at infinity on entry: with both scalars zero nothing is written. */
void ec_nistp_scalar_mul_public(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x_out, BN_ULONG* y_out, BN_ULONG* z_out,
                                const EC_SCALAR_VALUE* g_scalar, const BN_ULONG* x_p, const BN_ULONG* y_p,
                                const BN_ULONG* z_p, const EC_SCALAR_VALUE* p_scalar)
    YWK_SYM(ec_nistp_scalar_mul_public);
void ec_nistp_point_to_coordinates(BN_ULONG* x, BN_ULONG* y, BN_ULONG* z, const BN_ULONG* point, size_t limbs)
    YWK_SYM(ec_nistp_point_to_coordinates);
void ec_nistp_coordinates_to_point(BN_ULONG* point, const BN_ULONG* x, const BN_ULONG* y, const BN_ULONG* z,
                                   size_t limbs) YWK_SYM(ec_nistp_coordinates_to_point);
/* Odd signed 5-bit digits of scalar (or scalar + 1 when it is even),
 * ceil(bits/5) of them, least significant first. */
void ec_nistp_scalar_rwnaf(int16_t* out, const EC_SCALAR_VALUE* scalar, size_t bits) YWK_SYM(ec_nistp_scalar_rwnaf);

YWK_END_DECLS

#endif
