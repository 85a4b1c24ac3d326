// ECDSA: signatures verified both ways against the system OpenSSL, the
// digest conversion, the range checks and the one accepted DER form.
#include "crypto/ecdsa/ecdsa.h"

#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

struct EcdsaKeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using EcdsaKey = std::unique_ptr<EC_KEY, EcdsaKeyDeleter>;
struct SigDeleter {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;

struct EcdsaCurve {
  const char* name;
  const EC_GROUP* (*group)(void);
  size_t max_sig;
};
const EcdsaCurve kEcdsaCurves[] = {{"prime256v1", EC_group_p256, 72},
                                   {"secp384r1", EC_group_p384, 104},
                                   {"secp521r1", EC_group_p521, 141},
                                   {"secp256k1", EC_group_secp256k1, 72}};

EcdsaKey generated(const EC_GROUP* group) {
  EcdsaKey key(EC_KEY_new());
  EXPECT_TRUE(EC_KEY_set_group(key.get(), group));
  EXPECT_TRUE(EC_KEY_generate_key(key.get()));
  return key;
}

Bytes public_point(const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  Bytes out(EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
  EXPECT_EQ(EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr), out.size());
  return out;
}

Bytes sign(const EC_KEY* key, const Bytes& digest) {
  Bytes sig(ECDSA_size(key));
  unsigned len = 0;
  EXPECT_TRUE(ECDSA_sign(0, digest.data(), digest.size(), sig.data(), &len, key));
  sig.resize(len);
  return sig;
}

TEST(Ecdsa, InteroperatesWithTheOracle) {
  for (const EcdsaCurve& c : kEcdsaCurves) {
    SCOPED_TRACE(c.name);
    EcdsaKey key = generated(c.group());
    EXPECT_EQ(ECDSA_size(key.get()), c.max_sig);
    const Bytes pub = public_point(key.get());
    // Digests shorter than, as long as and longer than the order.
    for (size_t digest_len : {20u, 32u, 48u, 64u, 66u}) {
      const Bytes digest = pattern(digest_len, static_cast<uint32_t>(digest_len));
      const Bytes sig = sign(key.get(), digest);
      EXPECT_LE(sig.size(), c.max_sig);
      EXPECT_TRUE(pk_oracle::ecdsa_verify(c.name, pub, digest, sig)) << digest_len;
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(), key.get()));
      // Fresh nonces: a second signature differs and is valid too.
      const Bytes again = sign(key.get(), digest);
      EXPECT_NE(to_hex(again), to_hex(sig));
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), again.data(), again.size(), key.get()));

      const pk_oracle::EcdsaSigned theirs = pk_oracle::ecdsa_sign(c.name, digest);
      EcdsaKey verifier(EC_KEY_new());
      ASSERT_TRUE(EC_KEY_set_group(verifier.get(), c.group()));
      EC_POINT* point = EC_POINT_new(c.group());
      ASSERT_TRUE(
          EC_POINT_oct2point(c.group(), point, theirs.public_point.data(), theirs.public_point.size(), nullptr));
      ASSERT_TRUE(EC_KEY_set_public_key(verifier.get(), point));
      EC_POINT_free(point);
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), theirs.der.data(), theirs.der.size(), verifier.get()));
      Bytes wrong = digest;
      wrong[0] ^= 1;
      EXPECT_FALSE(ECDSA_verify(0, wrong.data(), wrong.size(), theirs.der.data(), theirs.der.size(), verifier.get()));
      expect_error(ERR_LIB_ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    }
  }
}

TEST(Ecdsa, RangeChecksAndDerForm) {
  const EC_GROUP* group = EC_group_p256();
  EcdsaKey key = generated(group);
  const Bytes digest = pattern(32, 5);
  const Bytes der = sign(key.get(), digest);
  Sig good(ECDSA_SIG_from_bytes(der.data(), der.size()));
  ASSERT_TRUE(good);

  Bn n = new_bn();
  ASSERT_TRUE(BN_copy(n.get(), EC_GROUP_get0_order(group)));
  const struct {
    const char* what;
    const BIGNUM *r, *s;
  } kBad[] = {
      {"r = 0", bn_from_word(0).release(), good->s},
      {"s = 0", good->r, bn_from_word(0).release()},
      {"r = n", n.get(), good->s},
      {"s = n", good->r, n.get()},
  };
  for (const auto& t : kBad) {
    SCOPED_TRACE(t.what);
    Sig sig(ECDSA_SIG_new());
    ASSERT_TRUE(ECDSA_SIG_set0(sig.get(), BN_dup(t.r), BN_dup(t.s)));
    EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()));
    expect_error(ERR_LIB_ECDSA, ECDSA_R_BAD_SIGNATURE);
  }
  BN_free(const_cast<BIGNUM*>(kBad[0].r));
  BN_free(const_cast<BIGNUM*>(kBad[1].s));

  // Only the one DER form: trailing bytes, a non-minimal or negative INTEGER,
  // an extra element.
  Bytes trailing = der;
  trailing.push_back(0);
  Bytes extra = der;
  extra[1] += 3;
  extra.insert(extra.end(), {0x02, 0x01, 0x01});
  Bytes padded = {0x30, static_cast<uint8_t>(der[1] + 1), 0x02, static_cast<uint8_t>(der[3] + 1), 0x00};
  padded.insert(padded.end(), der.begin() + 4, der.end());
  const Bytes negative = {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x01};
  for (const Bytes& bad : {trailing, extra, padded, negative}) {
    EXPECT_FALSE(ECDSA_verify(0, digest.data(), digest.size(), bad.data(), bad.size(), key.get())) << to_hex(bad);
    ERR_clear_error();
  }
  EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), der.data(), der.size(), key.get()));

  // set0 with a missing number keeps the old values.
  const BIGNUM* r_before = good->r;
  BIGNUM* spare = BN_new();
  EXPECT_FALSE(ECDSA_SIG_set0(good.get(), spare, nullptr));
  BN_free(spare);
  EXPECT_EQ(good->r, r_before);

  // A key without a public point cannot verify.
  EcdsaKey no_public(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(no_public.get(), group));
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), good.get(), no_public.get()));
  expect_error(ERR_LIB_ECDSA, ECDSA_R_MISSING_PARAMETERS);
  EXPECT_EQ(ECDSA_do_sign(digest.data(), digest.size(), no_public.get()), nullptr);
  expect_error(ERR_LIB_ECDSA, ERR_R_NULL_ARGUMENT);

  const struct { size_t order_len, max; } kMax[] = {{28, 64}, {32, 72}, {48, 104}, {66, 141}, {~size_t{0}, 0}};
  for (const auto& t : kMax) EXPECT_EQ(ECDSA_SIG_max_len(t.order_len), t.max) << t.order_len;
}

// The digest conversion keeps the leftmost order-length bits: on P-256 a
// 64-byte digest signs as its first 32 bytes.
TEST(Ecdsa, DigestTruncation) {
  EcdsaKey key = generated(EC_group_p256());
  Bytes long_digest = pattern(64, 9);
  const Bytes sig = sign(key.get(), long_digest);
  const Bytes first(long_digest.begin(), long_digest.begin() + 32);
  EXPECT_TRUE(ECDSA_verify(0, first.data(), first.size(), sig.data(), sig.size(), key.get()));
  long_digest[40] ^= 0xff;  // beyond the order's length: ignored
  EXPECT_TRUE(ECDSA_verify(0, long_digest.data(), long_digest.size(), sig.data(), sig.size(), key.get()));
}

// On P-521 (521-bit order) a 64-byte digest is used whole, and a 66-byte one
// loses its last 7 bits: it signs as the 66-byte digest shifted right by 7.
TEST(Ecdsa, P521DigestShift) {
  EcdsaKey key = generated(EC_group_p521());
  const Bytes digest = pattern(66, 17);
  const Bytes sig = sign(key.get(), digest);
  EXPECT_TRUE(pk_oracle::ecdsa_verify("secp521r1", public_point(key.get()), digest, sig));
  // The last 7 bits do not count; the one before them does.
  Bytes same_top = digest;
  same_top[65] ^= 0x7f;
  EXPECT_TRUE(ECDSA_verify(0, same_top.data(), same_top.size(), sig.data(), sig.size(), key.get()));
  Bytes flipped = digest;
  flipped[65] ^= 0x80;
  EXPECT_FALSE(ECDSA_verify(0, flipped.data(), flipped.size(), sig.data(), sig.size(), key.get()));
  ERR_clear_error();
  // A 64-byte digest d signs as d itself, which the 66 bytes of d·2^7 also
  // stand for.
  const Bytes short_digest = pattern(64, 18);
  const Bytes short_sig = sign(key.get(), short_digest);
  Bytes times_128(66, 0);
  for (size_t i = 0; i < 64; i++) {
    times_128[i + 1] |= static_cast<uint8_t>(short_digest[i] >> 1);
    times_128[i + 2] |= static_cast<uint8_t>(short_digest[i] << 7);
  }
  EXPECT_TRUE(ECDSA_verify(0, times_128.data(), times_128.size(), short_sig.data(), short_sig.size(), key.get()));
}

}  // namespace
