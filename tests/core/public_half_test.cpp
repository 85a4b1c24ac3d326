// A key file's public half against an HSM key's: the near misses that must
// differ (a modulus or an exponent off by its last byte, the negated point in
// each form) and the forms of one point that must not; and the half read from
// an HSM's attributes.
#include "core/public_half.hpp"

#include "support/openssl/ec_curve.hpp"
#include "tests/common/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quillon::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::quillon::testing::hex;

const int kP256 = support::curve_nid(support::CurveId::Prime256v1);
const int kP384 = support::curve_nid(support::CurveId::Secp384r1);
// The P-256 base point G and the Y of -G (p - Gy); Gy is odd, p - Gy even.
const Bytes kGx = hex("6B17D1F2 E12C4247 F8BCE6E5 63A440F2 77037D81 2DEB33A0 F4A13945 D898C296");
const Bytes kGy = hex("4FE342E2 FE1A7F9B 8EE7EB4A 7C0F9E16 2BCE3357 6B315ECE CBB64068 37BF51F5");
// The parity of Y picks the form byte of a compressed or hybrid point: 02 or 06 for even, 03 or 07
// for odd. G therefore goes with 03 and 07 below, and -G with 02 and 06.
const Bytes kMinusGy = hex("B01CBD1C 01E58065 711814B5 83F061E9 D431CCA9 94CEA131 3449BF97 C840AE0A");

// Sized once: GCC 12 at -O2 reads growing a one-byte vector by a range insert
// as copying past its old block (a false -Warray-bounds).
Bytes point(std::uint8_t form, const Bytes& x, const Bytes* y) {
  // With 32-byte coordinates this gives 1 + 32 + 32 = 65 bytes, or 33 when y is null, as for a
  // compressed point.
  Bytes out(1 + x.size() + (y != nullptr ? y->size() : 0));
  // The form byte is not checked against the rest, which lets the cases build a point with the
  // unknown form 05.
  out[0] = form;
  std::copy(x.begin(), x.end(), out.begin() + 1);
  if (y != nullptr) std::copy(y->begin(), y->end(), out.begin() + 1 + static_cast<std::ptrdiff_t>(x.size()));
  return out;
}

// Flips a single bit and keeps the length, so a comparison that stops short of the last byte would
// miss the change. The argument must not be empty, since back() has no element to return then.
Bytes with_last_byte_flipped(Bytes bytes) {
  bytes.back() ^= 0x01;
  return bytes;
}

TEST(PublicHalf, NearMissesDifferAndEveryFormOfTheSamePointMatches) {
  const Bytes modulus = hex("C4 17 22 9A 01 55 E3 0B 7D 61");
  const RsaPublicHalf rsa{modulus, {0x01, 0x00, 0x01}};
  const EcPublicHalf g{kP256, point(0x04, kGx, &kGy)};
  // The file half is the first argument and the HSM half the second. An unset differs means the
  // halves match; otherwise it holds the full reason, compared exactly.
  struct Case {
    const char* name;
    PublicHalf file;
    PublicHalf hsm;
    std::optional<std::string> differs;
  };
  // The longer values end in the same bytes as the originals, 01 00 01 inside 01 01 00 01 for
  // instance, so comparing just the tail would take them for equal. The file's kind decides the
  // wording when the kinds differ: an RSA file against an EC key gives "no RSA key". P-384 is
  // paired with the unchanged P-256 bytes, so the curve is the sole difference and must be the
  // reason given.
  const Case cases[] = {
      {"the same RSA half", rsa, rsa, std::nullopt},
      {"a modulus off by its last byte", RsaPublicHalf{with_last_byte_flipped(modulus), rsa.exponent}, rsa,
       "the RSA modulus differs"},
      {"a modulus one byte longer", RsaPublicHalf{hex("01 C4 17 22 9A 01 55 E3 0B 7D 61"), rsa.exponent}, rsa,
       "the RSA modulus differs"},
      {"an exponent off by its last byte", RsaPublicHalf{modulus, {0x01, 0x00, 0x03}}, rsa,
       "the RSA public exponent differs"},
      {"an exponent with the same last bytes, longer", RsaPublicHalf{modulus, {0x01, 0x01, 0x00, 0x01}}, rsa,
       "the RSA public exponent differs"},
      {"an RSA file, an EC key", rsa, g, "the HSM key is no RSA key"},
      {"an EC file, an RSA key", g, rsa, "the HSM key is no EC key"},
      {"G uncompressed", g, g, std::nullopt},
      {"G compressed", EcPublicHalf{kP256, point(0x03, kGx, nullptr)}, g, std::nullopt},
      {"G hybrid", EcPublicHalf{kP256, point(0x07, kGx, &kGy)}, g, std::nullopt},
      {"-G uncompressed", EcPublicHalf{kP256, point(0x04, kGx, &kMinusGy)}, g, "the EC point differs"},
      {"-G compressed", EcPublicHalf{kP256, point(0x02, kGx, nullptr)}, g, "the EC point differs"},
      {"-G hybrid", EcPublicHalf{kP256, point(0x06, kGx, &kMinusGy)}, g, "the EC point differs"},
      {"G's X, one byte short", EcPublicHalf{kP256, point(0x03, Bytes(kGx.begin(), kGx.end() - 1), nullptr)}, g,
       "the EC point differs"},
      {"an unknown form", EcPublicHalf{kP256, point(0x05, kGx, &kGy)}, g, "the EC point differs"},
      {"another curve", EcPublicHalf{kP384, g.point}, g, "the EC curve differs"},
      {"no point", EcPublicHalf{kP256, {}}, g, "the EC point differs: the host key has none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(public_half_difference(c.file, c.hsm), c.differs);
  }
}

TEST(PublicHalf, IsReadFromTheAttributesAnHsmGivesAsTheKeyTypeTheyName) {
  // A DER object identifier: tag 06, length 08, then the eight bytes that name the curve.
  const Bytes p256_params = hex("06 08 2A 86 48 CE 3D 03 01 07");
  const Bytes g = point(0x04, kGx, &kGy);
  // Wraps the point in a DER OCTET STRING: tag 04, length, content. One length byte is enough up
  // to 127 bytes; G has 65, so the result starts 04 41, and the next 04 is the point's own form
  // byte.
  auto der = [](const Bytes& octets) {
    Bytes out{0x04, static_cast<std::uint8_t>(octets.size())};
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
  };
  const ReadAttribute modulus = ReadAttribute::Modulus(BigEndianUnsignedBigInteger(hex("C4 17 22")));
  const ReadAttribute exponent = ReadAttribute::PublicExponent(BigEndianUnsignedBigInteger(hex("01 00 01")));
  const ReadAttribute params = ReadAttribute::EcParams(p256_params);
  const ReadAttribute ec_point = ReadAttribute::EcPoint(der(g));
  struct Case {
    const char* name;
    std::vector<ReadAttribute> attributes;
    // Used when the attributes name no key type. A KeyType attribute overrides it, as in the case
    // that assumes Rsa but reads an EC half.
    KeyType assumed;
    std::optional<PublicHalf> half;
    std::string error;  // the start of the reason
  };
  // The Token attribute in the first case has no effect on the half. A zero modulus is reported
  // like an absent one. Flipping the last bit of G changes Y from ending in F5 to F4, which no
  // longer fits X, so reading fails instead of returning a bad point.
  const Case cases[] = {
      {"RSA",
       {ReadAttribute::Token(true), modulus, exponent},
       KeyType::Rsa,
       RsaPublicHalf{hex("C4 17 22"), hex("01 00 01")},
       ""},
      {"no modulus", {exponent}, KeyType::Rsa, std::nullopt, "no RSA modulus"},
      {"a zero modulus",
       {ReadAttribute::Modulus(BigEndianUnsignedBigInteger()), exponent},
       KeyType::Rsa,
       std::nullopt,
       "no RSA modulus"},
      {"no exponent", {modulus}, KeyType::Rsa, std::nullopt, "no RSA public exponent"},
      {"EC", {params, ec_point}, KeyType::Ec, EcPublicHalf{kP256, g}, ""},
      {"an EC key where an RSA key was looked for",
       {ReadAttribute::KeyType(KeyType::Ec), params, ec_point},
       KeyType::Rsa,
       EcPublicHalf{kP256, g},
       ""},
      {"no parameters", {ec_point}, KeyType::Ec, std::nullopt, "no EC parameters"},
      {"no point", {params}, KeyType::Ec, std::nullopt, "no EC point"},
      {"a point off the curve",
       {params, ReadAttribute::EcPoint(der(with_last_byte_flipped(g)))},
       KeyType::Ec,
       std::nullopt,
       "EC point: "},
      {"an unknown curve",
       {ReadAttribute::EcParams(hex("06 03 2B 65 70")), ec_point},
       KeyType::Ec,
       std::nullopt,
       "Ec parameter attribute conversion to Curve Id failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = public_half_from_attributes(c.attributes, c.assumed);
    // ASSERT stops the whole test at the first wrong outcome, so the value or error read next is
    // sure to exist, but later cases do not run.
    if (c.half) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.half);
    } else {
      ASSERT_FALSE(read.has_value());
      // Only the start is compared, which leaves room for detail after a prefix such as "EC point:
      // ". An empty expected text would match anything, so a failing case must fill it in.
      EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
  }
}

}  // namespace
}  // namespace quillon::core
