/*
 * Checks the DER encoding of DigestInfo and the types that go with it: octet strings, fixed-length
 * hashes and signatures, and RSA public keys. Expected encodings are written out in hex and joined
 * to the payload, so tags and length bytes are compared exactly. Nested errors are built by hand
 * to see how text and answers pass from the inner error to the outer one. Each test makes its own
 * inputs, apart from two PEM constants that serve the key test.
 */
#include "support/openssl/digest_info.hpp"

#include "support/openssl/asn1_octet_string.hpp"
#include "support/openssl/fixed_values.hpp"
#include "support/openssl/rsa_public_key.hpp"
#include "tests/support/test_hex.hpp"

#include <gtest/gtest.h>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

using quillon::testing::concat;
using quillon::testing::hex;

// The prefixes are those listed in RFC 8017, section 9.2, note 1.
TEST(DigestInfo, EncodesTheRfc8017PrefixFollowedByTheDigest) {
  struct Case {
    DigestInfoAlgorithm algorithm;
    std::size_t length;
    const char* prefix;
  };
  // Each prefix ends with the digest length, and its second byte counts all that follows. For
  // Sha256 that is 15 bytes of algorithm, 2 of octet string header and 32 of digest: 49, or 0x31.
  const Case cases[] = {
      {DigestInfoAlgorithm::Sha1, 20, "3021300906052b0e03021a05000414"},
      {DigestInfoAlgorithm::Sha224, 28, "302d300d06096086480165030402040500041c"},
      {DigestInfoAlgorithm::Sha256, 32, "3031300d060960864801650304020105000420"},
      {DigestInfoAlgorithm::Sha384, 48, "3041300d060960864801650304020205000430"},
      {DigestInfoAlgorithm::Sha512, 64, "3051300d060960864801650304020305000440"},
  };
  for (const auto& c : cases) {
    Bytes digest(c.length);
    // The bytes rise from 0xA0 and do not repeat within 64, so a reordered or cut digest would
    // show.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    auto der = from_digest_data_to_der_encoding(digest, c.algorithm);
    ASSERT_TRUE(der.has_value()) << der.error().to_string();
    EXPECT_EQ(*der, concat(hex(c.prefix), digest)) << static_cast<int>(c.algorithm);
    EXPECT_EQ(der->capacity(), der->size());
  }
}

TEST(DigestInfo, EncodesAnyDigestLengthAsGiven) {
  Bytes short_digest(20, 0x11);
  // The digest length is not checked against the algorithm. Twenty bytes under Sha256 are encoded
  // with their real length, 0x14, and an outer length of 15 + 2 + 20 = 37, or 0x25.
  auto mismatched = from_digest_data_to_der_encoding(short_digest, DigestInfoAlgorithm::Sha256);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(*mismatched, concat(hex("3025300d060960864801650304020105000414"), short_digest));

  // An empty digest still gets its octet string header, 04 00, so the outer length is 17, or 0x11.
  auto empty = from_digest_data_to_der_encoding({}, DigestInfoAlgorithm::Sha256);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, hex("3011300d0609608648016503040201050004 00"));

  // Lengths above 127 need the long form: 200 becomes 81 c8. That header takes three bytes, so the
  // outer length is 15 + 3 + 200 = 218, written 81 da.
  Bytes long_digest(200, 0x22);
  auto long_form = from_digest_data_to_der_encoding(long_digest, DigestInfoAlgorithm::Sha512);
  ASSERT_TRUE(long_form);
  EXPECT_EQ(*long_form, concat(hex("3081da300d06096086480165030402030500 0481c8"), long_digest));
}

// A cast can give an enum a value that none of its names has, so the lookup and the encoder must
// both refuse it and not fall back to some algorithm.
TEST(DigestInfo, RefusesAnAlgorithmOutsideTheEnumeration) {
  for (std::uint8_t value : {5, 6, 10, 255}) {
    const auto algorithm = static_cast<DigestInfoAlgorithm>(value);
    SCOPED_TRACE(value);
    EXPECT_EQ(digest_info_algorithm_nid(algorithm), 0);  // NID_undef
    auto encoded = from_digest_data_to_der_encoding(Bytes(20, 0xAB), algorithm);
    EXPECT_FALSE(encoded.has_value());
  }
}

TEST(DigestInfoErrors, TextsAndAnswers) {
  X509SignatureError too_long{asn1_cases::x509_signature::DerEncodingLengthLargerThanExpected{600, 532}};
  EXPECT_EQ(too_long.to_string(), "Final DER Encoding length 600 is larger than expected: 532.");
  // The wrapper adds no words of its own; the text is that of the inner error.
  DigestDataToDerEncodingError wrapped{digest_info_cases::InvalidMaximumLength{too_long}};
  EXPECT_EQ(wrapped.to_string(), "Final DER Encoding length 600 is larger than expected: 532.");
  EXPECT_FALSE(wrapped.error_cause());
  EXPECT_TRUE(wrapped.retryable());

  // Three errors nested in one another, each outer one putting its own sentence before the inner
  // text. The three full stops at the end of the expected text match the three levels.
  X509SignatureError unsupported{asn1_cases::x509_signature::X509AlgorithmUpdateFailed{
      core::box_error(X509AlgorithmError(asn1_cases::x509_algorithm::ParameterType{
          core::box_error(Asn1TypeError(asn1_cases::asn1_type::UnsupportedType{}))}))}};
  EXPECT_EQ(unsupported.to_string(),
            "Failed to update the X509_ALGOR in X509_SIG structure. Error: Failed to initialize X509Algorithm. Error: "
            "Unsupported type used to retrieve the value...");
  // Same unchanged text as with InvalidMaximumLength, but here error_cause is true where that case
  // answers false.
  DigestDataToDerEncodingError internal{digest_info_cases::InternalError{core::box_error(unsupported)}};
  EXPECT_EQ(internal.to_string(), unsupported.to_string());
  EXPECT_TRUE(internal.error_cause());
  EXPECT_TRUE(internal.retryable());
  EXPECT_EQ(X509SignatureError(asn1_cases::x509_signature::AlgorithmNotInitialized{}).to_string(),
            "UX001: Algorithm pointer retrieved was null for initialized structure.");
  EXPECT_EQ(OpensslErrorQueue().to_string(), "OpenSSL error");
}

TEST(Asn1OctetString, ParsesEncodesAndRejects) {
  // Tag 04, length 3, then the content. The two ff bytes lie beyond the stated length and are
  // absent when the value is encoded again.
  auto parsed = Asn1OctetString::from_bytes(hex("0403010203ffff"));  // trailing bytes ignored
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->content().value(), (Bytes{1, 2, 3}));
  EXPECT_EQ(parsed->to_der_encoding().value(), hex("0403010203"));

  // The first byte is 05 where an octet string must start with 04.
  auto bad = Asn1OctetString::from_bytes(hex("0205010203"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().to_string().starts_with("Failed to create Asn1OctetString object from provided byte slice. Error: "));
  EXPECT_TRUE(bad.error().error_cause());

  // At 130 bytes the length no longer fits the short form and is written 81 82.
  Bytes content(130, 7);
  auto built = Asn1OctetString::from_non_der_bytes(content);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->to_der_encoding().value(), concat(hex("048182"), content));
  // The error is built directly, which checks the text for 2^31, one above the largest 32-bit int,
  // without allocating such a buffer.
  EXPECT_EQ(
      Asn1OctetStringFromNonDerBytesError(asn1_cases::octet_from_non_der::InputBufferLenInvalid{1u << 31}).to_string(),
      "Buffer len is too long.");
}

TEST(FixedValues, LengthsAreChecked) {
  EXPECT_TRUE(Sha256Hash::from_hashed_vec(Bytes(32, 1)).has_value());
  // One byte short here and one too many below: the length must match exactly, it is not just a
  // minimum.
  auto short_hash = Sha256Hash::from_hashed_vec(Bytes(31, 1));
  ASSERT_FALSE(short_hash.has_value());
  EXPECT_EQ(short_hash.error().to_string(), "Invalid hash length: 31. Expected hash length: 32 bytes.");
  auto long_hash = Sha256Hash::from_hashed_vec(Bytes(33, 1));
  ASSERT_FALSE(long_hash.has_value());
  EXPECT_EQ(long_hash.error().found, 33u);
  // A 2048-bit signature is 256 bytes.
  auto signature = Sha256Rsa2048Signature::from_vec_u8(Bytes(256, 9));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->bytes().size(), 256u);
  auto short_signature = Sha256Rsa2048Signature::from_vec_u8(Bytes(255, 9));
  ASSERT_FALSE(short_signature.has_value());
  EXPECT_EQ(short_signature.error().to_string(), "Invalid signature length: 255. The valid size is: 256");
  EXPECT_EQ(record_type_debug(RecordType::APPLICATION_DATA), "APPLICATION_DATA");
  // 22 is the content type that TLS gives handshake records, so the enumerator's number matters
  // and not only its name.
  EXPECT_EQ(static_cast<int>(RecordType::HANDSHAKE), 22);
}

// Made with `openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048`.
constexpr const char* kRsaPublicPem = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAmTIn/mP/DduJbGCiNC7Y
HIOcdC6tMqH7FdU9ykVFA2rfUsaWiyeHtw/JXkMi82U1y9RvngUJD4pwZWn6orem
g2qtuiAz5NArGAw8RgBs6e1SYU9kRFlmc/r6bzWShiSRCDY1MgeBfchgrIxTFf+u
zOrHSxqcVHmayi05OignAGr+rny6YsNMTRlF6771SrmXZpnyJL3T4ClPG3qWgica
Q3NKkDzA44bETpjPjQnsD5iJv1D7pfOSeYSsYTBWw+hiUKoMQ1NfLiEWHsAj+Hmc
QNR6K39soYdyLYsW6D//EF+OHW6wT/BoerBEhPSV4rxBHvK1019V19GcRxPAvS0W
owIDAQAB
-----END PUBLIC KEY-----
)";
// `openssl pkey -pubout` of a P-256 key.
constexpr const char* kEcPublicPem = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEHGk2TdjcE0t8IPRk3rWPtsyGU6DZ
0rbnXzq6/awET3qNKXmUN+fgKO0sNEvgLzP4/Q5k05/mx4GWsoKMngggXg==
-----END PUBLIC KEY-----
)";

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(RsaPublicKey, ReadsTheNumbersFromPem) {
  auto key = RsaPublicKey::from_pem_key(text_bytes(kRsaPublicPem));
  ASSERT_TRUE(key.has_value());
  // The exponent 65537 as big-endian bytes, with no leading zero.
  EXPECT_EQ(key->public_exponent(), (Bytes{0x01, 0x00, 0x01}));
  // The first byte, 0x99, has its top bit set, so DER stores a zero byte before it. A size of 256
  // shows that this zero is not part of what modulus() returns.
  ASSERT_EQ(key->modulus().size(), 256u);
  // `openssl rsa -pubin -noout -modulus` starts with 993227FE63FF0DDB.
  EXPECT_EQ(Bytes(key->modulus().begin(), key->modulus().begin() + 8), hex("993227fe63ff0ddb"));

  // The first input is a well-formed public key of the wrong kind, the second no PEM at all; both
  // end in the same PemParse case.
  for (const char* bad : {kEcPublicPem, "not a key"}) {
    auto refused = RsaPublicKey::from_pem_key(text_bytes(bad));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<RsaPublicKeyConversionError::PemParse>(refused.error().value));
  }
  // The exponent has two bytes but its value is zero, and that counts as missing just as the empty
  // modulus below does.
  auto no_e = RsaPublicKey::from_components(Bytes{1, 2}, Bytes{0, 0});
  ASSERT_FALSE(no_e);
  EXPECT_EQ(std::get<RsaPublicKeyConversionError::MissingComponent>(no_e.error().value).name, "PublicExponent (e)");
  auto no_n = RsaPublicKey::from_components(Bytes{}, Bytes{3});
  ASSERT_FALSE(no_n.has_value());
  EXPECT_EQ(std::get<RsaPublicKeyConversionError::MissingComponent>(no_n.error().value).name, "Modulus (n)");
}

}  // namespace
}  // namespace quillon::support
