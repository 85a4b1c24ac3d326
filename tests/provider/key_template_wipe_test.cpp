// Key material handed to a key template must not survive in freed memory:
// not when the template goes, not when it is moved out for creation, not
// when an attribute carrying it is refused.

#include "provider/key_templates.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillon::provider {
namespace {

constexpr std::string_view kTemplateMaterial = "key-M4rker-material-of-an-imported-key-0123456789";

std::vector<std::uint8_t> template_material() {
  return {kTemplateMaterial.begin(), kTemplateMaterial.end()};
}

TEST(KeyTemplateWipe, NoCopyOfKeyMaterialIsFreedUnwiped) {
  ::quillon::testing::FreedBlockScan scan(kTemplateMaterial);
  {
    ProviderKeyBuilder builder({}, OperationMode::ImportAesKey);
    ASSERT_TRUE(builder.add_attribute(core::Attribute::Value(template_material())));
    // Refused as a duplicate.
    ASSERT_FALSE(builder.add_attribute(core::Attribute::Value(template_material())));
    auto taken = builder.attribute_template_builder().take_template();
    EXPECT_NE(taken.attributes.find(core::AttributeKind::Value), nullptr);
  }
  {
    // Refused as unsupported: the error carries the kind, not the material.
    ProviderAttributeTemplateBuilder aes(OperationMode::GenerateAesKey);
    auto refused = aes.add_attribute(core::Attribute::Value(template_material()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug_string().find("M4rker"), std::string::npos);
  }
  {
    ProviderAttributeTemplateBuilder rsa(OperationMode::ImportRsaPrivateKey);
    ASSERT_TRUE(
        rsa.add_attribute(core::Attribute::PrivateExponent(core::BigEndianUnsignedBigInteger(template_material()))));
  }
  EXPECT_EQ(scan.found(), 0);
  // The scan does see material that is freed as it was.
  { auto plain = template_material(); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider
