// Key templates judged by their operation mode: the rules for single
// attributes, required attributes, defaults and sub-templates, and the
// builders that apply them as attributes are added.

#include "provider/key_templates.hpp"

#include "provider/key_attribute_validation.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::provider {
namespace {

using core::Attribute;
using core::AttributeKind;
using core::BigEndianUnsignedBigInteger;
using core::KeyType;
using core::ObjectClass;
using core::SubTemplateAttribute;
using M = OperationMode;

// "ok", or the error's case name and text.
std::string verdict(const std::expected<void, AttributeValidationError>& result) {
  // Success is checked first because error() may only be read from a failed result.
  if (result) return "ok";
  // The case name is whatever stands before the first parenthesis of the debug text. Without a
  // parenthesis the debug text would be taken whole, since find then returns npos.
  return result.error().debug_string().substr(0, result.error().debug_string().find('(')) + ": " +
         result.error().to_string();
}

// Judges the attribute against an empty store, so no verdict from here can be a duplicate; the
// duplicate test calls validate_attribute with a filled store instead.
std::string judge(M mode, Attribute attribute) {
  AttributeStore empty;
  return verdict(validate_attribute(mode, attribute, empty));
}

// Bytes run from the most significant down, so {1, 0, 1} is 65537 and {0, 0} is a zero written
// with two bytes.
BigEndianUnsignedBigInteger key_templates_big(std::vector<std::uint8_t> bytes) {
  return BigEndianUnsignedBigInteger(bytes);
}

TEST(OperationModes, PrintTheirCaseNames) {
  EXPECT_EQ(fmt::format("{}", M::GenerateTripleDesKey), "GenerateTripleDesKey");
  EXPECT_EQ(fmt::format("{}", M::QueryObject), "QueryObject");
  EXPECT_EQ(fmt::format("{}", M::UnwrapTripleDesKey), "UnwrapTripleDesKey");
  // Pins the number beside the names, so a change to the enumeration that shifts this value shows
  // up here.
  EXPECT_EQ(static_cast<int>(M::UnwrapTripleDesKey), 22);
}

// One row of the table below. The expected text is compared in full, so a change to a message's
// wording fails the row just as a change of rule does.
struct Case {
  M mode;
  Attribute attribute;
  std::string expected;
};

// Each row is judged on its own, so rows cannot influence one another and may stand in any order.
// The mode matters as much as the value: Size(7) passes when an AES key is derived, while Size(20)
// fails when one is generated.
TEST(AttributeValidation, SingleAttributesFollowTheModesRules) {
  // The size rows sit on the edges: 1 and 800 pass for generic secrets, 0 and 801 do not. For
  // modulus bits, 2304 is 2048 + 256 and passes, 2100 is 52 past a step, 2047 is one short, and
  // 4352 is 17 steps of 256 but above 4096. Some refusals give no reason, and their expected text
  // then ends in the blank after the full stop; trimming it would break the comparison. The curve
  // parameters that ImportEcPublicKey refuses are accepted by ImportEcPrivateKey.
  const std::vector<Case> cases{
      {M::GenerateAesKey, Attribute::Size(20),
       "InvalidAttributeValue: Invalid Attribute Value Size for this operation. Invalid key size: 20 bytes. Valid AES "
       "key sizes in bytes are [16, 24, 32]"},
      {M::GenerateAesKey, Attribute::Size(32), "ok"},
      {M::GenerateGenericSecretKey, Attribute::Size(1), "ok"},
      {M::GenerateGenericSecretKey, Attribute::Size(800), "ok"},
      {M::GenerateGenericSecretKey, Attribute::Size(0),
       "InvalidAttributeValue: Invalid Attribute Value Size for this operation. Invalid key size: 0 bytes. Valid "
       "Generic Secret key sizes are greater than or equal to 1 bytes and less than or equal to 800 bytes"},
      {M::GenerateGenericSecretKey, Attribute::Size(801),
       "InvalidAttributeValue: Invalid Attribute Value Size for this operation. Invalid key size: 801 bytes. Valid "
       "Generic Secret key sizes are greater than or equal to 1 bytes and less than or equal to 800 bytes"},
      {M::GenerateTripleDesKey, Attribute::Size(16),
       "InvalidAttributeValue: Invalid Attribute Value Size for this operation. Invalid key size: 16 bytes. 3DES keys "
       "must have length: 24 bytes"},
      {M::DeriveDes3Key, Attribute::Size(16),
       "InvalidAttributeValue: Invalid Attribute Value Size for this operation. Expected key size for DES3 key to be "
       "24, found 16"},
      {M::DeriveAesKey, Attribute::Size(7), "ok"},
      {M::DeriveAesKey, Attribute::KeyType(KeyType::Des3),
       "InvalidAttributeValue: Invalid Attribute Value KeyType for this operation. Key Type (Aes) is inconsistent "
       "with deriving Des3 key."},
      {M::GenerateAesKey, Attribute::KeyType(KeyType::Rsa),
       "InvalidAttributeValue: Invalid Attribute Value KeyType for this operation. Key Type (Rsa) is not supported "
       "for AES key generation."},
      {M::GenerateTripleDesKey, Attribute::ObjectClass(ObjectClass::PublicKey),
       "InvalidAttributeValue: Invalid Attribute Value ObjectClass for this operation. Object Class (PublicKey) is "
       "inconsistent with generating symmetric key."},
      {M::UnwrapRsaPrivateKey, Attribute::ObjectClass(ObjectClass::PublicKey),
       "InvalidAttributeValue: Invalid Attribute Value ObjectClass for this operation. PublicKey is invalid for "
       "unwrapping RSA private key."},
      {M::GenerateRsaPrivateKey, Attribute::KeyType(KeyType::Ec),
       "InvalidAttributeValue: Invalid Attribute Value KeyType for this operation. Key Type (Ec) is inconsistent with "
       "generating RSA private key."},
      {M::ImportEcPublicKey, Attribute::ObjectClass(ObjectClass::PrivateKey),
       "InvalidAttributeValue: Invalid Attribute Value ObjectClass for this operation. Object Class (PrivateKey) is "
       "inconsistent with importing EC public key"},
      {M::ImportEcPublicKey, Attribute::ObjectClass(ObjectClass::PublicKey), "ok"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(2048), "ok"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(2304), "ok"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(4096), "ok"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(2047),
       "InvalidAttributeValue: Invalid Attribute Value ModulusBits for this operation. The HSMs accept RSA moduli of "
       "2048 to 4096 bits in steps of 256 (2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840 or 4096), not 2047 bits"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(2100),
       "InvalidAttributeValue: Invalid Attribute Value ModulusBits for this operation. The HSMs accept RSA moduli of "
       "2048 to 4096 bits in steps of 256 (2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840 or 4096), not 2100 bits"},
      {M::GenerateRsaPublicKey, Attribute::ModulusBits(4352),
       "InvalidAttributeValue: Invalid Attribute Value ModulusBits for this operation. The HSMs accept RSA moduli of "
       "2048 to 4096 bits in steps of 256 (2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840 or 4096), not 4352 bits"},
      {M::ImportRsaPublicKey, Attribute::ModulusBits(1024),
       "InvalidAttributeValue: Invalid Attribute Value ModulusBits for this operation. The HSMs accept RSA moduli of "
       "2048 to 4096 bits in steps of 256 (2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840 or 4096), not 1024 bits"},
      {M::GenerateRsaPublicKey, Attribute::PublicExponent(key_templates_big({0, 0})),
       "InvalidAttributeValue: Invalid Attribute Value PublicExponent for this operation. "},
      {M::GenerateRsaPublicKey, Attribute::PublicExponent(key_templates_big({1, 0, 1})), "ok"},
      {M::ImportEcPublicKey, Attribute::EcParams({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}),
       "InvalidAttributeValue: Invalid Attribute Value EcParams for this operation. Prime192v1 curve is not "
       "supported."},
      {M::ImportEcPublicKey, Attribute::EcParams({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}), "ok"},
      {M::ImportEcPrivateKey, Attribute::EcParams({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}), "ok"},
      {M::GenerateAesKey, Attribute::Local(true),
       "AttributeReadOnly: Attribute Local is read only and can not be set for this operation."},
      {M::UnwrapEcPrivateKey, Attribute::CheckValue({1}),
       "AttributeReadOnly: Attribute CheckValue is read only and can not be set for this operation."},
      {M::ImportRsaPublicKey, Attribute::NeverExtractable(false),
       "AttributeReadOnly: Attribute NeverExtractable is read only and can not be set for this operation."},
      {M::QueryObject, Attribute::Local(true), "ok"},
      {M::QueryObject, Attribute::AlwaysSensitive(true), "ok"},
      {M::QueryObject, Attribute::ManageKeyQuorumValue(2),
       "UnsupportedAttribute: Attribute ManageKeyQuorumValue is unsupported."},
      {M::QueryObject, Attribute::WrapTemplate({}), "UnsupportedAttribute: Attribute WrapTemplate is unsupported."},
      {M::GenerateAesKey, Attribute::EcPoint({4}), "UnsupportedAttribute: Attribute EcPoint is unsupported."},
      {M::GenerateAesKey, Attribute::ManageKeyQuorumValue(1), "ok"},
      {M::DeriveAesKey, Attribute::ManageKeyQuorumValue(1),
       "UnsupportedAttribute: Attribute ManageKeyQuorumValue is unsupported."},
      {M::GenerateEcPublicKey, Attribute::Sensitive(true), "UnsupportedAttribute: Attribute Sensitive is unsupported."},
      {M::ImportEcPublicKey, Attribute::Sensitive(true),
       "InvalidAttributeValue: Invalid Attribute Value Sensitive for this operation. "},
      {M::ImportEcPublicKey, Attribute::Sensitive(false), "ok"},
      {M::GenerateAesKey, Attribute::Private(false),
       "InvalidAttributeValue: Invalid Attribute Value Private for this operation. "},
      {M::DeriveGenericSecretKey, Attribute::Extractable(false),
       "InvalidAttributeValue: Invalid Attribute Value Extractable for this operation. "},
      {M::GenerateEcPrivateKey, Attribute::Encrypt(true),
       "InvalidAttributeValue: Invalid Attribute Value Encrypt for this operation. "},
      {M::GenerateEcPrivateKey, Attribute::Encrypt(false), "ok"},
      {M::UnwrapRsaPrivateKey, Attribute::Derive(true),
       "InvalidAttributeValue: Invalid Attribute Value Derive for this operation. "},
      {M::UnwrapEcPrivateKey, Attribute::Derive(true), "ok"},
      {M::ImportAesKey, Attribute::Value({1, 2}), "ok"},
      {M::ImportRsaPrivateKey, Attribute::Prime1(key_templates_big({7})), "ok"},
      {M::ImportRsaPublicKey, Attribute::Prime1(key_templates_big({7})),
       "UnsupportedAttribute: Attribute Prime1 is unsupported."},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch. The mode and attribute are printed
    // because nothing else would say which row failed.
    EXPECT_EQ(judge(c.mode, c.attribute), c.expected)
        << operation_mode_name(c.mode) << " " << c.attribute.debug_string();
  }
}

TEST(AttributeValidation, ReadOnlyKindsAreReadOnlyInEveryCreatingMode) {
  // Runs over the whole mode list, so a mode added to that list is covered at once and must refuse
  // these kinds unless it is excepted below.
  for (auto mode : kAllOperationModes) {
    for (auto attribute : {Attribute::Local(true), Attribute::CheckValue({1}), Attribute::AlwaysSensitive(true),
                           Attribute::NeverExtractable(true)}) {
      const std::string got = judge(mode, attribute);
      // Querying sets nothing on a key, so here alone the read-only kinds are accepted.
      if (mode == M::QueryObject) {
        EXPECT_EQ(got, "ok") << attribute.to_string();
      } else {
        // Only the case name is compared, as the rest of the text names the attribute and differs
        // from kind to kind.
        EXPECT_TRUE(got.starts_with("AttributeReadOnly"))
            << operation_mode_name(mode) << " " << attribute.to_string() << ": " << got;
      }
    }
  }
}

TEST(AttributeValidation, ADuplicateIsRefusedBeforeTheValueIsJudged) {
  AttributeStore store;
  // Filled directly and not through a builder, so this store is the only earlier state the
  // validation can see.
  store.insert(Attribute::Token(true));
  store.insert(Attribute::Size(32));
  // Repeating the very same value is still a duplicate; equality does not excuse it.
  EXPECT_EQ(verdict(validate_attribute(M::GenerateAesKey, Attribute::Token(true), store)),
            "DuplicateAttribute: Duplicate Attribute Token is found.");
  // Size 20 would break the AES size rule; the duplicate is what counts.
  EXPECT_EQ(verdict(validate_attribute(M::GenerateAesKey, Attribute::Size(20), store)),
            "DuplicateAttribute: Duplicate Attribute Size is found.");
}

// The check on a set looks at which kinds are present. Short contents such as EcParams({6}) with
// Value({1}) are enough to make a private EC import complete.
TEST(AttributeValidation, RequiredAttributesReportTheFirstMissingKind) {
  // The last member names the one kind the error should mention; nullopt stands for a set that is
  // already complete.
  struct Row {
    M mode;
    std::vector<Attribute> present;
    std::optional<AttributeKind> missing;
  };
  // The two RSA public generation rows show the order: an empty store is told of ModulusBits, and
  // once that is present the answer moves on to PublicExponent. Triple DES generation needs no
  // size where AES does, and the unwrap and query rows need nothing.
  const std::vector<Row> rows{
      {M::GenerateAesKey, {}, AttributeKind::Size},
      {M::GenerateTripleDesKey, {}, std::nullopt},
      {M::GenerateRsaPublicKey, {}, AttributeKind::ModulusBits},
      {M::GenerateRsaPublicKey, {Attribute::ModulusBits(2048)}, AttributeKind::PublicExponent},
      {M::ImportRsaPrivateKey, {Attribute::PublicExponent(key_templates_big({3}))}, AttributeKind::Modulus},
      {M::ImportEcPublicKey, {Attribute::EcParams({6})}, AttributeKind::EcPoint},
      {M::ImportEcPrivateKey, {Attribute::EcParams({6}), Attribute::Value({1})}, std::nullopt},
      {M::UnwrapAesKey, {}, std::nullopt},
      {M::QueryObject, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    // A fresh store for each row, or attributes from an earlier row would count as present.
    AttributeStore store;
    for (const auto& a : row.present) store.insert(a);
    auto checked = validate_attribute_set(row.mode, store);
    if (!row.missing) {
      EXPECT_TRUE(checked) << operation_mode_name(row.mode);
      // A success has no error to read, so the row ends here.
      continue;
    }
    ASSERT_FALSE(checked) << operation_mode_name(row.mode);
    // The text carries the kind's name, which is how the first absent kind is told from a later
    // one.
    EXPECT_EQ(checked.error().to_string(), fmt::format("Attribute {} is missing for this operation.", *row.missing));
  }
}

// The verdict depends on the mode, on the kind of sub-template and on the attributes already
// accepted, which the store argument supplies. The first rows use an empty store to show the rules
// for single attributes; the later ones fill it to show how class and key type must agree.
TEST(AttributeValidation, SubTemplatesAdmitOnlyTheirKindsAndMatchingClassAndType) {
  AttributeStore empty;
  // The argument order differs from that of the validation function: the sub-template kind comes
  // before the attribute here, and the two are swapped in the call.
  auto sub = [&](M mode, SubTemplateAttribute kind, const Attribute& a, const AttributeStore& store) {
    return verdict(validate_sub_template_attribute(mode, a, kind, store));
  };
  const auto wrap = SubTemplateAttribute::WrapTemplate;
  const auto unwrap = SubTemplateAttribute::UnwrapTemplate;
  EXPECT_EQ(sub(M::GenerateAesKey, wrap, Attribute::Extractable(true), empty),
            "UnsupportedAttribute: Attribute Extractable is unsupported.");
  // The attribute that the wrap template just turned away is accepted in the unwrap template, so
  // the kind of sub-template decides and not the mode alone.
  EXPECT_EQ(sub(M::GenerateAesKey, unwrap, Attribute::Extractable(true), empty), "ok");
  // Refused on its own account: the store is empty, so there is no key type the class could clash
  // with.
  EXPECT_EQ(sub(M::GenerateAesKey, unwrap, Attribute::ObjectClass(ObjectClass::PublicKey), empty),
            "InvalidAttributeValue: Invalid Attribute Value ObjectClass for this operation. ");
  EXPECT_EQ(sub(M::GenerateAesKey, unwrap, Attribute::Label("x"), empty),
            "UnsupportedAttribute: Attribute Label is unsupported.");
  // Read-only kinds are simply unsupported inside a sub-template.
  EXPECT_EQ(sub(M::GenerateAesKey, unwrap, Attribute::Local(true), empty),
            "UnsupportedAttribute: Attribute Local is unsupported.");
  EXPECT_EQ(sub(M::GenerateRsaPrivateKey, wrap, Attribute::Sign(true), empty),
            "UnsupportedAttribute: Attribute Sign is unsupported.");

  // Class and key type are checked against each other whichever comes first. Here the class is
  // stored and the type arrives second: SecretKey goes with Aes but not with Rsa.
  AttributeStore secret;
  secret.insert(Attribute::ObjectClass(ObjectClass::SecretKey));
  EXPECT_EQ(sub(M::UnwrapAesKey, unwrap, Attribute::KeyType(KeyType::Aes), secret), "ok");
  EXPECT_EQ(sub(M::UnwrapAesKey, unwrap, Attribute::KeyType(KeyType::Rsa), secret),
            "InvalidAttributeValue: Invalid Attribute Value KeyType for this operation. ");
  // The reverse order: with Rsa already stored, PrivateKey fits and Certificate does not.
  AttributeStore rsa;
  rsa.insert(Attribute::KeyType(KeyType::Rsa));
  EXPECT_EQ(sub(M::UnwrapAesKey, unwrap, Attribute::ObjectClass(ObjectClass::PrivateKey), rsa), "ok");
  EXPECT_EQ(sub(M::UnwrapAesKey, unwrap, Attribute::ObjectClass(ObjectClass::Certificate), rsa),
            "InvalidAttributeValue: Invalid Attribute Value ObjectClass for this operation. ");
  // Rsa agrees with what is stored, yet a second KeyType is refused as a duplicate even when the
  // value is equal.
  EXPECT_EQ(sub(M::UnwrapAesKey, unwrap, Attribute::KeyType(KeyType::Rsa), rsa),
            "DuplicateAttribute: Duplicate Attribute KeyType is found.");
}

// Gives the attributes as debug strings in sorted order, so that expectations do not depend on how
// the store iterates. Expected lists must be written in the same plain string order: Derive,
// KeyType, ObjectClass, Token.
std::vector<std::string> stored(const AttributeStore& store) {
  std::vector<std::string> out;
  for (const auto& [kind, a] : store) out.push_back(a.debug_string());
  std::ranges::sort(out);
  return out;
}

TEST(KeyTemplateBuilders, RefusalsLeaveTheTemplateAsItWas) {
  // Set up before the builder, so that the log lines of the refusals below are caught.
  testing::LogCapture capture;
  ProviderKeyBuilder builder({}, M::GenerateAesKey);
  ASSERT_TRUE(builder.add_attribute(Attribute::Label("first")));

  // The builder words a duplicate in its own way and does not name the attribute, unlike the
  // validation's text for the same case.
  auto twice = builder.add_attribute(Attribute::Label("second"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Duplicate attribute is provided");

  // The refusal of a read-only attribute shows its value too, as Local(true). The validation's own
  // wording must not reach the log for it, which is checked further down.
  auto local = builder.add_attribute(Attribute::Local(true));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().to_string(), "Attribute Local(true) can not be set by the user.");

  auto point = builder.add_attribute(Attribute::EcPoint({4, 1}));
  ASSERT_FALSE(point);
  // The caller learns only that the attribute is unsupported; which one it was goes to the error
  // log.
  EXPECT_EQ(point.error().to_string(), "Unsupported attribute");
  EXPECT_TRUE(capture.contains(log::Level::Error, "Attribute EcPoint is unsupported."));
  EXPECT_EQ(capture.count("Attribute Local is read only and can not be set for this operation."), 0u);

  // Here the validation's reason is passed on to the caller, behind a prefix that names the
  // attribute.
  auto size = builder.add_attribute(Attribute::Size(20));
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().to_string(),
            "Invalid value for attribute Size. Reason: Invalid key size: 20 bytes. Valid AES key sizes in bytes are "
            "[16, 24, 32]");

  // After four refusals the first label is all that is stored: the second label has not replaced
  // it, and no refused attribute was kept.
  EXPECT_EQ(stored(builder.attribute_template_builder().attributes()), std::vector<std::string>{"Label(\"first\")"});

  // The key builder and its template builder answer alike.
  ProviderAttributeTemplateBuilder plain(M::GenerateAesKey);
  // Debug strings show the error's case as well as its contents, so comparing them checks more
  // than the wording shown to a user.
  auto direct = plain.add_attribute(Attribute::Local(true));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().debug_string(), local.error().debug_string());
}

TEST(KeyTemplateBuilders, SubTemplatesAreAddedOncePerKindAndValidatedByTheirMode) {
  ProviderAttributeTemplateBuilder aes(M::GenerateAesKey);
  // On success this holds a reference to the new sub-template inside the builder, so attributes
  // added through it end up in the builder itself, as the lookup below confirms.
  auto wrap = aes.add_sub_template(SubTemplateAttribute::WrapTemplate);
  ASSERT_TRUE(wrap);
  ASSERT_TRUE(wrap->get().add_attribute(Attribute::Sign(true)));
  EXPECT_FALSE(wrap->get().add_attribute(Attribute::Extractable(true)));
  // A second request for the same kind is an error; it does not hand back the existing
  // sub-template, nor does it empty it.
  auto again = aes.add_sub_template(SubTemplateAttribute::WrapTemplate);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<core::AddSubTemplateErrorCases::DuplicateSubTemplate>());
  ASSERT_NE(aes.sub_template(SubTemplateAttribute::WrapTemplate), nullptr);
  EXPECT_EQ(stored(aes.sub_template(SubTemplateAttribute::WrapTemplate)->attributes()),
            std::vector<std::string>{"Sign(true)"});

  // This mode takes an unwrap template but no wrap template, so the refusal concerns the pairing
  // of mode and kind.
  ProviderAttributeTemplateBuilder rsa(M::GenerateRsaPrivateKey);
  auto refused = rsa.add_sub_template(SubTemplateAttribute::WrapTemplate);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::AddSubTemplateErrorCases::UnsupportedSubTemplate>());
  EXPECT_TRUE(rsa.add_sub_template(SubTemplateAttribute::UnwrapTemplate));

  // Taking the template moves the sub-templates out with it. The builder then knows no wrap
  // template any more, so the reference obtained earlier must not be used after this line.
  auto taken = aes.take_template();
  EXPECT_EQ(stored(taken.sub_templates.at(SubTemplateAttribute::WrapTemplate)), std::vector<std::string>{"Sign(true)"});
  EXPECT_EQ(aes.sub_template(SubTemplateAttribute::WrapTemplate), nullptr);
}

TEST(KeyTemplateBuilders, DefaultsFillOnlyWhatTheCallerLeftOpen) {
  ProviderAttributeTemplateBuilder aes(M::GenerateAesKey);
  ASSERT_TRUE(aes.add_attribute(Attribute::Token(true)));
  // Defaults join the caller's Token(true) without changing it. No size is added for AES, so it is
  // left to the check for required attributes to ask for one.
  ASSERT_TRUE(aes.ensure_default_attributes());
  EXPECT_EQ(stored(aes.attributes()),
            (std::vector<std::string>{"Derive(false)", "KeyType(Aes)", "ObjectClass(SecretKey)", "Token(true)"}));

  // Triple DES needs no size from the caller; AES does.
  ProviderAttributeTemplateBuilder des3(M::GenerateTripleDesKey);
  // Checked before the defaults are filled in, which shows that the size is not demanded of the
  // caller; 24 bytes then arrive as a default.
  EXPECT_TRUE(des3.validate_attribute_set());
  ASSERT_TRUE(des3.ensure_default_attributes());
  // Stops the test when the size is absent, as the next line dereferences the pointer.
  ASSERT_NE(des3.attributes().find(AttributeKind::Size), nullptr);
  EXPECT_EQ(*des3.attributes().find(AttributeKind::Size), Attribute::Size(24));
  EXPECT_FALSE(ProviderAttributeTemplateBuilder(M::GenerateAesKey).validate_attribute_set());

  // In this mode filling the defaults succeeds and adds nothing, even though the required
  // ModulusBits and PublicExponent are absent: completeness is a separate check.
  ProviderAttributeTemplateBuilder rsa_public(M::GenerateRsaPublicKey);
  ASSERT_TRUE(rsa_public.ensure_default_attributes());
  EXPECT_TRUE(rsa_public.attributes().empty());
}

TEST(KeyTemplateBuilders, RsaPublicImportTakesItsModulusBitsFromTheModulus) {
  // Gives a builder holding a modulus of the wanted byte length. The top bit of 0xC5 is set, so
  // the bit length is exactly eight times the byte count and no leading zeros shorten it.
  auto with_modulus = [](std::size_t bytes) {
    ProviderAttributeTemplateBuilder builder(M::ImportRsaPublicKey);
    std::vector<std::uint8_t> modulus(bytes, 0xC5);
    EXPECT_TRUE(builder.add_attribute(Attribute::Modulus(BigEndianUnsignedBigInteger(modulus))));
    return builder;
  };
  // 256 bytes times 8 gives 2048 bits, which is stored as if the caller had set it.
  auto ok = with_modulus(256);
  ASSERT_TRUE(ok.ensure_default_attributes());
  EXPECT_EQ(*ok.attributes().find(AttributeKind::ModulusBits), Attribute::ModulusBits(2048));

  // 128 bytes give 1024 bits. The derived value is held to the same rule as one set by a caller,
  // so the failure comes while the defaults are filled, although the modulus itself was accepted
  // earlier.
  auto small = with_modulus(128);
  auto refused = small.ensure_default_attributes();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Invalid value for attribute ModulusBits. Reason: The HSMs accept RSA moduli of 2048 to 4096 bits in steps "
            "of 256 (2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840 or 4096), not 1024 bits");
  // The defaults before ModulusBits stay.
  EXPECT_NE(small.attributes().find(AttributeKind::Token), nullptr);

  // Without a modulus there is nothing to derive the bit count from, so the error names Modulus,
  // which the caller can supply, and not ModulusBits.
  ProviderAttributeTemplateBuilder none(M::ImportRsaPublicKey);
  auto missing = none.ensure_default_attributes();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Attribute Modulus is missing for this operation.");
}

TEST(KeyTemplateBuilders, ABuilderWithoutASessionStillTakesAttributes) {
  // The empty braces give a weak session pointer that refers to nothing, and the third argument
  // lists the users to share the key with.
  ProviderKeyBuilder builder({}, M::QueryObject, std::vector<std::string>{"alice"});
  EXPECT_TRUE(builder.provider_session().expired());
  EXPECT_TRUE(builder.add_attribute(Attribute::Local(true)));
  // The user list appears as Some with its names, and the session as a bare marker with no
  // details.
  EXPECT_EQ(builder.debug_string(),
            "ProviderKeyBuilder { provider_session: (Weak), attribute_template_builder: "
            "ProviderAttributeTemplateBuilder { operation_mode: QueryObject, attributes_store: {Local: Local(true)}, "
            "sub_template_builders: {} }, share_users: Some([\"alice\"]) }");
}

}  // namespace
}  // namespace quillon::provider
