/*
 * Checks how an ECDSA signature, given either as DER or as raw r and s side by side, is read into
 * two fixed-width numbers and written back as minimal DER. Reading also enforces length and range,
 * so the failure cases go through the same entry point as the good ones. One signature in both
 * forms, along with the curve order, supplies the main expected values.
 */
#include "support/openssl/ecdsa_signature.hpp"

#include "tests/support/test_hex.hpp"

#include <gtest/gtest.h>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::concat;
using testing::hex;

// Made with python3's cryptography package: a P-256 signature whose r has 31
// significant bytes and whose s has its top bit set.
const Bytes kDer = hex(
    "3044021f50fb1bdc12fe3f81af3b2d9c6e6e77a320e581842e4c9852da2201c255ff4c022100e900195cd6db2dbd22c6de17e9cb42143517"
    "438a4028684343460ad4edbd7f2b");
// DER stores r in 31 bytes, so the fixed-width form gets one zero byte in front.
const Bytes kR = hex("0050fb1bdc12fe3f81af3b2d9c6e6e77a320e581842e4c9852da2201c255ff4c");
// DER stores s in 33 bytes, since 0xe9 has its top bit set and needs a zero before it to read as
// positive; that zero is gone here.
const Bytes kS = hex("e900195cd6db2dbd22c6de17e9cb42143517438a4028684343460ad4edbd7f2b");
const Bytes kOrder = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// Subtracts one from a big-endian number. The old value of each byte decides: a zero turns into
// 0xff and borrows from the byte to its left, anything else ends the loop. {0x01, 0x00} becomes
// {0x00, 0xff}; an all-zero input would wrap to all 0xff.
Bytes minus_one(Bytes n) {
  for (std::size_t i = n.size(); i-- > 0;) {
    if (n[i]-- != 0) break;
  }
  return n;
}

std::string creation_error(Bytes signature, CurveId curve) {
  auto result = EcdsaDecodedSignature::from_signature_and_curve_id(std::move(signature), curve);
  return result ? "ok" : result.error().to_string();
}

TEST(EcdsaDecodedSignature, DerIsReadIntoFixedWidthAndWrittenBackMinimal) {
  auto decoded = EcdsaDecodedSignature::from_signature_and_curve_id(kDer, CurveId::Prime256v1);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->r(), kR);
  EXPECT_EQ(decoded->s(), kS);
  auto der = std::move(*decoded).into_der_encoded_signature();
  ASSERT_TRUE(der);
  EXPECT_EQ(*der, kDer);
  // The output buffer must end up at its exact size, with no spare room.
  EXPECT_EQ(der->capacity(), der->size());
}

TEST(EcdsaDecodedSignature, RawSignaturesAreSplitInTheMiddle) {
  auto raw = EcdsaDecodedSignature::from_signature_and_curve_id(concat(kR, kS), CurveId::Prime256v1);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->r(), kR);
  // The raw form reads the same as the DER form (python's encoding is the oracle).
  EXPECT_EQ(std::move(*raw).into_der_encoded_signature().value(), kDer);

  Bytes short_r(kS.begin() + 1, kS.end());  // 31 bytes each
  // 62 bytes are split at 31, not at the curve's 32, and each half is then padded on the left.
  auto short_raw = EcdsaDecodedSignature::from_signature_and_curve_id(concat(short_r, short_r), CurveId::Prime256v1);
  ASSERT_TRUE(short_raw);
  EXPECT_EQ(short_raw->r(), concat(Bytes{0}, short_r));
  EXPECT_EQ(short_raw->s(), concat(Bytes{0}, short_r));

  Bytes p521(132, 0x01);
  auto long_curve = EcdsaDecodedSignature::from_signature_and_curve_id(p521, CurveId::Secp521r1);
  ASSERT_TRUE(long_curve);
  EXPECT_EQ(long_curve->r(), Bytes(66, 0x01));
}

TEST(EcdsaDecodedSignature, LengthAndRangeFailures) {
  EXPECT_EQ(creation_error(Bytes(65, 1), CurveId::Prime256v1),
            "The length of signature is invalid. Reason: Signature length must be even");
  EXPECT_EQ(creation_error(Bytes(66, 1), CurveId::Prime256v1),
            "The length of signature is invalid. Reason: The total signature length 66 is larger than double of "
            "prime length 64");
  // r = 2^256 in DER: 33 significant bytes.
  Bytes big_r = concat(concat(hex("3026022101"), Bytes(32, 0)), hex("020101"));
  // The leading 0x01 counts, unlike the zero in front of s in kDer, which also takes 33 bytes but
  // passes.
  EXPECT_EQ(creation_error(big_r, CurveId::Prime256v1),
            "The length of signature is invalid. Reason: The length of `r` or `s` 33 is larger than the prime "
            "length 32");
  Bytes one = concat(Bytes(31, 0), Bytes{1});
  Bytes zero(32, 0);
  EXPECT_EQ(creation_error(concat(zero, one), CurveId::Prime256v1), "`r` is invalid because it is not positive");
  EXPECT_EQ(creation_error(concat(one, zero), CurveId::Prime256v1), "`s` is invalid because it is not positive");
  // The upper bound is exclusive: the order itself is refused, and one less is accepted below.
  EXPECT_EQ(creation_error(concat(kOrder, one), CurveId::Prime256v1),
            "`r` is invalid because it should be smaller than order");
  EXPECT_EQ(creation_error(concat(one, kOrder), CurveId::Prime256v1),
            "`s` is invalid because it should be smaller than order");
  EXPECT_EQ(creation_error(concat(minus_one(kOrder), one), CurveId::Prime256v1), "ok");
  // Empty input passes the parity and length checks and reads as two zeros; r is the one reported.
  EXPECT_EQ(creation_error({}, CurveId::Prime256v1), "`r` is invalid because it is not positive");

  auto validation = EcdsaDecodedSignature::from_signature_and_curve_id(concat(zero, one), CurveId::Prime256v1);
  ASSERT_FALSE(validation.has_value());
  EXPECT_FALSE(validation.error().error_cause());
  EXPECT_EQ(EcdsaSignatureValidationError(ecdsa_cases::BigNumberInitialization{}).to_string(),
            "Failed to create new BigNumber. Error: OpenSSL error.");
  EXPECT_TRUE(EcdsaSignatureValidationError(ecdsa_cases::BigNumberInitialization{}).retryable());
}

TEST(EcdsaDecodedSignature, DerOutputMatchesTheOracle) {
  // python: encode_dss_signature(0x7f, 0x80) and (n - 1, 1).
  Bytes r = concat(Bytes(31, 0), Bytes{0x7f});
  Bytes s = concat(Bytes(31, 0), Bytes{0x80});
  auto small = EcdsaDecodedSignature::from_signature_and_curve_id(concat(r, s), CurveId::Prime256v1);
  ASSERT_TRUE(small);
  // 0x7f fits one byte, but 0x80 needs a zero in front to stay positive, so the integers take 3
  // and 4 bytes and the sequence length is 7.
  EXPECT_EQ(std::move(*small).into_der_encoded_signature().value(), hex("300702017f02020080"));
  auto top = EcdsaDecodedSignature::from_signature_and_curve_id(
      concat(minus_one(kOrder), concat(Bytes(31, 0), Bytes{1})), CurveId::Prime256v1);
  ASSERT_TRUE(top);
  EXPECT_EQ(std::move(*top).into_der_encoded_signature().value(),
            hex("3026022100ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550020101"));
}

TEST(EcdsaDecodedSignature, BytesThatReadAsDerAreTakenAsDer) {
  // 8 bytes: a valid raw r || s of 4-byte halves, and also the DER of (1, 2).
  Bytes both = hex("3006020101020102");
  // Read raw, r would be 0x30060201 and s 0x01020102, both in range, so the range checks could not
  // settle which form is meant.
  auto decoded = EcdsaDecodedSignature::from_signature_and_curve_id(both, CurveId::Prime256v1);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->r(), concat(Bytes(31, 0), Bytes{1}));
  EXPECT_EQ(decoded->s(), concat(Bytes(31, 0), Bytes{2}));
}

}  // namespace
}  // namespace quillon::support
