// The request library's attribute names, read from the attribute id table
// (wire/attribute_ids.def): every id it named before the table keeps its name
// in the same directions, and an id the table leaves unnamed prints as
// "INVALID_ATTRIBUTE".
#include "request_lib/tables.hpp"
#include "request_lib/template_builder.hpp"
#include "wire/attribute_ids.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon::request_lib {
namespace {

struct NamedId {
  std::uint32_t id;
  std::string_view name;
};

TEST(RequestLibAttributeIds, NamesReadInBothDirections) {
  const std::vector<NamedId> rows{
      {0x0, "OBJ_ATTR_CLASS"},
      {0x1, "OBJ_ATTR_TOKEN"},
      {0x2, "OBJ_ATTR_PRIVATE"},
      {0x3, "OBJ_ATTR_LABEL"},
      {0x86, "OBJ_ATTR_TRUSTED"},
      {0x100, "OBJ_ATTR_KEY_TYPE"},
      {0x102, "OBJ_ATTR_ID"},
      {0x103, "OBJ_ATTR_SENSITIVE"},
      {0x104, "OBJ_ATTR_ENCRYPT"},
      {0x105, "OBJ_ATTR_DECRYPT"},
      {0x106, "OBJ_ATTR_WRAP"},
      {0x107, "OBJ_ATTR_UNWRAP"},
      {0x108, "OBJ_ATTR_SIGN"},
      {0x109, "OBJ_ATTR_SIGN_RECOVER"},
      {0x10A, "OBJ_ATTR_VERIFY"},
      {0x10B, "OBJ_ATTR_VERIFY_RECOVER"},
      {0x10C, "OBJ_ATTR_DERIVE"},
      {0x120, "OBJ_ATTR_MODULUS"},
      {0x121, "OBJ_ATTR_MODULUS_BITS"},
      {0x122, "OBJ_ATTR_PUBLIC_EXPONENT"},
      {0x130, "OBJ_ATTR_PRIME"},
      {0x131, "OBJ_ATTR_SUBPRIME"},
      {0x132, "OBJ_ATTR_BASE"},
      {0x133, "OBJ_ATTR_PRIME_BITS"},
      {0x161, "OBJ_ATTR_VALUE_LEN"},
      {0x162, "OBJ_ATTR_EXTRACTABLE"},
      {0x163, "OBJ_ATTR_LOCAL"},
      {0x164, "OBJ_ATTR_NEVER_EXTRACTABLE"},
      {0x165, "OBJ_ATTR_ALWAYS_SENSITIVE"},
      {0x166, "OBJ_ATTR_KEY_GEN_MECH"},
      {0x170, "OBJ_ATTR_MODIFIABLE"},
      {0x171, "OBJ_ATTR_ACCESS"},
      {0x172, "OBJ_ATTR_DESTROYABLE"},
      {0x173, "OBJ_ATTR_KCV"},
      {0x200, "OBJ_ATTR_ALL"},
      {0x202, "OBJ_ATTR_ALWAYS_AUTHENTICATE"},
      {0x210, "OBJ_ATTR_WRAP_WITH_TRUSTED"},
      {0x40000211, "OBJ_ATTR_WRAP_TEMPLATE"},
      {0x40000212, "OBJ_ATTR_UNWRAP_TEMPLATE"},
      {0x80000000, "OBJ_ATTR_VENDOR_DEFINED"},
      {0x80000002, "OBJ_ATTR_SPLITTABLE"},
      {0x80000003, "OBJ_ATTR_IS_SPLIT"},
      {0x80000004, "OBJ_ATTR_AUTH_FACTOR"},
      {0x80000005, "OBJ_ATTR_CMAC_KCV"},
      {0xF000000D, "OBJ_ATTR_M_VALUE"},
      {0xF000000F, "OBJ_ATTR_USE_KEY_MVALUE"},
      {0xF0000010, "OBJ_ATTR_VOLATILE_MANAGE_KEY_USE_KEY_MVALUE"},
      {0x1000, "OBJ_EXT_ATTR1"},
      {0x1003, "OBJ_ATTR_EKCV"},
      {0x100001F5, "OBJ_ATTR_SECURE_MACHINE_ONLY"},
      {0x300, "TROVIX_OBJ_ATTR_KEY_USAGE"},
      {0x301, "TROVIX_OBJ_ATTR_KEY_MODE_OF_USE"},
      {0x302, "TROVIX_OBJ_ATTR_KEY_VERSION"},
      {0x303, "TROVIX_OBJ_ATTR_KEY_EXPORTABILITY"},
      {0x304, "TROVIX_OBJ_ATTR_HMAC_TYPE"},
      {0x307, "TROVIX_OBJ_ATTR_IK_KSN"},
      {0x308, "TROVIX_OBJ_ATTR_BDK_TYPE"},
  };
  for (const NamedId& row : rows) {
    EXPECT_EQ(attr_name_to_type(row.name), row.id) << row.name;
    EXPECT_EQ(attr_type_to_name(row.id), row.name) << row.name;
  }
}

TEST(RequestLibAttributeIds, NamesPrintedButNotRead) {
  const std::vector<NamedId> rows{
      {0x10, "OBJ_ATTR_APPLICATION"}, {0x11, "OBJ_ATTR_VALUE"},         {0x80, "OBJ_ATTR_CERTIFICATE_TYPE"},
      {0x81, "OBJ_ATTR_ISSUER"},      {0x82, "OBJ_ATTR_SERIAL_NUMBER"}, {0x101, "OBJ_ATTR_SUBJECT"},
      {0x110, "OBJ_ATTR_START_DATE"}, {0x111, "OBJ_ATTR_END_DATE"},     {0x123, "OBJ_ATTR_PRIVATE_EXPONENT"},
      {0x124, "OBJ_ATTR_PRIME_1"},    {0x125, "OBJ_ATTR_PRIME_2"},      {0x126, "OBJ_ATTR_EXPONENT_1"},
      {0x127, "OBJ_ATTR_EXPONENT_2"}, {0x128, "OBJ_ATTR_COEFFICIENT"},  {0x160, "OBJ_ATTR_VALUE_BITS"},
  };
  for (const NamedId& row : rows) {
    EXPECT_EQ(attr_type_to_name(row.id), row.name) << row.name;
    EXPECT_EQ(attr_name_to_type(row.name), kUnknownAttributeName) << row.name;
  }
}

TEST(RequestLibAttributeIds, UnnamedIdsPrintAsInvalid) {
  for (const std::uint32_t id : {wire::attribute_id::CKA_EC_PARAMS, wire::attribute_id::CKA_EC_POINT, 0x80000001u}) {
    EXPECT_EQ(attr_type_to_name(id), "INVALID_ATTRIBUTE") << id;
  }
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_EC_PARAMS"), kUnknownAttributeName);
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_EC_POINT"), kUnknownAttributeName);
}

// The constants the builders write are the ids the names stand for.
TEST(RequestLibAttributeIds, ConstantsAreTheNamedIds) {
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_MODULUS_BITS"), wire::attribute_id::CKA_MODULUS_BITS);
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_VENDOR_DEFINED"), kVendorAttribute);
  EXPECT_EQ(attr_name_to_type("OBJ_EXT_ATTR1"), cka::CKA_EXT_ATTR1);
  EXPECT_EQ(attr_name_to_type("TROVIX_OBJ_ATTR_BDK_TYPE"), cka::CKA_TROVIX_BDK_TYPE);
}

}  // namespace
}  // namespace quillon::request_lib
