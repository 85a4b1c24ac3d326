/*
 * Checks the way back from ReadAttribute to Attribute, and the AttributeValue wrapper built from a
 * read result. The plain conversion fails when an object class or key type is absent at any depth
 * tested here. AttributeValue::try_from softens this at the top level by returning an Unreadable
 * marker that names the kind, but still fails for an absence inside a template.
 */
#include "core/attribute_value.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One attribute per kind of payload goes to the read form and back, and must compare equal to
// where it started. The template row also exercises the recursive conversion.
TEST(ReadAttributeToAttribute, RoundTripsEveryValueShape) {
  const Attribute attributes[] = {
      Attribute::ObjectClass(ObjectClass::SecretKey),
      Attribute::KeyType(KeyType::GenericSecret),
      Attribute::Label("label"),
      Attribute::Id(Bytes{1, 2}),
      Attribute::Modulus(BigEndianUnsignedBigInteger(Bytes{0, 9, 8})),
      Attribute::ModulusBits(4096),
      Attribute::Size(32),
      Attribute::UseKeyQuorumValue(3),
      Attribute::StartDate(*UtcDateTime::from_unix(86'400)),
      Attribute::CertificateCategory(CertificateCategory::Unspecified),
      Attribute::UnwrapTemplate({Attribute::KeyType(KeyType::Aes), Attribute::Encrypt(false)}),
  };
  for (const auto& attribute : attributes) {
    auto back = read_attribute_to_attribute(to_read_attribute(attribute));
    // Stops before the dereference below, and names the attribute that failed.
    ASSERT_TRUE(back.has_value()) << attribute.debug_string();
    EXPECT_EQ(*back, attribute);
  }
}

TEST(ReadAttributeToAttribute, AbsentClassOrKeyTypeFails) {
  // In the last row the label is readable, yet the single absent key type fails the whole
  // template; no partial result comes back.
  const ReadAttribute unreadable[] = {
      ReadAttribute::ObjectClass(std::nullopt),
      ReadAttribute::KeyType(std::nullopt),
      ReadAttribute::WrapTemplate({ReadAttribute::Label("ok"), ReadAttribute::KeyType(std::nullopt)}),
  };
  for (const auto& attribute : unreadable) {
    auto result = read_attribute_to_attribute(attribute);
    ASSERT_FALSE(result.has_value()) << attribute.debug_string();
    // The text and both flags match CommonProviderError's FunctionFailed: counted as an error
    // cause, but not retryable.
    EXPECT_EQ(result.error().to_string(), "The requested function could not be performed.");
    EXPECT_TRUE(result.error().error_cause());
    EXPECT_FALSE(result.error().retryable());
  }
}

TEST(AttributeValueTryFrom, TopLevelAbsenceIsAMarkerButNestedIsAnError) {
  auto cls = AttributeValue::try_from(ReadAttribute::ObjectClass(std::nullopt));
  ASSERT_TRUE(cls.has_value());
  // The marker keeps the kind, so a caller can still tell which attribute could not be read.
  EXPECT_EQ(*cls, AttributeValue(AttributeValue::Unreadable{AttributeKind::ObjectClass}));
  EXPECT_EQ(cls->debug_string(), "Unreadable(Some(ObjectClass))");

  auto type = AttributeValue::try_from(ReadAttribute::KeyType(std::nullopt));
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(*type, AttributeValue(AttributeValue::Unreadable{AttributeKind::KeyType}));

  // A marker describes one top-level attribute and has no place for a gap within a template, so
  // this case is an error.
  auto nested = AttributeValue::try_from(ReadAttribute::WrapTemplate({ReadAttribute::ObjectClass(std::nullopt)}));
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().to_string(), "The requested function could not be performed.");
}

TEST(AttributeValueTryFrom, PresentKeepsKindAndValue) {
  auto label = AttributeValue::try_from(ReadAttribute::Label("x"));
  ASSERT_TRUE(label.has_value());
  // get_if yields null when another alternative is held, hence the check before the member access.
  ASSERT_NE(label->get_if<AttributeValue::Present>(), nullptr);
  EXPECT_EQ(label->get_if<AttributeValue::Present>()->attribute, Attribute::Label("x"));

  auto tmpl = AttributeValue::try_from(ReadAttribute::UnwrapTemplate({ReadAttribute::KeyType(KeyType::Rsa)}));
  ASSERT_TRUE(tmpl.has_value());
  EXPECT_EQ(*tmpl,
            AttributeValue(AttributeValue::Present{Attribute::UnwrapTemplate({Attribute::KeyType(KeyType::Rsa)})}));
}

// from_parts joins a kind chosen at run time with a raw storage value, and must check that they
// fit. Token stores a bool and accepts one; Label stores something else and refuses it; Unknown
// refuses it too.
TEST(Attribute, FromPartsRefusesAValueOfAnotherSlot) {
  EXPECT_TRUE(Attribute::from_parts(AttributeKind::Token, Attribute::Storage(std::in_place_type<bool>, true)));
  EXPECT_FALSE(Attribute::from_parts(AttributeKind::Label, Attribute::Storage(std::in_place_type<bool>, true)));
  EXPECT_FALSE(Attribute::from_parts(AttributeKind::Unknown, Attribute::Storage(std::in_place_type<bool>, true)));
}

}  // namespace
}  // namespace quillon::core
