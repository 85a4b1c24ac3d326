// The method slots that P-384 and P-521 share: each converts the generic
// points into the curve's kernel arrays, runs a kernel or a shared NIST-prime
// routine, and stores the result, so an output may be an input. Curve gives
// kLimbs, load and store of one element, multiplication and squaring in its
// representation, Z^-2 from Z, the doubling and variable-point kernels
// (choosing their build per call) and its record.
#ifndef QUILLON_CRYPTO_EC_NISTP_GLUE_H
#define QUILLON_CRYPTO_EC_NISTP_GLUE_H

#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/err/err.h"

template <typename Curve>
struct NistpGlue {
  static constexpr size_t kLimbs = Curve::kLimbs;

  static void load_point(BN_ULONG* x, BN_ULONG* y, BN_ULONG* z, const EC_JACOBIAN_POINT* p) {
    Curve::load(x, &p->X);
    Curve::load(y, &p->Y);
    Curve::load(z, &p->Z);
  }

  static void store_point(EC_JACOBIAN_POINT* r, const BN_ULONG* x, const BN_ULONG* y, const BN_ULONG* z) {
    Curve::store(&r->X, x);
    Curve::store(&r->Y, y);
    Curve::store(&r->Z, z);
  }

  // The record's doubling: three coordinate arrays through the kernel.
  static void point_double(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                           const BN_ULONG* z1) {
    BN_ULONG in[3 * kLimbs], out[3 * kLimbs];
    ec_nistp_coordinates_to_point(in, x1, y1, z1, kLimbs);
    Curve::jdouble(out, in);
    ec_nistp_point_to_coordinates(x3, y3, z3, out, kLimbs);
  }

  static void point_add(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                        const BN_ULONG* z1, int mixed, const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2) {
    ec_nistp_point_add(Curve::ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }

  static void add(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b) {
    BN_ULONG xa[kLimbs], ya[kLimbs], za[kLimbs], xb[kLimbs], yb[kLimbs], zb[kLimbs];
    load_point(xa, ya, za, a);
    load_point(xb, yb, zb, b);
    ec_nistp_point_add(Curve::ops(), xa, ya, za, xa, ya, za, 0, xb, yb, zb);
    store_point(r, xa, ya, za);
  }

  static void dbl(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
    BN_ULONG x[kLimbs], y[kLimbs], z[kLimbs];
    load_point(x, y, z, a);
    point_double(x, y, z, x, y, z);
    store_point(r, x, y, z);
  }

  static void mul(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* scalar) {
    BN_ULONG in[3 * kLimbs] = {0}, out[3 * kLimbs] = {0};
    load_point(in, in + kLimbs, in + 2 * kLimbs, p);
    Curve::scalarmul(out, scalar->words, in);
    store_point(r, out, out + kLimbs, out + 2 * kLimbs);
  }

  static void mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
    BN_ULONG x[kLimbs] = {0}, y[kLimbs] = {0}, z[kLimbs] = {0};
    ec_nistp_scalar_mul_base(Curve::ops(), x, y, z, scalar);
    store_point(r, x, y, z);
  }

  // X/Z^2 and Y/Z^3, with the one inversion Curve makes for Z^-2.
  static int get_affine(const EC_GROUP* group, const EC_JACOBIAN_POINT* point, EC_FIELD_ELEMENT* x,
                        EC_FIELD_ELEMENT* y) {
    if (constant_time_declassify_int(ec_GFp_simple_is_at_infinity(group, point))) {
      OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
      return 0;
    }
    BN_ULONG z[kLimbs], t[kLimbs], u[kLimbs];
    Curve::load(z, &point->Z);
    Curve::inv_sqr(u, z);  // Z^-2
    if (x != nullptr) {
      Curve::load(t, &point->X);
      Curve::mul(t, t, u);
      Curve::store(x, t);
    }
    if (y != nullptr) {
      Curve::sqr(u, u);  // Z^-4
      Curve::load(t, &point->Y);
      Curve::mul(t, t, z);
      Curve::mul(t, t, u);
      Curve::store(y, t);
    }
    return 1;
  }

  // The result starts as the point at infinity, as the shared routine needs.
  static void mul_public(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                         const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* p_scalar) {
    BN_ULONG x[kLimbs] = {0}, y[kLimbs] = {0}, z[kLimbs] = {0};
    BN_ULONG px[kLimbs] = {0}, py[kLimbs] = {0}, pz[kLimbs] = {0};
    load_point(px, py, pz, p);
    ec_nistp_scalar_mul_public(Curve::ops(), x, y, z, g_scalar, px, py, pz, p_scalar);
    store_point(r, x, y, z);
  }
};

#endif
