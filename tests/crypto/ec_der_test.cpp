// DER forms of EC keys and curves against the system OpenSSL's encoders.
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/evp/key_encoding.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "support/gcc_access_warnings.hpp"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace crypto_test;

namespace {

// Lets a unique_ptr release keys through EC_KEY_free, so a failed ASSERT that leaves a test early
// does not leak them.
struct EcKeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyDeleter>;

// Links a curve's OpenSSL name to the getter of our built-in group. The tests compare group
// pointers, so a parser has to return the built-in object itself and not an equal copy.
struct DerCurve {
  const char* name;
  const EC_GROUP* (*group)(void);
};
const DerCurve kDerCurves[] = {{"prime256v1", EC_group_p256},
                               {"secp384r1", EC_group_p384},
                               {"secp521r1", EC_group_p521},
                               {"secp256k1", EC_group_secp256k1}};

// With a null group the DER must name its curve; with a group the curve may be absent but must not
// differ. A parsed key must have used up the whole input. On failure the result is null and the
// queued error is left for the caller to check.
EcKey parse(const Bytes& der, const EC_GROUP* group) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EcKey key(EC_KEY_parse_private_key(&cbs, group));
  if (key) {
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return key;
}

// Flags of 0 write both optional parts, the curve in [0] and the public key in [1]. The bytes are
// copied out before CBB_cleanup frees the builder's buffer.
Bytes marshal(const EC_KEY* key, unsigned flags) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(EC_KEY_marshal_private_key(&cbb, key, flags));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

// Gives the public key as the form octet 04 followed by X and Y, 65 bytes for a 256-bit curve, so
// that keys can be compared as hex text.
Bytes point_bytes(const EC_KEY* key) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(EC_POINT_point2cbb(&cbb, EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                                 POINT_CONVERSION_UNCOMPRESSED, nullptr));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

// Returns the built-in group the parameters stand for, or null with an error queued.
const EC_GROUP* parse_parameters(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return EC_KEY_parse_parameters(&cbs);
}

TEST(EcDer, PrivateKeysBothWays) {
  for (const DerCurve& c : kDerCurves) {
    SCOPED_TRACE(c.name);
    const pk_oracle::EcDer theirs = pk_oracle::ec_private_der(c.name);
    EcKey key = parse(theirs.private_key, nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(EC_KEY_get0_group(key.get()), c.group());
    EXPECT_EQ(to_hex(point_bytes(key.get())), to_hex(theirs.public_point));
    // Ours re-encodes to theirs, and OpenSSL reads a fresh key of ours.
    EXPECT_EQ(to_hex(marshal(key.get(), EC_KEY_get_enc_flags(key.get()))), to_hex(theirs.private_key));
    EcKey fresh(EC_KEY_new());
    ASSERT_TRUE(EC_KEY_set_group(fresh.get(), c.group()));
    ASSERT_TRUE(EC_KEY_generate_key(fresh.get()));
    // The reverse direction: OpenSSL derives the point from DER we wrote, and it must equal the
    // point our key generation stored.
    EXPECT_EQ(to_hex(pk_oracle::ec_public_of_private_der(marshal(fresh.get(), 0))), to_hex(point_bytes(fresh.get())));

    // Without [0] only with a group; without [1] the public key is computed
    // and left out again when re-encoding.
    const Bytes bare = marshal(key.get(), EC_KEY_OMIT_CURVE | EC_KEY_OMIT_PUBLIC);
    EXPECT_FALSE(parse(bare, nullptr));
    expect_error(ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
    EcKey computed = parse(bare, c.group());
    ASSERT_TRUE(computed);
    // Only the absent public key is remembered. The absent curve is not, so re-encoding writes the
    // curve again and equals the original key marshalled with EC_KEY_OMIT_PUBLIC alone.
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
  EcKey key(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(key.get(), group));
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), bn_from_word(0x1234).get()));
  EC_POINT* pub = EC_POINT_new(group);
  EC_SCALAR_VALUE s{};
  // The low word of the scalar gets the same value as the private key, so the multiplication by
  // the base point gives the matching public key. The parser compares the two, hence the variants
  // below need a true pair.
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
    // DER writes lengths below 128 in one octet and puts 0x81 before those up to 255. With a
    // 32-byte scalar and the point the body has 5 + 32 + 12 + 4 + 66 = 119 octets and needs no
    // prefix.
    if (body.size() >= 128) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
  };
  // The first content octet of a BIT STRING counts the unused bits of the last octet; for a point
  // it has to be 0.
  Bytes with_zero = {0};
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  with_zero.insert(with_zero.end(), point.begin(), point.end());
  QUILLON_GCC_ACCESS_WARNINGS_ON
  Bytes unused_one = with_zero;
  unused_one[0] = 1;
  // The same value 0x1234 in 31, 32 and 33 octets, always in the last two. Reading accepts a
  // scalar shorter or longer than the curve's 32 octets as long as the value fits.
  Bytes scalar31(31, 0), scalar33(33, 0), scalar32(32, 0);
  scalar31[29] = scalar32[30] = scalar33[31] = 0x12;
  scalar31[30] = scalar32[31] = scalar33[32] = 0x34;

  EXPECT_TRUE(parse(build(scalar31, with_zero), nullptr));
  EXPECT_TRUE(parse(build(scalar33, with_zero), nullptr));
  EXPECT_TRUE(parse(build(scalar32, with_zero), nullptr));
  // Writing always uses the curve's full width, so the 31-octet scalar comes back with 32. The
  // temporary key lives until the end of the full expression, which keeps the raw pointer valid
  // during marshal.
  EXPECT_EQ(to_hex(marshal(parse(build(scalar31, with_zero), nullptr).get(), 0)), to_hex(build(scalar32, with_zero)));

  // The group order is the smallest value above the valid range of 1 to n - 1.
  Bytes n_bytes(32);
  BN_bn2bin_padded(n_bytes.data(), 32, EC_GROUP_get0_order(group));
  // Each entry changes one thing in an otherwise valid key. The content Bytes{0} has the
  // unused-bits octet but no point after it. The scalar of 31 octets 01 is in range yet belongs to
  // another point, and that mismatch is reported as an invalid private key.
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
  // With the 0x81 form the length sits in the third octet, so subtracting the 3 removed octets
  // there repairs the sequence.
  ASSERT_EQ(der[1], 0x81);
  no_cofactor[2] = static_cast<uint8_t>(no_cofactor[2] - 3);
  EXPECT_EQ(parse_parameters(no_cofactor), EC_group_p256());
  Bytes cofactor_two = der;
  // at(), not back(): GCC 12 at -O2 cannot see the copy is not empty and
  // reports back()'s index -1 (a false -Warray-bounds).
  cofactor_two.at(cofactor_two.size() - 1) = 2;
  // The cofactor may be absent, but a value that does not fit the curve makes the group unknown.
  EXPECT_EQ(parse_parameters(cofactor_two), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
  // The base point's form octet (04 ... ) turned compressed.
  Bytes compressed = der;
  // Tag OCTET STRING, length 65, then the uncompressed form octet: the start of the encoded base
  // point.
  const uint8_t base_prefix[] = {0x04, 0x41, 0x04};
  auto at = std::search(compressed.begin(), compressed.end(), base_prefix, base_prefix + 3);
  ASSERT_NE(at, compressed.end());
  at[2] = 0x02;
  EXPECT_EQ(parse_parameters(compressed), nullptr);
  // A compressed base point has its own reason code, distinct from that of parameters that match
  // no built-in curve.
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_FORM_SEEN);
  Bytes changed = der;
  // Tag, length 32 and the first two octets of the P-256 coefficient b. Flipping one bit of it
  // keeps the DER well formed, so the refusal comes from comparing values.
  const uint8_t b_prefix[] = {0x04, 0x20, 0x5a, 0xc6};
  auto b_at = std::search(changed.begin(), changed.end(), b_prefix, b_prefix + 4);
  ASSERT_NE(b_at, changed.end());
  b_at[3] ^= 1;
  EXPECT_EQ(parse_parameters(changed), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);

  // A well-formed object identifier that names none of the built-in curves.
  const Bytes unknown_oid = {0x06, 0x03, 0x2b, 0x81, 0x04};
  EXPECT_EQ(parse_parameters(unknown_oid), nullptr);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
}

// --- The EC key's SubjectPublicKeyInfo and PKCS #8 documents -----------------

Pkey parse_document(const Bytes& der, bool is_private) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  Pkey pkey(is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
  if (pkey) {
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return pkey;
}

// Calls the encoder through the key's own method table. A refused encoding gives an empty result,
// and the builder is released in both cases.
Bytes encode_document(const EVP_PKEY* pkey, bool is_private) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  const int ok = is_private ? pkey->asn1_method->priv_encode(&cbb, pkey) : pkey->asn1_method->pub_encode(&cbb, pkey);
  Bytes out;
  if (ok) out.assign(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

TEST(EcKeyDocuments, BothWaysWithTheOracle) {
  // The fixed sizes can be worked out: a P-256 public document holds 21 octets of algorithm and 68
  // of BIT STRING, plus 2 for the outer header, giving 91.
  const struct {
    const char* name;
    size_t spki_len, pkcs8_len;  // 0: not fixed here
  } kSizes[] = {{"secp224r1", 0, 0},
                {"prime256v1", 91, 138},
                {"secp384r1", 120, 185},
                {"secp521r1", 158, 241},
                {"secp256k1", 0, 0}};
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.name);
    const pk_oracle::EcDocuments theirs = pk_oracle::ec_documents(c.name);
    Pkey pub = parse_document(theirs.spki, false), priv = parse_document(theirs.pkcs8, true);
    ASSERT_TRUE(pub);
    ASSERT_TRUE(priv);
    EXPECT_EQ(pub->type, EVP_PKEY_EC);
    EXPECT_EQ(to_hex(point_bytes(EVP_PKEY_get0_EC_KEY(pub.get()))), to_hex(theirs.public_point));
    EXPECT_EQ(to_hex(point_bytes(EVP_PKEY_get0_EC_KEY(priv.get()))), to_hex(theirs.public_point));
    // One side came from the public document and the other from the private one. A result of 1
    // means equal, for the key as well as for the parameters.
    EXPECT_EQ(pub->asn1_method->pub_cmp(pub.get(), priv.get()), 1);
    EXPECT_EQ(pub->asn1_method->param_cmp(pub.get(), priv.get()), 1);
    EXPECT_EQ(EVP_PKEY_bits(pub.get()), EC_GROUP_order_bits(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(pub.get()))));

    const Bytes spki = encode_document(pub.get(), false), pkcs8 = encode_document(priv.get(), true);
    EXPECT_EQ(to_hex(spki), to_hex(theirs.spki));
    if (c.spki_len != 0) {
      EXPECT_EQ(spki.size(), c.spki_len);
      EXPECT_EQ(pkcs8.size(), c.pkcs8_len);
    }
    EXPECT_EQ(to_hex(pk_oracle::ec_public_of_document(spki, false)), to_hex(theirs.public_point));
    EXPECT_EQ(to_hex(pk_oracle::ec_public_of_document(pkcs8, true)), to_hex(theirs.public_point));
    // The ECPrivateKey inside never repeats the curve: no [0] element.
    CBS cbs, info, algorithm, octets, ec_private_key, version, scalar;
    CBS_init(&cbs, pkcs8.data(), pkcs8.size());
    // Steps down through PrivateKeyInfo into the octet string and the ECPrivateKey within it. Each
    // read advances its CBS, so the order must follow the encoding; version is reused because its
    // value is not looked at.
    ASSERT_TRUE(CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE) && CBS_get_asn1(&info, &version, CBS_ASN1_INTEGER) &&
                CBS_get_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) &&
                CBS_get_asn1(&info, &octets, CBS_ASN1_OCTETSTRING) &&
                CBS_get_asn1(&octets, &ec_private_key, CBS_ASN1_SEQUENCE) &&
                CBS_get_asn1(&ec_private_key, &version, CBS_ASN1_INTEGER) &&
                CBS_get_asn1(&ec_private_key, &scalar, CBS_ASN1_OCTETSTRING));
    // The scalar is padded to the width of the group order, for example 66 octets for secp521r1,
    // so its length does not reveal leading zeros.
    EXPECT_EQ(CBS_len(&scalar), BN_num_bytes(EC_GROUP_get0_order(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(priv.get())))));
    ASSERT_GT(CBS_len(&ec_private_key), 0u);
    // 0xa1 is the tag of [1], the public key. A repeated curve would put 0xa0 here.
    EXPECT_EQ(CBS_data(&ec_private_key)[0], 0xa1);
  }
}

TEST(EcKeyDocuments, RefusalsAndVariants) {
  const pk_oracle::EcDocuments theirs = pk_oracle::ec_documents("prime256v1");
  Pkey pub = parse_document(theirs.spki, false);
  ASSERT_TRUE(pub);
  const Bytes point = theirs.public_point;
  // SPKI with the parameters and point given as hex pieces.
  auto spki_with = [](const std::string& params_hex, const Bytes& key) {
    const std::string alg = "06072a8648ce3d0201" + params_hex;
    const std::string bits = "00" + to_hex(key);
    // The body is hex text, so its octet count is half its size: the 66 octets of a P-256 bit
    // string give the length 42.
    auto tlv = [](const std::string& tag, const std::string& body) {
      const size_t n = body.size() / 2;
      char len[8];
      snprintf(len, sizeof(len), n < 128 ? "%02zx" : "81%02zx", n);
      return tag + len + body;
    };
    return from_hex(tlv("30", tlv("30", alg) + tlv("03", bits)));
  };
  const std::string p256_oid = "06082a8648ce3d030107";
  // Each string takes the place of the curve identifier inside the algorithm sequence. The lengths
  // are computed around it, so the extra byte of the first case lies inside a correctly sized
  // sequence.
  const struct {
    const char* what;
    std::string params;
  } kRefused[] = {
      {"a byte after the curve", p256_oid + "00"},
      {"explicit parameters", to_hex(pk_oracle::ec_private_der("prime256v1").explicit_parameters)},
      {"a curve that is not built in", "06052b8104000a01"},
      {"no parameters", ""},
  };
  for (const auto& r : kRefused) {
    EXPECT_FALSE(parse_document(spki_with(r.params, point), false)) << r.what;
    expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  }
  // A compressed point is read; the key writes it back uncompressed.
  Bytes compressed(point.begin(), point.begin() + 33);
  // The form octet is 2 for an even Y and 3 for an odd one; the last octet of the uncompressed
  // point is the low end of Y and gives the parity.
  compressed[0] = static_cast<uint8_t>(2 | (point.back() & 1));
  Pkey from_compressed = parse_document(spki_with(p256_oid, compressed), false);
  ASSERT_TRUE(from_compressed);
  EXPECT_EQ(to_hex(encode_document(from_compressed.get(), false)), to_hex(theirs.spki));
  // A point off the curve fails with the point decoder's own error only.
  Bytes off = point;
  off.back() ^= 1;
  ERR_clear_error();
  EXPECT_FALSE(parse_document(spki_with(p256_oid, off), false));
  // Just the library is checked: the error has to come from the EC code and not be covered by a
  // general EVP decode error.
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_EC);
  ERR_clear_error();

  // PKCS #8 version 1 with a [1] public key is refused even when all else is
  // right.
  Bytes with_pub = theirs.pkcs8;
  // Pins down the offsets patched below: the length is octet 2 and the version is octet 5.
  ASSERT_EQ(to_hex(Bytes(with_pub.begin(), with_pub.begin() + 6)), "308187020100");  // version 0
  with_pub[5] = 1;
  // A [1] element of three octets: 00 for no unused bits and two bytes of content. The outer
  // length grows by 5, from 0x87 to 0x8c, and still fits its single octet.
  const Bytes extra = from_hex("8103000102");
  with_pub.insert(with_pub.end(), extra.begin(), extra.end());
  with_pub[2] = static_cast<uint8_t>(with_pub[2] + extra.size());
  EXPECT_FALSE(parse_document(with_pub, true));
  expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);

  // An ECPrivateKey without its public key decodes, and writing it back
  // leaves the public key out again.
  Pkey priv = parse_document(theirs.pkcs8, true);
  ASSERT_TRUE(priv);
  EC_KEY* ec = EVP_PKEY_get0_EC_KEY(priv.get());
  const Bytes bare = marshal(ec, EC_KEY_OMIT_CURVE | EC_KEY_OMIT_PUBLIC);
  CBB cbb, info, algorithm, key;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // Builds the document piece by piece, since encode_document would follow the key's own flags and
  // include the public key. CBB_flush closes the open children and fills in their lengths; the
  // data may be read only after that.
  ASSERT_TRUE(evp_pkcs8_begin(&cbb, &info, &algorithm, 0, &ec_asn1_meth) &&
              EC_KEY_marshal_curve_name(&algorithm, EC_KEY_get0_group(ec)) && evp_pkcs8_private_key(&info, &key) &&
              CBB_add_bytes(&key, bare.data(), bare.size()) && CBB_flush(&cbb));
  const Bytes bare_pkcs8(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  Pkey reread = parse_document(bare_pkcs8, true);
  ASSERT_TRUE(reread);
  EXPECT_EQ(to_hex(encode_document(reread.get(), true)), to_hex(bare_pkcs8));
  // The reread key still has its public point, computed from the scalar, even though the document
  // does not contain it.
  EXPECT_EQ(to_hex(point_bytes(EVP_PKEY_get0_EC_KEY(reread.get()))), to_hex(point));
}

TEST(EcKeyDocuments, ParameterSlots) {
  const EVP_PKEY_ASN1_METHOD* m = &ec_asn1_meth;
  Pkey empty(EVP_PKEY_new());
  Pkey p256 = parse_document(pk_oracle::ec_documents("prime256v1").spki, false);
  Pkey p384 = parse_document(pk_oracle::ec_documents("secp384r1").spki, false);
  ASSERT_TRUE(p256 && p384);
  // The comparison has three results: 1 for the same group, 0 for different groups, and -2 when a
  // side has no key to compare.
  EXPECT_EQ(m->param_cmp(empty.get(), p256.get()), -2);
  EXPECT_EQ(m->param_cmp(p256.get(), p384.get()), 0);
  EXPECT_EQ(m->param_missing(empty.get()), 1);
  EXPECT_EQ(m->param_missing(p256.get()), 0);

  // The target comes first and the source second. A source without a key and a source whose key
  // lacks a group fail with different reasons.
  EXPECT_EQ(m->param_copy(p256.get(), empty.get()), 0);
  expect_error(ERR_LIB_EVP, EVP_R_NO_KEY_SET);
  Pkey no_group(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(no_group.get(), EC_KEY_new()));
  EXPECT_EQ(m->param_copy(p256.get(), no_group.get()), 0);
  expect_error(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS);
  EXPECT_EQ(m->param_missing(no_group.get()), 1);

  // Into a handle of the type without a key: a key with the group and no
  // points.
  Pkey target(EVP_PKEY_new());
  // Sets the type alone and leaves the key pointer null, so param_copy has to create the EC key
  // itself.
  evp_pkey_set_method(target.get(), m);
  EXPECT_EQ(m->param_copy(target.get(), p384.get()), 1);
  ASSERT_NE(target->key, nullptr);
  EXPECT_EQ(EC_KEY_get0_group(static_cast<EC_KEY*>(target->key)), EC_group_p384());
  EXPECT_EQ(EC_KEY_get0_public_key(static_cast<EC_KEY*>(target->key)), nullptr);
  // Into a key of another curve: the EC key's own error.
  EXPECT_EQ(m->param_copy(p256.get(), p384.get()), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_EC);
  ERR_clear_error();

  // Bits without a group: 0, and an error queued before stays queued.
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  EXPECT_EQ(m->bits(no_group.get()), 0);
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
  EXPECT_EQ(m->bits(p384.get()), 384);
  // The size is the largest DER signature: two INTEGERs of 48 octets, each with a possible leading
  // zero and a 2-octet header, make 2 * 51 = 102, and the sequence header adds 2.
  EXPECT_EQ(m->size(p384.get()), 104);
  EXPECT_EQ(m->opaque(p384.get()), 0);
}

}  // namespace
