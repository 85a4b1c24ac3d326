// Scalars modulo the group order n, plain or in Montgomery form modulo n.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Handles scalars as arrays of exactly as many words as the group order occupies, with this width
// passed to the bn_ word routines. Range is checked once, on conversion from a BIGNUM; the
// arithmetic afterwards relies on values already below the order. Nothing in a scalar records
// whether it is in Montgomery form, so callers must keep track of that. Inversion is dispatched
// through the group's method, and the simple variants here are implementations a method can plug
// in.
size_t order_width(const EC_GROUP* group) {
  return static_cast<size_t>(group->order.N.width);
}

}  // namespace

int ec_bignum_to_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const BIGNUM* in) {
  // out is filled before the range check, so after a return of 0 it may hold a value that is not
  // below n and must not be used. n itself is rejected.
  if (!bn_copy_words(out->words, order_width(group), in) ||
      !bn_less_than_words(out->words, group->order.N.d, order_width(group))) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

// memcmp may stop at the first difference, so use this only where timing may reveal the values.
// Both sides must be reduced and in the same form, or equal scalars compare as different.
int ec_scalar_equal_vartime(const EC_GROUP* group, const EC_SCALAR_VALUE* a, const EC_SCALAR_VALUE* b) {
  return memcmp(a->words, b->words, order_width(group) * sizeof(BN_ULONG)) == 0;
}

int ec_scalar_is_zero(const EC_GROUP* group, const EC_SCALAR_VALUE* a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < order_width(group); i++) acc |= a->words[i];
  return acc == 0;
}

void ec_scalar_add(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a, const EC_SCALAR_VALUE* b) {
  BN_ULONG tmp[EC_MAX_FIELD_WORDS];
  bn_mod_add_words(r->words, a->words, b->words, group->order.N.d, tmp, order_width(group));
  // tmp held intermediate values derived from the scalars, so it is wiped before the stack is
  // reused.
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

void ec_scalar_to_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  bn_to_montgomery_small(r->words, a->words, order_width(group), &group->order);
}

void ec_scalar_from_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  bn_from_montgomery_small(r->words, order_width(group), a->words, order_width(group), &group->order);
}

// Multiplies and divides by R: aR and bR give abR. With just one operand in Montgomery form, aR
// and b give the plain product ab.
void ec_scalar_mul_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a,
                              const EC_SCALAR_VALUE* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, order_width(group), &group->order);
}

void ec_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  group->method->scalar_inv0_montgomery(group, r, a);
}

void ec_simple_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  // Fermat's a^(n-2): the exponent is public, the run constant time in a.
  bn_mod_inverse0_prime_mont_small(r->words, a->words, order_width(group), &group->order);
}

int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  return group->method->scalar_to_montgomery_inv_vartime(group, r, a);
}

int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a) {
  // Zero has no inverse, and the inversion below would quietly give 0 for it. On this path r is
  // left unwritten.
  if (ec_scalar_is_zero(group, a)) return 0;
  // Read as a Montgomery value, a stands for a·R^-1, whose inverse comes out
  // as a^-1·R^2; one step out of the form leaves a^-1·R.
  ec_scalar_inv0_montgomery(group, r, a);
  ec_scalar_from_montgomery(group, r, r);
  return 1;
}
