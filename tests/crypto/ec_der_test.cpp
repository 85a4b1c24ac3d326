// DER forms of EC keys and curves against the system OpenSSL's encoders.
#include "crypto/bn_util.hpp"
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace crypto_test;

namespace {

struct KeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using Key = std::unique_ptr<EC_KEY, KeyDeleter>;

struct Curve {
  const char* name;
  const EC_GROUP* (*group)(void);
};
const Curve kCurves[] = {{"prime256v1", EC_group_p256},
                         {"secp384r1", EC_group_p384},
                         {"secp521r1", EC_group_p521},
                         {"secp256k1", EC_group_secp256k1}};

Key parse(const Bytes& der, const EC_GROUP* group) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  Key key(EC_KEY_parse_private_key(&cbs, group));
  if (key) {
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return key;
}

Bytes marshal(const EC_KEY* key, unsigned flags) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(EC_KEY_marshal_private_key(&cbb, key, flags));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

Bytes point_bytes(const EC_KEY* key) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(EC_POINT_point2cbb(&cbb, EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                                 POINT_CONVERSION_UNCOMPRESSED, nullptr));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

const EC_GROUP* parse_parameters(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return EC_KEY_parse_parameters(&cbs);
}

TEST(EcDer, PrivateKeysBothWays) {
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.name);
    const pk_oracle::EcDer theirs = pk_oracle::ec_private_der(c.name);
    Key key = parse(theirs.private_key, nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(EC_KEY_get0_group(key.get()), c.group());
    EXPECT_EQ(to_hex(point_bytes(key.get())), to_hex(theirs.public_point));
    // Ours re-encodes to theirs, and OpenSSL reads a fresh key of ours.
    EXPECT_EQ(to_hex(marshal(key.get(), EC_KEY_get_enc_flags(key.get()))), to_hex(theirs.private_key));
    Key fresh(EC_KEY_new());
    ASSERT_TRUE(EC_KEY_set_group(fresh.get(), c.group()));
    ASSERT_TRUE(EC_KEY_generate_key(fresh.get()));
    EXPECT_EQ(to_hex(pk_oracle::ec_public_of_private_der(marshal(fresh.get(), 0))), to_hex(point_bytes(fresh.get())));

    // Without [0] only with a group; without [1] the public key is computed
    // and left out again when re-encoding.
    const Bytes bare = marshal(key.get(), EC_KEY_OMIT_CURVE | EC_KEY_OMIT_PUBLIC);
    EXPECT_FALSE(parse(bare, nullptr));
    expect_error(ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
    Key computed = parse(bare, c.group());
    ASSERT_TRUE(computed);
    EXPECT_EQ(EC_KEY_get_enc_flags(computed.get()), unsigned{EC_KEY_OMIT_PUBLIC});
    EXPECT_EQ(to_hex(point_bytes(computed.get())), to_hex(theirs.public_point));
    EXPECT_EQ(to_hex(marshal(computed.get(), EC_KEY_get_enc_flags(computed.get()))),
              to_hex(marshal(key.get(), EC_KEY_OMIT_PUBLIC)));
    // Another curve than the caller's.
    EXPECT_FALSE(parse(theirs.private_key, c.group() == EC_group_p384() ? EC_group_p256() : EC_group_p384()));
    expect_error(ERR_LIB_EC, EC_R_GROUP_MISMATCH);

    // Explicit parameters name the built-in curve.
    EXPECT_EQ(parse_parameters(theirs.explicit_parameters), c.group());
  }
}

// Hand-built variants of one P-256 key.
TEST(EcDer, MalformedAndVariantKeys) {
  const EC_GROUP* group = EC_group_p256();
  Key key(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(key.get(), group));
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), bn_from_word(0x1234).get()));
  EC_POINT* pub = EC_POINT_new(group);
  EC_SCALAR_VALUE s{};
  s.words[0] = 0x1234;
  ASSERT_TRUE(ec_point_mul_scalar_base(group, &pub->coords, &s));
  ASSERT_TRUE(EC_KEY_set_public_key(key.get(), pub));
  const Bytes point = point_bytes(key.get());

  // SEQUENCE { 1, OCTET STRING scalar, [0] OID, [1] BIT STRING point }
  auto build = [&](const Bytes& scalar, const Bytes& bit_string_content) {
    Bytes body = {0x02, 0x01, 0x01, 0x04, static_cast<uint8_t>(scalar.size())};
    body.insert(body.end(), scalar.begin(), scalar.end());
    const Bytes oid = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    body.insert(body.end(), oid.begin(), oid.end());
    if (!bit_string_content.empty()) {
      body.insert(body.end(), {0xa1, static_cast<uint8_t>(bit_string_content.size() + 2), 0x03,
                               static_cast<uint8_t>(bit_string_content.size())});
      body.insert(body.end(), bit_string_content.begin(), bit_string_content.end());
    }
    Bytes der = {0x30};
    if (body.size() >= 128) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
  };
  Bytes with_zero = {0};
  with_zero.insert(with_zero.end(), point.begin(), point.end());
  Bytes unused_one = with_zero;
  unused_one[0] = 1;
  Bytes scalar31(31, 0), scalar33(33, 0), scalar32(32, 0);
  scalar31[29] = scalar32[30] = scalar33[31] = 0x12;
  scalar31[30] = scalar32[31] = scalar33[32] = 0x34;

  EXPECT_TRUE(parse(build(scalar31, with_zero), nullptr));
  EXPECT_TRUE(parse(build(scalar33, with_zero), nullptr));
  EXPECT_TRUE(parse(build(scalar32, with_zero), nullptr));
  EXPECT_EQ(to_hex(marshal(parse(build(scalar31, with_zero), nullptr).get(), 0)), to_hex(build(scalar32, with_zero)));

  Bytes n_bytes(32);
  BN_bn2bin_padded(n_bytes.data(), 32, EC_GROUP_get0_order(group));
  const struct {
    const char* what;
    Bytes der;
    int reason;
  } kBad[] = {
      {"zero scalar", build(Bytes(32, 0), with_zero), EC_R_INVALID_PRIVATE_KEY},
      {"scalar n", build(n_bytes, with_zero), EC_R_INVALID_PRIVATE_KEY},
      {"unused bits 1", build(scalar32, unused_one), EC_R_DECODE_ERROR},
      {"empty bit string", build(scalar32, Bytes{0}), EC_R_DECODE_ERROR},
      {"wrong public key", build(Bytes(31, 0x01), with_zero), EC_R_INVALID_PRIVATE_KEY},
  };
  for (const auto& t : kBad) {
    SCOPED_TRACE(t.what);
    EXPECT_FALSE(parse(t.der, nullptr));
    expect_error(ERR_LIB_EC, t.reason);
  }
  EC_POINT_free(pub);
}

TEST(EcDer, ExplicitParameters) {
  const pk_oracle::EcDer p256 = pk_oracle::ec_private_der("prime256v1");
  const Bytes& der = p256.explicit_parameters;
  ASSERT_EQ(parse_parameters(der), EC_group_p256());
  // OpenSSL writes the cofactor 1 and a seed; drop the cofactor (the last
  // three octets) and fix the lengths.
  ASSERT_EQ(der[der.size() - 3], 0x02);
  Bytes no_cofactor(der.begin(), der.end() - 3);
  ASSERT_EQ(der[1], 0x81);
  no_cofactor[2] = static_cast<uint8_t>(no_cofactor[2] - 3);
  EXPECT_EQ(parse_parameters(no_cofactor), EC_group_p256());
  Bytes cofactor_two = der;
  cofactor_two.back() = 2;
  EXPECT_EQ(parse_parameters(cofactor_two), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
  // The base point's form octet (04 ... ) turned compressed.
  Bytes compressed = der;
  const uint8_t base_prefix[] = {0x04, 0x41, 0x04};
  auto at = std::search(compressed.begin(), compressed.end(), base_prefix, base_prefix + 3);
  ASSERT_NE(at, compressed.end());
  at[2] = 0x02;
  EXPECT_EQ(parse_parameters(compressed), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_FORM_SEEN);
  Bytes changed = der;
  const uint8_t b_prefix[] = {0x04, 0x20, 0x5a, 0xc6};
  auto b_at = std::search(changed.begin(), changed.end(), b_prefix, b_prefix + 4);
  ASSERT_NE(b_at, changed.end());
  b_at[3] ^= 1;
  EXPECT_EQ(parse_parameters(changed), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);

  const Bytes unknown_oid = {0x06, 0x03, 0x2b, 0x81, 0x04};
  EXPECT_EQ(parse_parameters(unknown_oid), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
}

}  // namespace
