/*
 * Checks that elliptic-curve public keys keep their value when converted between raw, compressed,
 * DER-wrapped and coordinate forms, and that bad input ends in a particular error. Curve lookups
 * come first, then the point type, then the wrapper that yields fixed-width x and y. One known key
 * is fed in through several entry points and compared with the same constants. The conversions out
 * are called on a moved object, so a check on the same point has to run before them.
 */
#include "support/openssl/ec_point.hpp"

#include "support/openssl/ec_curve.hpp"
#include "tests/support/test_hex.hpp"

#include <gtest/gtest.h>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::concat;
using testing::hex;

// The P-256 generator (SEC 2).
const Bytes kGx = hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const Bytes kGy = hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
const Bytes kGUncompressed = concat(concat(Bytes{0x04}, kGx), kGy);
const Bytes kGCompressed = concat(Bytes{0x03}, kGx);  // y is odd

// A P-521 public key whose x has a leading zero byte, made with python3's
// cryptography package (X9.62 uncompressed and compressed encodings).
const Bytes kP521Uncompressed = hex(
    "040091d58e4142ad570ff3e6b7a0bb4485f27794e78c8404a6ddb191a2af7607362600b8dcff5ff7b8e6b2a6a955334bcd21c1da07fc1f33"
    "3be6ed9e06abd856ab4d7e01005326ab0e77b1040493ec91011bcfcd9a1a4faf8d919888042faa4035d27e3dd0b29bcd17fd576fb50c9e2a"
    "6fba774d171342556f88337c4884c37cb3a1673c48");
// The prefix is 0x02 because y ends in 0x48 and is even; the odd y of the P-256 point above takes
// 0x03.
const Bytes kP521Compressed = hex(
    "020091d58e4142ad570ff3e6b7a0bb4485f27794e78c8404a6ddb191a2af7607362600b8dcff5ff7b8e6b2a6a955334bcd21c1da07fc1f33"
    "3be6ed9e06abd856ab4d7e");

TEST(CurveId, FromEcParams) {
  EXPECT_EQ(curve_id_from_ec_params(hex("06052b81040022")).value(), CurveId::Secp384r1);
  EXPECT_EQ(curve_id_from_ec_params(hex("06082a8648ce3d030107")).value(), CurveId::Prime256v1);
  for (auto curve : {CurveId::Prime192v1, CurveId::Prime256v1, CurveId::Secp256k1, CurveId::Secp224r1,
                     CurveId::Secp384r1, CurveId::Secp521r1}) {
    EXPECT_EQ(curve_id_from_ec_params(curve_ec_params(curve)).value(), curve);
  }
  // These bytes differ from the accepted secp384r1 ones only in the last, 0x09 for 0x22. The
  // message prints them in decimal: 0x2b is 43 and 0x81 is 129.
  auto unsupported = curve_id_from_ec_params(hex("06052b81040009"));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().to_string(),
            "Ec parameter attribute conversion to Curve Id failed. Ec parameter: [6, 5, 43, 129, 4, 0, 9]");
  auto no_params = curve_id_from_ec_params({});
  ASSERT_FALSE(no_params.has_value());
  EXPECT_EQ(no_params.error().to_string(), "Ec parameter attribute conversion to Curve Id failed. Ec parameter: []");
  EXPECT_EQ(fmt::format("{:>12}", CurveId::Secp521r1), "   Secp521r1");
  EXPECT_EQ(curve_nid(CurveId::Secp256k1), 714);
  // The point takes 1 + 66 + 66 = 133 bytes. That is above 127, so DER needs a three-byte header,
  // giving 136.
  EXPECT_EQ(curve_der_uncompressed_point_length(CurveId::Secp521r1), 136u);
  // Compressed, the point is 1 + 28 = 29 bytes and a two-byte header is enough, giving 31.
  EXPECT_EQ(curve_der_compressed_point_length(CurveId::Secp224r1), 31u);
}

TEST(EcKeyCurve, PrimeAndParamErrors) {
  auto p256 = EcKeyCurve(CurveId::Prime256v1).into_prime_info();
  ASSERT_TRUE(p256);
  EXPECT_EQ(*p256, hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"));
  auto p521 = EcKeyCurve(CurveId::Secp521r1).into_prime_info();
  ASSERT_TRUE(p521);
  // 521 bits are 65 full bytes and one bit more, so the prime fills 66 bytes and the first holds
  // just that bit.
  EXPECT_EQ(p521->size(), 66u);
  EXPECT_EQ(p521->front(), 0x01);
  auto bad = EcKeyCurve::from_ec_params(hex("06052b81040009"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Ec parameter attribute conversion to NID failed.");
}

TEST(CurveId, AValueOutsideTheEnumerationIsNoCurve) {
  for (std::uint8_t value : {6, 7, 12, 255}) {
    // The cast yields values with no enumerator, so each lookup must fall back to a neutral
    // answer: zero, an empty list or "Unknown".
    const auto curve = static_cast<CurveId>(value);
    SCOPED_TRACE(value);
    EXPECT_EQ(curve_nid(curve), 0);  // NID_undef
    EXPECT_EQ(curve_name(curve), "Unknown");
    EXPECT_EQ(curve_prime_length(curve), 0u);
    EXPECT_TRUE(curve_ec_params(curve).empty());
    EXPECT_EQ(curve_uncompressed_point_length(curve), 0u);
    EXPECT_EQ(curve_der_compressed_point_length(curve), 0u);
    EXPECT_FALSE(EcKeyCurve(curve).into_prime_info().has_value());
    // These are the coordinates of the P-192 generator, a real point, so the refusal is owed to
    // the curve value and not to the numbers.
    const auto generator_x = hex("188da80eb03090f67cbf20eb43a18800f4ff0afd82ff1012");
    const auto generator_y = hex("07192b95ffc8da78631011ed6b24cdd573f977a11e794811");
    EXPECT_FALSE(UnCompressedEcPoint::try_from_coordinates(curve, generator_x, generator_y).has_value());
  }
}

TEST(UnCompressedEcPoint, CompressedAndUncompressedFormsDecodeToTheSamePoint) {
  // The input holds only x and the parity of y. Decoding has to solve the curve equation and take
  // the odd root to get kGy back.
  auto from_compressed = UnCompressedEcPoint::try_from_compressed_ec_point_bytes(CurveId::Prime256v1, kGCompressed);
  ASSERT_TRUE(from_compressed) << from_compressed.error().to_string();
  EXPECT_EQ(std::move(*from_compressed).into_bytes().value(), kGUncompressed);
  auto from_uncompressed =
      UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId::Prime256v1, kGUncompressed);
  ASSERT_TRUE(from_uncompressed);
  EXPECT_TRUE(from_uncompressed->check_public_key().has_value());
  EXPECT_EQ(std::move(*from_uncompressed).into_bytes().value(), kGUncompressed);
  auto from_coordinates = UnCompressedEcPoint::try_from_coordinates(CurveId::Prime256v1, kGx, kGy);
  ASSERT_TRUE(from_coordinates);
  EXPECT_EQ(std::move(*from_coordinates).into_bytes().value(), kGUncompressed);
}

TEST(UnCompressedEcPoint, RejectsPointsOffTheCurveAndWrongForms) {
  Bytes off_curve = kGUncompressed;
  // An x has at most two matching y values, y and p - y. Here they end in 0xf5 and 0x0a, so
  // flipping the lowest bit to 0xf4 leaves the curve.
  off_curve.back() ^= 1;
  auto octets = UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId::Prime256v1, off_curve);
  ASSERT_FALSE(octets);
  EXPECT_TRUE(octets.error().is<pc::EcPointCreation>());
  EXPECT_TRUE(octets.error().to_string().starts_with("Failed to create Ec Point. Reason: "));

  Bytes y = kGy;
  y.back() ^= 1;
  auto coordinates = UnCompressedEcPoint::try_from_coordinates(CurveId::Prime256v1, kGx, y);
  ASSERT_FALSE(coordinates);
  EXPECT_TRUE(coordinates.error().is<pc::EcPublicKeyCreation>());
  EXPECT_FALSE(coordinates.error().error_cause());

  // The prefix 0x02 with this x is a valid compressed point, so it is refused for its form alone.
  auto compressed_given =
      UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId::Prime256v1, concat(Bytes{0x02}, kGx));
  ASSERT_FALSE(compressed_given.has_value());
  EXPECT_EQ(compressed_given.error().to_string(), "Input data provided does not represent a uncompressed point.");
  auto empty_point = UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId::Prime256v1, {});
  ASSERT_FALSE(empty_point.has_value());
  EXPECT_EQ(empty_point.error().to_string(), "Ec Point value is empty. A value must be provided.");
  auto not_compressed = UnCompressedEcPoint::try_from_compressed_ec_point_bytes(CurveId::Prime256v1, kGUncompressed);
  ASSERT_FALSE(not_compressed.has_value());
  EXPECT_EQ(not_compressed.error().to_string(), "Input data provided does not represent a compressed point.");
}

TEST(UnCompressedEcPoint, DerFormOnSecp521r1) {
  // In the header 0x04 is the OCTET STRING tag, 0x81 says that one length byte follows, and 0x85
  // is 133, the size of the point.
  Bytes der = concat(hex("048185"), kP521Uncompressed);
  ASSERT_EQ(der.size(), 136u);
  auto point = UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(CurveId::Secp521r1, der);
  ASSERT_TRUE(point) << point.error().to_string();
  EXPECT_EQ(std::move(*point).try_into_der_encoded_ec_point().value(), der);

  Bytes short_der(der.begin(), der.end() - 1);
  auto too_short = UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(CurveId::Secp521r1, short_der);
  ASSERT_FALSE(too_short);
  EXPECT_TRUE(too_short.error().is<pc::InputNotDerEncodedEcPoint>());
  EXPECT_EQ(too_short.error().to_string(), "Input data provided does not represent a DER encoded point.");

  // 0x43 is 67, one prefix byte and a 66-byte x. The wrapping is well-formed DER, so the error
  // must name the form of the point inside and not the encoding.
  Bytes wrapped_compressed = concat(hex("0443"), kP521Compressed);
  ASSERT_EQ(wrapped_compressed.size(), 69u);
  auto compressed =
      UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(CurveId::Secp521r1, wrapped_compressed);
  ASSERT_FALSE(compressed);
  EXPECT_TRUE(compressed.error().is<pc::InputNotUncompressedEcPoint>());
}

TEST(UnCompressedEcPoint, DerEncodingOfAPrime256v1Point) {
  auto point = UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId::Prime256v1, kGUncompressed);
  ASSERT_TRUE(point.has_value());
  auto der = std::move(*point).try_into_der_encoded_ec_point();
  ASSERT_TRUE(der);
  // A P-256 point is 1 + 32 + 32 = 65 bytes, or 0x41, which fits DER's short length form, unlike
  // the 133 bytes of P-521.
  EXPECT_EQ(*der, concat(hex("0441"), kGUncompressed));
}

TEST(EcPointWrapper, RawAndDerEncodedKeysGiveTheSameCoordinates) {
  auto raw = EcPointWrapper::from_ec_public_key_encoded(CurveId::Prime256v1, kGUncompressed);
  ASSERT_TRUE(raw) << raw.error().to_string();
  // Both forms start with 0x04, as the point's prefix in one and the DER tag in the other, so the
  // first byte can't tell them apart.
  auto der = EcPointWrapper::from_ec_public_key_encoded(CurveId::Prime256v1, concat(hex("0441"), kGUncompressed));
  ASSERT_TRUE(der) << der.error().to_string();
  auto expected = EcPointCoordinates{kGx, kGy};
  EXPECT_EQ(std::move(*raw).into_ec_point().value(), expected);
  EXPECT_EQ(std::move(*der).into_ec_point().value(), expected);
  auto from_coordinates = EcPointWrapper::from_ec_public_key_coordinates(CurveId::Prime256v1, expected);
  ASSERT_TRUE(from_coordinates);
  EXPECT_EQ(std::move(*from_coordinates).into_ec_point().value(), expected);

  auto empty = EcPointWrapper::from_ec_public_key_encoded(CurveId::Prime256v1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Failed to create Ec Point. Reason: Input data provided is empty.");
}

TEST(EcPointWrapper, FixedWidthCoordinatesAndThePointAtInfinity) {
  auto p521 = EcPointWrapper::from_octet_formatted_point(kP521Compressed, CurveId::Secp521r1);
  ASSERT_TRUE(p521);
  auto coordinates = std::move(*p521).into_ec_point();
  ASSERT_TRUE(coordinates);
  EXPECT_EQ(coordinates->x.size(), 66u);
  EXPECT_EQ(coordinates->y.size(), 66u);
  // A minimal big-number encoding would drop this zero byte and give 65 bytes, and the joined
  // point checked below would no longer match.
  EXPECT_EQ(coordinates->x[0], 0x00);
  EXPECT_EQ(concat(concat(Bytes{0x04}, coordinates->x), coordinates->y), kP521Uncompressed);

  // A single zero byte encodes the point at infinity. It decodes without error but has no affine x
  // and y, so the failure shows only when the coordinates are asked for.
  auto infinity = EcPointWrapper::from_octet_formatted_point(Bytes{0x00}, CurveId::Prime256v1);
  ASSERT_TRUE(infinity);
  auto none = std::move(*infinity).into_ec_point();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<pc::AffineCoordinatesRetrieval>());
}

}  // namespace
}  // namespace quillon::support
