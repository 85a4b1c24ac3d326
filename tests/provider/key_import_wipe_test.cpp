// Key material taken out of an import's template for sending must not
// survive in freed memory: not the attributes it came in, not the key data
// built from them, whether the extraction succeeds or fails half-way.

#include "provider/key_templates.hpp"
#include "provider/operations/key_import_extract.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quillon::provider {
namespace {

constexpr std::string_view kMaterial = "key-M4rker-material-of-an-imported-key-0123456789";

std::vector<std::uint8_t> material() {
  return {kMaterial.begin(), kMaterial.end()};
}
core::BigEndianUnsignedBigInteger number(std::vector<std::uint8_t> bytes) {
  return core::BigEndianUnsignedBigInteger(std::move(bytes));
}

// Attributes are added one by one: a list of them would leave copies of the
// material behind that are none of the import's doing.
template <class... A>
KeyTemplate template_of(OperationMode mode, A&&... attributes) {
  ProviderAttributeTemplateBuilder builder(mode);
  const bool added = (builder.add_attribute(std::forward<A>(attributes)).has_value() && ...);
  EXPECT_TRUE(added);
  return builder.take_template();
}

TEST(KeyImportWipe, KeyDataAndTheAttributesItCameInAreWiped) {
  ::quillon::testing::FreedBlockScan scan(kMaterial);
  {
    auto secret = template_of(OperationMode::ImportAesKey, core::Attribute::Value(material()));
    auto data = extract_key_data({ImportKeyMode::Kind::Symmetric}, secret.attributes);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), kMaterial.size());
    EXPECT_FALSE(secret.attributes.contains(core::AttributeKind::Value));
  }
  {
    auto rsa = template_of(
        OperationMode::ImportRsaPrivateKey, core::Attribute::Modulus(number(std::vector<std::uint8_t>(64, 0xC1))),
        core::Attribute::PublicExponent(number({1, 0, 1})), core::Attribute::PrivateExponent(number(material())));
    auto mode = ImportKeyMode::from(OperationMode::ImportRsaPrivateKey, rsa.attributes);
    ASSERT_TRUE(mode);
    ASSERT_EQ(mode->rsa, RsaPrivateKeyImportMode::WithNoCrtComponents);
    auto data = extract_key_data(*mode, rsa.attributes);
    ASSERT_TRUE(data);
    // Modulus then private exponent, nothing between; `ModulusBits` is the
    // modulus's own length.
    EXPECT_EQ(data->size(), 64 + kMaterial.size());
    EXPECT_EQ(std::get<std::uint32_t>(rsa.attributes.find(core::AttributeKind::ModulusBits)->value()), 512u);
    EXPECT_TRUE(rsa.attributes.contains(core::AttributeKind::PublicExponent));
    EXPECT_FALSE(rsa.attributes.contains(core::AttributeKind::PrivateExponent));
  }
  {
    // A curve the encoder does not know: the scalar is taken, then refused.
    auto ec = template_of(OperationMode::ImportEcPrivateKey, core::Attribute::EcParams({0x06, 0x03, 0x2B, 0x65, 0x70}),
                          core::Attribute::Value(material()));
    auto data = extract_key_data({ImportKeyMode::Kind::EcPrivate}, ec.attributes);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().to_string(), "Attribute Value for (EcParams) is invalid");
  }
  EXPECT_EQ(scan.found(), 0);
  // The scan does see material that is freed as it was.
  { auto plain = material(); }
  EXPECT_EQ(scan.found(), 1);
}

// A fixed-width encoding gives a number with leading zero bytes; stripping
// them moves the value forward, and what was behind its new end is the
// value's own tail.
TEST(KeyImportWipe, ANumberGivenWithLeadingZeroBytesLeavesNothingBehindItsEnd) {
  ::quillon::testing::FreedBlockScan scan(kMaterial);
  {
    std::vector<std::uint8_t> padded(2 * kMaterial.size(), 0);
    std::copy(kMaterial.begin(), kMaterial.end(), padded.begin() + static_cast<std::ptrdiff_t>(kMaterial.size()));
    auto rsa = template_of(OperationMode::ImportRsaPrivateKey,
                           core::Attribute::Modulus(number(std::vector<std::uint8_t>(64, 0xC1))),
                           core::Attribute::PublicExponent(number({1, 0, 1})),
                           core::Attribute::PrivateExponent(number(std::move(padded))));
    auto mode = ImportKeyMode::from(OperationMode::ImportRsaPrivateKey, rsa.attributes);
    ASSERT_TRUE(mode);
    auto data = extract_key_data(*mode, rsa.attributes);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 64 + kMaterial.size());
  }
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::provider
