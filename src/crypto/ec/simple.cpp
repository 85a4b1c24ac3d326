// Point routines independent of the field representation: they reach the
// field through the group's method, so every curve implementation shares them.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Provides point operations on Jacobian coordinates, where (X, Y, Z) stands for x = X/Z^2, y =
// Y/Z^3 and Z = 0 means infinity. Field multiplication and squaring come from the group's method
// table, and the other field steps from the ec_felem helpers. Conversions to affine are passed on
// to the method and report an error when it has no such entry. The predicates build word masks and
// combine them without branching on coordinates, and the x-coordinate functions build on each
// other, from bytes to scalar to comparison.
void ec_GFp_simple_point_init(EC_JACOBIAN_POINT* point) {
  memset(point, 0, sizeof(*point));
}

// Z = 0 alone marks infinity; clearing X and Y as well gives the point one fixed representation.
void ec_GFp_simple_point_set_to_infinity(const EC_GROUP*, EC_JACOBIAN_POINT* point) {
  memset(point, 0, sizeof(*point));
}

void ec_GFp_simple_point_copy(EC_JACOBIAN_POINT* dest, const EC_JACOBIAN_POINT* src) {
  dest->X = src->X;
  dest->Y = src->Y;
  dest->Z = src->Z;
}

// Leaves a valid point in out: the generator once the group has one, otherwise infinity.
void ec_set_to_safe_point(const EC_GROUP* group, EC_JACOBIAN_POINT* out) {
  if (group->has_order)
    ec_GFp_simple_point_copy(out, &group->generator.coords);
  else
    ec_GFp_simple_point_set_to_infinity(group, out);
}

int ec_point_set_affine_coordinates(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_FIELD_ELEMENT* x,
                                    const EC_FIELD_ELEMENT* y) {
  void (*const felem_mul)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) =
      group->method->felem_mul;
  void (*const felem_sqr)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) = group->method->felem_sqr;
  // y^2 = (x^2 + a)·x + b
  EC_FIELD_ELEMENT lhs, rhs;
  felem_sqr(group, &lhs, y);
  felem_sqr(group, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->a);
  felem_mul(group, &rhs, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->b);
  if (!ec_felem_equal(group, &lhs, &rhs)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    // The generator's Z is one, so its X and Y are its affine coordinates.
    if (group->has_order) {
      // The failed input is replaced by a point on the curve, so a caller that ignores the return
      // value does not go on computing with an off-curve point.
      out->X = group->generator.coords.X;
      out->Y = group->generator.coords.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

// Each output is optional and null skips it. A failure part way leaves the earlier outputs already
// written.
int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b) {
  if (p != nullptr && BN_copy(p, &group->field.N) == nullptr) return 0;
  if (a != nullptr && !ec_felem_to_bignum(group, a, &group->a)) return 0;
  if (b != nullptr && !ec_felem_to_bignum(group, b, &group->b)) return 0;
  return 1;
}

void ec_affine_to_jacobian(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_AFFINE_POINT* in) {
  out->X = in->X;
  out->Y = in->Y;
  // One must come from ec_felem_one because its words depend on the field representation; in
  // Montgomery form it is not the integer 1.
  out->Z = *ec_felem_one(group);
}

int ec_jacobian_to_affine(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in) {
  if (group->method->point_get_affine_coordinates == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  return group->method->point_get_affine_coordinates(group, in, &out->X, &out->Y);
}

// The batch entry is optional: the P-521 method, for one, leaves it null, so for that curve this
// returns 0 with an error.
int ec_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in, size_t num) {
  if (group->method->jacobian_to_affine_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  return group->method->jacobian_to_affine_batch(group, out, in, num);
}

// One mask drives all three coordinates, so out never mixes coordinates of a and b. There is no
// branch on the mask, which keeps the choice out of the control flow.
void ec_point_select(const EC_GROUP* group, EC_JACOBIAN_POINT* out, BN_ULONG mask, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
  ec_felem_select(group, &out->Z, mask, &a->Z, &b->Z);
}

int ec_get_x_coordinate_as_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, size_t max_out,
                                 const EC_JACOBIAN_POINT* p) {
  // The length is that of the field prime, not of this x, so output has a fixed size: 66 bytes for
  // P-521, whose prime has 521 bits. A shorter buffer is refused before anything is written.
  const size_t len = BN_num_bytes(&group->field.N);
  YWK_ASSERT(len <= EC_MAX_BYTES);
  if (max_out < len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  EC_FIELD_ELEMENT x;
  if (group->method->point_get_affine_coordinates == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  // The null y asks for x alone.
  if (!group->method->point_get_affine_coordinates(group, p, &x, nullptr)) return 0;
  ec_felem_to_bytes(group, out, out_len, &x);
  *out_len = len;
  return 1;
}

int ec_get_x_coordinate_as_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const EC_JACOBIAN_POINT* p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(group, bytes, &len, sizeof(bytes), p)) return 0;
  // x < p < 2n on every built-in curve, so one conditional subtraction of n
  // reduces it; the extra word takes the bits above the order's width.
  const size_t width = static_cast<size_t>(group->order.N.width);
  BN_ULONG words[EC_MAX_FIELD_WORDS + 1] = {0};
  bn_big_endian_to_words(words, width + 1, bytes, len);
  // words[width] is passed as the carry above the low width words. In small numbers, with n = 19,
  // an x of 21 becomes 2 and an x of 7 stays 7.
  bn_reduce_once(out->words, words, words[width], group->order.N.d, width);
  return 1;
}

int ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_JACOBIAN_POINT* p) {
  // The mask is all ones for a nonzero Z, so its complement has low bit 0; for Z = 0 the low bit
  // is 1.
  return static_cast<int>(~ec_felem_non_zero_mask(group, &p->Z) & 1);
}

int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_JACOBIAN_POINT* p) {
  // y^2 = x^3 + a·x·z^4 + b·z^6 in Jacobian coordinates.
  void (*const felem_mul)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) =
      group->method->felem_mul;
  void (*const felem_sqr)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) = group->method->felem_sqr;
  EC_FIELD_ELEMENT rh, z2, z4, z6, tmp;
  // rh is built as (X^2 + a·Z^4)·X + b·Z^6, which saves computing X^3 separately.
  felem_sqr(group, &rh, &p->X);
  felem_sqr(group, &z2, &p->Z);
  felem_sqr(group, &z4, &z2);
  felem_mul(group, &z6, &z4, &z2);
  if (group->a_equals_minus_three) {
    // With a = -3 the term a·Z^4 is -3·Z^4, so two additions and a subtraction replace a field
    // multiplication.
    ec_felem_add(group, &tmp, &z4, &z4);
    ec_felem_add(group, &tmp, &tmp, &z4);
    ec_felem_sub(group, &rh, &rh, &tmp);
  } else {
    felem_mul(group, &tmp, &z4, &group->a);
    ec_felem_add(group, &rh, &rh, &tmp);
  }
  felem_mul(group, &rh, &rh, &p->X);
  felem_mul(group, &tmp, &z6, &group->b);
  ec_felem_add(group, &rh, &rh, &tmp);
  felem_sqr(group, &tmp, &p->Y);
  ec_felem_sub(group, &tmp, &tmp, &rh);
  const BN_ULONG not_equal = ec_felem_non_zero_mask(group, &tmp);
  const BN_ULONG finite = ec_felem_non_zero_mask(group, &p->Z);
  // Infinity counts as on the curve: with Z = 0 the finite mask is 0, which discards the
  // equation's outcome whatever X and Y hold.
  return static_cast<int>(~(not_equal & finite) & 1);
}

int ec_GFp_simple_points_equal(const EC_GROUP* group, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b) {
  // (Xa·Zb^2, Ya·Zb^3) against (Xb·Za^2, Yb·Za^3), which needs no inversion.
  void (*const felem_mul)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) =
      group->method->felem_mul;
  void (*const felem_sqr)(const EC_GROUP*, EC_FIELD_ELEMENT*, const EC_FIELD_ELEMENT*) = group->method->felem_sqr;
  EC_FIELD_ELEMENT za2, zb2, xa, xb, ya, yb, diff;
  felem_sqr(group, &zb2, &b->Z);
  felem_mul(group, &xa, &a->X, &zb2);
  felem_sqr(group, &za2, &a->Z);
  felem_mul(group, &xb, &b->X, &za2);
  ec_felem_sub(group, &diff, &xa, &xb);
  const BN_ULONG x_not_equal = ec_felem_non_zero_mask(group, &diff);

  // From here zb2 and za2 hold the cubes Zb^3 and Za^3, so the x products above have to be
  // finished first.
  felem_mul(group, &zb2, &zb2, &b->Z);
  felem_mul(group, &ya, &a->Y, &zb2);
  felem_mul(group, &za2, &za2, &a->Z);
  felem_mul(group, &yb, &b->Y, &za2);
  ec_felem_sub(group, &diff, &ya, &yb);
  const BN_ULONG y_not_equal = ec_felem_non_zero_mask(group, &diff);

  const BN_ULONG a_nz = ec_felem_non_zero_mask(group, &a->Z);
  const BN_ULONG b_nz = ec_felem_non_zero_mask(group, &b->Z);
  // The Z masks are needed because an all-zero point makes both cross products 0 and would match
  // any other point. With only a at infinity, a_nz is 0 and b_nz all ones, so both terms vanish
  // and the result is 0. With both at infinity the second term gives 1, whatever X and Y are.
  const BN_ULONG equal = (a_nz & b_nz & ~x_not_equal & ~y_not_equal) | ~(a_nz | b_nz);
  return static_cast<int>(equal & 1);
}

// Negating Y negates y = Y/Z^3 and keeps x. Z is untouched, so infinity stays infinity.
void ec_GFp_simple_invert(const EC_GROUP* group, EC_JACOBIAN_POINT* p) {
  ec_felem_neg(group, &p->Y, &p->Y);
}

int ec_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  return group->method->cmp_x_coordinate(group, p, r);
}

// Tests whether the affine x, reduced mod n, equals r, so an x of n + 2 matches r = 2. r must be a
// reduced, plain scalar, not a Montgomery one.
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  // Infinity has no x-coordinate, so it matches no r, not even zero.
  if (ec_GFp_simple_is_at_infinity(group, p)) return 0;
  EC_SCALAR_VALUE x;
  // The && keeps x from being read when the conversion failed and left it unset; that case also
  // returns 0.
  return ec_get_x_coordinate_as_scalar(group, &x, p) && ec_scalar_equal_vartime(group, &x, r);
}
