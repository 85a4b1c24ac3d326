#include "request_lib/tables.hpp"
#include "wire/byte_order.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace quillon::request_lib {
namespace {

TEST(VendorTables, AttributeNamesBothWaysAndOneWay) {
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_KEY_GEN_MECH"), 0x166u);
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_WRAP_TEMPLATE"), 0x40000211u);
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_M_VALUE"), 0xF000000Du);
  EXPECT_EQ(attr_name_to_type("obj_attr_label"), kUnknownAttributeName);
  EXPECT_EQ(attr_type_to_name(17), "OBJ_ATTR_VALUE");
  EXPECT_EQ(attr_name_to_type("OBJ_ATTR_VALUE"), kUnknownAttributeName);
  EXPECT_EQ(attr_type_to_name(0x171), "OBJ_ATTR_ACCESS");
  EXPECT_EQ(attr_type_to_name(0x80000001), "INVALID_ATTRIBUTE");
  EXPECT_EQ(attr_type_to_name(0x12345), "INVALID_ATTRIBUTE");
  EXPECT_EQ(tlvConvertTypeToString(0x163), "Generated in adapter");
  EXPECT_EQ(tlvConvertTypeToString(0x109), "INVALID_ATTRIBUTE");
}

// The key-information report's labels, by the tags they have always had.
TEST(VendorTables, KeyInformationLabelsByTag) {
  const std::vector<std::pair<std::uint32_t, std::string_view>> rows{
      {0x1, "Token key"},
      {0x2, "Private key"},
      {0x3, "Label"},
      {0x102, "ID"},
      {0x103, "Sensitive"},
      {0x104, "Encrypt allowed"},
      {0x105, "Decrypt allowed"},
      {0x106, "Wrap allowed"},
      {0x107, "Unwrap allowed"},
      {0x108, "Sign allowed"},
      {0x10A, "Verify allowed"},
      {0x10C, "Derive allowed"},
      {0x120, "Modulus"},
      {0x162, "Extractable"},
      {0x163, "Generated in adapter"},
      {0x173, "KCV"},
      {0x1003, "EKCV"},
      {0xF0000001, "Mod bits"},
      {0xF0000005, "Key class"},
      {0xF0000006, "Key type"},
      {0xF000000A, "Key owner"},
      {0xF000000D, "M value"},
      {0xF000000E, "Node ID"},
      {0xFFFFFF00, "Parking Key KCV"},
      {0xFFFFFF01, "Random"},
      {0xFFFFFF02, "Timestamp"},
  };
  for (const auto& [tag, label] : rows) EXPECT_EQ(tlvConvertTypeToString(tag), label) << tag;
}

TEST(VendorTables, CurvesUsersServicesAndBootIds) {
  EXPECT_TRUE(get_curve_name_from_type(0).empty());
  EXPECT_EQ(curve_name_to_type("NID_secp224k1"), 712u);
  EXPECT_EQ(get_curveid_from_nid(712), 29u);
  EXPECT_EQ(get_curve_name_from_type(25), "CUSTOMIZED_NID_FRP256V1");
  EXPECT_EQ(get_prime_length_from_NID(716), 66);
  EXPECT_EQ(get_prime_length_from_NID(714), -1);
  EXPECT_EQ(user_attr_name_to_type("CKA_MANAGE_BY_CO"), 7);
  EXPECT_EQ(user_attr_name_to_type("CKA_USER_OTHER"), -1);
  EXPECT_EQ(user_attr_type_to_name(4), "MODIFY OBJECT");
  EXPECT_EQ(user_attr_type_to_ext_name(8), "INVALID_USER_ATTR");
  EXPECT_EQ(get_usertype(0x106), "PRECO");
  EXPECT_EQ(get_usertype(7), "UnKnown");
  EXPECT_EQ(get_usertype(0), "Unknown");
  EXPECT_EQ(get_service_name_by_id(10), "USER_MGMT_EXTENDED");
  EXPECT_EQ(get_service_name_by_id(11), "Unsupported Service id");
  EXPECT_EQ(get_boot_id_as_string(7), "UNKNOWN_ID");
  EXPECT_EQ(get_boot_id_as_string(10), "DEAMON_INIT");
  EXPECT_EQ(get_boot_id_as_string(122), "WDT_INIT");
}

TEST(VendorTables, Classifiers) {
  struct Ha {
    std::uint8_t type;
    std::uint16_t opcode;
    std::uint32_t flags, count;
    int expected;
  };
  for (const auto& c : std::vector<Ha>{{0x73, 0x302, 0, 0, 1},
                                       {0x73, 0x303, 0, 0, 0},
                                       {0x72, 2, 0, 0, 1},
                                       {0x72, 5, 0, 3, 0},
                                       {0x72, 5, 4, 3, 1},
                                       {0x72, 5, 4, 4, 0},
                                       {0x72, 5, 4, 0, 1},
                                       {0x56, 266, 0, 0, 1},
                                       {0x56, 16, 0, 0, 0},
                                       {0x57, 9, 0, 0, 0}}) {
    EXPECT_EQ(is_valid_ha_op(c.type, c.opcode, c.flags, c.count), c.expected) << c.opcode;
  }
  struct Sd {
    std::uint16_t opcode;
    std::uint32_t flag, param;
    int expected;
  };
  for (const auto& c : std::vector<Sd>{{0x402, 0, 0, 1},
                                       {0x102, 0, 0x100, 0},
                                       {0x302, 0, 0x100, 1},
                                       {0x004, 0, 0x8001, 0},
                                       {0x004, 0, 0x8002, 0},
                                       {0x004, 0, 0x0002, 1},
                                       {0x804, 0, 0x8003, 1},
                                       {0x507, 0, 7, 1},
                                       {0x507, 1, 6, 0},
                                       {0x70E, 0, 0, 1},
                                       {0x60E, 0, 0, 0},
                                       {0x118, 0, 0, 1},
                                       {0x601E, 0, 0, 1},
                                       {0x701E, 0, 0, 0},
                                       {0x0005, 0, 0, 0}}) {
    EXPECT_EQ(is_sign_decrypt_opcode(c.opcode, c.flag, c.param), c.expected) << std::hex << c.opcode;
  }
  EXPECT_EQ(validate_usekey_mvalue(0, 3), 0x80u);
  EXPECT_EQ(validate_usekey_mvalue(8, 0), 0u);
  EXPECT_EQ(validate_usekey_mvalue(0x100, 0x200), 0u);
  EXPECT_EQ(validate_usekey_mvalue(9, 1), 0x80u);
  EXPECT_EQ(is_valid_counter_width(24), 1);
  EXPECT_EQ(is_valid_counter_width(12), 0);
  EXPECT_EQ(is_valid_sm_flags(4), 1);
  EXPECT_EQ(is_valid_sm_flags(3), 0);
}

TEST(VendorTables, PregenCacheTemplate) {
  auto entry = [](std::uint32_t nid, std::uint32_t length) {
    std::vector<std::uint8_t> e(8 + length, 1);
    put_be32(e, 0, nid);
    put_be32(e, 4, length);
    return e;
  };
  std::vector<std::uint8_t> list = entry(415, 2);
  const auto second = entry(715, 3);
  list.insert(list.end(), second.begin(), second.end());
  std::uint32_t count = 0;
  EXPECT_EQ(validate_config_pregen_cache_template(list, &count), 0u);
  EXPECT_EQ(count, 2u);
  const auto repeat = entry(415, 1);
  list.insert(list.end(), repeat.begin(), repeat.end());
  EXPECT_EQ(validate_config_pregen_cache_template(list, &count), 0x4000021Cu);
  EXPECT_EQ(validate_config_pregen_cache_template(entry(1, 1), &count), 0x4000021Cu);
  auto truncated = entry(415, 4);
  truncated.pop_back();
  EXPECT_EQ(validate_config_pregen_cache_template(truncated, &count), 0x4000021Cu);
}

}  // namespace
}  // namespace quillon::request_lib
