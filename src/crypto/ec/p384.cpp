// The P-384 method: the generic point and scalar types copied into the
// six-word P-384 kernels, the shared NIST-prime routines over the P-384
// record, and the generic Montgomery slots where the representation is
// shared (R = 2^384 on both sides).
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp_glue.h"
#include "crypto/ec/p384_kernels.h"
#include "crypto/err/err.h"
#include "crypto/thread/thread.h"

#include <string.h>

// Fills two static tables on first use, each behind its own once flag: a record of curve
// operations for the shared NIST-prime routines, and the method table that
// EC_GFp_nistp384_method() returns. Generic elements enter through P384::load as six words, are
// computed on in Montgomery form, and go back through P384::store. Where a kernel has two bodies,
// the wrapper asks ec_nistp_use_bmi2_adx() at each call. P384::ops() goes through p384_methods(),
// so neither table has to be set up before the other.
#define P384_LIMBS 6

alignas(64) const BN_ULONG p384_g_pre_comp[20 * 16 * 2 * 6] =
#include "crypto/ec/p384_table.inc"
    ;

namespace {

constexpr BN_ULONG kP384FieldOne[P384_LIMBS] = {0xffffffff00000001, 0x00000000ffffffff, 1, 0, 0, 0};

// The product carries a factor 2^-384: two Montgomery operands give a Montgomery result, while one
// Montgomery and one plain operand give a plain one, which cmp_x_coordinate relies on.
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

void p384_felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_add_p384(z, x, y);
}
void p384_felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_sub_p384(z, x, y);
}
void p384_felem_neg(BN_ULONG* z, const BN_ULONG* x) {
  bignum_neg_p384(z, x);
}
// Gives 1 or 0, not a mask. Testing the words is enough because elements stay below p, so zero has
// a single form.
BN_ULONG p384_felem_nz(const BN_ULONG* x) {
  return bignum_nonzero_6(x);
}

struct P384 {
  static constexpr size_t kLimbs = P384_LIMBS;
  // Six words are copied each way; any further words of the element are neither read nor written.
  static void load(BN_ULONG* out, const EC_FIELD_ELEMENT* in) { bignum_littleendian_6(out, in->words); }
  static void store(EC_FIELD_ELEMENT* out, const BN_ULONG* in) { bignum_littleendian_6(out->words, in); }
  static void mul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) { montmul(z, x, y); }
  static void sqr(BN_ULONG* z, const BN_ULONG* x) { montsqr(z, x); }
  // Gives Z^-2, the factor that turns a Jacobian X into affine x. Z = 0 yields 0 and no error, so
  // infinity must be caught separately.
  static void inv_sqr(BN_ULONG* out, const BN_ULONG* z) {
    BN_ULONG z2[P384_LIMBS];
    montsqr(z2, z);
    bignum_montinv_p384(out, z2);
  }
  static void jdouble(BN_ULONG* out, const BN_ULONG* in) {
    if (ec_nistp_use_bmi2_adx())
      p384_montjdouble(out, in);
    else
      p384_montjdouble_alt(out, in);
  }
  static void scalarmul(BN_ULONG* out, const BN_ULONG* scalar, const BN_ULONG* point) {
    if (ec_nistp_use_bmi2_adx())
      p384_montjscalarmul(out, scalar, point);
    else
      p384_montjscalarmul_alt(out, scalar, point);
  }
  static const EC_NISTP_CURVE_OPS* ops() { return p384_methods(); }
};
using P384Glue = NistpGlue<P384>;

EC_NISTP_CURVE_OPS g_p384_ops;
CRYPTO_once_t g_p384_ops_once = CRYPTO_ONCE_INIT;

void felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in) {
  BN_ULONG plain[P384_LIMBS];
  P384::load(plain, in);
  if (ec_nistp_use_bmi2_adx())
    bignum_deamont_p384(plain, plain);
  else
    bignum_deamont_p384_alt(plain, plain);
  // The length follows the field modulus, 48 bytes here, and out must have room for it.
  const size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_big_endian(out, len, plain, P384_LIMBS);
  *out_len = len;
}

int felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len) {
  EC_FIELD_ELEMENT plain;
  // On rejected input out is left unwritten.
  if (!ec_GFp_simple_felem_from_bytes(group, &plain, in, len)) return 0;
  BN_ULONG t[P384_LIMBS];
  P384::load(t, &plain);
  if (ec_nistp_use_bmi2_adx())
    bignum_tomont_p384(t, t);
  else
    bignum_tomont_p384_alt(t, t);
  P384::store(out, t);
  return 1;
}

// r·Z^2 against X without an inversion; also r + n, for affine x in [n, p).
int cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  // With Z = 0 the product r·Z^2 is 0 for every r, so a point stored as all zeros would match
  // without this test.
  if (ec_GFp_simple_is_at_infinity(group, p)) return 0;
  BN_ULONG z2[P384_LIMBS], rz[P384_LIMBS], x[P384_LIMBS];
  P384::load(z2, &p->Z);
  montmul(z2, z2, z2);
  // r is plain and z2 is in Montgomery form, so rz comes out plain; X is converted to match. Both
  // are fully reduced, so comparing bytes compares values.
  montmul(rz, r->words, z2);
  P384::load(x, &p->X);
  if (ec_nistp_use_bmi2_adx())
    bignum_deamont_p384(x, x);
  else
    bignum_deamont_p384_alt(x, x);
  if (memcmp(rz, x, sizeof(x)) == 0) return 1;
  BN_ULONG t[P384_LIMBS];
  // The carry is tested first because a wrapped sum could look smaller than p. For r = 5, n + 5 is
  // below p and is tried; for r = 2^190 the sum already passes 2^384 and the answer is 0.
  if (bn_add_words(t, r->words, group->order.N.d, P384_LIMBS) || !bn_less_than_words(t, group->field.N.d, P384_LIMBS))
    return 0;
  montmul(rz, t, z2);
  return memcmp(rz, x, sizeof(x)) == 0;
}

EC_METHOD g_p384_method;
CRYPTO_once_t g_p384_method_once = CRYPTO_ONCE_INIT;

// Slots not assigned here stay null from static initialisation.
void init_p384_method() {
  g_p384_method.point_get_affine_coordinates = P384Glue::get_affine;
  g_p384_method.jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  g_p384_method.add = P384Glue::add;
  g_p384_method.dbl = P384Glue::dbl;
  g_p384_method.mul = P384Glue::mul;
  g_p384_method.mul_base = P384Glue::mul_base;
  g_p384_method.mul_batch = ec_GFp_mont_mul_batch;
  g_p384_method.mul_public = P384Glue::mul_public;
  g_p384_method.mul_public_batch = ec_GFp_mont_mul_public_batch;
  g_p384_method.init_precomp = ec_GFp_mont_init_precomp;
  g_p384_method.mul_precomp = ec_GFp_mont_mul_precomp;
  g_p384_method.felem_mul = ec_GFp_mont_felem_mul;
  g_p384_method.felem_sqr = ec_GFp_mont_felem_sqr;
  g_p384_method.felem_to_bytes = felem_to_bytes;
  g_p384_method.felem_from_bytes = felem_from_bytes;
  g_p384_method.felem_reduce = ec_GFp_mont_felem_reduce;
  g_p384_method.felem_exp = ec_GFp_mont_felem_exp;
  g_p384_method.scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  g_p384_method.scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  g_p384_method.cmp_x_coordinate = cmp_x_coordinate;
}

}  // namespace

const EC_NISTP_CURVE_OPS* p384_methods(void) {
  CRYPTO_once(&g_p384_ops_once, [] {
    // The values are positional and must follow the field order of the record; add, sub and mul
    // share one signature, so swapping them would still compile.
    g_p384_ops = {P384_LIMBS,
                  384,
                  p384_felem_add,
                  p384_felem_sub,
                  montmul,
                  montsqr,
                  p384_felem_neg,
                  p384_felem_nz,
                  kP384FieldOne,
                  P384Glue::point_double,
                  P384Glue::point_add,
                  p384_g_pre_comp};
  });
  return &g_p384_ops;
}

const EC_METHOD* EC_GFp_nistp384_method(void) {
  CRYPTO_once(&g_p384_method_once, init_p384_method);
  return &g_p384_method;
}
