// The generic Montgomery method: Jacobian point arithmetic over the
// fixed-width Montgomery field routines. secp256k1 uses it whole; other
// methods borrow some of its slots.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// Doubles, adds and compares Jacobian points and converts them to affine ones, with coordinates in
// Montgomery form and below p, and publishes the routines through one method table filled on first
// use. The formulas go through the short wrappers here, so a line reads as one field operation.
// Doubling and addition build their result in locals, so r may be an input. Addition hands equal
// points to doubling. Both affine conversions fail on infinity, while the x comparison answers 0.
inline void mul(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  ec_GFp_mont_felem_mul(g, r, a, b);
}
inline void sqr(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  ec_GFp_mont_felem_sqr(g, r, a);
}
inline void add(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  ec_felem_add(g, r, a, b);
}
inline void sub(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  ec_felem_sub(g, r, a, b);
}

void felem_inv0(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a) {
  bn_mod_inverse0_prime_mont_small(out->words, a->words, static_cast<size_t>(group->field.N.width), &group->field);
}

// Static storage starts zeroed, so a slot that init_mont_method does not assign stays null;
// mul_public is the only one.
EC_METHOD g_mont_method;
CRYPTO_once_t g_mont_method_once = CRYPTO_ONCE_INIT;

void init_mont_method() {
  EC_METHOD* m = &g_mont_method;
  m->point_get_affine_coordinates = ec_GFp_mont_point_get_affine_coordinates;
  m->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  m->add = ec_GFp_mont_add;
  m->dbl = ec_GFp_mont_dbl;
  m->mul = ec_GFp_mont_mul;
  m->mul_base = ec_GFp_mont_mul_base;
  m->mul_batch = ec_GFp_mont_mul_batch;
  m->mul_public_batch = ec_GFp_mont_mul_public_batch;
  m->init_precomp = ec_GFp_mont_init_precomp;
  m->mul_precomp = ec_GFp_mont_mul_precomp;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
}

}  // namespace

// CRYPTO_once lets the fill run a single time and finish before a caller gets the pointer, so
// threads may race here.
const EC_METHOD* EC_GFp_mont_method(void) {
  CRYPTO_once(&g_mont_method_once, init_mont_method);
  return &g_mont_method;
}

void ec_GFp_mont_dbl(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  // The flag is a public property of the curve, so this branch tells nothing about the point. Both
  // formulas end with Z3 = 2YZ, so infinity (Z = 0) doubles to infinity with no special case.
  if (group->a_equals_minus_three) {
    // 2007 Bernstein-Lange "dbl-2001-b" for a = -3.
    EC_FIELD_ELEMENT delta, gamma, beta, t0, t1, t2, alpha, fourbeta, eightbeta;
    sqr(group, &delta, &a->Z);
    sqr(group, &gamma, &a->Y);
    mul(group, &beta, &a->X, &gamma);

    // alpha = 3(X - Z^2)(X + Z^2) = 3X^2 - 3Z^4, a factoring that holds only for a = -3. For X =
    // 2, Y = 3, Z = 1: t0 = 1, t1 = 9, alpha = 9.
    sub(group, &t0, &a->X, &delta);
    add(group, &t1, &a->X, &delta);
    add(group, &t2, &t1, &t1);
    add(group, &t1, &t1, &t2);
    mul(group, &alpha, &t0, &t1);

    EC_FIELD_ELEMENT x3, y3, z3;
    sqr(group, &x3, &alpha);
    add(group, &fourbeta, &beta, &beta);
    add(group, &fourbeta, &fourbeta, &fourbeta);
    add(group, &eightbeta, &fourbeta, &fourbeta);
    sub(group, &x3, &x3, &eightbeta);

    // delta may be reused because t0 and t1 have already taken its old value. (Y + Z)^2 - (Y^2 +
    // Z^2) = 2YZ, in the example 16 - 10 = 6.
    add(group, &delta, &gamma, &delta);
    add(group, &t0, &a->Y, &a->Z);
    sqr(group, &z3, &t0);
    sub(group, &z3, &z3, &delta);

    // y3 = alpha(4·beta - x3) - 8·Y^4. In the example beta = 18 and x3 = 81 - 144 = -63, so y3 =
    // 9·135 - 648 = 567.
    sub(group, &y3, &fourbeta, &x3);
    add(group, &gamma, &gamma, &gamma);
    sqr(group, &gamma, &gamma);
    mul(group, &y3, &alpha, &y3);
    add(group, &gamma, &gamma, &gamma);
    sub(group, &y3, &y3, &gamma);
    r->X = x3;
    r->Y = y3;
    r->Z = z3;
    return;
  }
  // "dbl-2007-bl" for a general a.
  EC_FIELD_ELEMENT xx, yy, yyyy, zz, s, m, t, x3, y3, z3;
  sqr(group, &xx, &a->X);
  sqr(group, &yy, &a->Y);
  sqr(group, &yyyy, &yy);
  sqr(group, &zz, &a->Z);

  add(group, &t, &a->X, &yy);
  sqr(group, &s, &t);
  sub(group, &s, &s, &xx);
  sub(group, &s, &s, &yyyy);
  add(group, &s, &s, &s);

  // m = 3X^2 + a·Z^4; group->a must be in Montgomery form for this product to stay in it.
  sqr(group, &t, &zz);
  mul(group, &m, &group->a, &t);
  add(group, &m, &m, &xx);
  add(group, &m, &m, &xx);
  add(group, &m, &m, &xx);

  sqr(group, &x3, &m);
  sub(group, &x3, &x3, &s);
  sub(group, &x3, &x3, &s);

  add(group, &t, &a->Y, &a->Z);
  sqr(group, &z3, &t);
  sub(group, &z3, &z3, &yy);
  sub(group, &z3, &z3, &zz);

  sub(group, &t, &s, &x3);
  mul(group, &y3, &m, &t);
  add(group, &yyyy, &yyyy, &yyyy);
  add(group, &yyyy, &yyyy, &yyyy);
  add(group, &yyyy, &yyyy, &yyyy);
  sub(group, &y3, &y3, &yyyy);
  r->X = x3;
  r->Y = y3;
  r->Z = z3;
}

void ec_GFp_mont_add(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b) {
  // Catches only the same object; equal points in two objects are found by the mask test below.
  if (a == b) {
    ec_GFp_mont_dbl(group, r, a);
    return;
  }
  // "add-2007-bl", with the infinity cases chosen by masks at the end.
  EC_FIELD_ELEMENT z1z1, z2z2, u1, two_z1z2, s1, u2, h, z_out, z1z1z1, s2, rr, t;
  const BN_ULONG z1nz = ec_felem_non_zero_mask(group, &a->Z);
  const BN_ULONG z2nz = ec_felem_non_zero_mask(group, &b->Z);

  sqr(group, &z1z1, &a->Z);
  sqr(group, &z2z2, &b->Z);
  mul(group, &u1, &a->X, &z2z2);
  add(group, &t, &a->Z, &b->Z);
  sqr(group, &two_z1z2, &t);
  sub(group, &two_z1z2, &two_z1z2, &z1z1);
  sub(group, &two_z1z2, &two_z1z2, &z2z2);

  mul(group, &s1, &b->Z, &z2z2);
  mul(group, &s1, &s1, &a->Y);

  mul(group, &u2, &b->X, &z1z1);
  // u1 and u2 bring both x values over one denominator, so for finite points h is zero exactly
  // when they match. For opposite points h = 0 makes z_out zero, which is the correct sum,
  // infinity.
  sub(group, &h, &u2, &u1);
  const BN_ULONG xneq = ec_felem_non_zero_mask(group, &h);

  mul(group, &z_out, &h, &two_z1z2);

  mul(group, &z1z1z1, &a->Z, &z1z1);
  mul(group, &s2, &b->Y, &z1z1z1);
  sub(group, &rr, &s2, &s1);
  // p is odd, so doubling never turns a non-zero difference into zero and yneq stays a valid test.
  add(group, &rr, &rr, &rr);
  const BN_ULONG yneq = ec_felem_non_zero_mask(group, &rr);

  // Two equal finite points need the doubling formula. Scalar multiplication
  // never adds equal finite points except with negligible probability, so
  // this branch reveals nothing in practice.
  if (constant_time_declassify_int(static_cast<int>(z1nz & z2nz & ~(xneq | yneq) & 1))) {
    ec_GFp_mont_dbl(group, r, a);
    return;
  }

  EC_FIELD_ELEMENT i, j, v, x_out, y_out;
  add(group, &i, &h, &h);
  sqr(group, &i, &i);
  mul(group, &j, &h, &i);
  mul(group, &v, &u1, &i);

  sqr(group, &x_out, &rr);
  sub(group, &x_out, &x_out, &j);
  sub(group, &x_out, &x_out, &v);
  sub(group, &x_out, &x_out, &v);

  sub(group, &y_out, &v, &x_out);
  mul(group, &y_out, &y_out, &rr);
  EC_FIELD_ELEMENT s1j;
  mul(group, &s1j, &s1, &j);
  sub(group, &y_out, &y_out, &s1j);
  sub(group, &y_out, &y_out, &s1j);

  // With a at infinity the first select of a pair takes b; with b at infinity the second takes a.
  // Writing r one coordinate at a time leaves the coordinates still to be read intact when r is a
  // or b.
  ec_felem_select(group, &x_out, z1nz, &x_out, &b->X);
  ec_felem_select(group, &r->X, z2nz, &x_out, &a->X);
  ec_felem_select(group, &y_out, z1nz, &y_out, &b->Y);
  ec_felem_select(group, &r->Y, z2nz, &y_out, &a->Y);
  ec_felem_select(group, &z_out, z1nz, &z_out, &b->Z);
  ec_felem_select(group, &r->Z, z2nz, &z_out, &a->Z);
}

// x = X/Z^2 and y = Y/Z^3 share one inversion. A null x or y is skipped; at infinity neither is
// written.
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, EC_FIELD_ELEMENT* x,
                                             EC_FIELD_ELEMENT* y) {
  if (constant_time_declassify_int(ec_GFp_simple_is_at_infinity(group, p))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FIELD_ELEMENT zinv, zinv2;
  felem_inv0(group, &zinv, &p->Z);
  sqr(group, &zinv2, &zinv);
  if (x != nullptr) mul(group, x, &p->X, &zinv2);
  if (y != nullptr) {
    // zinv2 becomes Z^-3 here, so x must be computed before this.
    mul(group, &zinv2, &zinv2, &zinv);
    mul(group, y, &p->Y, &zinv2);
  }
  return 1;
}

int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in,
                                         size_t num) {
  if (num == 0) return 1;
  // Montgomery's simultaneous inversion; out[i].X holds the prefix products
  // until the downward walk has used them.
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) mul(group, &out[i].X, &out[i - 1].X, &in[i].Z);
  // p is prime, so one Z = 0 anywhere makes the last product zero, and one test covers the batch.
  if (constant_time_declassify_int(static_cast<int>(~ec_felem_non_zero_mask(group, &out[num - 1].X) & 1))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FIELD_ELEMENT zinvprod;
  felem_inv0(group, &zinvprod, &out[num - 1].X);
  // With Z = 2, 3, 5 the prefixes are 2, 6, 30 and zinvprod starts as 1/30. i = 2 gives zinv =
  // 6/30 = 1/5 and leaves 1/6; i = 1 gives 2/6 = 1/3 and leaves 1/2, the inverse for i = 0.
  for (size_t i = num; i-- > 0;) {
    EC_FIELD_ELEMENT zinv, zinv2;
    if (i > 0) {
      mul(group, &zinv, &zinvprod, &out[i - 1].X);
      mul(group, &zinvprod, &zinvprod, &in[i].Z);
    } else {
      zinv = zinvprod;
    }
    sqr(group, &zinv2, &zinv);
    mul(group, &out[i].X, &in[i].X, &zinv2);
    mul(group, &out[i].Y, &in[i].Y, &zinv2);
    mul(group, &out[i].Y, &out[i].Y, &zinv);
  }
  return 1;
}

int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  // The shortcut needs r, which is below n, to be a valid field element as well, and both moduli
  // to have the same word count.
  if (!group->field_exceeds_order || group->field.N.width != group->order.N.width)
    return ec_GFp_simple_cmp_x_coordinate(group, p, r);
  if (ec_GFp_simple_is_at_infinity(group, p)) return 0;
  // x = X/Z^2 is compared as r·Z^2 = X, avoiding the inversion. A Montgomery
  // product of the plain r with the Montgomery Z^2 is r·Z^2 as a plain value.
  const size_t width = static_cast<size_t>(group->field.N.width);
  EC_FIELD_ELEMENT z2, r_z2, x_plain, r_field;
  sqr(group, &z2, &p->Z);
  memset(&r_field, 0, sizeof(r_field));
  memcpy(r_field.words, r->words, width * sizeof(BN_ULONG));
  mul(group, &r_z2, &r_field, &z2);
  bn_from_montgomery_small(x_plain.words, width, p->X.words, width, &group->field);
  if (ec_felem_equal(group, &r_z2, &x_plain)) return 1;
  // p < 2n, so the only other x that reduces to r is r + n.
  BN_ULONG carry = bn_add_words(r_field.words, r->words, group->order.N.d, width);
  // A carry or a sum of p or more is no field element. With p = 23 and n = 19, r = 2 also tries
  // 21, while r = 5 would need 24 and stops.
  if (carry == 0 && bn_less_than_words(r_field.words, group->field.N.d, width)) {
    mul(group, &r_z2, &r_field, &z2);
    if (ec_felem_equal(group, &r_z2, &x_plain)) return 1;
  }
  return 0;
}
