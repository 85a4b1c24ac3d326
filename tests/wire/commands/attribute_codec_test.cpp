// Attribute entries and key templates: the bytes each kind becomes, the
// values read back from an HSM, and the template conversions of EC keys,
// public exponents, quorum values, share users and sub-templates.
#include "wire/key_mgmt/attribute_codec.hpp"

#include "support/openssl/ec_curve.hpp"
#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/key_mgmt/key_template.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using core::Attribute;
using core::AttributeKind;
using namespace wire::testing;

// The characters are copied as they are, with no terminator and no newline, so a case that needs
// either one spells it out.
ByteVec codec_text_bytes(std::string_view s) {
  return ByteVec(s.begin(), s.end());
}

ByteVec params(support::CurveId curve) {
  auto p = support::curve_ec_params(curve);
  return ByteVec(p.begin(), p.end());
}

// A valid uncompressed P-256 point (the generator).
ByteVec p256_generator() {
  // The point is 65 bytes: the marker 04, then two coordinates of 32 bytes. That length is the 41
  // (hex) which the DER form further down puts in front of it.
  return hex(
      "04 6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
      "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
}

// An entry is a big-endian 32-bit type, a 32-bit value length and the value. Numbers travel as
// decimal text closed by a newline, and the length counts that newline: 2048 becomes 32 30 34 38
// 0A with length 5.
TEST(AttributeEntry, EachKindInItsForm) {
  struct Case {
    Attribute attribute;
    ByteVec entry;
  };
  // The closing byte depends on the kind. A label ends in a zero byte that its length includes, an
  // empty id has no value bytes at all, and a public exponent is raw bytes without its leading
  // zero, so 00 01 00 01 is sent as 01 00 01. Both quorum kinds share type 80000000, so an entry
  // alone does not tell which of them it came from.
  const std::vector<Case> cases{
      {Attribute::Token(true), hex("00000001 00000002 31 0A")},
      {Attribute::ModulusBits(2048), hex("00000121 00000005 32303438 0A")},
      {Attribute::Label("k1"), hex("00000003 00000003 6B 31 00")},
      {Attribute::Id({}), hex("00000102 00000000")},
      {Attribute::ObjectClass(core::ObjectClass::PrivateKey), hex("00000000 00000002 33 0A")},
      {Attribute::KeyType(core::KeyType::Aes), hex("00000100 00000003 3331 0A")},
      {Attribute::Size(32), hex("00000161 00000003 3332 0A")},
      {Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(hex("00 01 00 01"))),
       hex("00000122 00000003 010001")},
      {Attribute::ManageKeyQuorumValue(2), hex("80000000 00000002 32 0A")},
      {Attribute::UseKeyQuorumValue(3), hex("80000000 00000002 33 0A")},
  };
  for (const auto& c : cases) {
    auto entry = attribute::get_attribute_buffer(c.attribute);
    ASSERT_TRUE(entry) << c.attribute.debug_string();
    EXPECT_EQ(*entry, c.entry) << c.attribute.debug_string();
  }
}

TEST(AttributeEntry, RefusedKindsAndValues) {
  using E = attribute::AttributeRequestError;
  // These kinds have no entry form whatever value they hold. The message ends in the attribute's
  // debug text, so a change to that text changes this error too.
  for (const auto& a : {Attribute::Copyable(true), Attribute::SignRecover(true), Attribute::VerifyRecover(false),
                        Attribute::WrapTemplate({}), Attribute::Subject({1})}) {
    auto entry = attribute::get_attribute_buffer(a);
    ASSERT_FALSE(entry) << a.debug_string();
    EXPECT_TRUE(entry.error().is<E::UnsupportedAttribute>());
    EXPECT_EQ(entry.error().to_string(), "Provider does not support Attribute: " + a.debug_string());
  }
  // Here the kind is supported and the value is not, which gives a different error from the one
  // for an unsupported kind.
  auto certificate = attribute::get_attribute_buffer(Attribute::ObjectClass(core::ObjectClass::Certificate));
  ASSERT_FALSE(certificate);
  EXPECT_EQ(certificate.error().to_string(), "Invalid Attribute Value: ObjectClass(Certificate)");
  // The length 3 is passed explicitly because a plain literal would end at the inner zero and
  // arrive as a valid label "a". The outer message is generic, and the reason is kept as the
  // error's cause.
  auto label = attribute::get_attribute_buffer(Attribute::Label(std::string("a\0b", 3)));
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().to_string(), "UX000: Failed to create Attribute request.");
  EXPECT_TRUE(label.error().error_cause());
}

TEST(AttributeEntry, AccessAndShareUsers) {
  // The share-user value is "users:" and two zero bytes, followed by a big-endian 16-bit number
  // per user, so 258 becomes 01 02. An empty list still yields the eight prefix bytes.
  EXPECT_EQ(attribute::get_access_attribute_with_value_set(1).value(), hex("00000171 00000002 31 0A"));
  EXPECT_EQ(attribute::share_with_users({5, 258}), hex("75 73 65 72 73 3A 00 00 0005 0102"));
  EXPECT_EQ(attribute::share_with_users({}), hex("75 73 65 72 73 3A 00 00"));
}

TEST(AttributeFromId, KnownCodesOnly) {
  // The code fixes the kind alone. The value that comes with it is a placeholder, such as
  // GenericSecret here or 0 for the quorum value, to be replaced once the value bytes are read.
  auto key_type = attribute::get_attribute_from_id(256);
  ASSERT_TRUE(key_type);
  EXPECT_EQ(*key_type, Attribute::KeyType(core::KeyType::GenericSecret));
  EXPECT_EQ(attribute::get_attribute_from_id(0xF000000D), Attribute::ManageKeyQuorumValue(0));
  EXPECT_EQ(attribute::get_attribute_from_id(384), Attribute::EcParams({}));
  // This lookup is not the inverse of the encoder: 385, 0x171, 0x80000000 and 0x40000211 all occur
  // as entry types in the templates built below, yet they are not accepted here.
  for (std::uint32_t code : {17u, 385u, 0x171u, 0x80000000u, 0x40000211u, 4u}) {
    EXPECT_FALSE(attribute::get_attribute_from_id(code)) << code;
  }
}

TEST(BuildAttributeWithValue, ConvertsAndRefuses) {
  // The first argument of the conversion supplies the kind, and its own value is ignored: a
  // SecretKey prototype with the text "3" gives PrivateKey.
  const auto cls = Attribute::ObjectClass(core::ObjectClass::SecretKey);
  const auto type = Attribute::KeyType(core::KeyType::Aes);
  EXPECT_EQ(attribute::build_attribute_with_value(cls, codec_text_bytes("3")).value(),
            Attribute::ObjectClass(core::ObjectClass::PrivateKey));
  // Zero bytes at the end are removed from an id but kept in a label, so the two kinds cannot
  // share one trimming step.
  EXPECT_EQ(attribute::build_attribute_with_value(Attribute::Id({}), hex("41 42 00 00")).value(),
            Attribute::Id(hex("41 42")));
  EXPECT_EQ(attribute::build_attribute_with_value(Attribute::Label(""), hex("61 62 00")).value(),
            Attribute::Label(std::string("ab\0", 3)));
  EXPECT_EQ(attribute::build_attribute_with_value(Attribute::Modulus({}), hex("00 C1")).value(),
            Attribute::Modulus(core::BigEndianUnsignedBigInteger(hex("C1"))));
  // Numbers may start with a plus sign, although a sign with no digits after it is refused in the
  // table below.
  EXPECT_EQ(attribute::build_attribute_with_value(Attribute::Size(0), codec_text_bytes("+42")).value(),
            Attribute::Size(42));

  struct Refusal {
    Attribute kind;
    ByteVec value;
    std::string debug;
  };
  // An id can be known but unsupported (1) or not an id at all (7), and the two are reported
  // apart. Empty or overlong input fails on size before any digit is looked at. InvalidBoolean
  // shows the byte, so the text "2" is reported as 50. The newline that the encoder appends is
  // refused on the way back, and 4294967296 is one more than 32 bits can hold.
  for (const auto& r : std::vector<Refusal>{
           {cls, codec_text_bytes("1"), "ObjectClass(UnsupportedObjectClassId(1))"},
           {cls, codec_text_bytes("7"), "ObjectClass(InvalidObjectClassId(7))"},
           {cls, {}, "DataWrongSize"},
           {cls, ByteVec(12, '4'), "DataWrongSize"},
           {type, codec_text_bytes("18"), "KeyType(UnsupportedKeyTypeId(18))"},
           {type, codec_text_bytes("2"), "KeyType(InvalidKeyTypeId(2))"},
           {Attribute::Token(false), codec_text_bytes("2"), "InvalidBoolean(50)"},
           {Attribute::Token(false), codec_text_bytes("10"), "DataWrongSize"},
           {Attribute::ModulusBits(0), codec_text_bytes("42\n"), "InvalidString(\"invalid digit found in string\")"},
           {Attribute::ModulusBits(0), codec_text_bytes(" 42"), "InvalidString(\"invalid digit found in string\")"},
           {Attribute::ModulusBits(0), codec_text_bytes("-1"), "InvalidString(\"invalid digit found in string\")"},
           {Attribute::ModulusBits(0), codec_text_bytes("+"), "InvalidString(\"invalid digit found in string\")"},
           {Attribute::ModulusBits(0), codec_text_bytes("4294967296"),
            "InvalidString(\"number too large to fit in target type\")"},
           {Attribute::Label(""), hex("C3 28"), "InvalidString(\"invalid utf-8 sequence\")"},
           {Attribute::Issuer({1}), codec_text_bytes("1"), "UnsupportedAttribute"},
       }) {
    auto built = attribute::build_attribute_with_value(r.kind, r.value);
    ASSERT_FALSE(built) << r.debug;
    // The Issuer row is matched by error type, the other rows by their full debug text.
    if (r.debug.starts_with("UnsupportedAttribute")) {
      EXPECT_TRUE(built.error().is<attribute::CopyAttributeError::UnsupportedAttribute>());
    } else {
      EXPECT_EQ(built.error().debug_string(), r.debug);
    }
    EXPECT_FALSE(built.error().error_cause());
  }
  // The same refusal has two texts: the short debug form compared in the table and this sentence
  // for the reader of the error.
  auto wrong = attribute::build_attribute_with_value(cls, codec_text_bytes("7"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "The object class id (7) supplied to the function is invalid.");
}

TEST(EcCurveNumbers, TableAndRefusals) {
  // Curves are identified by number in the slot that holds the modulus size for RSA keys, so 415
  // means P-256 here and not a length in bits. The neighbouring 416 names no supported curve and
  // must not be rounded to one.
  EXPECT_EQ(attribute::ec_curve_id_from_modulus_bits(415).value(), support::CurveId::Prime256v1);
  EXPECT_EQ(attribute::ec_curve_id_from_modulus_bits(716).value(), support::CurveId::Secp521r1);
  for (std::uint32_t n : {416u, 4294967295u}) {
    auto curve = attribute::ec_curve_id_from_modulus_bits(n);
    ASSERT_FALSE(curve);
    EXPECT_EQ(curve.error().to_string(), fmt::format("Invalid numerical value of {} for enum CurveId", n));
  }
  auto der = attribute::der_encode_ec_point(support::CurveId::Prime256v1, p256_generator());
  ASSERT_TRUE(der);
  // The DER form is an octet string: tag 04, length 41 (65 in decimal), then the point. The tag
  // and the point's own first byte are both 04 but mean different things.
  EXPECT_EQ(*der, concat({hex("04 41"), p256_generator()}));
  // The bytes are checked against the curve first: two bytes after the marker cannot be a P-256
  // point, which needs 64.
  EXPECT_FALSE(attribute::der_encode_ec_point(support::CurveId::Prime256v1, hex("04 01 02")));
}

TEST(KeyTemplate, AccessEntryAndCount) {
  // Even an empty template carries the access entry, and that entry is counted.
  auto empty = templates::from_attributes_to_template({}, {}, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, hex("00000171 00000002 31 0A"));
  EXPECT_EQ(empty->attribute_count, 1u);

  // The access value is one more than the number of share users: 1 without any, 2 for one user.
  // The users entry is 8 prefix bytes plus 2 per user, hence length 0A.
  auto shared = templates::from_attributes_to_template({Attribute::Token(true)}, {}, std::vector<std::uint16_t>{3});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->bytes, hex("00000001 00000002 31 0A"
                               "00000171 00000002 32 0A"
                               "80000000 0000000A 75 73 65 72 73 3A 00 00 0003"));
  EXPECT_EQ(shared->attribute_count, 2u) << "the share-user entry is not counted";

  // An empty list differs from no list. The access value stays 1 in both cases, but the empty list
  // still adds a users entry with nothing after its prefix.
  auto none_shared = templates::get_template_buffer({}, std::vector<std::uint16_t>{});
  ASSERT_TRUE(none_shared.has_value());
  EXPECT_EQ(*none_shared, hex("00000171 00000002 31 0A 80000000 00000008 75 73 65 72 73 3A 00 00"));

  // With 254 users the access value is 255, the highest accepted, and one more user is refused.
  // Repeated user numbers are not rejected. The first 12 bytes are the whole access entry, so the
  // long user list after it is not compared.
  auto most = templates::get_template_buffer({}, std::vector<std::uint16_t>(254, 1));
  ASSERT_TRUE(most);
  EXPECT_EQ(ByteVec(most->begin(), most->begin() + 12), hex("00000171 00000004 323535 0A"));
  auto too_many = templates::get_template_buffer({}, std::vector<std::uint16_t>(255, 1));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "Invalid share user value for Qv1");
}

TEST(KeyTemplate, KindsMovedToOtherSlots) {
  struct Case {
    Attribute attribute;
    ByteVec entry;
  };
  // The curve goes into the modulus size slot as the text "415", and the point goes into the
  // modulus slot without its leading zero. The exponent 01 00 01 is written as the text "65537".
  // The quorum values differ in prefix and width: four bytes after "m_value:", one byte after
  // "m_value2:".
  for (const auto& c : std::vector<Case>{
           {Attribute::EcParams(params(support::CurveId::Prime256v1)), hex("00000121 00000004 343135 0A")},
           {Attribute::EcPoint(hex("00 04 AA BB")), hex("00000120 00000003 04AABB")},
           {Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(hex("01 00 01"))),
            hex("00000122 00000006 3635353337 0A")},
           {Attribute::ManageKeyQuorumValue(2),
            concat({hex("80000000 0000000C"), codec_text_bytes("m_value:"), hex("00000002")})},
           {Attribute::UseKeyQuorumValue(2),
            concat({hex("80000000 0000000A"), codec_text_bytes("m_value2:"), hex("02")})},
       }) {
    auto bytes = templates::get_template_buffer({c.attribute}, std::nullopt);
    ASSERT_TRUE(bytes) << c.attribute.debug_string();
    // The last 10 bytes are the access entry (8 of header, 2 of value) that follows the attribute,
    // so they are cut off before comparing.
    EXPECT_EQ(ByteVec(bytes->begin(), bytes->end() - 10), c.entry) << c.attribute.debug_string();
  }
  // The EC key template keeps the point and the exponent in their own slots.
  auto ec = common::get_template_buffer_for_ec_key(
      {Attribute::EcParams(params(support::CurveId::Secp384r1)), Attribute::EcPoint(hex("00 04"))}, std::nullopt);
  ASSERT_TRUE(ec);
  // The curve still moves to the modulus size slot, as the text "715", while the point under type
  // 181 keeps its leading zero.
  EXPECT_EQ(*ec, hex("00000121 00000004 373135 0A 00000181 00000002 0004 00000171 00000002 31 0A"));
}

TEST(KeyTemplate, RefusedAttributes) {
  // The bytes are a well-formed object identifier, so the refusal comes from the curve lookup and
  // not from broken DER.
  auto unknown_curve = templates::get_template_buffer({Attribute::EcParams(hex("06 03 2B 65 70"))}, std::nullopt);
  ASSERT_FALSE(unknown_curve);
  EXPECT_EQ(unknown_curve.error().to_string(),
            "Invalid attribute for Qv1. Attribute: EcParams, Error: Ec parameter attribute conversion to NID failed.");
  auto ec_unknown = common::get_template_buffer_for_ec_key({Attribute::EcParams(hex("30 00"))}, std::nullopt);
  ASSERT_FALSE(ec_unknown);
  EXPECT_TRUE(ec_unknown.error().to_string().ends_with("Ec parameter attribute conversion to NID failed."));

  // The exponent is turned into a 32-bit number before it is written as text, so a fifth byte is
  // refused and not cut off.
  auto big = templates::get_template_buffer(
      {Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(hex("01 00 00 00 01")))}, std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(),
            "Invalid attribute for Qv1. Attribute: PublicExponent, Error: Invalid number of bytes for u32. Expected 0 "
            "to 4 bytes. Found 5");
  auto copyable = templates::get_template_buffer({Attribute::Copyable(true)}, std::nullopt);
  ASSERT_FALSE(copyable);
  EXPECT_EQ(copyable.error().to_string(),
            "Invalid attribute for Qv1. Attribute: Copyable, Error: Provider does not support Attribute: "
            "Copyable(true)");

  auto repeated = templates::get_template_buffer({Attribute::Token(true), Attribute::Token(true)}, std::nullopt);
  ASSERT_TRUE(repeated.has_value());
  // Three entries of 10 bytes: the two equal Token entries and the access entry.
  EXPECT_EQ(repeated->size(), 30u) << "attributes are neither sorted nor merged";
}

TEST(SubTemplate, ObjectAndEntry) {
  // A sub-template starts with three 32-bit words: zero, the number of entries and the total size.
  // The size includes these 12 bytes, so an empty one says 0C.
  EXPECT_EQ(templates::get_sub_template_buffer({}).value(), hex("00000000 00000000 0000000C"));
  core::Attribute quorum = Attribute::ManageKeyQuorumValue(2);
  // The total 21 (hex) is 33: 12 of header, 10 for the quorum entry and 11 for the EC parameters.
  // No curve lookup takes place here, so parameters that name no supported curve are copied
  // through.
  auto inside = templates::get_sub_template_buffer({quorum, Attribute::EcParams(hex("06 01 01"))});
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, hex("00000000 00000002 00000021 80000000 00000002 32 0A 00000180 00000003 060101"))
      << "no kind is moved inside a sub-template";

  // The value 16 (hex) appears twice, as the length of the outer entry and as the total inside the
  // object: 12 plus 10 bytes. The sub-template counts as one attribute next to the access entry,
  // whatever it holds.
  auto built = templates::from_attributes_to_template(
      {}, {{core::SubTemplateAttribute::WrapTemplate, {Attribute::Token(false)}}}, std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->bytes, hex("00000171 00000002 31 0A"
                              "40000211 00000016 00000000 00000001 00000016 00000001 00000002 30 0A"));
  EXPECT_EQ(built->attribute_count, 2u);

  // One refused attribute inside fails the whole template, and the message names the sub-template
  // it was in.
  auto bad = templates::from_attributes_to_template(
      {}, {{core::SubTemplateAttribute::UnwrapTemplate, {Attribute::Copyable(true)}}}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Invalid sub template UnwrapTemplate for Qv1. Error: Provider does not support Attribute: Copyable(true)");
}

}  // namespace
}  // namespace quillon::wire
