// Prime-field curves: the built-in groups against the system OpenSSL's
// parameters, field elements and scalars, and the generic point arithmetic
// against OpenSSL's multiples of the generator.
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/err/err.h"
#include "support/gcc_access_warnings.hpp"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// One row per built-in curve. Here the oracle is asked by nid and the name serves for traces. The
// montgomery flag also decides whether a test may run the ec_GFp_mont routines on the group, since
// those need Montgomery-form elements.
struct Curve {
  const char* name;
  int nid;
  const EC_GROUP* (*group)(void);
  bool montgomery;  // field elements held in Montgomery form
};

const Curve kCurves[] = {
    {"P-224", 713, EC_group_p224, false},         {"P-256", 415, EC_group_p256, true},
    {"P-384", 715, EC_group_p384, true},          {"P-521", 716, EC_group_p521, false},
    {"secp256k1", 714, EC_group_secp256k1, true},
};

Bn bn_from_bytes(const Bytes& bytes) {
  return Bn(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
}

// The result has minimal length: leading zero bytes are dropped and zero gives an empty vector.
// Comparisons with fixed-width field encodings therefore need padding.
Bytes bn_to_bytes(const BIGNUM* bn) {
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// The exact encoding length of a coordinate, from the bit length of p: 32 for P-256 and 66 for
// P-521.
size_t field_bytes(const EC_GROUP* group) {
  return BN_num_bytes(&group->field.N);
}

Bytes felem_bytes(const EC_GROUP* group, const EC_FIELD_ELEMENT& a) {
  // Starts at the largest size any group needs and is trimmed to the length reported. The bytes
  // are the plain big-endian value at full field width, whatever the internal form.
  Bytes out(EC_MAX_BYTES);
  size_t len = 0;
  ec_felem_to_bytes(group, out.data(), &len, &a);
  out.resize(len);
  return out;
}

// Converts a number below p into the group's internal form, Montgomery or plain, so the result can
// go straight into the field routines.
EC_FIELD_ELEMENT felem_of(const EC_GROUP* group, const BIGNUM* value) {
  EC_FIELD_ELEMENT out{};
  EXPECT_TRUE(ec_bignum_to_felem(group, &out, value));
  return out;
}

// The affine x and y of a Jacobian point of a Montgomery-form group, or empty
// bytes at infinity.
pk_oracle::EcAffine affine_of(const EC_GROUP* group, const EC_JACOBIAN_POINT& p) {
  EC_FIELD_ELEMENT x, y;
  if (!ec_GFp_mont_point_get_affine_coordinates(group, &p, &x, &y)) {
    // Having no affine coordinates is an expected outcome here, so its error is removed before it
    // can confuse a later check of the queue.
    ERR_clear_error();
    return {};
  }
  return {felem_bytes(group, x), felem_bytes(group, y)};
}

// k·G by double-and-add over the method's add and dbl.
EC_JACOBIAN_POINT ladder_mul(const EC_GROUP* group, const Bytes& k) {
  // The accumulator starts at infinity, so leading zero bits just double infinity. For k = 5,
  // binary 101, it goes from G to 2·G, then to 4·G and, with the last addition, to 5·G.
  EC_JACOBIAN_POINT acc;
  ec_GFp_simple_point_init(&acc);
  for (uint8_t byte : k)
    for (int bit = 7; bit >= 0; bit--) {
      ec_GFp_mont_dbl(group, &acc, &acc);
      if ((byte >> bit) & 1) ec_GFp_mont_add(group, &acc, &acc, &group->generator.coords);
    }
  return acc;
}

// Affine x is X/Z^2 and y is Y/Z^3, so the powers of λ cancel. The tests use this to get points
// whose Z is not one. λ must be nonzero, because a zero would turn the result into infinity.
EC_JACOBIAN_POINT scaled(const EC_GROUP* group, const EC_JACOBIAN_POINT& p, const EC_FIELD_ELEMENT& lambda) {
  // (λ^2·X, λ^3·Y, λ·Z) is the same point.
  EC_FIELD_ELEMENT l2, l3;
  EC_JACOBIAN_POINT out;
  ec_GFp_mont_felem_sqr(group, &l2, &lambda);
  ec_GFp_mont_felem_mul(group, &l3, &l2, &lambda);
  ec_GFp_mont_felem_mul(group, &out.X, &p.X, &l2);
  ec_GFp_mont_felem_mul(group, &out.Y, &p.Y, &l3);
  ec_GFp_mont_felem_mul(group, &out.Z, &p.Z, &lambda);
  return out;
}

// Compares each built-in group with independently obtained parameters, then with constants
// recomputed from its own moduli, so that a wrong precomputed value shows up here rather than as a
// wrong point later.
TEST(EcGroups, ParametersMatchTheOracle) {
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const pk_oracle::EcCurve want = pk_oracle::ec_curve(c.nid);
    Bn p = new_bn(), a = new_bn(), b = new_bn();
    ASSERT_TRUE(EC_GROUP_get_curve_GFp(group, p.get(), a.get(), b.get(), nullptr));
    EXPECT_EQ(to_hex(bn_to_bytes(p.get())), to_hex(want.p));
    EXPECT_EQ(to_hex(bn_to_bytes(a.get())), to_hex(want.a));
    EXPECT_EQ(to_hex(bn_to_bytes(b.get())), to_hex(want.b));
    EXPECT_EQ(to_hex(bn_to_bytes(EC_GROUP_get0_order(group))), to_hex(want.order));
    EXPECT_EQ(EC_GROUP_get_degree(group), BN_num_bits(p.get()));
    EXPECT_EQ(EC_GROUP_order_bits(group), static_cast<int>(BN_num_bits(bn_from_bytes(want.order).get())));
    EXPECT_EQ(EC_GROUP_get_curve_name(group), c.nid);
    // The curve with nid 714, secp256k1, has a = 0; the other four have a = p - 3, which the flag
    // records.
    EXPECT_EQ(group->a_equals_minus_three, c.nid != 714);
    EXPECT_EQ(group->encoding_form, 4);

    // The generator is stored with Z = one, so its X and Y are affine.
    const EC_POINT* g = EC_GROUP_get0_generator(group);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->group, group);
    // The oracle's coordinates may lack leading zero bytes, while felem_bytes gives full field
    // width. A 31-byte x on a 32-byte field would get one zero in front.
    Bytes padded_gx(field_bytes(group) - want.gx.size(), 0), padded_gy(field_bytes(group) - want.gy.size(), 0);
    padded_gx.insert(padded_gx.end(), want.gx.begin(), want.gx.end());
    padded_gy.insert(padded_gy.end(), want.gy.begin(), want.gy.end());
    EXPECT_EQ(to_hex(felem_bytes(group, g->coords.X)), to_hex(padded_gx));
    EXPECT_EQ(to_hex(felem_bytes(group, g->coords.Y)), to_hex(padded_gy));

    // One is 1 in the plain groups and R mod p in the Montgomery ones; the
    // constant Montgomery contexts agree with freshly computed ones.
    const size_t width = static_cast<size_t>(group->field.N.width);
    Bn one = bn_from_word(1), r = new_bn();
    BnCtx ctx(BN_CTX_new());
    // R is 2^(64·width), that is 2^256 for the four words of P-256, and is reduced mod p on the
    // next line.
    ASSERT_TRUE(BN_lshift(r.get(), one.get(), static_cast<int>(64 * width)));
    ASSERT_TRUE(BN_nnmod(r.get(), r.get(), p.get(), ctx.get()));
    Bn z = new_bn();
    // Reads the raw words of Z without any conversion, so that the internal form itself is what
    // gets compared.
    ASSERT_TRUE(bn_set_words(z.get(), g->coords.Z.words, width));
    EXPECT_EQ(BN_cmp(z.get(), c.montgomery ? r.get() : one.get()), 0);
    // Both moduli are covered, the field's and the order's. RR is R^2 mod N and n0 comes from the
    // inverse of N modulo the word size, so both follow from N alone and can be recomputed.
    for (const BN_MONT_CTX* constant : {&group->field, &group->order}) {
      Mont fresh(BN_MONT_CTX_new_for_modulus(&constant->N, ctx.get()));
      ASSERT_TRUE(fresh);
      EXPECT_EQ(BN_cmp(&fresh->RR, &constant->RR), 0);
      EXPECT_EQ(fresh->n0[0], constant->n0[0]);
    }
  }
}

// The lookup, the accessor and EC_GROUP_dup yield the same pointer for a built-in curve, so
// callers may compare groups by address.
TEST(EcGroups, LookupAndComparison) {
  EXPECT_EQ(EC_GROUP_new_by_curve_name(0), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
  for (const Curve& c : kCurves) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(c.nid);
    EXPECT_EQ(group, c.group()) << c.name;
    // The group is used again on the following lines, which holds because freeing a built-in group
    // does not destroy it.
    EC_GROUP_free(group);
    EXPECT_EQ(EC_GROUP_dup(group), group);
    EXPECT_EQ(EC_GROUP_cmp(group, c.group(), nullptr), 0);
    EXPECT_EQ(EC_GROUP_get_curve_name(group), c.nid);
  }
  // The comparison returns 0 for equal groups and 1 for different ones, so it must not be read as
  // a boolean for equality.
  EXPECT_EQ(EC_GROUP_cmp(EC_group_p256(), EC_group_p384(), nullptr), 1);

  // A nid of 0 means that the name is not found. The match is exact: lower case and a trailing
  // space fail, and so does secp256k1, which is built in but is not a NIST name.
  const struct {
    const char* name;
    int nid;
  } kNames[] = {{"P-224", 713}, {"P-256", 415},   {"P-384", 715}, {"P-521", 716},
                {"p-256", 0},   {"secp256k1", 0}, {"", 0},        {"P-256 ", 0}};
  for (const auto& n : kNames) EXPECT_EQ(EC_curve_nist2nid(n.name), n.nid) << n.name;
}

TEST(EcPoints, NewCopyCompareAndSet) {
  const EC_GROUP* p256 = EC_group_p256();
  const EC_GROUP* p384 = EC_group_p384();
  EXPECT_EQ(EC_POINT_new(nullptr), nullptr);
  expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);

  EC_POINT* a = EC_POINT_new(p256);
  EC_POINT* b = EC_POINT_new(p256);
  EC_POINT* other = EC_POINT_new(p384);
  ASSERT_TRUE(a && b && other);
  // A new point starts at infinity, which also counts as being on the curve.
  EXPECT_TRUE(EC_POINT_is_at_infinity(p256, a));
  EXPECT_TRUE(EC_POINT_is_on_curve(p256, a, nullptr));
  EXPECT_EQ(EC_POINT_cmp(p256, a, b, nullptr), 0);
  // EC_POINT_cmp has three outcomes: 0 for equal, 1 for different and -1 for an error such as the
  // mismatched groups below.
  EXPECT_EQ(EC_POINT_cmp(p256, a, EC_GROUP_get0_generator(p256), nullptr), 1);

  EXPECT_FALSE(EC_POINT_copy(a, other));
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  EXPECT_EQ(EC_POINT_cmp(p256, a, other, nullptr), -1);
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  // The point is at infinity, so the false comes from the group mismatch. The queued error alone
  // distinguishes it from a genuine no.
  EXPECT_FALSE(EC_POINT_is_at_infinity(p384, a));
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);

  // A rejected point holds the generator afterwards, never the input.
  Bn zero = bn_from_word(0), p = new_bn();
  ASSERT_TRUE(BN_copy(p.get(), &p256->field.N));
  // The point (0, 0) lies in range but fails the curve equation, since b is not zero on P-256.
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(p256, a, zero.get(), zero.get(), nullptr));
  expect_error(ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
  EXPECT_EQ(EC_POINT_cmp(p256, a, EC_GROUP_get0_generator(p256), nullptr), 0);
  // An x equal to p is refused as out of range instead of being taken as 0, so a coordinate has
  // just one accepted form.
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(p256, b, p.get(), zero.get(), nullptr));
  expect_error(ERR_LIB_EC, EC_R_COORDINATES_OUT_OF_RANGE);
  EXPECT_EQ(EC_POINT_cmp(p256, b, EC_GROUP_get0_generator(p256), nullptr), 0);
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(p256, b, nullptr, zero.get(), nullptr));
  expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);

  // The oracle's 5·G round-trips through the affine setter and getter.
  const EC_GROUP* k1 = EC_group_secp256k1();
  const pk_oracle::EcAffine five = pk_oracle::ec_mul_generator(714, {5});
  EC_POINT* q = EC_POINT_new(k1);
  // A new point is at infinity and has no affine form, so the getter fails even though neither
  // coordinate was asked for.
  EXPECT_FALSE(EC_POINT_get_affine_coordinates_GFp(k1, q, nullptr, nullptr, nullptr));
  expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  ASSERT_TRUE(
      EC_POINT_set_affine_coordinates_GFp(k1, q, bn_from_bytes(five.x).get(), bn_from_bytes(five.y).get(), nullptr));
  EXPECT_TRUE(EC_POINT_is_on_curve(k1, q, nullptr));
  Bn x = new_bn(), y = new_bn();
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(k1, q, x.get(), y.get(), nullptr));
  EXPECT_EQ(BN_cmp(x.get(), bn_from_bytes(five.x).get()), 0);
  EXPECT_EQ(BN_cmp(y.get(), bn_from_bytes(five.y).get()), 0);
  EC_POINT* dup = EC_POINT_dup(q, k1);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(EC_POINT_cmp(k1, dup, q, nullptr), 0);
  // The successful calls since the infinity check must not have left stray entries in the error
  // queue.
  expect_no_error();

  for (EC_POINT* point : {a, b, other, q, dup}) EC_POINT_free(point);
}

TEST(EcFieldElements, NegationBytesAndReduction) {
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const size_t width = static_cast<size_t>(group->field.N.width);
    const EC_FIELD_ELEMENT* one = ec_felem_one(group);
    EC_FIELD_ELEMENT zero{}, neg, back;
    // Zero must negate to zero, not to p, or the element would leave its reduced range.
    ec_felem_neg(group, &neg, &zero);
    EXPECT_TRUE(ec_felem_equal(group, &neg, &zero));
    // One plus its negation has to wrap to zero, and negating twice has to return to one.
    ec_felem_neg(group, &neg, one);
    ec_felem_add(group, &back, &neg, one);
    EXPECT_TRUE(ec_felem_equal(group, &back, &zero));
    ec_felem_neg(group, &back, &neg);
    EXPECT_TRUE(ec_felem_equal(group, &back, one));

    // p is refused, p - 1 accepted; the length must be the field's exactly.
    Bytes p_bytes(field_bytes(group));
    bn_words_to_big_endian(p_bytes.data(), p_bytes.size(), group->field.N.d, width);
    EC_FIELD_ELEMENT out;
    EXPECT_FALSE(ec_GFp_simple_felem_from_bytes(group, &out, p_bytes.data(), p_bytes.size()));
    expect_error(ERR_LIB_EC, EC_R_DECODE_ERROR);
    Bytes below = p_bytes;
    // p is odd, so its last byte is not zero and the subtraction needs no borrow: the bytes now
    // hold p - 1, the largest valid element.
    below.back() -= 1;
    EXPECT_TRUE(ec_GFp_simple_felem_from_bytes(group, &out, below.data(), below.size()));
    // Skips the first byte, which makes the input one byte too short. The case after it adds a
    // leading zero, which leaves the value alone but is refused for its length too.
    EXPECT_FALSE(ec_GFp_simple_felem_from_bytes(group, &out, below.data() + 1, below.size() - 1));
    expect_error(ERR_LIB_EC, EC_R_DECODE_ERROR);
    below.insert(below.begin(), 0);
    EXPECT_FALSE(ec_GFp_simple_felem_from_bytes(group, &out, below.data(), below.size()));
    expect_error(ERR_LIB_EC, EC_R_DECODE_ERROR);

    // Encoding the internal one must give 1 in the last byte, even where the stored words are R
    // mod p.
    Bytes one_bytes(field_bytes(group), 0);
    one_bytes.back() = 1;
    EXPECT_EQ(to_hex(felem_bytes(group, *one)), to_hex(one_bytes));

    // The rest calls the Montgomery routines directly, which do not suit the plain elements of
    // P-224 and P-521.
    if (!c.montgomery) continue;
    // Double-width reduction: p gives 0, p + 1 gives one, p·(p-1)+5 gives 5.
    BN_ULONG words[2 * EC_MAX_FIELD_WORDS] = {0};
    memcpy(words, group->field.N.d, width * sizeof(BN_ULONG));
    ec_GFp_mont_felem_reduce(group, &out, words, width);
    EXPECT_TRUE(ec_felem_equal(group, &out, &zero));
    const BN_ULONG one_word[EC_MAX_FIELD_WORDS] = {1};
    // Adds 1 to the p still held in the low half and stores the carry in the next word, so the
    // input is a proper double-width number.
    words[width] = bn_add_words(words, words, one_word, width);
    ec_GFp_mont_felem_reduce(group, &out, words, 2 * width);
    // The reduction returns its result in Montgomery form, so a value of 1 is compared with the
    // group's one and not with a plain 1.
    EXPECT_TRUE(ec_felem_equal(group, &out, one));
    Bn p = new_bn(), big = new_bn();
    BnCtx ctx(BN_CTX_new());
    ASSERT_TRUE(BN_copy(p.get(), &group->field.N));
    // Builds p·(p-1) + 5, close to the top of the range a product of two reduced elements can
    // reach, and still within 2·width words.
    ASSERT_TRUE(BN_sub(big.get(), p.get(), bn_from_word(1).get()));
    ASSERT_TRUE(BN_mul(big.get(), big.get(), p.get(), ctx.get()));
    ASSERT_TRUE(BN_add_word(big.get(), 5));
    ASSERT_TRUE(bn_copy_words(words, 2 * width, big.get()));
    ec_GFp_mont_felem_reduce(group, &out, words, 2 * width);
    Bytes five(field_bytes(group), 0);
    five.back() = 5;
    EXPECT_EQ(to_hex(felem_bytes(group, out)), to_hex(five));

    // a^(p-2) is the inverse of a.
    EC_FIELD_ELEMENT a = felem_of(group, bn_from_word(12345).get()), inv, prod;
    Bn e = new_bn();
    ASSERT_TRUE(BN_sub(e.get(), p.get(), bn_from_word(2).get()));
    ec_GFp_mont_felem_exp(group, &inv, &a, e->d, static_cast<size_t>(e->width));
    ec_GFp_mont_felem_mul(group, &prod, &a, &inv);
    EXPECT_TRUE(ec_felem_equal(group, &prod, one));
  }
}

TEST(EcScalars, RangeAndInversion) {
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const size_t width = static_cast<size_t>(group->order.N.width);
    Bn n = new_bn(), n_minus_1 = new_bn();
    ASSERT_TRUE(BN_copy(n.get(), &group->order.N));
    ASSERT_TRUE(BN_sub(n_minus_1.get(), n.get(), bn_from_word(1).get()));
    EC_SCALAR_VALUE s;
    EXPECT_TRUE(ec_bignum_to_scalar(group, &s, n_minus_1.get()));
    // Zero is a valid scalar at this level, although EC_KEY_set_private_key refuses it for a key.
    EXPECT_TRUE(ec_bignum_to_scalar(group, &s, bn_from_word(0).get()));
    EXPECT_TRUE(ec_scalar_is_zero(group, &s));
    EXPECT_FALSE(ec_bignum_to_scalar(group, &s, n.get()));
    expect_error(ERR_LIB_EC, EC_R_INVALID_SCALAR);
    Bn negative = bn_from_word(1), wide = new_bn();
    BN_set_negative(negative.get(), 1);
    // One bit above what the order's words can hold, so the value needs width + 1 words.
    ASSERT_TRUE(BN_lshift(wide.get(), bn_from_word(1).get(), static_cast<int>(64 * width)));
    // The casts give both entries the same pointer type, which the braced list needs for its
    // element type to be deduced.
    for (const BIGNUM* bad : {static_cast<const BIGNUM*>(negative.get()), static_cast<const BIGNUM*>(wide.get())}) {
      ERR_clear_error();
      EXPECT_FALSE(ec_bignum_to_scalar(group, &s, bad));
      // The oldest error comes from the BIGNUM layer: the value could not be copied into the fixed
      // number of words, so no comparison with n took place.
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_BN);
      expect_error(ERR_LIB_EC, EC_R_INVALID_SCALAR);
    }

    // Inverses of 0, 1 and n - 1 (its own inverse).
    EC_SCALAR_VALUE zero{}, inv, mont_one, one{};
    // Zero has no inverse, and this variant reports that through its return value.
    EXPECT_FALSE(ec_simple_scalar_to_montgomery_inv_vartime(group, &inv, &zero));
    one.words[0] = 1;
    ec_scalar_to_montgomery(group, &mont_one, &one);
    ASSERT_TRUE(ec_simple_scalar_to_montgomery_inv_vartime(group, &inv, &one));
    // The inversion takes a plain scalar and returns the inverse in Montgomery form, so the
    // inverse of 1 is compared with 1 converted to that form.
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &inv, &mont_one));
    ASSERT_TRUE(ec_bignum_to_scalar(group, &s, n_minus_1.get()));
    ASSERT_TRUE(ec_simple_scalar_to_montgomery_inv_vartime(group, &inv, &s));
    EC_SCALAR_VALUE plain;
    // Brings the inverse back to plain form before comparing. The expected value follows from
    // (n-1)^2 = n·(n-2) + 1, which is 1 mod n.
    ec_scalar_from_montgomery(group, &plain, &inv);
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &plain, &s));
    // This variant has no failure result and maps zero to zero instead, so a caller has to test
    // for zero itself.
    ec_simple_scalar_inv0_montgomery(group, &inv, &zero);
    EXPECT_TRUE(ec_scalar_is_zero(group, &inv));

    // (n - 1) + 2 wraps to 1.
    EC_SCALAR_VALUE two{}, sum;
    two.words[0] = 2;
    ec_scalar_add(group, &sum, &s, &two);
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &sum, &one));
  }
}

// The generic point arithmetic on the Montgomery-form groups, against the
// oracle's multiples of G.
TEST(EcPointArithmetic, MultiplesOfTheGenerator) {
  for (const Curve& c : kCurves) {
    if (!c.montgomery) continue;
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const EC_JACOBIAN_POINT& g = group->generator.coords;
    // acc and copy_of_g start as equal copies of G. That makes the first addition hit the case
    // where the usual formula breaks down, because the difference of the x values is zero.
    EC_JACOBIAN_POINT acc = g, copy_of_g = g, twice;
    // Adding two distinct objects that hold the same point doubles.
    ec_GFp_mont_add(group, &acc, &acc, &copy_of_g);
    ec_GFp_mont_dbl(group, &twice, &g);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &acc, &twice));
    for (uint8_t k = 3; k <= 12; k++) {
      // acc is at once the second input and the output, so overlapping arguments are exercised
      // too. The loop starts at 3 since acc already holds 2·G.
      ec_GFp_mont_add(group, &acc, &g, &acc);
      const pk_oracle::EcAffine want = pk_oracle::ec_mul_generator(c.nid, {k});
      const pk_oracle::EcAffine got = affine_of(group, acc);
      EXPECT_EQ(to_hex(got.x), to_hex(want.x)) << int(k);
      EXPECT_EQ(to_hex(got.y), to_hex(want.y)) << int(k);
      EXPECT_TRUE(ec_GFp_simple_is_on_curve(group, &acc));
    }
    for (uint32_t seed = 1; seed <= 3; seed++) {
      // The scalar fills the field's width and need not lie below n. Both sides still agree, as
      // multiples of G depend on k mod n alone.
      const Bytes k = pattern(field_bytes(group), seed);
      const EC_JACOBIAN_POINT p = ladder_mul(group, k);
      const pk_oracle::EcAffine want = pk_oracle::ec_mul_generator(c.nid, k);
      const pk_oracle::EcAffine got = affine_of(group, p);
      EXPECT_EQ(to_hex(got.x), to_hex(want.x)) << seed;
      EXPECT_EQ(to_hex(got.y), to_hex(want.y)) << seed;
    }
    // n·G is infinity: the ladder meets a + (-a) on its last step.
    Bytes n_bytes(field_bytes(group));
    bn_words_to_big_endian(n_bytes.data(), n_bytes.size(), group->order.N.d, static_cast<size_t>(group->order.N.width));
    const EC_JACOBIAN_POINT n_times_g = ladder_mul(group, n_bytes);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &n_times_g));
  }
}

// Covers the inputs where the usual addition formula does not apply: infinity on either side,
// opposite points and equal points with different coordinates. Each must give the right group
// element and not a degenerate triple.
TEST(EcPointArithmetic, InfinityNegationAndEquality) {
  for (const Curve& c : kCurves) {
    if (!c.montgomery) continue;
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const EC_JACOBIAN_POINT& g = group->generator.coords;
    EC_JACOBIAN_POINT inf, r, neg = g;
    ec_GFp_simple_point_init(&inf);
    ec_GFp_mont_dbl(group, &r, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
    // Infinity is tried as the first operand and then as the second, since each side needs its own
    // handling.
    ec_GFp_mont_add(group, &r, &inf, &g);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &r, &g));
    ec_GFp_mont_add(group, &r, &g, &inf);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &r, &g));
    ec_GFp_mont_add(group, &r, &inf, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
    // Negation works in place and changes the sign of Y, so the result stays on the curve and
    // cancels G.
    ec_GFp_simple_invert(group, &neg);
    EXPECT_TRUE(ec_GFp_simple_is_on_curve(group, &neg));
    ec_GFp_mont_add(group, &r, &g, &neg);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
    // A point with Y = 0 doubles to infinity (whether or not it is on the curve).
    EC_JACOBIAN_POINT y_zero = g;
    memset(&y_zero.Y, 0, sizeof(y_zero.Y));
    ec_GFp_mont_dbl(group, &r, &y_zero);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));

    // An arbitrary nonzero factor. The scaled copy has other X, Y and Z words than G, so equality
    // has to be decided by cross-multiplying with Z and not by comparing memory.
    const EC_FIELD_ELEMENT lambda = felem_of(group, bn_from_word(0xdeadbeef).get());
    const EC_JACOBIAN_POINT g_scaled = scaled(group, g, lambda);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &g_scaled, &g));
    EXPECT_TRUE(ec_GFp_simple_is_on_curve(group, &g_scaled));
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &inf, &inf));
    EXPECT_FALSE(ec_GFp_simple_points_equal(group, &inf, &g));
    EXPECT_FALSE(ec_GFp_simple_points_equal(group, &g, &neg));
    // Adding a rescaled copy of G is still the doubling branch.
    ec_GFp_mont_add(group, &r, &g, &g_scaled);
    // From here on inf holds 2·G as the expected value; it is no longer infinity.
    ec_GFp_mont_dbl(group, &inf, &g);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &r, &inf));

    EC_JACOBIAN_POINT off = g;
    ec_felem_add(group, &off.X, &off.X, ec_felem_one(group));
    EXPECT_FALSE(ec_GFp_simple_is_on_curve(group, &off));
    // With Z = 0 the triple stands for infinity whatever X and Y are, and so it passes the curve
    // check.
    EC_JACOBIAN_POINT z_zero{};
    z_zero.X = *ec_felem_one(group);
    z_zero.Y = *ec_felem_one(group);
    EXPECT_TRUE(ec_GFp_simple_is_on_curve(group, &z_zero));
  }
}

TEST(EcPointArithmetic, BatchConversion) {
  const EC_GROUP* group = EC_group_p384();
  const EC_JACOBIAN_POINT& g = group->generator.coords;
  // The three inputs are G rescaled by 7, 2·G and 3·G. Different Z values make sure that each
  // output is divided by its own Z and not by a neighbour's.
  EC_JACOBIAN_POINT in[3];
  in[0] = scaled(group, g, felem_of(group, bn_from_word(7).get()));
  ec_GFp_mont_dbl(group, &in[1], &g);
  ec_GFp_mont_add(group, &in[2], &in[1], &g);
  EC_AFFINE_POINT out[3];
  ASSERT_TRUE(ec_jacobian_to_affine_batch(group, out, in, 3));
  for (int i = 0; i < 3; i++) {
    // The single-point conversion serves as the reference for the batch.
    const pk_oracle::EcAffine want = affine_of(group, in[i]);
    EXPECT_EQ(to_hex(felem_bytes(group, out[i].X)), to_hex(want.x)) << i;
    EXPECT_EQ(to_hex(felem_bytes(group, out[i].Y)), to_hex(want.y)) << i;
  }
  // An empty batch is a success, not an error.
  EXPECT_TRUE(ec_jacobian_to_affine_batch(group, out, in, 0));
  // One point at infinity fails the whole batch, because its Z = 0 has no inverse.
  ec_GFp_simple_point_init(&in[1]);
  EXPECT_FALSE(ec_jacobian_to_affine_batch(group, out, in, 3));
  expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  // P-224's method has no batch conversion.
  EXPECT_FALSE(ec_jacobian_to_affine_batch(EC_group_p224(), out, in, 1));
  expect_error(ERR_LIB_EC, ERR_R_NOT_AVAILABLE);
}

// A secp256k1 point whose x lies in [n, p): ECDSA's r is then x - n.
TEST(EcPointArithmetic, XCoordinateAboveTheOrder) {
  const EC_GROUP* group = EC_group_secp256k1();
  BnCtx ctx(BN_CTX_new());
  Bn p = new_bn(), x = new_bn(), rhs = new_bn(), y = new_bn();
  ASSERT_TRUE(BN_copy(p.get(), &group->field.N));
  // The search begins at n, the smallest x that the order reduces. For x in [n, p) the scalar is x
  // - n, which a comparison against x alone would miss.
  ASSERT_TRUE(BN_copy(x.get(), &group->order.N));
  for (;;) {  // the first x ≥ n with x^3 + 7 a square
    ASSERT_TRUE(BN_mod_mul(rhs.get(), x.get(), x.get(), p.get(), ctx.get()));
    ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), ctx.get()));
    ASSERT_TRUE(BN_add_word(rhs.get(), 7));
    if (BN_mod_sqrt(y.get(), rhs.get(), p.get(), ctx.get()) != nullptr) break;
    // A missing square root is a normal step of the search, so its error is dropped before the
    // next x is tried.
    ERR_clear_error();
    ASSERT_TRUE(BN_add_word(x.get(), 1));
  }
  EC_AFFINE_POINT affine;
  const EC_FIELD_ELEMENT fx = felem_of(group, x.get()), fy = felem_of(group, y.get());
  ASSERT_TRUE(ec_point_set_affine_coordinates(group, &affine, &fx, &fy));
  EC_JACOBIAN_POINT point;
  ec_affine_to_jacobian(group, &point, &affine);
  // Rescaling by 3 makes Z differ from one, so the comparisons below must take Z^2 into account
  // and cannot read X directly.
  point = scaled(group, point, felem_of(group, bn_from_word(3).get()));

  Bn r = new_bn();
  ASSERT_TRUE(BN_sub(r.get(), x.get(), &group->order.N));
  EC_SCALAR_VALUE want, got, wrong;
  ASSERT_TRUE(ec_bignum_to_scalar(group, &want, r.get()));
  ASSERT_TRUE(ec_get_x_coordinate_as_scalar(group, &got, &point));
  EXPECT_TRUE(ec_scalar_equal_vartime(group, &got, &want));
  // Here r itself is not the affine x; it matches only as r + n. The Montgomery and the generic
  // comparison must both try that second candidate.
  EXPECT_TRUE(ec_GFp_mont_cmp_x_coordinate(group, &point, &want));
  EXPECT_TRUE(ec_GFp_simple_cmp_x_coordinate(group, &point, &want));
  // Moving r up by one stands for x + 1, which neither candidate of this point equals.
  ASSERT_TRUE(BN_add_word(r.get(), 1));
  ASSERT_TRUE(ec_bignum_to_scalar(group, &wrong, r.get()));
  EXPECT_FALSE(ec_GFp_mont_cmp_x_coordinate(group, &point, &wrong));
  EXPECT_FALSE(ec_GFp_simple_cmp_x_coordinate(group, &point, &wrong));

  // An ordinary point: r = x matches on the first comparison.
  const EC_JACOBIAN_POINT g3 = scaled(group, group->generator.coords, felem_of(group, bn_from_word(5).get()));
  ASSERT_TRUE(ec_get_x_coordinate_as_scalar(group, &got, &g3));
  EXPECT_TRUE(ec_GFp_mont_cmp_x_coordinate(group, &g3, &got));
  // Infinity has no x coordinate, so it must not match any scalar.
  EC_JACOBIAN_POINT inf{};
  EXPECT_FALSE(ec_GFp_mont_cmp_x_coordinate(group, &inf, &got));

  // One byte short of the 32 that a secp256k1 coordinate needs.
  uint8_t small[31];
  size_t len;
  EXPECT_FALSE(ec_get_x_coordinate_as_bytes(group, small, &len, sizeof(small), &g3));
  expect_error(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
}

}  // namespace

namespace {

// The value must lie in [0, n), as larger ones are refused by the conversion; callers reduce
// first.
EC_SCALAR_VALUE scalar_of(const EC_GROUP* group, const BIGNUM* value) {
  EC_SCALAR_VALUE out{};
  EXPECT_TRUE(ec_bignum_to_scalar(group, &out, value));
  return out;
}

// A pseudo-random scalar below n, as a number.
Bn random_below_order(const EC_GROUP* group, uint32_t seed) {
  BnCtx ctx(BN_CTX_new());
  // Eight bytes wider than n before the reduction, so the range covers n many times over and the
  // remainder is spread almost evenly.
  Bn k = bn_from_bytes(pattern(BN_num_bytes(&group->order.N) + 8, seed));
  EXPECT_TRUE(BN_nnmod(k.get(), k.get(), &group->order.N, ctx.get()));
  return k;
}

// Uses affine_of, so the group must hold its elements in Montgomery form. For k = 0 our side gives
// two empty strings, and the oracle has to answer in the same way.
void expect_multiple_of_g(const EC_GROUP* group, int nid, const EC_JACOBIAN_POINT& got, const BIGNUM* k) {
  const pk_oracle::EcAffine want = pk_oracle::ec_mul_generator(nid, bn_to_bytes(k));
  const pk_oracle::EcAffine have = affine_of(group, got);
  EXPECT_EQ(to_hex(have.x), to_hex(want.x));
  EXPECT_EQ(to_hex(have.y), to_hex(want.y));
}

// (a·b + c) mod n
Bn mul_add_mod(const EC_GROUP* group, const BIGNUM* a, const BIGNUM* b, const BIGNUM* c) {
  BnCtx ctx(BN_CTX_new());
  Bn out = new_bn();
  EXPECT_TRUE(BN_mul(out.get(), a, b, ctx.get()));
  EXPECT_TRUE(BN_add(out.get(), out.get(), c));
  // The product and the sum are exact integers, and this single reduction at the end brings them
  // below n. With s1, a and s0 as arguments the result is s0 + s1·a.
  EXPECT_TRUE(BN_nnmod(out.get(), out.get(), &group->order.N, ctx.get()));
  return out;
}

const Curve kSecp256k1Curve = {"secp256k1", 714, EC_group_secp256k1, true};
const Curve kP384Curve = {"P-384", 715, EC_group_p384, true};

TEST(EcScalarMul, SecretScalarOnePoint) {
  const EC_GROUP* group = EC_group_secp256k1();
  Bn n_minus_1 = new_bn();
  ASSERT_TRUE(BN_sub(n_minus_1.get(), &group->order.N, bn_from_word(1).get()));
  // The ends of the range and two values around a power of two, since 31 is five set bits and 32
  // is the first number with a sixth, plus two scalars of full size.
  Bn cases[] = {bn_from_word(0),
                bn_from_word(1),
                bn_from_word(31),
                bn_from_word(32),
                std::move(n_minus_1),
                random_below_order(group, 1),
                random_below_order(group, 2)};
  // P is a known multiple of G, so k·P can be checked as (k·point_k mod n)·G and the oracle has to
  // multiply nothing but the generator.
  const Bn point_k = random_below_order(group, 3);
  const EC_SCALAR_VALUE point_s = scalar_of(group, point_k.get());
  EC_JACOBIAN_POINT p;
  ASSERT_TRUE(ec_point_mul_scalar_base(group, &p, &point_s));
  for (const Bn& k : cases) {
    SCOPED_TRACE(to_hex(bn_to_bytes(k.get())));
    const EC_SCALAR_VALUE s = scalar_of(group, k.get());
    EC_JACOBIAN_POINT r;
    ASSERT_TRUE(ec_point_mul_scalar_base(group, &r, &s));
    expect_multiple_of_g(group, 714, r, k.get());
    ASSERT_TRUE(ec_point_mul_scalar(group, &r, &p, &s));
    expect_multiple_of_g(group, 714, r, mul_add_mod(group, k.get(), point_k.get(), bn_from_word(0).get()).get());
  }
  EC_JACOBIAN_POINT r;
  // The dispatcher must turn down a missing point or a missing scalar with an error before it
  // reaches the method.
  EXPECT_FALSE(ec_point_mul_scalar(group, &r, nullptr, &point_s));
  expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);
  EXPECT_FALSE(ec_point_mul_scalar_base(group, &r, nullptr));
  expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);
}

// Imitates a multiplication that went wrong: it ignores the point and the scalar and returns G
// with X moved by one, a triple that is not on the curve.
void off_curve_mul(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT*, const EC_SCALAR_VALUE*) {
  *r = group->generator.coords;
  ec_felem_add(group, &r->X, &r->X, ec_felem_one(group));
}
void off_curve_mul_base(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* s) {
  off_curve_mul(group, r, nullptr, s);
}

// The public entry points verify a result against the curve equation before they return it, so a
// miscomputed point becomes an error and does not reach the caller.
TEST(EcScalarMul, FaultyResultIsRefused) {
  // The method and the group are changed on local copies, so other tests keep the working ones.
  EC_METHOD faulty = *EC_GFp_mont_method();
  faulty.mul = off_curve_mul;
  faulty.mul_base = off_curve_mul_base;
  EC_GROUP group = *EC_group_secp256k1();
  group.method = &faulty;
  EC_SCALAR_VALUE one{};
  // Scalar 1 and the generator are valid inputs, which leaves the result as the sole reason for
  // refusal.
  one.words[0] = 1;
  EC_JACOBIAN_POINT r;
  EXPECT_FALSE(ec_point_mul_scalar_base(&group, &r, &one));
  expect_error(ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  EXPECT_FALSE(ec_point_mul_scalar(&group, &r, &group.generator.coords, &one));
  expect_error(ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
}

TEST(EcScalarMul, BatchCombAndPublic) {
  for (const Curve& c : {kSecp256k1Curve, kP384Curve}) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const EC_JACOBIAN_POINT& g = group->generator.coords;
    // P = a·G and Q = b·G, so every sum is a known multiple of G.
    const Bn a = random_below_order(group, 10), b = random_below_order(group, 11);
    const Bn s0 = random_below_order(group, 12), s1 = random_below_order(group, 13), s2 = random_below_order(group, 14);
    const EC_SCALAR_VALUE va = scalar_of(group, a.get()), vb = scalar_of(group, b.get());
    EC_JACOBIAN_POINT p, q, r;
    // P and Q are made with the plain multiplication, so the batch, table and public routines
    // below are checked against points they did not compute.
    ec_GFp_mont_mul(group, &p, &g, &va);
    ec_GFp_mont_mul(group, &q, &g, &vb);
    const EC_SCALAR_VALUE v0 = scalar_of(group, s0.get()), v1 = scalar_of(group, s1.get()),
                          v2 = scalar_of(group, s2.get());
    const Bn two = mul_add_mod(group, s1.get(), a.get(), s0.get());  // s0 + s1·a
    const Bn three = mul_add_mod(group, s2.get(), b.get(), two.get());

    // An absent third term is given as a null point together with a null scalar.
    ec_GFp_mont_mul_batch(group, &r, &g, &v0, &p, &v1, nullptr, nullptr);
    expect_multiple_of_g(group, c.nid, r, two.get());
    ec_GFp_mont_mul_batch(group, &r, &g, &v0, &p, &v1, &q, &v2);
    expect_multiple_of_g(group, c.nid, r, three.get());
    EC_SCALAR_VALUE one{}, zero{};
    one.words[0] = 1;
    // Two equal terms make the final sum G + G, so the batch has to fall into the doubling case
    // and still give 2·G.
    ec_GFp_mont_mul_batch(group, &r, &g, &one, &g, &one, nullptr, nullptr);
    expect_multiple_of_g(group, c.nid, r, bn_from_word(2).get());
    ec_GFp_mont_mul_batch(group, &r, &g, &zero, &p, &zero, nullptr, nullptr);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));

    // Each table belongs to one point and has to be built before ec_GFp_mont_mul_precomp can use
    // it. The products with tables must equal those without.
    EC_COMB_TABLE tg, tp, tq;
    ASSERT_TRUE(ec_GFp_mont_init_precomp(group, &tg, &g));
    ASSERT_TRUE(ec_GFp_mont_init_precomp(group, &tp, &p));
    ASSERT_TRUE(ec_GFp_mont_init_precomp(group, &tq, &q));
    ec_GFp_mont_mul_precomp(group, &r, &tg, &v0, nullptr, nullptr, nullptr, nullptr);
    expect_multiple_of_g(group, c.nid, r, s0.get());
    ec_GFp_mont_mul_precomp(group, &r, &tg, &v0, &tp, &v1, &tq, &v2);
    expect_multiple_of_g(group, c.nid, r, three.get());
    ec_GFp_mont_mul_precomp(group, &r, &tg, &zero, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
    EC_JACOBIAN_POINT inf{};
    // Infinity cannot serve as the base of a table. tp is the output here, so the case stays
    // behind its last use.
    EXPECT_FALSE(ec_GFp_mont_init_precomp(group, &tp, &inf));
    expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);

    // Public products: one point through the dispatcher, then four points
    // (the allocated path) against three plus a separate product.
    ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &v0, &p, &v1));
    expect_multiple_of_g(group, c.nid, r, two.get());
    // P appears twice with different scalars, and G is listed as an ordinary point next to its own
    // scalar v0, so terms for the same point must add up and not replace each other.
    const EC_JACOBIAN_POINT points[4] = {p, q, p, g};
    const EC_SCALAR_VALUE scalars[4] = {v1, v2, v0, v2};
    EC_JACOBIAN_POINT three_points, four_points, last;
    // Four terms must equal the first three plus the last one added by hand: v0·G + v1·P + v2·Q +
    // v0·P, then v2·G.
    ASSERT_TRUE(ec_GFp_mont_mul_public_batch(group, &three_points, &v0, points, scalars, 3));
    ASSERT_TRUE(ec_GFp_mont_mul_public_batch(group, &four_points, &v0, points, scalars, 4));
    ec_GFp_mont_mul(group, &last, &g, &v2);
    ec_GFp_mont_add(group, &three_points, &three_points, &last);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &three_points, &four_points));
    // No generator scalar and no points give an empty sum, which is infinity and a success.
    ASSERT_TRUE(ec_GFp_mont_mul_public_batch(group, &r, nullptr, points, scalars, 0));
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
    ASSERT_TRUE(ec_GFp_mont_mul_public_batch(group, &r, &zero, points, &zero, 1));
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
  }
}

TEST(EcScalarMul, DigitRecodings) {
  const struct {
    uint64_t scalar;
    size_t bits;
    // Lowest digit first, with bits + 1 entries because a negative digit can carry past the top.
    // The scalar 31 becomes -1 at position 0 and 1 at position 5: 32 - 1.
    std::vector<int> digits;
  } kWnaf[] = {
      {1, 4, {1, 0, 0, 0, 0}},
      {15, 4, {15, 0, 0, 0, 0}},
      {31, 8, {-1, 0, 0, 0, 0, 1, 0, 0, 0}},
      {0, 3, {0, 0, 0, 0}},
  };
  for (const auto& t : kWnaf) {
    EC_SCALAR_VALUE s{};
    s.words[0] = t.scalar;
    int8_t out[16];
    ec_compute_wNAF(out, &s, t.bits, 4);
    EXPECT_EQ(std::vector<int>(out, out + t.bits + 1), t.digits) << t.scalar;
  }
  // Every digit string sums back to its scalar.
  for (uint64_t v = 0; v < 4096; v += 37) {
    EC_SCALAR_VALUE s{};
    s.words[0] = v;
    int8_t out[16];
    // Thirteen bits are enough for values below 4096 = 2^12, and the 14 digits fit into the 16
    // entries.
    ec_compute_wNAF(out, &s, 13, 4);
    int64_t sum = 0;
    // Evaluates the digits from the top, doubling before each one is added, which undoes the
    // recoding with signed arithmetic.
    for (int j = 13; j >= 0; j--) sum = 2 * sum + out[j];
    EXPECT_EQ(sum, static_cast<int64_t>(v));
  }

  const struct {
    // The input is a six-bit window whose lowest bit overlaps the window below. Inputs under 32
    // give (in + 1) / 2, so 3 gives 2. The others give 32 minus that with the sign set, so 62
    // gives 32 - 31 = 1. Input 63 gives a zero digit with the sign still set.
    BN_ULONG in, sign, digit;
  } kRecode[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 2}, {31, 0, 16}, {32, 1, 16}, {62, 1, 1}, {63, 1, 0}};
  for (const auto& t : kRecode) {
    BN_ULONG sign, digit;
    ec_GFp_nistp_recode_scalar_bits(&sign, &digit, t.in);
    EXPECT_EQ(sign, t.sign) << t.in;
    EXPECT_EQ(digit, t.digit) << t.in;
  }
}

// Ties an EC_POINT to a unique_ptr, so points are released even when an ASSERT leaves the test
// early.
struct PointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointDeleter>;

Bytes encode(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form) {
  // The first call with a null buffer asks for the length; the second must report that same length
  // after writing.
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, nullptr);
  Bytes out(len);
  EXPECT_EQ(EC_POINT_point2oct(group, point, form, out.data(), out.size(), nullptr), len);
  return out;
}

TEST(EcPointEncoding, FormsRoundTripAgainstTheOracle) {
  // The rows picked are the ones with Montgomery-form elements.
  for (const Curve& c : {kCurves[1], kCurves[2], kCurves[4]}) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const size_t L = field_bytes(group);
    for (uint32_t seed : {0u, 1u, 2u}) {
      // Seed 0 stands for k = 1, the generator itself; the others give full-size scalars.
      const Bn k = seed == 0 ? bn_from_word(1) : random_below_order(group, 20 + seed);
      const EC_SCALAR_VALUE s = scalar_of(group, k.get());
      Point point(EC_POINT_new(group));
      // Writes the product straight into the point's coordinates, where Z is generally not one, so
      // the encoder has to convert to affine before it writes bytes.
      ASSERT_TRUE(ec_point_mul_scalar_base(group, &point->coords, &s));
      const pk_oracle::EcAffine want = pk_oracle::ec_mul_generator(c.nid, bn_to_bytes(k.get()));
      const uint8_t parity = want.y.back() & 1;

      Bytes uncompressed = {4};
      uncompressed.insert(uncompressed.end(), want.x.begin(), want.x.end());
      uncompressed.insert(uncompressed.end(), want.y.begin(), want.y.end());
      // The lowest bit of y picks between the two square roots for an x. An even y gives prefix 2
      // and an odd y gives 3; the hybrid form does the same with 6 and 7.
      Bytes compressed = {static_cast<uint8_t>(2 + parity)};
      compressed.insert(compressed.end(), want.x.begin(), want.x.end());
      Bytes hybrid = uncompressed;
      hybrid[0] = static_cast<uint8_t>(6 + parity);
      EXPECT_EQ(to_hex(encode(group, point.get(), POINT_CONVERSION_UNCOMPRESSED)), to_hex(uncompressed));
      EXPECT_EQ(to_hex(encode(group, point.get(), POINT_CONVERSION_COMPRESSED)), to_hex(compressed));
      EXPECT_EQ(to_hex(encode(group, point.get(), POINT_CONVERSION_HYBRID)), to_hex(hybrid));
      // Also confirms that the oracle's coordinates came at full width here, without which the
      // expected encodings would be too short.
      EXPECT_EQ(uncompressed.size(), 1 + 2 * L);
      EXPECT_EQ(compressed.size(), 1 + L);

      for (const Bytes& encoding : {uncompressed, compressed, hybrid}) {
        Point decoded(EC_POINT_new(group));
        ASSERT_TRUE(EC_POINT_oct2point(group, decoded.get(), encoding.data(), encoding.size(), nullptr));
        EXPECT_EQ(EC_POINT_cmp(group, decoded.get(), point.get(), nullptr), 0);
      }
      // The hybrid form's parity must match y's.
      hybrid[0] ^= 1;
      Point decoded(EC_POINT_new(group));
      EXPECT_FALSE(EC_POINT_oct2point(group, decoded.get(), hybrid.data(), hybrid.size(), nullptr));
      expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
      // The refused input is not left in the point; the generator has taken its place.
      EXPECT_EQ(EC_POINT_cmp(group, decoded.get(), EC_GROUP_get0_generator(group), nullptr), 0);

      uint8_t small[8];
      // Eight bytes cannot hold 1 + L, so the encoder returns 0, which serves as its failure
      // value.
      EXPECT_EQ(EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_COMPRESSED, small, sizeof(small), nullptr), 0u);
      expect_error(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    }
  }
  // One prefix byte plus the coordinates: 1 + 2·66 = 133 and 1 + 66 = 67 for P-521, and 1 + 2·28 =
  // 57 for the hybrid form on P-224.
  EXPECT_EQ(ec_point_byte_len(EC_group_p521(), POINT_CONVERSION_UNCOMPRESSED), 133u);
  EXPECT_EQ(ec_point_byte_len(EC_group_p521(), POINT_CONVERSION_COMPRESSED), 67u);
  EXPECT_EQ(ec_point_byte_len(EC_group_p224(), POINT_CONVERSION_HYBRID), 57u);
  // Five matches none of the accepted forms, so the length is 0 and an error is queued.
  EXPECT_EQ(ec_point_byte_len(EC_group_p256(), static_cast<point_conversion_form_t>(5)), 0u);
  expect_error(ERR_LIB_EC, EC_R_INVALID_FORM);
}

TEST(EcPointEncoding, InfinityAndMalformedInput) {
  const EC_GROUP* group = EC_group_p256();
  Point point(EC_POINT_new(group));
  for (point_conversion_form_t form :
       {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
    // Infinity encodes as one zero byte whichever form is asked for.
    EXPECT_EQ(EC_POINT_point2oct(group, point.get(), form, nullptr, 0, nullptr), 1u);
    // Filled with 0xff so that the zero found afterwards must have been written by the encoder.
    uint8_t out[2] = {0xff, 0xff};
    EXPECT_EQ(EC_POINT_point2oct(group, point.get(), form, out, sizeof(out), nullptr), 1u);
    EXPECT_EQ(out[0], 0);
    // A real buffer with capacity 0 is an error, unlike the null buffer above, which is a query
    // for the length.
    EXPECT_EQ(EC_POINT_point2oct(group, point.get(), form, out, 0, nullptr), 0u);
    expect_error(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  }

  Bytes p_bytes(32);
  bn_words_to_big_endian(p_bytes.data(), 32, group->field.N.d, 4);
  Bytes compressed_p = {2};
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  compressed_p.insert(compressed_p.end(), p_bytes.begin(), p_bytes.end());
  // Prefix 4 with x = y = 0: the coordinates are in range but do not satisfy the curve equation.
  Bytes uncompressed_zero(65, 0);
  uncompressed_zero[0] = 4;
  Bytes uncompressed_p = {4};
  uncompressed_p.insert(uncompressed_p.end(), p_bytes.begin(), p_bytes.end());
  // Here x = p and y = 0. If p were reduced instead of refused, this would become (0, 0) and fail
  // with the off-curve reason, so the decode error proves that the range check comes first.
  uncompressed_p.insert(uncompressed_p.end(), 32, 0);
  QUILLON_GCC_ACCESS_WARNINGS_ON
  Bytes prefix_five = uncompressed_zero;
  prefix_five[0] = 5;
  const struct {
    const char* what;
    Bytes in;
    int reason;
    // Tells whether the failure replaced the point with the generator. In these rows that holds
    // for prefixes 4 and 5; the empty, 0, 1 and 2 cases leave the point as it was.
    bool leaves_generator;
  } kBad[] = {
      {"empty", {}, EC_R_BUFFER_TOO_SMALL, false},
      {"00 00", {0, 0}, EC_R_INVALID_ENCODING, false},
      {"04 and zeros", uncompressed_zero, EC_R_POINT_IS_NOT_ON_CURVE, true},
      {"04 with x = p", uncompressed_p, EC_R_DECODE_ERROR, true},
      {"05", prefix_five, EC_R_INVALID_ENCODING, true},
      {"04 short", Bytes(uncompressed_zero.begin(), uncompressed_zero.end() - 1), EC_R_INVALID_ENCODING, true},
      {"01", Bytes(33, 1), EC_R_INVALID_ENCODING, false},
      {"02 with x = p", compressed_p, EC_R_INVALID_ENCODING, false},
      {"02 short", Bytes(32, 2), EC_R_INVALID_ENCODING, false},
  };
  for (const auto& t : kBad) {
    SCOPED_TRACE(t.what);
    // Resets the point to infinity before each row. The comparison below can then tell an
    // untouched point, result 1, from one that was set to the generator, result 0.
    ec_GFp_simple_point_init(&point->coords);
    EXPECT_FALSE(EC_POINT_oct2point(group, point.get(), t.in.data(), t.in.size(), nullptr));
    expect_error(ERR_LIB_EC, t.reason);
    EXPECT_EQ(EC_POINT_cmp(group, point.get(), EC_GROUP_get0_generator(group), nullptr), t.leaves_generator ? 0 : 1);
  }
  const uint8_t zero = 0;
  // A single zero byte is the valid encoding of infinity; the two-byte variant in the table is
  // refused.
  ASSERT_TRUE(EC_POINT_oct2point(group, point.get(), &zero, 1, nullptr));
  EXPECT_TRUE(EC_POINT_is_at_infinity(group, point.get()));

  // An x with no square root: only this library's reason is added, and an
  // error queued before the call survives it.
  Bytes compressed = {3};
  compressed.insert(compressed.end(), 31, 0);
  compressed.push_back(0);
  for (uint8_t last = 0;; last++) {
    compressed.back() = last;
    // Plants an older error before the decode. It must still be the oldest entry after the
    // failure, so the decoder may remove its own square-root errors but must not clear the whole
    // queue.
    ERR_put_error(ERR_LIB_EVP, 0, 100, "earlier", 1);
    // This x has a root, so it is no use here: the planted error is removed and the next x is
    // tried.
    if (EC_POINT_oct2point(group, point.get(), compressed.data(), compressed.size(), nullptr)) {
      ERR_clear_error();
      continue;
    }
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_COMPRESSED_POINT);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_EVP);
    ERR_clear_error();
    break;
  }

  Point other(EC_POINT_new(EC_group_p384()));
  // The byte itself is a valid encoding, so the refusal is due to the point belonging to another
  // group.
  EXPECT_FALSE(EC_POINT_oct2point(group, other.get(), &zero, 1, nullptr));
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  EXPECT_EQ(EC_POINT_point2oct(group, other.get(), POINT_CONVERSION_COMPRESSED, nullptr, 0, nullptr), 0u);
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
}

// A curve record over the generic Montgomery field routines of a group, with
// its base table built from the generator by the table's rule.
template <const EC_GROUP* (*Group)()>
struct MontRecord {
  static EC_FIELD_ELEMENT felem(const BN_ULONG* a) {
    // A record's arrays hold just the words the field needs, so that many are copied and the rest
    // of the element stays zero.
    EC_FIELD_ELEMENT out{};
    memcpy(out.words, a, Group()->field.N.width * sizeof(BN_ULONG));
    return out;
  }
  static void store(BN_ULONG* out, const EC_FIELD_ELEMENT& a) {
    memcpy(out, a.words, Group()->field.N.width * sizeof(BN_ULONG));
  }
  static void add(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b) {
    // The inputs are copied into locals before anything is stored, so out may be the same array as
    // a or b.
    EC_FIELD_ELEMENT r, x = felem(a), y = felem(b);
    ec_felem_add(Group(), &r, &x, &y);
    store(out, r);
  }
  static void sub(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b) {
    EC_FIELD_ELEMENT r, x = felem(a), y = felem(b);
    ec_felem_sub(Group(), &r, &x, &y);
    store(out, r);
  }
  static void mul(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b) {
    EC_FIELD_ELEMENT r, x = felem(a), y = felem(b);
    // Operands and result are in Montgomery form, as are the table and field_one, so the shared
    // code never has to convert.
    ec_GFp_mont_felem_mul(Group(), &r, &x, &y);
    store(out, r);
  }
  static void sqr(BN_ULONG* out, const BN_ULONG* a) { mul(out, a, a); }
  static void neg(BN_ULONG* out, const BN_ULONG* a) {
    EC_FIELD_ELEMENT r, x = felem(a);
    ec_felem_neg(Group(), &r, &x);
    store(out, r);
  }
  static BN_ULONG is_nonzero(const BN_ULONG* a) {
    EC_FIELD_ELEMENT x = felem(a);
    // Cuts the mask down to 0 or 1, the form in which the tests below compare this value.
    return ec_felem_non_zero_mask(Group(), &x) & 1;
  }
  // Declared here and defined after the class: the record points at these functions, while dbl and
  // add_points need the record in turn.
  static const EC_NISTP_CURVE_OPS* ops();
  static void dbl(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                  const BN_ULONG* z1) {
    ec_nistp_point_double(ops(), x3, y3, z3, x1, y1, z1);
  }
  static void add_points(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1, const BN_ULONG* y1,
                         const BN_ULONG* z1, int mixed, const BN_ULONG* x2, const BN_ULONG* y2, const BN_ULONG* z2) {
    ec_nistp_point_add(ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }
};

template <const EC_GROUP* (*Group)()>
const EC_NISTP_CURVE_OPS* MontRecord<Group>::ops() {
  // These are statics of a template member, so each curve has its own pair. An empty table marks
  // the first call, which fills both; later calls return the same record.
  static std::vector<BN_ULONG> table;
  static EC_NISTP_CURVE_OPS record;
  if (table.empty()) {
    const EC_GROUP* group = Group();
    const size_t limbs = static_cast<size_t>(group->field.N.width);
    const size_t bits = EC_GROUP_get_degree(group);
    // One digit per five bits and one subtable for four digits, both rounded up. P-256 has 260 / 5
    // = 52 digits and 13 subtables; P-384 has 77 digits and 20 subtables.
    const size_t subtables = ((bits + 4) / 5 + 3) / 4;
    // Each subtable has 16 affine points of two coordinates. For P-256 with four limbs that is
    // 13·16·2·4 = 1664 words.
    table.resize(subtables * 16 * 2 * limbs);
    EC_JACOBIAN_POINT base = group->generator.coords;
    for (size_t k = 0; k < subtables; k++) {
      EC_JACOBIAN_POINT odd[16], twice;
      odd[0] = base;
      ec_GFp_mont_dbl(group, &twice, &base);
      // Adding 2·base each time gives the odd multiples, odd[m] = (2m + 1)·base, from 1 up to 31.
      // Even ones are not needed because the recoded digits are odd.
      for (size_t m = 1; m < 16; m++) ec_GFp_mont_add(group, &odd[m], &odd[m - 1], &twice);
      EC_AFFINE_POINT affine[16];
      EXPECT_TRUE(ec_GFp_mont_jacobian_to_affine_batch(group, affine, odd, 16));
      for (size_t m = 0; m < 16; m++) {
        // The layout is subtable, entry, then X followed by Y. Z is not stored, so the points must
        // have been made affine first.
        memcpy(&table[(k * 16 + m) * 2 * limbs], affine[m].X.words, limbs * sizeof(BN_ULONG));
        memcpy(&table[(k * 16 + m) * 2 * limbs + limbs], affine[m].Y.words, limbs * sizeof(BN_ULONG));
      }
      // Twenty doublings move the base up by four digits of five bits, so subtable k starts from
      // 2^(20k)·G.
      for (int d = 0; d < 20; d++) ec_GFp_mont_dbl(group, &base, &base);
    }
    // The record keeps a raw pointer into the vector, which stays valid because the table is not
    // resized after this.
    record = {limbs, bits,       add,         sub, mul, sqr, neg, is_nonzero, ec_felem_one(group)->words,
              dbl,   add_points, table.data()};
  }
  return &record;
}

struct NistpCurve {
  const Curve* curve;
  const EC_NISTP_CURVE_OPS* (*ops)();
};

// Puts separate coordinate arrays back into a point, with the words above the limb count zeroed,
// so the group's own routines can check results of the shared code.
EC_JACOBIAN_POINT from_words(const BN_ULONG* x, const BN_ULONG* y, const BN_ULONG* z, size_t limbs) {
  EC_JACOBIAN_POINT p{};
  memcpy(p.X.words, x, limbs * sizeof(BN_ULONG));
  memcpy(p.Y.words, y, limbs * sizeof(BN_ULONG));
  memcpy(p.Z.words, z, limbs * sizeof(BN_ULONG));
  return p;
}

TEST(EcNistpShared, FixedBaseAndPublicMultiplication) {
  const NistpCurve kRecords[] = {{&kCurves[1], MontRecord<EC_group_p256>::ops},
                                 {&kCurves[2], MontRecord<EC_group_p384>::ops}};
  for (const NistpCurve& r : kRecords) {
    SCOPED_TRACE(r.curve->name);
    const EC_GROUP* group = r.curve->group();
    const EC_NISTP_CURVE_OPS* ops = r.ops();
    const size_t limbs = ops->limbs;
    Bn n_minus_1 = new_bn();
    ASSERT_TRUE(BN_sub(n_minus_1.get(), &group->order.N, bn_from_word(1).get()));
    // Contains both even and odd scalars, because the recoding treats them differently: 0 and 2
    // need a correction that 1 and 3 do not.
    Bn cases[] = {bn_from_word(0),
                  bn_from_word(1),
                  bn_from_word(2),
                  bn_from_word(3),
                  std::move(n_minus_1),
                  random_below_order(group, 30),
                  random_below_order(group, 31)};
    for (const Bn& k : cases) {
      SCOPED_TRACE(to_hex(bn_to_bytes(k.get())));
      const EC_SCALAR_VALUE s = scalar_of(group, k.get());
      BN_ULONG x[EC_NISTP_MAX_LIMBS], y[EC_NISTP_MAX_LIMBS], z[EC_NISTP_MAX_LIMBS];
      ec_nistp_scalar_mul_base(ops, x, y, z, &s);
      expect_multiple_of_g(group, r.curve->nid, from_words(x, y, z, limbs), k.get());

      // The recoding: odd digits, all but the last in [-31, 31], summing to
      // the scalar made odd.
      int16_t digits[EC_NISTP_MAX_RWNAF_DIGITS];
      // Recodes the scalar on its own as well, so a wrong digit is reported apart from a wrong
      // table or a wrong addition.
      ec_nistp_scalar_rwnaf(digits, &s, ops->field_bits);
      const size_t n = (ops->field_bits + 4) / 5;
      Bn sum = new_bn();
      for (size_t i = n; i-- > 0;) {
        EXPECT_TRUE(digits[i] & 1);
        // The top digit takes whatever is left over and is exempt from the bound.
        if (i + 1 < n) {
          EXPECT_LE(std::abs(digits[i]), 31);
        }
        // Rebuilds the number from the highest digit down, multiplying by 32 before each signed
        // digit is added.
        ASSERT_TRUE(BN_lshift(sum.get(), sum.get(), 5));
        Bn d = bn_from_word(static_cast<BN_ULONG>(std::abs(digits[i])));
        if (digits[i] < 0) BN_set_negative(d.get(), 1);
        ASSERT_TRUE(BN_add(sum.get(), sum.get(), d.get()));
      }
      Bn want = new_bn();
      ASSERT_TRUE(BN_copy(want.get(), k.get()));
      // An even scalar is recoded as k + 1, so 0 yields digits summing to 1 and 2 yields 3. The
      // multiplication has to take that extra G off again, which the comparison with the oracle
      // above confirms.
      if (!BN_is_odd(k.get())) {
        ASSERT_TRUE(BN_add_word(want.get(), 1));
      }
      EXPECT_EQ(BN_cmp(sum.get(), want.get()), 0);
    }

    // Public products: P = a·G, so g·G + p·P = (g + p·a)·G.
    const Bn a = random_below_order(group, 32), g = random_below_order(group, 33), ps = random_below_order(group, 34);
    const EC_SCALAR_VALUE va = scalar_of(group, a.get()), vg = scalar_of(group, g.get()),
                          vp = scalar_of(group, ps.get()), zero{};
    EC_JACOBIAN_POINT p;
    ec_GFp_mont_mul(group, &p, &group->generator.coords, &va);
    const struct {
      // Both scalars are pointers, so the rows can share one zero. The rows leave out both terms,
      // then either one, then neither, since a zero scalar must drop its term.
      const EC_SCALAR_VALUE *g, *p;
      Bn want;
    } kPublic[] = {
        {&zero, &zero, bn_from_word(0)},
        {&vg, &zero, mul_add_mod(group, bn_from_word(0).get(), a.get(), g.get())},
        {&zero, &vp, mul_add_mod(group, ps.get(), a.get(), bn_from_word(0).get())},
        {&vg, &vp, mul_add_mod(group, ps.get(), a.get(), g.get())},
    };
    for (const auto& t : kPublic) {
      BN_ULONG x[EC_NISTP_MAX_LIMBS] = {0}, y[EC_NISTP_MAX_LIMBS] = {0}, z[EC_NISTP_MAX_LIMBS] = {0};
      // The scalar for G comes before the coordinates of P, and the scalar for P after them.
      ec_nistp_scalar_mul_public(ops, x, y, z, t.g, p.X.words, p.Y.words, p.Z.words, t.p);
      expect_multiple_of_g(group, r.curve->nid, from_words(x, y, z, limbs), t.want.get());
    }
  }
}

TEST(EcNistpShared, AdditionCasesAndCoordinates) {
  const EC_GROUP* group = EC_group_p384();
  const EC_NISTP_CURVE_OPS* ops = MontRecord<EC_group_p384>::ops();
  const EC_JACOBIAN_POINT& g = group->generator.coords;
  EC_JACOBIAN_POINT p;
  const EC_SCALAR_VALUE five = scalar_of(group, bn_from_word(5).get());
  ec_GFp_mont_mul(group, &p, &g, &five);  // Z != 1
  BN_ULONG x[EC_NISTP_MAX_LIMBS], y[EC_NISTP_MAX_LIMBS], z[EC_NISTP_MAX_LIMBS];
  EC_JACOBIAN_POINT twice;
  ec_GFp_mont_dbl(group, &twice, &p);
  // The flag 0 says that the second point has its own Z. Both operands are the same point, so the
  // addition must notice this and give the doubled point.
  ec_nistp_point_add(ops, x, y, z, p.X.words, p.Y.words, p.Z.words, 0, p.X.words, p.Y.words, p.Z.words);
  // Six is the limb count of P-384, the curve used for this whole part.
  EC_JACOBIAN_POINT sum = from_words(x, y, z, 6);
  EXPECT_TRUE(ec_GFp_simple_points_equal(group, &sum, &twice));
  ec_nistp_point_double(ops, x, y, z, p.X.words, p.Y.words, p.Z.words);
  sum = from_words(x, y, z, 6);
  EXPECT_TRUE(ec_GFp_simple_points_equal(group, &sum, &twice));

  EC_JACOBIAN_POINT neg = p;
  ec_GFp_simple_invert(group, &neg);
  ec_nistp_point_add(ops, x, y, z, p.X.words, p.Y.words, p.Z.words, 0, neg.X.words, neg.Y.words, neg.Z.words);
  // Opposite points sum to infinity, which is recognised by Z = 0; X and Y are of no interest
  // then.
  EXPECT_EQ(ops->field_is_nonzero(z), 0u);

  // Infinity plus an affine G is G with Z = one; P plus infinity is P.
  const BN_ULONG zeros[EC_NISTP_MAX_LIMBS] = {0};
  // The flag 1 marks a mixed addition, where the second point is affine with Z equal to one. A
  // triple of zeros is infinity.
  ec_nistp_point_add(ops, x, y, z, zeros, zeros, zeros, 1, g.X.words, g.Y.words, ops->field_one);
  // Compares the 48 bytes of six limbs word for word. Infinity must return the other operand
  // unchanged and not merely an equivalent triple.
  EXPECT_EQ(memcmp(x, g.X.words, 48), 0);
  EXPECT_EQ(memcmp(y, g.Y.words, 48), 0);
  EXPECT_EQ(memcmp(z, ops->field_one, 48), 0);
  ec_nistp_point_add(ops, x, y, z, p.X.words, p.Y.words, p.Z.words, 0, zeros, zeros, zeros);
  EXPECT_EQ(memcmp(z, p.Z.words, 48), 0);
  ec_nistp_point_double(ops, x, y, z, zeros, zeros, zeros);
  EXPECT_EQ(ops->field_is_nonzero(z), 0u);

  // Six and nine limbs are the widths of P-384 and P-521, and 27 words hold three coordinates of
  // the larger one.
  for (size_t limbs : {size_t{6}, size_t{9}}) {
    BN_ULONG point[27], back[27], cx[9], cy[9], cz[9];
    // Each word repeats its index in its eight bytes, so a misplaced limb cannot go unnoticed.
    for (size_t i = 0; i < 27; i++) point[i] = 0x0101010101010101u * i;
    ec_nistp_point_to_coordinates(cx, cy, cz, point, limbs);
    // The coordinates lie back to back, so Y starts at word 6 or word 9, depending on the limb
    // count.
    EXPECT_EQ(cy[0], point[limbs]);
    ec_nistp_coordinates_to_point(back, cx, cy, cz, limbs);
    // Compares the used part alone, 3·limbs words, since for six limbs the last nine words of back
    // are not written by the conversion.
    EXPECT_EQ(memcmp(back, point, 3 * limbs * sizeof(BN_ULONG)), 0);
  }
}

}  // namespace
