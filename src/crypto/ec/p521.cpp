// The P-521 method: field elements are plain values below 2^521 - 1, read
// into the nine-word kernels through their 66-byte little-endian image and
// written back with the rest of the element cleared; the shared NIST-prime
// routines run over the P-521 record.
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp_glue.h"
#include "crypto/ec/p521_kernels.h"
#include "crypto/err/err.h"
#include "crypto/thread/thread.h"

#include <string.h>

// Connects the P-521 kernels to the generic EC layer through two tables: a record of nine-word
// curve operations, and an EC_METHOD whose entries take EC_FIELD_ELEMENT values. The method's
// field calls load their operands into nine words, run a kernel and store the result back, while
// its point calls go through the glue template, which is driven by the P521 traits. Kernels that
// come in two builds are picked at each call by a CPU check, and both builds give the same words.
// Each table is filled under its own once-flag, so take it from its accessor and never read the
// global directly.
#define P521_LIMBS 9

alignas(64) const BN_ULONG p521_g_pre_comp[27 * 16 * 2 * 9] =
#include "crypto/ec/p521_table.inc"
    ;

namespace {

// Plain 1, because elements are ordinary residues; in nine-word Montgomery form one would be 2^576
// mod p = 2^55.
constexpr BN_ULONG kP521FieldOne[P521_LIMBS] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

// The plain kernel executes BMI2/ADX instructions, which fault on a processor without them, hence
// the check. z may be x or y, since the kernels read all inputs before writing.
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

void p521_felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_add_p521(z, x, y);
}
void p521_felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
  bignum_sub_p521(z, x, y);
}
void p521_felem_neg(BN_ULONG* z, const BN_ULONG* x) {
  bignum_neg_p521(z, x);
}
// Nonzero exactly when some word is set. That answers "nonzero mod p" only for reduced input: p
// itself is congruent to 0 but would count as nonzero. The loop has no early exit, so its length
// does not depend on x.
BN_ULONG p521_felem_nz(const BN_ULONG* x) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < P521_LIMBS; i++) acc |= x[i];
  return acc;
}

struct P521 {
  static constexpr size_t kLimbs = P521_LIMBS;
  // Nothing is reduced here: 66 bytes carry 528 bits, seven more than an element has, so the
  // stored element must already be below p.
  static void load(BN_ULONG* out, const EC_FIELD_ELEMENT* in) {
    bignum_fromlebytes_p521(out, reinterpret_cast<const uint8_t*>(in->words));
  }
  // The bytes after the 66-byte image are cleared.
  static void store(EC_FIELD_ELEMENT* out, const BN_ULONG* in) {
    // The image ends two bytes into word 8 (66 = 8·8 + 2), so without this the other six bytes of
    // that word would keep old data and equal elements could differ as words.
    memset(out->words, 0, sizeof(out->words));
    bignum_tolebytes_p521(reinterpret_cast<uint8_t*>(out->words), in);
  }
  static void mul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) { mul_selector(z, x, y); }
  static void sqr(BN_ULONG* z, const BN_ULONG* x) { sqr_selector(z, x); }
  // Computes z^-2 by inverting first and squaring in place. z = 0 gives 0 and no error, so the
  // caller has to rule out infinity itself.
  static void inv_sqr(BN_ULONG* out, const BN_ULONG* z) {
    bignum_inv_p521(out, z);
    sqr_selector(out, out);
  }
  static void jdouble(BN_ULONG* out, const BN_ULONG* in) {
    if (ec_nistp_use_bmi2_adx())
      p521_jdouble(out, in);
    else
      p521_jdouble_alt(out, in);
  }
  static void scalarmul(BN_ULONG* out, const BN_ULONG* scalar, const BN_ULONG* point) {
    if (ec_nistp_use_bmi2_adx())
      p521_jscalarmul(out, scalar, point);
    else
      p521_jscalarmul_alt(out, scalar, point);
  }
  // Goes through the accessor, so the record is filled before the glue can use it.
  static const EC_NISTP_CURVE_OPS* ops() { return p521_methods(); }
};
using P521Glue = NistpGlue<P521>;

EC_NISTP_CURVE_OPS g_p521_ops;
CRYPTO_once_t g_p521_ops_once = CRYPTO_ONCE_INIT;

// r may be the same element as a or b, because both are copied to locals before the store.
void p521_felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  BN_ULONG x[P521_LIMBS], y[P521_LIMBS];
  P521::load(x, a);
  P521::load(y, b);
  mul_selector(x, x, y);
  P521::store(r, x);
}

void felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  BN_ULONG x[P521_LIMBS];
  P521::load(x, a);
  sqr_selector(x, x);
  P521::store(r, x);
}

// Static storage starts zeroed, so entries that init_p521_method does not set stay null;
// jacobian_to_affine_batch is one, and ec_jacobian_to_affine_batch tests for it.
EC_METHOD g_p521_method;
CRYPTO_once_t g_p521_method_once = CRYPTO_ONCE_INIT;

void init_p521_method() {
  g_p521_method.point_get_affine_coordinates = P521Glue::get_affine;
  g_p521_method.add = P521Glue::add;
  g_p521_method.dbl = P521Glue::dbl;
  g_p521_method.mul = P521Glue::mul;
  g_p521_method.mul_base = P521Glue::mul_base;
  g_p521_method.mul_public = P521Glue::mul_public;
  g_p521_method.felem_mul = p521_felem_mul;
  g_p521_method.felem_sqr = felem_sqr;
  g_p521_method.felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  g_p521_method.felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  g_p521_method.scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  g_p521_method.scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  g_p521_method.cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

}  // namespace

const EC_NISTP_CURVE_OPS* p521_methods(void) {
  CRYPTO_once(&g_p521_ops_once, [] {
    // The initializer is positional and must follow the field order of EC_NISTP_CURVE_OPS. The
    // selectors are stored, not a chosen kernel, so the CPU check still happens at each call.
    g_p521_ops = {
        P521_LIMBS,     521,           p521_felem_add, p521_felem_sub,         mul_selector,        sqr_selector,
        p521_felem_neg, p521_felem_nz, kP521FieldOne,  P521Glue::point_double, P521Glue::point_add, p521_g_pre_comp};
  });
  return &g_p521_ops;
}

const EC_METHOD* EC_GFp_nistp521_method(void) {
  CRYPTO_once(&g_p521_method_once, init_p521_method);
  return &g_p521_method;
}
