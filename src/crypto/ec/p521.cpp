// The P-521 method: field elements are plain values below 2^521 - 1, read
// into the nine-word kernels through their 66-byte little-endian image and
// written back with the rest of the element cleared; the shared NIST-prime
// routines run over the P-521 record.
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/ec/p521_kernels.h"
#include "crypto/err/err.h"
#include "crypto/thread/thread.h"

#include <string.h>

#define P521_LIMBS 9

alignas(64) const BN_ULONG p521_g_pre_comp[27 * 16 * 2 * 9] =
#include "crypto/ec/p521_table.inc"
    ;

namespace {

constexpr BN_ULONG kOne[P521_LIMBS] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

void load(BN_ULONG out[P521_LIMBS], const EC_FIELD_ELEMENT* in) {
  bignum_fromlebytes_p521(out, reinterpret_cast<const uint8_t*>(in->words));
}

void store(EC_FIELD_ELEMENT* out, const BN_ULONG in[P521_LIMBS]) {
  memset(out->words, 0, sizeof(out->words));
  bignum_tolebytes_p521(reinterpret_cast<uint8_t*>(out->words), in);
}

void mul_selector(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  if (ec_nistp_use_bmi2_adx())
    bignum_mul_p521(z, x, y);
  else
    bignum_mul_p521_alt(z, x, y);
}

void sqr_selector(BN_ULONG* z, const BN_ULONG* x) {
  if (ec_nistp_use_bmi2_adx())
    bignum_sqr_p521(z, x);
  else
    bignum_sqr_p521_alt(z, x);
}

void felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_add_p521(z, x, y);
}
void felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_sub_p521(z, x, y);
}
void felem_neg(BN_ULONG* z, const BN_ULONG* x) {
  bignum_neg_p521(z, x);
}
BN_ULONG felem_nz(const BN_ULONG* x) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < P521_LIMBS; i++) acc |= x[i];
  return acc;
}

void jdouble(BN_ULONG out[3 * P521_LIMBS], const BN_ULONG in[3 * P521_LIMBS]) {
  if (ec_nistp_use_bmi2_adx())
    p521_jdouble(out, in);
  else
    p521_jdouble_alt(out, in);
}

void point_double(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                  const BN_ULONG* z1) {
  BN_ULONG in[3 * P521_LIMBS], out[3 * P521_LIMBS];
  ec_nistp_coordinates_to_point(in, x1, y1, z1, P521_LIMBS);
  jdouble(out, in);
  ec_nistp_point_to_coordinates(x3, y3, z3, out, P521_LIMBS);
}

void point_add(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1, const BN_ULONG* z1,
               int mixed, const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2) {
  ec_nistp_point_add(p521_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

EC_NISTP_CURVE_OPS g_ops;
CRYPTO_once_t g_ops_once = CRYPTO_ONCE_INIT;

void load_point(BN_ULONG x[P521_LIMBS], BN_ULONG y[P521_LIMBS], BN_ULONG z[P521_LIMBS], const EC_JACOBIAN_POINT* p) {
  load(x, &p->X);
  load(y, &p->Y);
  load(z, &p->Z);
}

void store_point(EC_JACOBIAN_POINT* r, const BN_ULONG x[P521_LIMBS], const BN_ULONG y[P521_LIMBS],
                 const BN_ULONG z[P521_LIMBS]) {
  store(&r->X, x);
  store(&r->Y, y);
  store(&r->Z, z);
}

int get_affine(const EC_GROUP* group, const EC_JACOBIAN_POINT* point, EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y) {
  if (constant_time_declassify_int(ec_GFp_simple_is_at_infinity(group, point))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  BN_ULONG z[P521_LIMBS], zinv[P521_LIMBS], t[P521_LIMBS];
  load(z, &point->Z);
  bignum_inv_p521(zinv, z);
  sqr_selector(zinv, zinv);  // Z^-2
  if (x != nullptr) {
    load(t, &point->X);
    mul_selector(t, t, zinv);
    store(x, t);
  }
  if (y != nullptr) {
    sqr_selector(zinv, zinv);  // Z^-4
    load(t, &point->Y);
    mul_selector(t, t, z);
    mul_selector(t, t, zinv);
    store(y, t);
  }
  return 1;
}

void add(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b) {
  BN_ULONG xa[P521_LIMBS], ya[P521_LIMBS], za[P521_LIMBS], xb[P521_LIMBS], yb[P521_LIMBS], zb[P521_LIMBS];
  load_point(xa, ya, za, a);
  load_point(xb, yb, zb, b);
  ec_nistp_point_add(p521_methods(), xa, ya, za, xa, ya, za, 0, xb, yb, zb);
  store_point(r, xa, ya, za);
}

void dbl(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  BN_ULONG x[P521_LIMBS], y[P521_LIMBS], z[P521_LIMBS], in[3 * P521_LIMBS], out[3 * P521_LIMBS];
  load_point(x, y, z, a);
  ec_nistp_coordinates_to_point(in, x, y, z, P521_LIMBS);
  jdouble(out, in);
  ec_nistp_point_to_coordinates(x, y, z, out, P521_LIMBS);
  store_point(r, x, y, z);
}

void mul(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* scalar) {
  BN_ULONG in[3 * P521_LIMBS] = {0}, out[3 * P521_LIMBS] = {0};
  load_point(in, in + P521_LIMBS, in + 2 * P521_LIMBS, p);
  if (ec_nistp_use_bmi2_adx())
    p521_jscalarmul(out, scalar->words, in);
  else
    p521_jscalarmul_alt(out, scalar->words, in);
  store_point(r, out, out + P521_LIMBS, out + 2 * P521_LIMBS);
}

void mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
  BN_ULONG x[P521_LIMBS] = {0}, y[P521_LIMBS] = {0}, z[P521_LIMBS] = {0};
  ec_nistp_scalar_mul_base(p521_methods(), x, y, z, scalar);
  store_point(r, x, y, z);
}

void mul_public(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar, const EC_JACOBIAN_POINT* p,
                const EC_SCALAR_VALUE* p_scalar) {
  BN_ULONG x[P521_LIMBS] = {0}, y[P521_LIMBS] = {0}, z[P521_LIMBS] = {0};
  BN_ULONG px[P521_LIMBS] = {0}, py[P521_LIMBS] = {0}, pz[P521_LIMBS] = {0};
  load_point(px, py, pz, p);
  ec_nistp_scalar_mul_public(p521_methods(), x, y, z, g_scalar, px, py, pz, p_scalar);
  store_point(r, x, y, z);
}

void felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  BN_ULONG x[P521_LIMBS], y[P521_LIMBS];
  load(x, a);
  load(y, b);
  mul_selector(x, x, y);
  store(r, x);
}

void felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  BN_ULONG x[P521_LIMBS];
  load(x, a);
  sqr_selector(x, x);
  store(r, x);
}

EC_METHOD g_method;
CRYPTO_once_t g_method_once = CRYPTO_ONCE_INIT;

void init_method() {
  g_method.point_get_affine_coordinates = get_affine;
  g_method.add = add;
  g_method.dbl = dbl;
  g_method.mul = mul;
  g_method.mul_base = mul_base;
  g_method.mul_public = mul_public;
  g_method.felem_mul = felem_mul;
  g_method.felem_sqr = felem_sqr;
  g_method.felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  g_method.felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  g_method.scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  g_method.scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  g_method.cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

}  // namespace

const EC_NISTP_CURVE_OPS* p521_methods(void) {
  CRYPTO_once(&g_ops_once, [] {
    g_ops = {P521_LIMBS, 521,      felem_add, felem_sub,    mul_selector, sqr_selector,
             felem_neg,  felem_nz, kOne,      point_double, point_add,    p521_g_pre_comp};
  });
  return &g_ops;
}

const EC_METHOD* EC_GFp_nistp521_method(void) {
  CRYPTO_once(&g_method_once, init_method);
  return &g_method;
}
