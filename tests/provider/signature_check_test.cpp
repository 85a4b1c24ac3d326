// The check every signature of the engine passes before the host gets it:
// the key file's public half made into its verifying form once, and a PKCS#1
// v1.5 signature, a raw RSA one and an ECDSA one checked against it, from
// several threads at once. The signatures are made by this process's own
// OpenSSL, and its EVP verification is the oracle the check must agree with
// on random and edge cases alike.

#include "provider/keys/signature_check.hpp"

#include "support/openssl/sha_digests.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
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

Bytes check_random_bytes(std::size_t length) {
  Bytes out(length);
  if (length != 0) {
    EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(length)), 1);
  }
  return out;
}

struct OraclePkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct OracleContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using OraclePkey = std::unique_ptr<EVP_PKEY, OraclePkeyFree>;

// What the library's EVP verification recovers from an RSA signature under
// `padding`, or none when it refuses the signature.
std::optional<Bytes> evp_recover(EVP_PKEY* key, int padding, const Bytes& signature) {
  std::unique_ptr<EVP_PKEY_CTX, OracleContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
  Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t length = out.size();
  if (EVP_PKEY_verify_recover_init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1 ||
      EVP_PKEY_verify_recover(context.get(), out.data(), &length, signature.data(), signature.size()) != 1) {
    return std::nullopt;
  }
  out.resize(length);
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

  OraclePkey oracle() const {
    OraclePkey key(EVP_PKEY_new());
    EVP_PKEY_set1_RSA(key.get(), rsa);
    return key;
  }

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

// The check against EVP's verification, signature by signature: real ones
// and each with one bit changed, random numbers below the modulus (whose
// recovered block the raw check must then give back, and which are no PKCS#1
// signature), and the numbers at the edges: 0, 1, n-1, n, n+1, all ones, one
// byte short. A DigestInfo with one bit changed is another message. A
// signature is the modulus's length: EVP reads a shorter one as a number,
// the check refuses it (the host would be handed a short signature).
TEST_F(RsaSignatureCheck, AgreesWithEvpVerificationOnRandomAndEdgeSignatures) {
  const SignatureCheck check(half);
  const OraclePkey key = oracle();
  const Bytes n = half.modulus;
  std::vector<Bytes> signatures;
  std::vector<Bytes> messages;
  for (int i = 0; i < 12; ++i) {
    Bytes message = prefix;
    const Bytes random_digest = check_random_bytes(32);
    message.insert(message.end(), random_digest.begin(), random_digest.end());
    Bytes signature = private_encrypt(message, RSA_PKCS1_PADDING);
    messages.push_back(message);
    Bytes flipped = signature;
    flipped[static_cast<std::size_t>(i * 21) % flipped.size()] ^= static_cast<std::uint8_t>(1U << (i % 8));
    signatures.push_back(std::move(signature));
    signatures.push_back(std::move(flipped));
    Bytes below = check_random_bytes(n.size());
    below[0] = static_cast<std::uint8_t>(below[0] % n[0]);
    signatures.push_back(std::move(below));
  }
  auto number = [&](int add) {
    BIGNUM* value = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    if (add >= 0)
      BN_add_word(value, static_cast<BN_ULONG>(add));
    else
      BN_sub_word(value, static_cast<BN_ULONG>(-add));
    Bytes out = number_bytes(value, n.size());
    BN_free(value);
    return out;
  };
  signatures.push_back(Bytes(n.size(), 0));
  Bytes one(n.size(), 0);
  one.back() = 1;
  signatures.push_back(one);
  signatures.push_back(number(-1));
  signatures.push_back(n);
  signatures.push_back(number(1));
  signatures.push_back(Bytes(n.size(), 0xFF));
  signatures.push_back(Bytes(signatures.front().begin() + 1, signatures.front().end()));

  for (std::size_t i = 0; i < signatures.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& signature = signatures[i];
    const bool whole = signature.size() == n.size();
    std::optional<Bytes> pkcs1 = evp_recover(key.get(), RSA_PKCS1_PADDING, signature);
    std::optional<Bytes> raw = evp_recover(key.get(), RSA_NO_PADDING, signature);
    if (!whole) {
      ASSERT_TRUE(raw.has_value()) << "EVP takes the short signature as a number";
      EXPECT_FALSE(check.raw_carries(*raw, signature));
      pkcs1.reset();
      raw.reset();
    }
    for (const Bytes& message : messages) {
      EXPECT_EQ(check.pkcs1_carries({}, message, signature), pkcs1 && *pkcs1 == message);
      Bytes other = message;
      other[i % other.size()] ^= 0x20;
      EXPECT_EQ(check.pkcs1_carries({}, other, signature), pkcs1 && *pkcs1 == other);
    }
    EXPECT_EQ(check.raw_carries(raw.value_or(Bytes{1}), signature), raw.has_value());
    if (raw) {
      Bytes other = *raw;
      other.back() ^= 1;
      EXPECT_FALSE(check.raw_carries(other, signature));
    }
  }
  // The modulus itself and above is no block any signature gives back.
  EXPECT_FALSE(check.raw_carries(n, signatures.front()));
  EXPECT_FALSE(check.raw_carries(number(1), signatures.front()));
  EXPECT_FALSE(check.below_modulus(number(1)));
}

// One EVP verification of r and s (as an HSM gives them) over `digest`.
bool evp_verifies(EVP_PKEY* key, const Bytes& digest, const Bytes& r, const Bytes& s) {
  ECDSA_SIG* signature = ECDSA_SIG_new();
  ECDSA_SIG_set0(signature, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  std::unique_ptr<EVP_PKEY_CTX, OracleContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
  const bool verified =
      length > 0 && EVP_PKEY_verify_init(context.get()) == 1 &&
      EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(length), digest.data(), digest.size()) == 1;
  OPENSSL_free(der);
  return verified;
}

// The check against EVP's verification per curve: real signatures over
// digests shorter and longer than the order (which count by their leftmost
// bits; all ones among them, above the order once cut), the same with the
// high s (n - s, which verifies too), a bit changed in r, s or the digest, r
// and s swapped, the edges 0, 1, n-1, n, n+r and n+s, and the signature of
// another key.
TEST(EcSignatureCheck, AgreesWithEvpVerificationOnRandomAndEdgeSignatures) {
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
    SCOPED_TRACE(nid);
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    EC_KEY* other_key = EC_KEY_new_by_curve_name(nid);
    ASSERT_EQ(EC_KEY_generate_key(key), 1);
    ASSERT_EQ(EC_KEY_generate_key(other_key), 1);
    const EC_GROUP* group = EC_KEY_get0_group(key);
    Bytes point(
        EC_POINT_point2oct(group, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    EC_POINT_point2oct(group, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                       nullptr);
    const SignatureCheck check(core::EcPublicHalf{nid, point});
    ASSERT_TRUE(check.usable());
    OraclePkey oracle(EVP_PKEY_new());
    EVP_PKEY_set1_EC_KEY(oracle.get(), key);
    const BIGNUM* order = EC_GROUP_get0_order(group);
    auto order_plus = [&](const BIGNUM* add, int word) {
      BIGNUM* value = BN_dup(order);
      if (add != nullptr) BN_add(value, value, add);
      if (word >= 0)
        BN_add_word(value, static_cast<BN_ULONG>(word));
      else
        BN_sub_word(value, static_cast<BN_ULONG>(-word));
      Bytes out = number_bytes(value);
      BN_free(value);
      return out;
    };

    std::size_t cases = 0;
    std::vector<Bytes> digests;
    for (std::size_t length : {20, 32, 48, 64, 66}) digests.push_back(check_random_bytes(length));
    // All ones: above the order once cut to its bits.
    digests.push_back(Bytes(66, 0xFF));
    for (const Bytes& digest : digests) {
      const std::size_t length = digest.size();
      SCOPED_TRACE(length);
      for (EC_KEY* signer : {key, other_key}) {
        ECDSA_SIG* signature = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), signer);
        ASSERT_NE(signature, nullptr);
        const BIGNUM* r_number = ECDSA_SIG_get0_r(signature);
        const Bytes r = number_bytes(r_number);
        const Bytes s = number_bytes(ECDSA_SIG_get0_s(signature));
        BIGNUM* high = BN_dup(order);
        BN_sub(high, high, ECDSA_SIG_get0_s(signature));
        const Bytes high_s = number_bytes(high);
        BN_free(high);
        Bytes flipped_r = r;
        flipped_r.back() ^= 1;
        Bytes flipped_s = s;
        flipped_s[s.size() / 2] ^= 0x10;
        Bytes flipped_digest = digest;
        flipped_digest[length / 2] ^= 0x02;
        const Bytes zero{0};
        const Bytes one{1};
        const std::vector<std::pair<Bytes, Bytes>> pairs{{r, s},
                                                         {r, high_s},
                                                         {flipped_r, s},
                                                         {r, flipped_s},
                                                         {s, r},
                                                         {zero, s},
                                                         {r, zero},
                                                         {order_plus(nullptr, 0), s},
                                                         {r, order_plus(nullptr, 0)},
                                                         {order_plus(nullptr, -1), s},
                                                         {r, order_plus(nullptr, -1)},
                                                         {one, s},
                                                         {r, one},
                                                         {order_plus(r_number, 0), s},
                                                         {r, order_plus(ECDSA_SIG_get0_s(signature), 0)}};
        for (const auto& [pair_r, pair_s] : pairs) {
          SCOPED_TRACE(cases++);
          for (const Bytes* signed_digest : {&digest, static_cast<const Bytes*>(&flipped_digest)}) {
            EXPECT_EQ(check.ecdsa_signs(*signed_digest, pair_r, pair_s),
                      evp_verifies(oracle.get(), *signed_digest, pair_r, pair_s));
          }
        }
        EXPECT_EQ(check.ecdsa_signs(digest, r, s), signer == key) << "a real signature verifies under its key only";
        EXPECT_EQ(check.ecdsa_signs(digest, r, high_s), signer == key);
        ECDSA_SIG_free(signature);
      }
    }
    EC_KEY_free(other_key);
    EC_KEY_free(key);
  }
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

// A sum whose x lies between the order and the field's prime: r is that x
// less n, so a check that compares r with x alone refuses the signature.
// Such a sum cannot be met by chance, so the key is made for it: R on the
// curve with x >= n, and Q = r^-1 (R - e G), which (r, 1) signs. Each road of
// the check is taken: before the key's point table and after it.
TEST(EcSignatureCheck, ASumWhoseXLiesAboveTheOrderVerifiesByItsReducedX) {
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
    SCOPED_TRACE(nid);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    BN_CTX* numbers = BN_CTX_new();
    const BIGNUM* order = EC_GROUP_get0_order(group);
    BIGNUM* x = BN_dup(order);
    BN_add_word(x, 1);  // r = x - n is not 0
    EC_POINT* sum = EC_POINT_new(group);
    while (EC_POINT_set_compressed_coordinates(group, sum, x, 0, numbers) != 1) BN_add_word(x, 1);
    BIGNUM* r = BN_new();
    BN_sub(r, x, order);
    const Bytes digest = check_random_bytes(32);
    BIGNUM* e = BN_bin2bn(digest.data(), static_cast<int>(digest.size()), nullptr);
    EC_POINT* part = EC_POINT_new(group);
    EC_POINT_mul(group, part, e, nullptr, nullptr, numbers);
    EC_POINT_invert(group, part, numbers);
    EC_POINT_add(group, part, sum, part, numbers);
    BIGNUM* r_inverse = BN_mod_inverse(nullptr, r, order, numbers);
    EC_POINT* public_point = EC_POINT_new(group);
    ASSERT_EQ(EC_POINT_mul(group, public_point, nullptr, part, r_inverse, numbers), 1);
    Bytes point(EC_POINT_point2oct(group, public_point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, numbers));
    EC_POINT_point2oct(group, public_point, POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(), numbers);
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    EC_KEY_set_public_key(key, public_point);
    OraclePkey oracle(EVP_PKEY_new());
    EVP_PKEY_set1_EC_KEY(oracle.get(), key);

    const SignatureCheck check(core::EcPublicHalf{nid, point});
    ASSERT_TRUE(check.usable());
    const Bytes r_bytes = number_bytes(r);
    Bytes next_r = r_bytes;
    next_r.back() ^= 1;
    const Bytes one{1};
    ASSERT_TRUE(evp_verifies(oracle.get(), digest, r_bytes, one)) << "the case is made wrongly";
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      EXPECT_TRUE(check.ecdsa_signs(digest, r_bytes, one));
      EXPECT_FALSE(check.ecdsa_signs(digest, next_r, one));
      EXPECT_FALSE(check.ecdsa_signs(digest, number_bytes(x), one));
    }
    EXPECT_FALSE(evp_verifies(oracle.get(), digest, next_r, one));

    EC_KEY_free(key);
    EC_POINT_free(public_point);
    BN_free(r_inverse);
    EC_POINT_free(part);
    BN_free(e);
    BN_free(r);
    EC_POINT_free(sum);
    BN_free(x);
    BN_CTX_free(numbers);
    EC_GROUP_free(group);
  }
}

TEST(EcSignatureCheck, AHalfThatMakesNoKeyVerifiesNothing) {
  const SignatureCheck no_curve(core::EcPublicHalf{0, Bytes(65, 4)});
  EXPECT_FALSE(no_curve.usable());
  EXPECT_FALSE(no_curve.ecdsa_signs(Bytes(32, 1), Bytes(32, 1), Bytes(32, 1)));
  const SignatureCheck off_curve(core::EcPublicHalf{NID_X9_62_prime256v1, Bytes(65, 4)});
  EXPECT_FALSE(off_curve.usable());
  // The point at infinity would take anyone's signature.
  const SignatureCheck infinity(core::EcPublicHalf{NID_X9_62_prime256v1, Bytes(1, 0)});
  EXPECT_FALSE(infinity.usable());
  EXPECT_FALSE(infinity.ecdsa_signs(Bytes(32, 1), Bytes(32, 1), Bytes(32, 1)));
  Bytes even = Bytes(256, 0xC5);
  even.back() = 0x10;
  const SignatureCheck even_modulus(core::RsaPublicHalf{even, {1, 0, 1}});
  EXPECT_FALSE(even_modulus.usable());
  EXPECT_FALSE(even_modulus.pkcs1_carries({}, Bytes(1, 1), Bytes(256, 1)));
  const SignatureCheck no_modulus(core::RsaPublicHalf{{}, {1, 0, 1}});
  EXPECT_FALSE(no_modulus.usable());
  EXPECT_FALSE(no_modulus.raw_carries(Bytes(1, 1), Bytes(1, 1)));
  EXPECT_FALSE(no_modulus.below_modulus(Bytes(1, 1)));
}

// An RSA key's check and an EC key's used by many threads at once, more
// than a key keeps idle scratch sets for: every check sees its own answer.
TEST_F(RsaSignatureCheck, ChecksFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
  const SignatureCheck check(half);
  Bytes digest_info = prefix;
  digest_info.insert(digest_info.end(), digest.begin(), digest.end());
  const Bytes signature = private_encrypt(digest_info, RSA_PKCS1_PADDING);
  Bytes flipped = signature;
  flipped[7] ^= 4;

  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_generate_key(ec), 1);
  Bytes point(65);
  EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                     point.size(), nullptr);
  const SignatureCheck ec_check(core::EcPublicHalf{NID_X9_62_prime256v1, point});
  ECDSA_SIG* ec_signature = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), ec);
  const Bytes r = number_bytes(ECDSA_SIG_get0_r(ec_signature));
  const Bytes s = number_bytes(ECDSA_SIG_get0_s(ec_signature));
  ECDSA_SIG_free(ec_signature);
  EC_KEY_free(ec);
  Bytes other_digest = digest;
  other_digest[3] ^= 8;

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        const bool good = (t + n) % 2 == 0;
        const bool answer = t % 2 == 0 ? check.pkcs1_carries(prefix, digest, good ? signature : flipped)
                                       : ec_check.ecdsa_signs(good ? digest : other_digest, r, s);
        if (answer != good) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quillon::provider
