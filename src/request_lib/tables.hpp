#pragma once
// The request library's vocabulary: attribute names and codes, key
// information labels, curves, user attributes and types, services, boot
// progress ids, and a few opcode and value classifiers. Pure lookups; the
// texts are static.

#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <string_view>

namespace quillon::request_lib {

inline constexpr std::uint32_t kUnknownAttributeName = 0x11111111;

std::uint32_t attr_name_to_type(std::string_view name);
std::string_view attr_type_to_name(std::uint32_t type);
std::string_view tlvConvertTypeToString(std::uint32_t type);

// Curve name to OpenSSL NID (0 when unknown).
std::uint32_t curve_name_to_type(std::string_view name);
// Vendor curve id to name (empty when unknown: the vendor's null).
std::string_view get_curve_name_from_type(std::uint32_t curve_id);
// OpenSSL NID to vendor curve id (0 when unknown).
std::uint32_t get_curveid_from_nid(std::uint32_t nid);
int get_prime_length_from_NID(std::uint32_t nid);

int user_attr_name_to_type(std::string_view name);
std::string_view user_attr_type_to_ext_name(int type);
std::string_view user_attr_type_to_name(int type);
std::string_view get_usertype(std::uint32_t type);
std::string_view get_service_name_by_id(std::uint32_t id);
std::string_view get_boot_id_as_string(std::uint32_t id);

int is_valid_ha_op(std::uint8_t msg_type, std::uint16_t opcode, std::uint32_t flags, std::uint32_t count);
int is_sign_decrypt_opcode(std::uint16_t opcode, std::uint32_t flag, std::uint32_t param);
int is_valid_sm_flags(std::uint32_t value);
int is_valid_counter_width(std::uint32_t width);
// 0 when both low bytes are 0 or the first's low byte is 1 to 8; else 0x80.
std::uint32_t validate_usekey_mvalue(std::uint32_t first, std::uint32_t second);

// Entries {NID BE u32, length BE u32, value}: each NID a known curve, once.
std::uint32_t validate_config_pregen_cache_template(ByteSpan list, std::uint32_t* count);

}  // namespace quillon::request_lib
