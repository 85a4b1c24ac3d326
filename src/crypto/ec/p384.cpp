// The P-384 method: the generic point and scalar types copied into the
// six-word P-384 kernels, the shared NIST-prime routines over the P-384
// record, and the generic Montgomery slots where the representation is
// shared (R = 2^384 on both sides).
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/ec/p384_kernels.h"
#include "crypto/err/err.h"
#include "crypto/thread/thread.h"

#include <string.h>

#define P384_LIMBS 6

alignas(64) const BN_ULONG p384_g_pre_comp[20 * 16 * 2 * 6] =
#include "crypto/ec/p384_table.inc"
    ;

namespace {

constexpr BN_ULONG kOne[P384_LIMBS] = {0xffffffff00000001, 0x00000000ffffffff, 1, 0, 0, 0};

void load(BN_ULONG out[P384_LIMBS], const EC_FIELD_ELEMENT* in) {
  bignum_littleendian_6(out, in->words);
}

void store(EC_FIELD_ELEMENT* out, const BN_ULONG in[P384_LIMBS]) {
  bignum_littleendian_6(out->words, in);
}

void montmul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  if (ec_nistp_use_bmi2_adx())
    bignum_montmul_p384(z, x, y);
  else
    bignum_montmul_p384_alt(z, x, y);
}

void montsqr(BN_ULONG* z, const BN_ULONG* x) {
  if (ec_nistp_use_bmi2_adx())
    bignum_montsqr_p384(z, x);
  else
    bignum_montsqr_p384_alt(z, x);
}

void felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_add_p384(z, x, y);
}
void felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_sub_p384(z, x, y);
}
void felem_neg(BN_ULONG* z, const BN_ULONG* x) {
  bignum_neg_p384(z, x);
}
BN_ULONG felem_nz(const BN_ULONG* x) {
  return bignum_nonzero_6(x);
}

void point_double(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                  const BN_ULONG* z1) {
  BN_ULONG in[3 * P384_LIMBS], out[3 * P384_LIMBS];
  ec_nistp_coordinates_to_point(in, x1, y1, z1, P384_LIMBS);
  if (ec_nistp_use_bmi2_adx())
    p384_montjdouble(out, in);
  else
    p384_montjdouble_alt(out, in);
  ec_nistp_point_to_coordinates(x3, y3, z3, out, P384_LIMBS);
}

void point_add(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1, const BN_ULONG* z1,
               int mixed, const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2) {
  ec_nistp_point_add(p384_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

EC_NISTP_CURVE_OPS g_ops;
CRYPTO_once_t g_ops_once = CRYPTO_ONCE_INIT;

void load_point(BN_ULONG x[P384_LIMBS], BN_ULONG y[P384_LIMBS], BN_ULONG z[P384_LIMBS], const EC_JACOBIAN_POINT* p) {
  load(x, &p->X);
  load(y, &p->Y);
  load(z, &p->Z);
}

void store_point(EC_JACOBIAN_POINT* r, const BN_ULONG x[P384_LIMBS], const BN_ULONG y[P384_LIMBS],
                 const BN_ULONG z[P384_LIMBS]) {
  store(&r->X, x);
  store(&r->Y, y);
  store(&r->Z, z);
}

int get_affine(const EC_GROUP* group, const EC_JACOBIAN_POINT* point, EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y) {
  if (constant_time_declassify_int(ec_GFp_simple_is_at_infinity(group, point))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  BN_ULONG z[P384_LIMBS], t[P384_LIMBS], u[P384_LIMBS];
  load(z, &point->Z);
  montsqr(t, z);
  bignum_montinv_p384(u, t);  // Z^-2
  if (x != nullptr) {
    load(t, &point->X);
    montmul(t, t, u);
    store(x, t);
  }
  if (y != nullptr) {
    montsqr(u, u);  // Z^-4
    load(t, &point->Y);
    montmul(t, t, z);
    montmul(t, t, u);
    store(y, t);
  }
  return 1;
}

void add(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b) {
  BN_ULONG xa[P384_LIMBS], ya[P384_LIMBS], za[P384_LIMBS], xb[P384_LIMBS], yb[P384_LIMBS], zb[P384_LIMBS];
  load_point(xa, ya, za, a);
  load_point(xb, yb, zb, b);
  ec_nistp_point_add(p384_methods(), xa, ya, za, xa, ya, za, 0, xb, yb, zb);
  store_point(r, xa, ya, za);
}

void dbl(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  BN_ULONG in[3 * P384_LIMBS], out[3 * P384_LIMBS];
  ec_nistp_coordinates_to_point(in, a->X.words, a->Y.words, a->Z.words, P384_LIMBS);
  if (ec_nistp_use_bmi2_adx())
    p384_montjdouble(out, in);
  else
    p384_montjdouble_alt(out, in);
  ec_nistp_point_to_coordinates(r->X.words, r->Y.words, r->Z.words, out, P384_LIMBS);
}

void mul(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* scalar) {
  BN_ULONG in[3 * P384_LIMBS] = {0}, out[3 * P384_LIMBS] = {0};
  ec_nistp_coordinates_to_point(in, p->X.words, p->Y.words, p->Z.words, P384_LIMBS);
  if (ec_nistp_use_bmi2_adx())
    p384_montjscalarmul(out, scalar->words, in);
  else
    p384_montjscalarmul_alt(out, scalar->words, in);
  ec_nistp_point_to_coordinates(r->X.words, r->Y.words, r->Z.words, out, P384_LIMBS);
}

void mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
  BN_ULONG x[P384_LIMBS] = {0}, y[P384_LIMBS] = {0}, z[P384_LIMBS] = {0};
  ec_nistp_scalar_mul_base(p384_methods(), x, y, z, scalar);
  store_point(r, x, y, z);
}

void mul_public(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar, const EC_JACOBIAN_POINT* p,
                const EC_SCALAR_VALUE* p_scalar) {
  BN_ULONG x[P384_LIMBS] = {0}, y[P384_LIMBS] = {0}, z[P384_LIMBS] = {0};
  BN_ULONG px[P384_LIMBS] = {0}, py[P384_LIMBS] = {0}, pz[P384_LIMBS] = {0};
  load_point(px, py, pz, p);
  ec_nistp_scalar_mul_public(p384_methods(), x, y, z, g_scalar, px, py, pz, p_scalar);
  store_point(r, x, y, z);
}

void felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in) {
  BN_ULONG plain[P384_LIMBS];
  load(plain, in);
  if (ec_nistp_use_bmi2_adx())
    bignum_deamont_p384(plain, plain);
  else
    bignum_deamont_p384_alt(plain, plain);
  const size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_big_endian(out, len, plain, P384_LIMBS);
  *out_len = len;
}

int felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len) {
  EC_FIELD_ELEMENT plain;
  if (!ec_GFp_simple_felem_from_bytes(group, &plain, in, len)) return 0;
  BN_ULONG t[P384_LIMBS];
  load(t, &plain);
  if (ec_nistp_use_bmi2_adx())
    bignum_tomont_p384(t, t);
  else
    bignum_tomont_p384_alt(t, t);
  store(out, t);
  return 1;
}

// r·Z^2 against X without an inversion; also r + n, for affine x in [n, p).
int cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  if (ec_GFp_simple_is_at_infinity(group, p)) return 0;
  BN_ULONG z2[P384_LIMBS], rz[P384_LIMBS], x[P384_LIMBS];
  load(z2, &p->Z);
  montmul(z2, z2, z2);
  montmul(rz, r->words, z2);
  load(x, &p->X);
  if (ec_nistp_use_bmi2_adx())
    bignum_deamont_p384(x, x);
  else
    bignum_deamont_p384_alt(x, x);
  if (memcmp(rz, x, sizeof(x)) == 0) return 1;
  BN_ULONG t[P384_LIMBS];
  if (bn_add_words(t, r->words, group->order.N.d, P384_LIMBS) || !bn_less_than_words(t, group->field.N.d, P384_LIMBS))
    return 0;
  montmul(rz, t, z2);
  return memcmp(rz, x, sizeof(x)) == 0;
}

EC_METHOD g_method;
CRYPTO_once_t g_method_once = CRYPTO_ONCE_INIT;

void init_method() {
  g_method.point_get_affine_coordinates = get_affine;
  g_method.jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  g_method.add = add;
  g_method.dbl = dbl;
  g_method.mul = mul;
  g_method.mul_base = mul_base;
  g_method.mul_batch = ec_GFp_mont_mul_batch;
  g_method.mul_public = mul_public;
  g_method.mul_public_batch = ec_GFp_mont_mul_public_batch;
  g_method.init_precomp = ec_GFp_mont_init_precomp;
  g_method.mul_precomp = ec_GFp_mont_mul_precomp;
  g_method.felem_mul = ec_GFp_mont_felem_mul;
  g_method.felem_sqr = ec_GFp_mont_felem_sqr;
  g_method.felem_to_bytes = felem_to_bytes;
  g_method.felem_from_bytes = felem_from_bytes;
  g_method.felem_reduce = ec_GFp_mont_felem_reduce;
  g_method.felem_exp = ec_GFp_mont_felem_exp;
  g_method.scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  g_method.scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  g_method.cmp_x_coordinate = cmp_x_coordinate;
}

}  // namespace

const EC_NISTP_CURVE_OPS* p384_methods(void) {
  CRYPTO_once(&g_ops_once, [] {
    g_ops = {P384_LIMBS, 384,      felem_add, felem_sub,    montmul,   montsqr,
             felem_neg,  felem_nz, kOne,      point_double, point_add, p384_g_pre_comp};
  });
  return &g_ops;
}

const EC_METHOD* EC_GFp_nistp384_method(void) {
  CRYPTO_once(&g_method_once, init_method);
  return &g_method;
}
