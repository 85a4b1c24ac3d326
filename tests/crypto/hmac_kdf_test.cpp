// HMAC, HKDF and the TLS PRF: RFC vectors, the oracle, and the HMAC states.
#include "crypto/hmac/hmac.h"
#include "crypto/kdf/kdf.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// Checks the keyed constructions built on the hash functions, first against published vectors and
// then against an independent oracle over chosen lengths. The small hmac helper wraps the one-shot
// call, while the state tests drive HMAC_CTX by hand through init, update, final, restart and
// copy. HKDF and the TLS PRF are also tested at their length limits and with a digest that HMAC
// refuses, including what they leave in the output and the error queue.
struct HmacDigest {
  const char* name;
  const EVP_MD* (*getter)();
};
// The names are passed to the oracle as they stand, so they must be spelled the way it expects.
const HmacDigest kHmacDigests[] = {
    {"SHA256", EVP_sha256}, {"SHA1", EVP_sha1},     {"SHA384", EVP_sha384},         {"SHA512", EVP_sha512},
    {"MD5", EVP_md5},       {"SHA224", EVP_sha224}, {"SHA512-224", EVP_sha512_224}, {"SHA512-256", EVP_sha512_256}};

// Sizes the buffer from the digest and checks that HMAC reports the same length, so callers can
// compare the whole result.
Bytes hmac(const EVP_MD* md, const Bytes& key, const Bytes& msg) {
  Bytes out(EVP_MD_size(md));
  unsigned int len = 0;
  EXPECT_NE(HMAC(md, key.data(), key.size(), msg.data(), msg.size(), out.data(), &len), nullptr);
  EXPECT_EQ(len, out.size());
  return out;
}

}  // namespace

TEST(HmacVectors, Rfc2202And4231) {
  REQUIRE_VECTORS();
  const std::pair<const char*, const EVP_MD* (*)()> files[] = {
      {"HMAC/rfc-2202-md5.txt", EVP_md5},       {"HMAC/rfc-2202-sha1.txt", EVP_sha1},
      {"HMAC/rfc-4231-sha224.txt", EVP_sha224}, {"HMAC/rfc-4231-sha256.txt", EVP_sha256},
      {"HMAC/rfc-4231-sha384.txt", EVP_sha384}, {"HMAC/rfc-4231-sha512.txt", EVP_sha512}};
  for (const auto& [path, getter] : files) {
    int checked = 0;
    for (const auto& r : load_records(path)) {
      // Records without an MD entry have nothing to compare and are not counted.
      if (!r.count("MD")) continue;
      const Bytes mac = hmac(getter(), from_hex(r.at("Key")), from_hex(r.at("Msg")));
      // RFC 4231 case 5 lists a truncated MAC.
      EXPECT_EQ(to_hex(mac).substr(0, r.at("MD").size()), r.at("MD")) << path;
      checked++;
    }
    EXPECT_GT(checked, 3) << path;
  }
}

TEST(HmacVectors, AgreesWithOracleForKeysAroundTheBlockSize) {
  for (const auto& d : kHmacDigests) {
    // A key longer than the hash block is hashed first and a shorter one is padded with zeros. The
    // block is 64 bytes up to SHA-256 and 128 for the SHA-512 family, so 64/65 and 128/129 sit on
    // either side of that switch.
    for (size_t key_len : {0, 1, 63, 64, 65, 127, 128, 129, 131}) {
      const Bytes key = pattern(key_len, 77);
      const Bytes msg = pattern(key_len * 3 + 1, 5);
      EXPECT_EQ(to_hex(hmac(d.getter(), key, msg)), to_hex(oracle::hmac(d.name, key, msg))) << d.name << " " << key_len;
    }
  }
}

TEST(Hmac, StatesAndReuse) {
  const Bytes key = pattern(20, 1);
  const Bytes msg = bytes_of("message");
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  uint8_t out[64];
  // Before any init there is no key, so update must refuse. The next call has a key but no digest,
  // on a context that has none to fall back on.
  EXPECT_EQ(HMAC_Update(&ctx, msg.data(), msg.size()), 0);
  EXPECT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), nullptr, nullptr), 0);
  ASSERT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha256(), nullptr), 1);
  HMAC_Update(&ctx, msg.data(), msg.size());
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  const std::string want = to_hex(oracle::hmac("SHA256", key, msg));
  EXPECT_EQ(to_hex(out, 32), want);
  // Final ends the computation: further updates and finals fail until the next init, whatever
  // output pointer is passed.
  EXPECT_EQ(HMAC_Update(&ctx, msg.data(), msg.size()), 0);
  EXPECT_EQ(HMAC_Final(&ctx, out, nullptr), 0);
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, nullptr), 0);

  // The free restart keeps the key.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  HMAC_CTX copy;
  HMAC_CTX_copy_ex(&copy, &ctx);
  // The copy was taken after the restart and before any data. Finishing ctx first shows that the
  // copy has its own state and still gives the full MAC.
  HMAC_Update(&ctx, msg.data(), msg.size());
  unsigned int len = 0;
  ASSERT_EQ(HMAC_Final(&ctx, out, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(to_hex(out, 32), want);
  HMAC_Update(&copy, msg.data(), 3);
  HMAC_Update(&copy, msg.data() + 3, msg.size() - 3);
  ASSERT_EQ(HMAC_Final(&copy, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 32), want);

  // With data absorbed, a null key restarts with the same key: never the empty key.
  HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr);
  HMAC_Update(&ctx, bytes_of("garbage").data(), 7);
  // Must drop the seven bytes just absorbed; if they stayed, the MAC below would differ from want.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  HMAC_Update(&ctx, msg.data(), msg.size());
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 32), want);
  // A new digest without a key cannot be keyed.
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha512(), nullptr), 0);

  // Re-keying while updating switches to the new digest's 128-byte block.
  HMAC_Update(&ctx, msg.data(), 1);
  // Whatever was absorbed before the new key must not reach the SHA-512 MAC, which is compared
  // over msg alone.
  ASSERT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha512(), nullptr), 1);
  HMAC_Update(&ctx, msg.data(), msg.size());
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 64), to_hex(oracle::hmac("SHA512", key, msg)));
  HMAC_CTX_cleanup(&ctx);
  HMAC_CTX_cleanup(&copy);
}

TEST(Hmac, RefusedDigestsLeaveNothingToRunOn) {
  for (const EVP_MD* md : {EVP_sha3_256(), EVP_md4(), EVP_md5_sha1()}) {
    HMAC_CTX ctx;
    HMAC_CTX_init(&ctx);
    // Keys the context with a working digest first. The refused init must then take that key away,
    // or a caller that ignored the result would go on computing a MAC under the old key and
    // digest.
    ASSERT_EQ(HMAC_Init_ex(&ctx, "k", 1, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, md, nullptr), 0);
    EXPECT_EQ(HMAC_Update(&ctx, reinterpret_cast<const uint8_t*>("x"), 1), 0);
    uint8_t out[64];
    memset(out, 0xaa, sizeof(out));
    EXPECT_EQ(HMAC(md, "k", 1, reinterpret_cast<const uint8_t*>("x"), 1, out, nullptr), nullptr);
    // A failed one-shot call clears as many bytes as the digest is long, 36 for MD5-SHA1, so the
    // buffer cannot be mistaken for a MAC.
    for (size_t i = 0; i < EVP_MD_size(md); i++) ASSERT_EQ(out[i], 0) << i;
    expect_no_error();
  }
}

TEST(HkdfVectors, Rfc5869) {
  REQUIRE_VECTORS();
  for (const auto& [path, md] :
       {std::pair{"KDF/rfc-5869-HKDF-SHA256.txt", EVP_sha256()}, std::pair{"KDF/rfc-5869-HKDF-SHA1.txt", EVP_sha1()}}) {
    int checked = 0;
    // A test case may span several blank-line separated blocks: merge them.
    Record r;
    for (const auto& part : load_records(path)) {
      // COUNT starts a new case. insert keeps entries already present, so later blocks only add
      // fields, and the case runs once OKM has arrived.
      if (part.count("COUNT")) r.clear();
      r.insert(part.begin(), part.end());
      if (!r.count("OKM")) continue;
      const Bytes ikm = from_hex(r.at("IKM"));
      const Bytes salt = from_hex(r.count("salt") ? r.at("salt") : "");
      const Bytes info = from_hex(r.count("info") ? r.at("info") : "");
      uint8_t prk[64];
      size_t prk_len = 0;
      // Extract is checked on its own so that a wrong PRK can be told apart from a fault in the
      // expand step.
      ASSERT_TRUE(HKDF_extract(prk, &prk_len, md, ikm.data(), ikm.size(), salt.data(), salt.size()));
      if (r.count("PRK")) {
        EXPECT_EQ(to_hex(prk, prk_len), r.at("PRK")) << path;
      }
      Bytes okm(std::stoul(r.at("L")));
      ASSERT_TRUE(
          HKDF(okm.data(), okm.size(), md, ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size()));
      EXPECT_EQ(to_hex(okm), r.at("OKM")) << path;
      checked++;
      r.clear();
    }
    EXPECT_GE(checked, 3) << path;
  }
}

TEST(Hkdf, LengthsAgainstOracleAndLimits) {
  const Bytes secret = pattern(22, 1);
  const Bytes salt = pattern(13, 2);
  const Bytes info = pattern(10, 3);
  // The block counter of HKDF is one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes, the
  // last length here. 33 is the first that needs a second block.
  for (size_t len : {1, 31, 32, 33, 100, 255 * 32}) {
    Bytes out(len);
    ASSERT_TRUE(HKDF(out.data(), len, EVP_sha256(), secret.data(), secret.size(), salt.data(), salt.size(), info.data(),
                     info.size()));
    EXPECT_EQ(to_hex(out), to_hex(oracle::hkdf("SHA256", secret, salt, info, len))) << len;
  }
  const Bytes prk = pattern(32, 4);
  // One byte over the limit. The fill value shows that the length is checked before anything is
  // written.
  Bytes big(255 * 32 + 1, 0x5a);
  EXPECT_EQ(HKDF_expand(big.data(), big.size(), EVP_sha256(), prk.data(), prk.size(), nullptr, 0), 0);
  expect_error(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE);
  EXPECT_EQ(big[0], 0x5a);
  EXPECT_EQ(HKDF_expand(big.data(), 0, EVP_sha256(), prk.data(), prk.size(), nullptr, 0), 1);
  // The digest is checked even when no output is asked for, so length 0 succeeds with SHA-256 and
  // fails here.
  EXPECT_EQ(HKDF_expand(big.data(), 0, EVP_sha3_256(), prk.data(), prk.size(), nullptr, 0), 0);
  expect_error(ERR_LIB_HKDF, ERR_R_HMAC_LIB);
  size_t prk_len = 0;
  EXPECT_EQ(HKDF_extract(big.data(), &prk_len, EVP_sha3_256(), prk.data(), prk.size(), nullptr, 0), 0);
  expect_error(ERR_LIB_HKDF, ERR_R_HMAC_LIB);
}

TEST(TlsPrf, AgreesWithOracleIncludingTheSplitSecretForm) {
  const char label[] = "key expansion";
  const Bytes seed1 = pattern(32, 4);
  const Bytes seed2 = pattern(32, 5);
  // The oracle takes one seed, so label and seeds are joined in the order the PRF uses them. The
  // label goes in without its terminating zero.
  const Bytes seed =
      bytes_of(std::string(label) + std::string(seed1.begin(), seed1.end()) + std::string(seed2.begin(), seed2.end()));
  for (const auto& [name, md] :
       {std::pair{"SHA256", EVP_sha256()}, std::pair{"SHA384", EVP_sha384()}, std::pair{"MD5-SHA1", EVP_md5_sha1()}}) {
    // With MD5-SHA1 the secret is cut into two halves that share the middle byte when the length
    // is odd: 47 gives 24 and 24, and a single byte serves as both.
    for (size_t secret_len : {1, 47, 48}) {
      const Bytes secret = pattern(secret_len, 9);
      for (size_t len : {1, 12, 48, 104, 200}) {
        Bytes out(len);
        ASSERT_TRUE(CRYPTO_tls1_prf(md, out.data(), len, secret.data(), secret.size(), label, sizeof(label) - 1,
                                    seed1.data(), seed1.size(), seed2.data(), seed2.size()));
        EXPECT_EQ(to_hex(out), to_hex(oracle::tls1_prf(name, secret, seed, len))) << name << secret_len << " " << len;
        // The seed may be split anywhere.
        Bytes split(len);
        Bytes joined = seed1;
        joined.insert(joined.end(), seed2.begin(), seed2.end());
        // Cuts at 40, so the first part holds seed1 and 8 bytes of seed2. The PRF sees the same 64
        // bytes and must give the same output.
        ASSERT_TRUE(CRYPTO_tls1_prf(md, split.data(), len, secret.data(), secret.size(), label, sizeof(label) - 1,
                                    joined.data(), 40, joined.data() + 40, joined.size() - 40));
        EXPECT_EQ(to_hex(split), to_hex(out));
      }
    }
  }
  uint8_t untouched = 0x77;
  // Zero output length succeeds without writing, even with a null secret and null seeds.
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_sha256(), &untouched, 0, nullptr, 0, label, 1, nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(untouched, 0x77);
  uint8_t out[8];
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_sha3_256(), out, 8, nullptr, 0, label, 1, nullptr, 0, nullptr, 0), 0);
  // Unlike HKDF above, the PRF reports the refused digest through its return value alone.
  expect_no_error();
}
