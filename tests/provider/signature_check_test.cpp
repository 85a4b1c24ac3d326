// The check every signature of the engine passes before the host gets it:
// the key file's public half made into a public key once, and a PKCS#1 v1.5
// signature, a raw RSA one and an ECDSA one checked against it, from several
// threads at once. The signatures are made by this process's own OpenSSL.

#include "provider/keys/signature_check.hpp"

#include "support/openssl/sha_digests.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// The low-level keys sign here as a host's would; deprecated in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::provider {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes number_bytes(const BIGNUM* number, std::size_t length = 0) {
  Bytes out(length == 0 ? static_cast<std::size_t>(BN_num_bytes(number)) : length);
  BN_bn2binpad(number, out.data(), static_cast<int>(out.size()));
  return out;
}

class RsaSignatureCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    BN_free(e);
    half = core::RsaPublicHalf{number_bytes(RSA_get0_n(rsa)), number_bytes(RSA_get0_e(rsa))};
  }
  void TearDown() override { RSA_free(rsa); }

  Bytes private_encrypt(const Bytes& input, int padding) const {
    Bytes out(static_cast<std::size_t>(RSA_size(rsa)));
    const int length = RSA_private_encrypt(static_cast<int>(input.size()), input.data(), out.data(), rsa, padding);
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
  }

  RSA* rsa = RSA_new();
  core::RsaPublicHalf half;
  const Bytes prefix{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  const Bytes digest = Bytes(32, 0x3C);
};

TEST_F(RsaSignatureCheck, APkcs1SignatureVerifiesOnlyWithItsOwnBytesAndKey) {
  const SignatureCheck check(half);
  ASSERT_TRUE(check.usable());
  Bytes digest_info = prefix;
  digest_info.insert(digest_info.end(), digest.begin(), digest.end());
  const Bytes signature = private_encrypt(digest_info, RSA_PKCS1_PADDING);
  EXPECT_TRUE(check.pkcs1_carries(prefix, digest, signature));
  EXPECT_TRUE(check.pkcs1_carries({}, digest_info, signature));

  Bytes other_digest = digest;
  other_digest.back() ^= 1;
  Bytes flipped = signature;
  flipped.back() ^= 1;
  EXPECT_FALSE(check.pkcs1_carries(prefix, other_digest, signature));
  EXPECT_FALSE(check.pkcs1_carries({}, digest, signature)) << "a part of the signed bytes is not all of them";
  EXPECT_FALSE(check.pkcs1_carries(prefix, digest, flipped));
  EXPECT_FALSE(check.pkcs1_carries(prefix, digest, Bytes(signature.begin() + 1, signature.end())));
  // The raw block of a PKCS#1 signature is its padding, not its bytes.
  EXPECT_FALSE(check.raw_carries(digest_info, signature));

  // Another key of the same size signs nothing for this one.
  core::RsaPublicHalf other = half;
  other.modulus.back() ^= 2;
  EXPECT_FALSE(SignatureCheck(other).pkcs1_carries(prefix, digest, signature));
}

// A signature over the same digest under another DigestInfo prefix is no
// signature of this one: each digest's prefix with any one byte changed
// (another algorithm's identifier of the same length among them, such as
// SHA-512/256's for SHA-256's) does not verify, whether the prefix is given
// apart or within the whole DigestInfo.
TEST_F(RsaSignatureCheck, APkcs1SignatureUnderAnotherDigestInfoPrefixDoesNotVerify) {
  const SignatureCheck check(half);
  for (const support::ShaDigest& row : support::kShaDigests) {
    SCOPED_TRACE(row.name);
    const Bytes row_prefix(row.digest_info_prefix.begin(), row.digest_info_prefix.end());
    const Bytes row_digest(row.digest_length, 0x4D);
    Bytes whole = row_prefix;
    whole.insert(whole.end(), row_digest.begin(), row_digest.end());
    ASSERT_TRUE(check.pkcs1_carries(row_prefix, row_digest, private_encrypt(whole, RSA_PKCS1_PADDING)));
    for (std::size_t at = 0; at < row_prefix.size(); ++at) {
      SCOPED_TRACE(at);
      Bytes changed = whole;
      changed[at] ^= 0x01;
      const Bytes signature = private_encrypt(changed, RSA_PKCS1_PADDING);
      ASSERT_FALSE(signature.empty());
      EXPECT_FALSE(check.pkcs1_carries(row_prefix, row_digest, signature));
      EXPECT_FALSE(check.pkcs1_carries({}, whole, signature));
    }
  }
  // SHA-512/256: SHA-256's prefix but for the last byte of its identifier.
  Bytes sha512_256 = prefix;
  sha512_256[14] = 0x06;
  sha512_256.insert(sha512_256.end(), digest.begin(), digest.end());
  EXPECT_FALSE(check.pkcs1_carries(prefix, digest, private_encrypt(sha512_256, RSA_PKCS1_PADDING)));
}

TEST_F(RsaSignatureCheck, ARawSignatureGivesBackItsBlockBelowTheModulus) {
  const SignatureCheck check(half);
  Bytes block(256, 0xA5);
  block[0] = 0;
  const Bytes signature = private_encrypt(block, RSA_NO_PADDING);
  EXPECT_TRUE(check.raw_carries(block, signature));
  // The same number, with fewer leading zeros.
  EXPECT_TRUE(check.raw_carries(Bytes(block.begin() + 1, block.end()), signature));
  Bytes flipped = signature;
  flipped[100] ^= 0x10;
  EXPECT_FALSE(check.raw_carries(block, flipped));
  Bytes other = block;
  other[200] ^= 1;
  EXPECT_FALSE(check.raw_carries(other, signature));

  EXPECT_TRUE(check.below_modulus(block));
  Bytes n = half.modulus;
  EXPECT_FALSE(check.below_modulus(n));
  n.back() -= 1;
  EXPECT_TRUE(check.below_modulus(n));
  EXPECT_FALSE(check.below_modulus(Bytes(257, 0xFF)));
}

TEST(EcSignatureCheck, AnEcdsaSignatureVerifiesOnItsCurveWithItsDigest) {
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
    SCOPED_TRACE(nid);
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    ASSERT_EQ(EC_KEY_generate_key(key), 1);
    Bytes point(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                                   nullptr, 0, nullptr));
    EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                       point.size(), nullptr);
    const SignatureCheck check(core::EcPublicHalf{nid, point});
    ASSERT_TRUE(check.usable());
    const Bytes digest(48, 0x61);
    ECDSA_SIG* signature = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key);
    ASSERT_NE(signature, nullptr);
    const Bytes r = number_bytes(ECDSA_SIG_get0_r(signature));
    const Bytes s = number_bytes(ECDSA_SIG_get0_s(signature));
    EXPECT_TRUE(check.ecdsa_signs(digest, r, s));
    // r and s as an HSM may give them: padded with zeros ahead.
    EXPECT_TRUE(check.ecdsa_signs(digest, number_bytes(ECDSA_SIG_get0_r(signature), r.size() + 2), s));
    Bytes flipped = r;
    flipped.back() ^= 1;
    EXPECT_FALSE(check.ecdsa_signs(digest, flipped, s));
    EXPECT_FALSE(check.ecdsa_signs(digest, s, r));
    Bytes other_digest = digest;
    other_digest[0] ^= 0x80;
    EXPECT_FALSE(check.ecdsa_signs(other_digest, r, s));
    EXPECT_FALSE(check.ecdsa_signs(digest, Bytes(80, 1), s));
    ECDSA_SIG_free(signature);
    EC_KEY_free(key);
  }
}

TEST(EcSignatureCheck, AHalfThatMakesNoKeyVerifiesNothing) {
  const SignatureCheck no_curve(core::EcPublicHalf{0, Bytes(65, 4)});
  EXPECT_FALSE(no_curve.usable());
  EXPECT_FALSE(no_curve.ecdsa_signs(Bytes(32, 1), Bytes(32, 1), Bytes(32, 1)));
  const SignatureCheck off_curve(core::EcPublicHalf{NID_X9_62_prime256v1, Bytes(65, 4)});
  EXPECT_FALSE(off_curve.usable());
  const SignatureCheck no_modulus(core::RsaPublicHalf{{}, {1, 0, 1}});
  EXPECT_FALSE(no_modulus.usable());
  EXPECT_FALSE(no_modulus.raw_carries(Bytes(1, 1), Bytes(1, 1)));
  EXPECT_FALSE(no_modulus.below_modulus(Bytes(1, 1)));
}

// One key's check used by many threads at once, more than its idle
// contexts: every check sees its own answer.
TEST_F(RsaSignatureCheck, ChecksFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
  const SignatureCheck check(half);
  Bytes digest_info = prefix;
  digest_info.insert(digest_info.end(), digest.begin(), digest.end());
  const Bytes signature = private_encrypt(digest_info, RSA_PKCS1_PADDING);
  Bytes flipped = signature;
  flipped[7] ^= 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        const bool good = (t + n) % 2 == 0;
        if (check.pkcs1_carries(prefix, digest, good ? signature : flipped) != good) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quillon::provider
