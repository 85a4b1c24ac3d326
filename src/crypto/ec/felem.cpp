// Field elements: modular sums and masks shared by every method, conversions
// to bytes and big numbers, and the plain and Montgomery field routines.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Does modular sums, masks and comparisons on fixed-width field elements and moves them to and
// from bytes and BIGNUMs. The sums and masks work alike on plain and Montgomery values, since both
// forms add the same way and share the same zero. Conversions depend on the form, so the general
// ones go through the group's method slots, and the BIGNUM ones are built on the byte ones. The
// Montgomery byte routines wrap the simple ones with a change of form. Elements are expected below
// p, and words above the field width are ignored.
size_t field_width(const EC_GROUP* group) {
  return static_cast<size_t>(group->field.N.width);
}

}  // namespace

// Borrows the generator's Z, so it is usable only once the generator is set. In Montgomery form
// this is R mod p, not the integer 1.
const EC_FIELD_ELEMENT* ec_felem_one(const EC_GROUP* group) {
  return &group->generator.coords.Z;
}

// With both inputs below p the sum needs at most one subtraction of p. out may be an input, as the
// doubling formulas rely on.
void ec_felem_add(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  EC_FIELD_ELEMENT tmp;
  bn_mod_add_words(out->words, a->words, b->words, group->field.N.d, tmp.words, field_width(group));
}

// A negative difference wraps by p: with p = 23, 2 - 5 gives 20.
void ec_felem_sub(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  EC_FIELD_ELEMENT tmp;
  bn_mod_sub_words(out->words, a->words, b->words, group->field.N.d, tmp.words, field_width(group));
}

// All ones for a non-zero element, 0 for zero. Every word is read with no early exit, so timing
// does not depend on the value. An unreduced p would count as non-zero.
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* group, const EC_FIELD_ELEMENT* a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < field_width(group); i++) acc |= a->words[i];
  return ~constant_time_is_zero_w(acc);
}

void ec_felem_neg(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a) {
  // p - a is p for a = 0; the mask turns that into 0, the only reduced form.
  const BN_ULONG mask = ec_felem_non_zero_mask(group, a);
  // The mask is taken before this write, so out may be a. No borrow can occur while a is below p.
  const BN_ULONG borrow = bn_sub_words(out->words, group->field.N.d, a->words, field_width(group));
  YWK_ASSERT(borrow == 0);
  for (size_t i = 0; i < field_width(group); i++) out->words[i] &= mask;
}

void ec_felem_select(const EC_GROUP* group, EC_FIELD_ELEMENT* out, BN_ULONG mask, const EC_FIELD_ELEMENT* a,
                     const EC_FIELD_ELEMENT* b) {
  bn_select_words(out->words, mask, a->words, b->words, field_width(group));
}

// Compares words, so both sides must be reduced and in the same form. CRYPTO_memcmp does not stop
// at the first difference.
int ec_felem_equal(const EC_GROUP* group, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  return CRYPTO_memcmp(a->words, b->words, field_width(group) * sizeof(BN_ULONG)) == 0;
}

void ec_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in) {
  group->method->felem_to_bytes(group, out, out_len, in);
}

int ec_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len) {
  return group->method->felem_from_bytes(group, out, in, len);
}

int ec_felem_to_bignum(const EC_GROUP* group, BIGNUM* out, const EC_FIELD_ELEMENT* in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  ec_felem_to_bytes(group, bytes, &len, in);
  return BN_bin2bn(bytes, len, out) != nullptr;
}

// Values outside 0..p-1 are refused, not reduced. The bytes are padded to the length of p because
// the decoders accept no other length.
int ec_bignum_to_felem(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const BIGNUM* in) {
  if (BN_is_negative(in) || BN_cmp(in, &group->field.N) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  const size_t len = BN_num_bytes(&group->field.N);
  YWK_ASSERT(len <= sizeof(bytes));
  if (!BN_bn2bin_padded(bytes, len, in)) return 0;
  return ec_felem_from_bytes(group, out, bytes, len);
}

void ec_GFp_simple_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in) {
  const size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_big_endian(out, len, in->words, field_width(group));
  *out_len = len;
}

// A value of p or more fails after out has been overwritten, so out is unusable on failure.
int ec_GFp_simple_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len) {
  if (len != BN_num_bytes(&group->field.N)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  bn_big_endian_to_words(out->words, field_width(group), in, len);
  if (!bn_less_than_words(out->words, group->field.N.d, field_width(group))) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

void ec_GFp_mont_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in) {
  EC_FIELD_ELEMENT plain;
  bn_from_montgomery_small(plain.words, field_width(group), in->words, field_width(group), &group->field);
  ec_GFp_simple_felem_to_bytes(group, out, out_len, &plain);
}

// The range check has to come before the conversion, which would reduce the value and hide that it
// was too large.
int ec_GFp_mont_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len) {
  if (!ec_GFp_simple_felem_from_bytes(group, out, in, len)) return 0;
  bn_to_montgomery_small(out->words, out->words, field_width(group), &group->field);
  return 1;
}

// aR·bR·R^-1 = abR keeps the form. With one plain factor the result is plain, which
// ec_GFp_mont_cmp_x_coordinate uses.
void ec_GFp_mont_felem_mul(const EC_GROUP* group, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                           const EC_FIELD_ELEMENT* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, field_width(group), &group->field);
}

void ec_GFp_mont_felem_sqr(const EC_GROUP* group, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  bn_mod_mul_montgomery_small(r->words, a->words, a->words, field_width(group), &group->field);
}

void ec_GFp_mont_felem_reduce(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const BN_ULONG* words, size_t num) {
  // words·R^-1, then two steps into the Montgomery form: (words mod p)·R.
  const size_t width = field_width(group);
  YWK_ASSERT(num <= 2 * width);
  bn_from_montgomery_small(out->words, width, words, num, &group->field);
  // This cancels the R^-1 and leaves the plain residue; the next call adds the factor R.
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
}

void ec_GFp_mont_felem_exp(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const BN_ULONG* exp,
                           size_t num_exp) {
  bn_mod_exp_mont_small(out->words, a->words, field_width(group), exp, num_exp, &group->field);
}
