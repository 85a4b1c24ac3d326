/*
 * Checks the attribute vocabulary through its factories: kind ordinals and names, display and
 * debug text, equality, copying, and conversion to the read form. An attribute pairs a kind with a
 * value, and asking it for a different kind yields a null pointer. ReadAttribute mirrors that
 * shape but lets the object class and key type be absent. Date attributes carry a UtcDateTime,
 * whose range and ISO text are checked last.
 */
#include "core/attribute.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quillon::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sampling ordinals across the enum catches an insertion or removal: a kind added between Label
// (16) and ModulusBits (25) would push ModulusBits to 26. Unknown directly follows
// UseKeyQuorumValue.
TEST(AttributeKind, OrdinalsAndNamesFollowTheTable) {
  EXPECT_EQ(static_cast<int>(AttributeKind::ObjectClass), 0);
  EXPECT_EQ(static_cast<int>(AttributeKind::Label), 16);
  EXPECT_EQ(static_cast<int>(AttributeKind::ModulusBits), 25);
  EXPECT_EQ(static_cast<int>(AttributeKind::WrapTemplate), 47);
  EXPECT_EQ(static_cast<int>(AttributeKind::UseKeyQuorumValue), 50);
  EXPECT_EQ(static_cast<int>(AttributeKind::Unknown), 51);
  EXPECT_EQ(fmt::format("{}", AttributeKind::WrapWithTrusted), "WrapWithTrusted");
  EXPECT_EQ(fmt::format("{}", AttributeKind::Unknown), "Unknown");
}

TEST(Attribute, DisplayIsTheKindNameWithPadding) {
  EXPECT_EQ(fmt::format("{}", Attribute::Label("anything")), "Label");
  // The width applies to the kind name, so the two letters of Id get five leading spaces to fill
  // seven columns.
  EXPECT_EQ(fmt::format("[{:>7}]", Attribute::Id(Bytes{1})), "[     Id]");
  EXPECT_EQ(Attribute::Token(true).to_string(), "Token");
}

TEST(Attribute, DebugFormShowsTheValue) {
  struct Case {
    Attribute attribute;
    std::string debug;
  };
  // Display text drops the value, while the debug form must show it. The rows cover escaping (a
  // quote in a label gains a backslash), a size beyond 32 bits (2 to the power 40), and templates,
  // which print their members recursively. The dates are dereferenced straight away, so their
  // inputs must lie in the range from_unix accepts.
  const Case cases[] = {
      {Attribute::Token(true), "Token(true)"},
      {Attribute::ModulusBits(2048), "ModulusBits(2048)"},
      {Attribute::KeyType(KeyType::Aes), "KeyType(Aes)"},
      {Attribute::ObjectClass(ObjectClass::PrivateKey), "ObjectClass(PrivateKey)"},
      {Attribute::Label("a\"b"), "Label(\"a\\\"b\")"},
      {Attribute::Id(Bytes{1, 2, 255}), "Id([1, 2, 255])"},
      {Attribute::Modulus(BigEndianUnsignedBigInteger(65537u)), "Modulus(BigEndianUnsignedBigInteger([1, 0, 1]))"},
      {Attribute::ManageKeyQuorumValue(2), "ManageKeyQuorumValue(2)"},
      {Attribute::Size(1ULL << 40), "Size(1099511627776)"},
      {Attribute::CertificateType(CertificateType::X509), "CertificateType(X509)"},
      {Attribute::StartDate(*UtcDateTime::from_unix(1'704'164'645)), "StartDate(2024-01-02T03:04:05Z)"},
      {Attribute::EndDate(*UtcDateTime::from_unix(0, 500'000'000)), "EndDate(1970-01-01T00:00:00.500Z)"},
      {Attribute::WrapTemplate({Attribute::Sign(true), Attribute::Label("w")}),
       "WrapTemplate([Sign(true), Label(\"w\")])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attribute.debug_string(), c.debug);
}

TEST(Attribute, EqualityComparesKindAndValue) {
  EXPECT_EQ(Attribute::Label("a"), Attribute::Label("a"));
  EXPECT_NE(Attribute::Label("a"), Attribute::Label("b"));
  // Same bytes, different kinds.
  EXPECT_NE(Attribute::Id(Bytes{'a'}), Attribute::Value(Bytes{'a'}));
  // Both sides hold the same bool, so the kind alone makes them differ.
  EXPECT_NE(Attribute::Sign(true), Attribute::Verify(true));
  EXPECT_EQ(Attribute::WrapTemplate({}), Attribute::WrapTemplate({}));
  EXPECT_NE(Attribute::WrapTemplate({}), Attribute::UnwrapTemplate({}));
  const Attribute a = Attribute::Sign(true), b = Attribute::Label("x");
  EXPECT_EQ(Attribute::WrapTemplate({a, b}), Attribute::WrapTemplate({a, b}));
  // Templates compare as sequences: the same members in another order are not equal.
  EXPECT_NE(Attribute::WrapTemplate({a, b}), Attribute::WrapTemplate({b, a}));
}

TEST(Attribute, CopiesAreDeep) {
  Attribute original = Attribute::UnwrapTemplate({Attribute::Label("x")});
  Attribute copy = original;
  // Overwriting the source after the copy shows that the nested template is not shared; a shared
  // one would change or vanish here.
  original = Attribute::Label("changed");
  ASSERT_NE(copy.get<AttributeKind::UnwrapTemplate>(), nullptr);
  EXPECT_EQ(copy.get<AttributeKind::UnwrapTemplate>()->front(), Attribute::Label("x"));
  EXPECT_EQ(copy.get<AttributeKind::Label>(), nullptr);
}

TEST(ReadAttribute, AbsentClassesAreEqualToEachOtherOnly) {
  EXPECT_EQ(ReadAttribute::ObjectClass(std::nullopt), ReadAttribute::ObjectClass(std::nullopt));
  EXPECT_NE(ReadAttribute::ObjectClass(std::nullopt), ReadAttribute::ObjectClass(ObjectClass::SecretKey));
  EXPECT_NE(ReadAttribute::KeyType(std::nullopt), ReadAttribute::KeyType(KeyType::Rsa));
  EXPECT_EQ(ReadAttribute::KeyType(std::nullopt).debug_string(), "KeyType(None)");
}

TEST(ReadAttribute, FromAttributeKeepsValuesAndSubTemplates) {
  Attribute nested = Attribute::WrapTemplate({Attribute::KeyType(KeyType::Ec), Attribute::Label("n")});
  ReadAttribute read = to_read_attribute(nested);
  // Conversion descends into templates, so the members become ReadAttribute values as well.
  EXPECT_EQ(read, ReadAttribute::WrapTemplate({ReadAttribute::KeyType(KeyType::Ec), ReadAttribute::Label("n")}));
  EXPECT_EQ(to_read_attribute(Attribute::ObjectClass(ObjectClass::Certificate)),
            ReadAttribute::ObjectClass(ObjectClass::Certificate));
}

TEST(SubTemplateAttribute, NamesAndHashing) {
  EXPECT_EQ(fmt::format("{}", SubTemplateAttribute::UnwrapTemplate), "UnwrapTemplate");
  EXPECT_EQ(fmt::format("{:>13}", SubTemplateAttribute::WrapTemplate), " WrapTemplate");
  std::unordered_set<SubTemplateAttribute> kinds{SubTemplateAttribute::WrapTemplate,
                                                 SubTemplateAttribute::WrapTemplate};
  // The duplicate collapses because equal enumerators hash alike and compare equal.
  EXPECT_EQ(kinds.size(), 1u);
}

TEST(UtcDateTime, RangeAndIsoForm) {
  // Nanoseconds must stay below one full second; a larger count is refused, not carried over.
  EXPECT_FALSE(UtcDateTime::from_unix(0, 1'000'000'000));
  // This is the first second of year 10000, one past the last accepted value on the next line.
  EXPECT_FALSE(UtcDateTime::from_unix(253'402'300'800));
  EXPECT_EQ(UtcDateTime::from_unix(253'402'300'799)->iso8601(), "9999-12-31T23:59:59Z");
  // Nanoseconds count forward from the given second, even before the epoch: -1 s plus 0.123456789
  // s falls within 23:59:59.
  EXPECT_EQ(UtcDateTime::from_unix(-1, 123'456'789)->iso8601(), "1969-12-31T23:59:59.123456789Z");
  // The fraction is printed in groups of three digits, as many as needed: 1,000 ns gives six
  // digits, and a zero fraction prints none.
  EXPECT_EQ(UtcDateTime::from_unix(951'782'400, 1'000)->iso8601(), "2000-02-29T00:00:00.000001Z");
}

}  // namespace
}  // namespace quillon::core
