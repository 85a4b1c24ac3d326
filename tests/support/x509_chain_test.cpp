/*
 * Checks certificate chains given as PEM bytes: expiry, damaged input, signature algorithm and
 * extended key usage. The test vectors are joined by pem() and parsed by check_chain_expiration,
 * and only a chain that passes there can be asked about its signing algorithms. Exact error texts
 * are compared, so rewording a message breaks these tests.
 */
#include "support/openssl/x509_chain.hpp"

#include "tests/support/x509_vectors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::support {
namespace {

namespace v = testing::x509_vectors;
using Bytes = std::vector<std::uint8_t>;

// The order of the parts sets the certificate indexes that the errors report. No separator is
// added, so each part has to bring its own line ends.
Bytes pem(std::initializer_list<const char*> parts) {
  std::string all;
  for (const char* p : parts) all += p;
  return Bytes(all.begin(), all.end());
}

TEST(X509Chain, ExpiredCertificatesAreFoundByIndex) {
  auto valid = X509Chain::check_chain_expiration(pem({v::kValidSha256, v::kServerAuth}));
  ASSERT_TRUE(valid) << valid.error().to_string();
  EXPECT_EQ(valid->size(), 2u);

  // Indexes count from zero, so the expired second certificate is reported as 1.
  auto second_expired = X509Chain::check_chain_expiration(pem({v::kValidSha256, v::kExpired}));
  ASSERT_FALSE(second_expired);
  EXPECT_EQ(second_expired.error().to_string(), "Expected valid certificate. Found expired certificate at index: 1");
  EXPECT_FALSE(second_expired.error().error_cause());
  EXPECT_FALSE(second_expired.error().retryable());
}

TEST(X509Chain, MissingAndDamagedPem) {
  auto none = X509Chain::check_chain_expiration(pem({"no certificate here\n"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No valid certificates found in the provided object.");
  EXPECT_FALSE(X509Chain::check_chain_expiration({}).has_value());

  std::string damaged = v::kValidSha256;
  // "!" lies outside the base64 alphabet, while the BEGIN line stays intact. The block is
  // therefore still found as a certificate but cannot be decoded, which must give a parsing error
  // and not "none found".
  damaged.replace(damaged.find("MIIB"), 4, "!!!!");
  auto parse = X509Chain::check_chain_expiration(pem({damaged.c_str()}));
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().is<x509_cases::CertificateParsing>()) << parse.error().debug_string();
  EXPECT_TRUE(parse.error().to_string().starts_with("Failed to parse the provided certificate object. Reason: "));
}

TEST(X509Chain, Md5AndSha1SignaturesAreRefused) {
  struct Case {
    const char* certificate;
    bool accepted;
  };
  // Old signature algorithms pass the expiry step; it is the separate algorithm check that refuses
  // them.
  for (auto [certificate, accepted] :
       {Case{v::kValidSha256, true}, Case{v::kRsaSha1, false}, Case{v::kEcdsaSha1, false}, Case{v::kRsaMd5, false}}) {
    auto chain = X509Chain::check_chain_expiration(pem({certificate}));
    ASSERT_TRUE(chain) << chain.error().to_string();
    auto checked = chain->check_signing_algorithm();
    EXPECT_EQ(checked.has_value(), accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().to_string(), "Certificate at index: 0 uses unsupported signing algorithm");
    }
  }
  // With a good certificate in front, the check has to go past index 0 to find the bad one.
  auto mixed = X509Chain::check_chain_expiration(pem({v::kValidSha256, v::kEcdsaSha1}));
  ASSERT_TRUE(mixed.has_value()) << mixed.error().to_string();
  auto unsupported_algorithm = mixed->check_signing_algorithm();
  ASSERT_FALSE(unsupported_algorithm.has_value());
  EXPECT_EQ(unsupported_algorithm.error().to_string(), "Certificate at index: 1 uses unsupported signing algorithm");
}

TEST(ExtendedKeyUsage, FlagsAndCriticalityOfTheFirstCertificate) {
  // UINT32_MAX is OpenSSL's answer for a certificate without the extension, meaning that usage is
  // not restricted.
  EXPECT_EQ(get_extended_key_usage(pem({v::kValidSha256})).value(), (ExtendedKeyUsage{UINT32_MAX, false}));
  // 0x2 is OpenSSL's client flag and 0x1 its server flag. Merging both certificates would give
  // 0x3, so this shows that the second one is ignored.
  EXPECT_EQ(get_extended_key_usage(pem({v::kClientAuthCritical, v::kServerAuth})).value(),
            (ExtendedKeyUsage{0x2, true}));
  EXPECT_EQ(get_extended_key_usage(pem({v::kServerAuth})).value(), (ExtendedKeyUsage{0x1, false}));
  auto none = get_extended_key_usage(pem({"nothing"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No valid certificates found in the provided object.");
  EXPECT_EQ(X509ExtendedKeyUsageError(x509_cases::ParsingError{"Failed to get extension critical"}).to_string(),
            "Failed to get extension critical");
  // A default-constructed error queue has to produce the generic reason text.
  EXPECT_EQ(X509ChainError(x509_cases::OpensslInternal{"Failed to compare", OpensslErrorQueue{}}).to_string(),
            "Failed to compare. Reason: OpenSSL error");
}

}  // namespace
}  // namespace quillon::support
