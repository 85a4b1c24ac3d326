#include "request_lib/tables.hpp"

#include "wire/attribute_ids.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <set>
#include <utility>

namespace quillon::request_lib {
namespace {

struct Named {
  std::uint32_t code;
  std::string_view name;
};

// The key-information record's labels: its attribute entries, then the
// fields it carries under tags of its own.
constexpr auto kTlvLabels = std::to_array<Named>({
    {attribute_id::CKA_TOKEN, "Token key"},
    {attribute_id::CKA_PRIVATE, "Private key"},
    {attribute_id::CKA_LABEL, "Label"},
    {attribute_id::CKA_ID, "ID"},
    {attribute_id::CKA_SENSITIVE, "Sensitive"},
    {attribute_id::CKA_ENCRYPT, "Encrypt allowed"},
    {attribute_id::CKA_DECRYPT, "Decrypt allowed"},
    {attribute_id::CKA_WRAP, "Wrap allowed"},
    {attribute_id::CKA_UNWRAP, "Unwrap allowed"},
    {attribute_id::CKA_SIGN, "Sign allowed"},
    {attribute_id::CKA_VERIFY, "Verify allowed"},
    {attribute_id::CKA_DERIVE, "Derive allowed"},
    {attribute_id::CKA_MODULUS, "Modulus"},
    {attribute_id::CKA_EXTRACTABLE, "Extractable"},
    {attribute_id::CKA_LOCAL, "Generated in adapter"},
    {attribute_id::CKA_KCV, "KCV"},
    {attribute_id::CKA_EKCV, "EKCV"},
    {0xF0000001, "Mod bits"},
    {0xF0000005, "Key class"},
    {0xF0000006, "Key type"},
    {0xF000000A, "Key owner"},
    {attribute_id::CKA_M_VALUE, "M value"},
    {0xF000000E, "Node ID"},
    {0xFFFFFF00, "Parking Key KCV"},
    {0xFFFFFF01, "Random"},
    {0xFFFFFF02, "Timestamp"},
});

struct CurveTableRow {
  std::uint32_t id;
  std::string_view name;
  std::uint32_t nid;
};
constexpr auto kCurves = std::to_array<CurveTableRow>({
    {1, "NID_X9_62_prime192v1", 409},
    {2, "NID_X9_62_prime256v1", 415},
    {3, "NID_sect163k1", 721},
    {4, "NID_sect163r2", 723},
    {5, "NID_sect233k1", 726},
    {6, "NID_sect233r1", 727},
    {7, "NID_sect283k1", 729},
    {8, "NID_sect283r1", 730},
    {9, "NID_sect409k1", 731},
    {10, "NID_sect409r1", 732},
    {11, "NID_sect571k1", 733},
    {12, "NID_sect571r1", 734},
    {13, "NID_secp224r1", 713},
    {14, "NID_secp384r1", 715},
    {15, "NID_secp521r1", 716},
    {16, "NID_secp256k1", 714},
    {17, "NID_secp192k1", 711},
    {18, "NID_brainpoolP160r1", 921},
    {19, "NID_brainpoolP192r1", 923},
    {20, "NID_brainpoolP224r1", 925},
    {21, "NID_brainpoolP256r1", 927},
    {22, "NID_brainpoolP320r1", 929},
    {23, "NID_brainpoolP384r1", 931},
    {24, "NID_brainpoolP512r1", 933},
    {25, "CUSTOMIZED_NID_FRP256V1", 65535},
    {26, "NID_X25519", 1034},
    {27, "NID_X448", 1035},
    {28, "NID_ED25519", 1087},
    {29, "NID_secp224k1", 712},
});

constexpr auto kBootIds = std::to_array<Named>({
    {0, "INIT_SUCCESS"},
    {1, "INIT_FAILED"},
    {2, "INIT_BEGAN"},
    {3, "INIT_DONE"},
    {4, "CORE_CRASHED"},
    {5, "INFINITE_LOOP"},
    {10, "DEAMON_INIT"},
    {11, "I2C_INIT"},
    {12, "BOARD_VERSION_GET"},
    {13, "TIME_DATA_INIT"},
    {14, "FRAM_INIT"},
    {15, "OCT_USER_APP_INIT"},
    {16, "FAILURE_MODE_INIT"},
    {17, "MMC_WRITE_FAILURE_MODE_INIT"},
    {18, "THREAD_INIT"},
    {19, "OPENSSL_INIT"},
    {20, "OPENSSL_DRBG_INIT"},
    {21, "ZELK_DRIVER_INIT"},
    {22, "ZELK_DEVICE_DETECT"},
    {23, "MGMT_HB_INIT"},
    {24, "STATE_DATA_INIT"},
    {25, "STATE_DATA_GET"},
    {26, "SESSION_MGR_INIT"},
    {27, "OFFLOAD_QUEUE_INIT"},
    {28, "DB_HEAP_INIT"},
    {29, "DB_INIT"},
    {30, "RANDOM_OPERATIONS_ENABLED"},
    {31, "RANDOM_OPERATIONS_DISABLED"},
    {32, "CHECK_UBOOT_UPDATE"},
    {33, "CRYPTO_INIT"},
    {34, "DB_PARTITION_INIT"},
    {35, "DB_WEIGHT_INIT"},
    {36, "BC_FIXUP"},
    {37, "STATIC_DATA_INIT"},
    {38, "VENDOR_KBK_CHECK"},
    {39, "SSL_CTX_INIT"},
    {40, "TEMP_READ"},
    {41, "TEMP_UPDATE"},
    {42, "INTERNAL_INIT1"},
    {43, "INTERNAL_INIT2"},
    {44, "SECURE_MACHINE_INIT"},
    {45, "SE_HANDSHAKE_INIT"},
    {46, "USERS_TABLE_UPDATE"},
    {47, "PARTITION_CACHE_INIT"},
    {48, "FW_VER_GET"},
    {49, "CRYPTO_RESOURCES_INIT"},
    {50, "OCT_PARTN_TAG_CFG"},
    {51, "AUDIT_LOG_BC_FIXUP"},
    {52, "WEIGHTS_INIT"},
    {53, "PREGEN_DRBG_INIT"},
    {54, "INTERNAL_INIT3"},
    {55, "MGMT_QUEUE_INIT"},
    {56, "SME_HANDSHAKE_INIT"},
    {57, "PARTN_DRBG1_INIT"},
    {58, "PARTN_DRBG2_INIT"},
    {59, "RSA_PRE_GEN_SCHED"},
    {60, "FIPS_SELF_TEST_INIT"},
    {61, "BACKUP_KBK_INIT"},
    {62, "MOFN_INIT"},
    {63, "RTC_DRIFT_INIT"},
    {64, "TROVIX_MFK_INIT"},
    {101, "MAILBOX_INIT"},
    {102, "MAILBOX_REGISTER"},
    {103, "FW_DUMP_INIT"},
    {104, "SE_INIT"},
    {105, "HOST_IO_INIT"},
    {106, "INTERNAL_PACKET_INIT"},
    {107, "PKT_SCHED_INIT"},
    {108, "MEM_INIT"},
    {109, "UART_INIT"},
    {110, "SE_SME_HB_STATUS_INIT"},
    {111, "MGMT_HANDSHAKE_INIT"},
    {112, "PER_CORE_DATA_INIT"},
    {113, "ZELK_QUEUE_INIT"},
    {114, "TIME_SYNC_INIT"},
    {115, "OCT_TIMER_INIT"},
    {116, "RNG_INIT"},
    {117, "DRIVER_HANDSHAKE_INIT"},
    {118, "MGMT_HB_START"},
    {119, "SE_SME_HB_INIT"},
    {120, "OCT_DRBG_INIT"},
    {121, "WDT_TIMEOUT"},
    {122, "WDT_INIT"},
});

template <std::size_t N>
std::string_view name_of(const std::array<Named, N>& table, std::uint32_t code) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const Named& n) { return n.code == code; });
  return found == table.end() ? std::string_view{} : found->name;
}

constexpr auto kUserAttributeNames =
    std::to_array<std::string_view>({"CKA_USER_SIGN", "CKA_USER_WRAP", "CKA_USER_UNWRAP", "CKA_USER_MODIFIABLE",
                                     "CKA_USER_DERIVE", "CKA_USER_KEYGEN", "CKA_MANAGE_BY_CO"});
constexpr auto kUserAttributeDisplay = std::to_array<std::string_view>(
    {"SIGN", "WRAP", "UNWRAP", "MODIFY OBJECT", "DERIVE KEY", "KEYGEN", "MANAGE BY CO"});
constexpr auto kUserTypes = std::to_array<std::string_view>({"Unknown", "CU", "CO", "PCO", "HMCO", "AU", "PRECO"});
constexpr auto kServices = std::to_array<std::string_view>({"AUDIT_MGMT", "BACKUP_BY_CO", "CLONING", "USER_MGMT",
                                                            "MISC_CO", "USE_KEY", "MANAGE_KEY", "SET_PARTITION_DATA",
                                                            "SET_ATTR_TRUSTED", "SM_MGMT", "USER_MGMT_EXTENDED"});

}  // namespace

std::uint32_t attr_name_to_type(std::string_view name) {
  for (const wire::AttributeIdRow& row : wire::kAttributeIds) {
    if (row.names == wire::AttributeNames::Both && row.vendor_name == name) return row.id;
  }
  return kUnknownAttributeName;
}

std::string_view attr_type_to_name(std::uint32_t type) {
  for (const wire::AttributeIdRow& row : wire::kAttributeIds) {
    if (row.id == type && row.names != wire::AttributeNames::Unnamed) return row.vendor_name;
  }
  return "INVALID_ATTRIBUTE";
}

std::string_view tlvConvertTypeToString(std::uint32_t type) {
  auto name = name_of(kTlvLabels, type);
  return name.empty() ? "INVALID_ATTRIBUTE" : name;
}

std::uint32_t curve_name_to_type(std::string_view name) {
  const auto found =
      std::find_if(kCurves.begin(), kCurves.end(), [&](const CurveTableRow& c) { return c.name == name; });
  return found == kCurves.end() ? 0 : found->nid;
}

std::string_view get_curve_name_from_type(std::uint32_t curve_id) {
  const auto found =
      std::find_if(kCurves.begin(), kCurves.end(), [&](const CurveTableRow& c) { return c.id == curve_id; });
  return found == kCurves.end() ? std::string_view{} : found->name;
}

std::uint32_t get_curveid_from_nid(std::uint32_t nid) {
  const auto found = std::find_if(kCurves.begin(), kCurves.end(), [&](const CurveTableRow& c) { return c.nid == nid; });
  return found == kCurves.end() ? 0 : found->id;
}

int get_prime_length_from_NID(std::uint32_t nid) {
  switch (nid) {
    case 415: return 32;
    case 715: return 48;
    case 716: return 66;
    case 1034: return 32;
    default: return -1;
  }
}

int user_attr_name_to_type(std::string_view name) {
  const auto found = std::find(kUserAttributeNames.begin(), kUserAttributeNames.end(), name);
  return found == kUserAttributeNames.end() ? -1 : static_cast<int>(found - kUserAttributeNames.begin()) + 1;
}

std::string_view user_attr_type_to_ext_name(int type) {
  return type >= 1 && type <= 7 ? kUserAttributeNames[static_cast<std::size_t>(type - 1)] : "INVALID_USER_ATTR";
}

std::string_view user_attr_type_to_name(int type) {
  return type >= 1 && type <= 7 ? kUserAttributeDisplay[static_cast<std::size_t>(type - 1)] : "INVALID_USER_ATTR";
}

std::string_view get_usertype(std::uint32_t type) {
  const std::uint32_t low = type & 0xFF;
  return low < kUserTypes.size() ? kUserTypes[low] : "UnKnown";
}

std::string_view get_service_name_by_id(std::uint32_t id) {
  return id < kServices.size() ? kServices[id] : "Unsupported Service id";
}

std::string_view get_boot_id_as_string(std::uint32_t id) {
  auto name = name_of(kBootIds, id);
  return name.empty() ? "UNKNOWN_ID" : name;
}

int is_valid_ha_op(std::uint8_t msg_type, std::uint16_t opcode, std::uint32_t flags, std::uint32_t count) {
  static constexpr auto kCrypto =
      std::to_array<std::uint16_t>({0x202, 0x302, 0x602, 0x702, 0x902, 0xA02, 0xC02, 0xE02});
  static constexpr auto kManagement = std::to_array<std::uint16_t>(
      {9, 13, 14, 15, 18, 21, 23, 24, 25, 27, 45, 69, 130, 155, 191, 205, 218, 219, 220, 222, 226, 231, 241, 266});
  switch (msg_type) {
    case 0x73: return std::find(kCrypto.begin(), kCrypto.end(), opcode) != kCrypto.end() ? 1 : 0;
    case 0x72:
      if (opcode == 1 || opcode == 2) return 1;
      if ((flags & 4) == 0) return 0;
      return count == 0 || !std::has_single_bit(count) ? 1 : 0;
    case 0x56: return std::find(kManagement.begin(), kManagement.end(), opcode) != kManagement.end() ? 1 : 0;
    default: return 0;
  }
}

int is_sign_decrypt_opcode(std::uint16_t opcode, std::uint32_t flag, std::uint32_t param) {
  const std::uint32_t major = opcode & 0x7F;
  const std::uint32_t minor = (opcode >> 8) & 0x7F;
  const std::uint32_t p = param & 0xFFFF;
  switch (major) {
    case 2:
    case 4: {
      if (((opcode >> 8) & 0x77) == 0 && p == 0) return 1;
      if (minor > 4 && minor != 8) return 0;
      const std::uint32_t m = p & 3;
      const std::uint32_t h = (minor == 0 || minor == 8) ? (p >> 15) & 1 : 0;
      if (m == 0 || m == 3) return (minor == 3 || minor == 4 || h == 1) ? 1 : 0;
      return (minor == 1 || minor == 2 || h == 0) ? 1 : 0;
    }
    case 7: return (p == 7 || (flag & 1) == 0) ? 1 : 0;
    case 14: {
      const std::uint32_t kind = (opcode >> 8) & 0xF;
      return kind == 7 || kind == 9 ? 1 : 0;
    }
    case 24: return (opcode & 0x1FF) == 0x118 ? 1 : 0;
    case 30: return (minor >> 4) == 6 ? 1 : 0;
    default: return 0;
  }
}

int is_valid_sm_flags(std::uint32_t value) {
  return value == 0 || value == 1 || value == 2 || value == 4 ? 1 : 0;
}

int is_valid_counter_width(std::uint32_t width) {
  return width == 8 || width == 16 || width == 24 || width == 32 ? 1 : 0;
}

std::uint32_t validate_usekey_mvalue(std::uint32_t first, std::uint32_t second) {
  const std::uint32_t a = first & 0xFF;
  const std::uint32_t b = second & 0xFF;
  if (a == 0 && b == 0) return 0;
  return a >= 1 && a <= 8 ? 0 : 0x80;
}

std::uint32_t validate_config_pregen_cache_template(ByteSpan list, std::uint32_t* count) {
  if (count == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
  std::set<std::uint32_t> seen;
  std::size_t at = 0;
  std::uint32_t entries = 0;
  while (at < list.size()) {
    if (list.size() - at < 8) return codes::ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t nid = get_be32(list, at);
    const std::uint32_t length = get_be32(list, at + 4);
    if (length > list.size() - at - 8) return codes::ERR_INVALID_INPUT_PARAMS;
    if (get_curveid_from_nid(nid) == 0 || !seen.insert(nid).second) return codes::ERR_INVALID_INPUT_PARAMS;
    at += 8 + length;
    ++entries;
  }
  *count = entries;
  return 0;
}

}  // namespace quillon::request_lib
