// EC keys: life cycle, setting the halves, the key check and generation.
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "tests/crypto/bn_util.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// Lets a unique_ptr hold one reference to a key: its destruction calls EC_KEY_free, which drops
// that reference and destroys the key when it was the last.
struct KeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using Key = std::unique_ptr<EC_KEY, KeyDeleter>;

TEST(EcKey, NewAndGroup) {
  Key key(EC_KEY_new());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->encoding_form, 4);
  EXPECT_EQ(EC_KEY_get_enc_flags(key.get()), 0u);
  EXPECT_EQ(EC_KEY_get0_group(key.get()), nullptr);
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
  EXPECT_EQ(EC_KEY_get0_private_key(key.get()), nullptr);
  EXPECT_EQ(key->method, EC_KEY_get_default_method());
  EXPECT_FALSE(EC_KEY_is_opaque(key.get()));

  // The scalar's range depends on the group's order, so a private key cannot be set before the
  // group.
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), bn_from_word(1).get()));
  expect_error(ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  EXPECT_FALSE(EC_KEY_generate_key(key.get()));
  expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);
  ASSERT_TRUE(EC_KEY_set_group(key.get(), EC_group_p256()));
  // Repeating the same group is accepted, but once a group is set a different one is refused and
  // the first stays in place.
  EXPECT_TRUE(EC_KEY_set_group(key.get(), EC_group_p256()));
  EXPECT_FALSE(EC_KEY_set_group(key.get(), EC_group_p384()));
  expect_error(ERR_LIB_EC, EC_R_GROUP_MISMATCH);
  EXPECT_EQ(EC_KEY_get0_group(key.get()), EC_group_p256());

  // Two references: the first free only drops one.
  EXPECT_TRUE(EC_KEY_up_ref(key.get()));
  // Takes the count from two to one, so the key may still be read below; the unique_ptr drops the
  // last reference at the end of the test.
  EC_KEY_free(key.get());
  EXPECT_EQ(EC_KEY_get0_group(key.get()), EC_group_p256());
}

TEST(EcKey, PrivateScalarRange) {
  Key key(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(key.get(), EC_group_p521()));
  // The value 5 is the baseline that must still be there after each rejected input below.
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), bn_from_word(5).get()));
  const BIGNUM* d = EC_KEY_get0_private_key(key.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 9);  // the order's width, even for a small d
  EXPECT_EQ(BN_cmp(d, bn_from_word(5).get()), 0);

  Bn n = new_bn(), negative = bn_from_word(1), wide = new_bn();
  ASSERT_TRUE(BN_copy(n.get(), &EC_group_p521()->order.N));
  BN_set_negative(negative.get(), 1);
  // This is 2^576, which needs ten 64-bit words where the order of P-521 has nine, so it is
  // refused for its width before any comparison with n.
  ASSERT_TRUE(BN_lshift(wide.get(), bn_from_word(1).get(), 64 * 9));
  const struct {
    const char* what;
    const BIGNUM* value;
    // The library and reason of the oldest queued error, which tell where the value was turned
    // down. The newest is the same for the four rows.
    int first_lib, first_reason;
  } kBad[] = {
      {"zero", bn_from_word(0).release(), ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY},
      {"n", n.get(), ERR_LIB_EC, EC_R_INVALID_SCALAR},
      {"negative", negative.get(), ERR_LIB_BN, BN_R_NEGATIVE_NUMBER},
      {"wide", wide.get(), ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG},
  };
  for (const auto& t : kBad) {
    SCOPED_TRACE(t.what);
    // Empties the queue so that the peek below sees an error from this call and not an older one.
    ERR_clear_error();
    EXPECT_FALSE(EC_KEY_set_private_key(key.get(), t.value));
    const uint32_t first = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(first), t.first_lib);
    EXPECT_EQ(ERR_GET_REASON(first), t.first_reason);
    expect_error(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), bn_from_word(5).get()), 0);
  }
  // The zero was released from its owner when the table was built, so it is freed by hand; the
  // other three values still belong to their smart pointers.
  BN_free(const_cast<BIGNUM*>(kBad[0].value));
}

TEST(EcKey, CheckAndGenerate) {
  for (const EC_GROUP* group : {EC_group_p256(), EC_group_p384(), EC_group_secp256k1()}) {
    SCOPED_TRACE(EC_GROUP_get_curve_name(group));
    Key key(EC_KEY_new());
    ASSERT_TRUE(EC_KEY_set_group(key.get(), group));
    ASSERT_TRUE(EC_KEY_generate_key(key.get()));
    EXPECT_TRUE(EC_KEY_check_key(key.get()));
    const EC_POINT* first_pub = EC_KEY_get0_public_key(key.get());
    ASSERT_NE(first_pub, nullptr);

    // A second key: its public point with the first key's scalar mismatches.
    Key other(EC_KEY_new());
    ASSERT_TRUE(EC_KEY_set_group(other.get(), group));
    ASSERT_TRUE(EC_KEY_generate_key(other.get()));
    EXPECT_NE(BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(other.get())), 0);
    // The setter checks the group but not whether the point fits the stored scalar. That mismatch
    // is left for EC_KEY_check_key to find.
    ASSERT_TRUE(EC_KEY_set_public_key(key.get(), EC_KEY_get0_public_key(other.get())));
    EXPECT_FALSE(EC_KEY_check_key(key.get()));
    expect_error(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);

    EC_POINT* infinity = EC_POINT_new(group);
    // Infinity is likewise accepted by the setter and refused by the check.
    ASSERT_TRUE(EC_KEY_set_public_key(key.get(), infinity));
    EXPECT_FALSE(EC_KEY_check_key(key.get()));
    expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
    EC_POINT_free(infinity);

    // Passing null returns false but also clears the stored public point, so the check that
    // follows fails for want of one.
    EXPECT_FALSE(EC_KEY_set_public_key(key.get(), nullptr));
    EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
    EXPECT_FALSE(EC_KEY_check_key(key.get()));
    expect_error(ERR_LIB_EC, ERR_R_NULL_ARGUMENT);

    // Picks a curve that differs from the one under test: P-384 when that is P-256, and P-256 for
    // the other two.
    EC_POINT* wrong_group = EC_POINT_new(group == EC_group_p256() ? EC_group_p384() : EC_group_p256());
    EXPECT_FALSE(EC_KEY_set_public_key(key.get(), wrong_group));
    expect_error(ERR_LIB_EC, EC_R_GROUP_MISMATCH);
    EC_POINT_free(wrong_group);
  }
}

TEST(EcKey, FailedGenerationKeepsTheKey) {
  // A method whose multiplication is missing makes generation fail late.
  EC_GROUP group = *EC_group_p256();
  // Group and method are copied to the stack so that removing the function does not disturb the
  // shared built-in ones.
  EC_METHOD no_base_mul = *group.method;
  no_base_mul.mul_base = nullptr;
  Key key(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(key.get(), EC_group_p256()));
  ASSERT_TRUE(EC_KEY_generate_key(key.get()));
  Bn before = new_bn();
  ASSERT_TRUE(BN_copy(before.get(), EC_KEY_get0_private_key(key.get())));
  const EC_POINT* pub_before = EC_KEY_get0_public_key(key.get());
  group.method = &no_base_mul;
  EC_GROUP* saved = key->group;
  // The field is swapped directly because EC_KEY_set_group refuses to change a group once it is
  // set.
  key->group = &group;
  EXPECT_FALSE(EC_KEY_generate_key(key.get()));
  expect_error(ERR_LIB_EC, ERR_R_NOT_AVAILABLE);
  key->group = saved;
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), before.get()), 0);
  // Compares pointers and not contents: the failed generation must have left the very same point
  // object in place.
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), pub_before);
  EXPECT_TRUE(EC_KEY_check_key(key.get()));
}

}  // namespace
