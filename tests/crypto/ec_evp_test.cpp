// ECDH and the EC key in the key framework: exchanges and signatures with
// the system OpenSSL, peer validation, controls and the FIPS-style checks.
#include "crypto/digest/digest.h"
#include "crypto/ec_key/internal.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// One row per curve for the exchange and signature tests, which walk the table from end to end.
// The name goes to the oracle, the nid selects the curve for our own key generation, and the group
// accessor supplies the order length and the group needed to decode points.
struct EvpCurve {
  const char* name;
  int nid;
  const EC_GROUP* (*group)(void);
  // The ECDH secret is an x coordinate padded to the field width, so it follows the field size
  // rounded up to bytes: 224 bits give 28 and 521 bits give 66.
  size_t secret_len;
};
const EvpCurve kEvpCurves[] = {{"secp224r1", 713, EC_group_p224, 28},
                               {"prime256v1", 415, EC_group_p256, 32},
                               {"secp384r1", 715, EC_group_p384, 48},
                               {"secp521r1", 716, EC_group_p521, 66},
                               {"secp256k1", 714, EC_group_secp256k1, 32}};

// Goes through the generic keygen path, where the curve is a setting of the context. It must be
// set before EVP_PKEY_keygen, which otherwise fails as ControlsAndAccessors shows. The checks are
// EXPECT because ASSERT macros need a function returning void, so callers can receive a null key
// after a failure.
Pkey generate(int nid) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EXPECT_TRUE(ctx);
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EXPECT_TRUE(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid));
  EVP_PKEY* pkey = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen(ctx.get(), &pkey));
  return Pkey(pkey);
}

Bytes encoded_public(const EVP_PKEY* pkey) {
  const EC_KEY* key = EVP_PKEY_get0_EC_KEY(pkey);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  // A null buffer makes the encoder return the needed length alone; the second call then fills the
  // exactly sized vector. For P-256 that is 1 + 2·32 = 65 bytes.
  Bytes out(EC_POINT_point2oct(group, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
  EC_POINT_point2oct(group, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                     nullptr);
  return out;
}

// Builds a key that has a group and a public point but no private scalar, as a peer would be seen
// after decoding.
Pkey public_key_from(const EC_GROUP* group, const Bytes& point_bytes) {
  EC_KEY* key = EC_KEY_new();
  EC_POINT* point = EC_POINT_new(group);
  EXPECT_TRUE(EC_KEY_set_group(key, group));
  EXPECT_TRUE(EC_POINT_oct2point(group, point, point_bytes.data(), point_bytes.size(), nullptr));
  EXPECT_TRUE(EC_KEY_set_public_key(key, point));
  // The point is released straight after it is handed over, so this relies on the key not holding
  // on to the pointer.
  EC_POINT_free(point);
  Pkey pkey(EVP_PKEY_new());
  // The assignment passes ownership of the EC_KEY to the EVP_PKEY, which is why key is not freed
  // here.
  EXPECT_TRUE(EVP_PKEY_assign_EC_KEY(pkey.get(), key));
  return pkey;
}

// Both sides compute the secret from their own private half: the oracle receives our encoded point
// and returns its point together with its secret. Equal secrets therefore check the point
// encoding, the decoding and the multiplication at once.
TEST(EcEvp, DeriveAgainstTheOracle) {
  for (const EvpCurve& c : kEvpCurves) {
    SCOPED_TRACE(c.name);
    Pkey ours = generate(c.nid);
    ASSERT_TRUE(ours);
    EXPECT_EQ(EVP_PKEY_bits(ours.get()), EC_GROUP_order_bits(c.group()));
    const pk_oracle::EcdhExchange theirs = pk_oracle::ecdh_exchange(c.name, encoded_public(ours.get()));
    Pkey peer = public_key_from(c.group(), theirs.public_point);

    PkeyCtx ctx(EVP_PKEY_CTX_new(ours.get(), nullptr));
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
    ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
    size_t len = 0;
    // With a null output, derive reports the secret's length and writes nothing, so the vector can
    // be sized from it.
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
    EXPECT_EQ(len, c.secret_len);
    Bytes secret(len);
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), secret.data(), &len));
    EXPECT_EQ(to_hex(secret), to_hex(theirs.secret));
    // A buffer shorter than the secret is refused, not filled with a prefix.
    Bytes short_buffer(20);
    // len carries the capacity in. Twenty bytes is below the smallest secret in the table, 28, so
    // the refusal must occur on each curve.
    len = short_buffer.size();
    EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), short_buffer.data(), &len));
    expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  }
}

TEST(EcEvp, PeerValidation) {
  const EC_GROUP* group = EC_group_p256();
  Pkey ours = generate(415);
  const EC_KEY* key = EVP_PKEY_get0_EC_KEY(ours.get());
  // Larger than the 32 bytes P-256 needs, so the first refusals cannot come from the buffer size.
  uint8_t out[66];
  size_t len = sizeof(out);

  EC_POINT* infinity = EC_POINT_new(group);
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, infinity, key));
  // ERR_peek_error returns the oldest queued entry, which is the inner cause, while expect_error
  // is given the outer reason. The peek comes first because it needs the queue as the call left
  // it.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_POINT_AT_INFINITY);
  expect_error(ERR_LIB_EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);

  // Works on a duplicate so that the group's own generator stays intact. The generator has Z =
  // one, so adding one to X moves the affine x by 1 while y stays, which leaves the curve equation
  // unsatisfied.
  EC_POINT* off = EC_POINT_dup(EC_GROUP_get0_generator(group), group);
  ec_felem_add(group, &off->coords.X, &off->coords.X, ec_felem_one(group));
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, off, key));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_POINT_IS_NOT_ON_CURVE);
  expect_error(ERR_LIB_EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);

  // This is a valid point of its own curve; the mismatch with the key's group is the sole ground
  // for refusal.
  EC_POINT* other_curve = EC_POINT_dup(EC_GROUP_get0_generator(EC_group_p384()), EC_group_p384());
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, other_curve, key));
  expect_error(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);

  // One byte less than the P-256 secret, with a valid peer, so the buffer size alone is at fault.
  len = 31;
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, EC_GROUP_get0_generator(group), key));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_BUFFER_TOO_SMALL);
  expect_error(ERR_LIB_ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);

  EC_KEY* public_only = EC_KEY_new();
  ASSERT_TRUE(EC_KEY_set_group(public_only, group));
  // Restores the full capacity after the 31-byte case, so that the missing private scalar is what
  // gets reported.
  len = sizeof(out);
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, EC_GROUP_get0_generator(group), public_only));
  expect_error(ERR_LIB_ECDH, ECDH_R_NO_PRIVATE_VALUE);
  EC_KEY_free(public_only);
  for (EC_POINT* p : {infinity, off, other_curve}) EC_POINT_free(p);
}

TEST(EcEvp, SignaturesThroughTheFramework) {
  for (const EvpCurve& c : kEvpCurves) {
    SCOPED_TRACE(c.name);
    Pkey pkey = generate(c.nid);
    const Bytes msg = pattern(100, 3);
    EVP_MD_CTX md_ctx;
    EVP_MD_CTX_init(&md_ctx);
    ASSERT_TRUE(EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey.get()));
    size_t sig_len = 0;
    ASSERT_TRUE(EVP_DigestSign(&md_ctx, nullptr, &sig_len, msg.data(), msg.size()));
    // The length query gives an upper bound. A DER-encoded ECDSA signature varies with the sizes
    // of r and s, so the vector is cut to the real length after signing.
    EXPECT_EQ(sig_len, static_cast<size_t>(EVP_PKEY_size(pkey.get())));
    Bytes sig(sig_len);
    ASSERT_TRUE(EVP_DigestSign(&md_ctx, sig.data(), &sig_len, msg.data(), msg.size()));
    sig.resize(sig_len);
    EVP_MD_CTX_cleanup(&md_ctx);
    // The oracle verifies over a digest and not over the message, so the hash that EVP_DigestSign
    // computes internally is computed separately here.
    Bytes digest(32);
    ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), digest.data(), nullptr, EVP_sha256(), nullptr));
    EXPECT_TRUE(pk_oracle::ecdsa_verify(c.name, encoded_public(pkey.get()), digest, sig));

    // The same context object is set up again for verification, which is why it had to be cleaned
    // up after signing.
    EVP_MD_CTX_init(&md_ctx);
    ASSERT_TRUE(EVP_DigestVerifyInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey.get()));
    EXPECT_TRUE(EVP_DigestVerify(&md_ctx, sig.data(), sig.size(), msg.data(), msg.size()));
    EVP_MD_CTX_cleanup(&md_ctx);

    // The FIPS-style checks: a pairwise test for a full key, the coordinate
    // range test for a decoded public key.
    EXPECT_TRUE(EC_KEY_check_fips(EVP_PKEY_get0_EC_KEY(pkey.get())));
    Pkey decoded = public_key_from(c.group(), encoded_public(pkey.get()));
    EXPECT_TRUE(EC_KEY_check_fips(EVP_PKEY_get0_EC_KEY(decoded.get())));
    EC_KEY* fresh = EC_KEY_new();
    ASSERT_TRUE(EC_KEY_set_group(fresh, c.group()));
    EXPECT_TRUE(EC_KEY_generate_key_fips(fresh));
    EC_KEY_free(fresh);
  }
}

// A single context runs through the whole test and keeps its settings from step to step. The order
// matters: the first keygen must precede any curve, and the last one depends on the curve set in
// between.
TEST(EcEvp, ControlsAndAccessors) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* pkey = nullptr;
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), &pkey));
  expect_error(ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET);
  EXPECT_FALSE(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), 999));
  expect_error(ERR_LIB_EC, EC_R_UNKNOWN_GROUP);
  const EVP_PKEY_METHOD* meth = EVP_PKEY_ec_pkey_meth();
  // The return values differ by kind of failure: 1 for success, 0 for a known control with a bad
  // curve name, -2 for a control or encoding that is not supported. Two spellings of the same
  // curve are accepted, and the loop ends on P-384.
  for (const char* name : {"P-256", "prime256v1", "secp384r1"})
    EXPECT_EQ(meth->ctrl_str(ctx.get(), "ec_paramgen_curve", name), 1) << name;
  EXPECT_EQ(meth->ctrl_str(ctx.get(), "ec_paramgen_curve", "no-such-curve"), 0);
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_CURVE);
  EXPECT_EQ(meth->ctrl_str(ctx.get(), "ec_param_enc", "named_curve"), 1);
  EXPECT_EQ(meth->ctrl_str(ctx.get(), "ec_param_enc", "explicit"), -2);
  EXPECT_EQ(meth->ctrl_str(ctx.get(), "other", "x"), -2);
  EXPECT_FALSE(EVP_PKEY_CTX_set_ec_param_enc(ctx.get(), 0));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS);

  // The control takes an untyped, non-const pointer, hence the cast. MD5 is refused as a signing
  // digest, while SHA-512/224 is accepted.
  EXPECT_FALSE(meth->ctrl(ctx.get(), EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD*>(EVP_md5())));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_NAME);
  EXPECT_TRUE(meth->ctrl(ctx.get(), EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD*>(EVP_sha512_224())));
  const EVP_MD* md = nullptr;
  // Command 2 is the reading direction: it writes the digest stored by the previous control
  // through the pointer.
  EXPECT_TRUE(meth->ctrl(ctx.get(), 2, 0, &md));
  EXPECT_EQ(md, EVP_sha512_224());
  EXPECT_FALSE(meth->ctrl(ctx.get(), 4200, 0, nullptr));
  expect_error(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);

  // The last curve set (P-384) is the one generated.
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &pkey));
  Pkey owned(pkey);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(owned.get()))), 715);

  Pkey empty(EVP_PKEY_new());
  // Assigning a null key reports failure, yet the type has already been switched to EC, as the
  // next check shows.
  EXPECT_FALSE(EVP_PKEY_assign_EC_KEY(empty.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_id(empty.get()), EVP_PKEY_EC);
  // This EVP_PKEY is fresh and has had no key assigned, so asking for its EC key returns null and
  // queues an error.
  Pkey hmac(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(hmac.get()), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY);
}

}  // namespace
