#pragma once
// The HSM's code families and the fixed text of every code.
//
// The families are disjoint: firmware return values (0 and 128 to 1010),
// cluster operation codes (0x30000080 to 0x3000008B), client interface codes
// (0x40000040 to 0x4000005F) and general crypto-engine, driver and API codes.
// Each value is the code itself; `name()` is the vendor's name for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::wire {

struct HSMReturnValue {
  std::uint32_t value;
  static std::optional<HSMReturnValue> from_i64(std::int64_t n);
  std::string_view name() const;
  std::string debug_string() const { return std::string(name()); }
  // Whether a command reply headed by this status counts as an error against
  // its HSM: the code's `health` in wire/hsm_codes.def.
  bool counts_against_health() const;
};

struct ondrel_general_error_type {
  std::uint32_t value;
  static std::optional<ondrel_general_error_type> from_i64(std::int64_t n);
  std::string_view name() const;
  std::string debug_string() const { return std::string(name()); }
};

struct cluster_error_codes {
  static constexpr std::uint32_t kFirst = 0x30000080;
  static constexpr std::uint32_t kLast = 0x3000008B;
  std::uint32_t value;
  static std::optional<cluster_error_codes> from_i64(std::int64_t n);
  std::string_view name() const;
  std::string debug_string() const { return std::string(name()); }
};

struct ondrel_error_type {
  static constexpr std::uint32_t kFirst = 0x40000040;
  static constexpr std::uint32_t kLast = 0x4000005F;
  std::uint32_t value;
  static std::optional<ondrel_error_type> from_i64(std::int64_t n);
  std::string_view name() const;
  std::string debug_string() const { return std::string(name()); }
};

// A constant per named code of wire/hsm_codes.def, under the code's name.
// ERR_INVALID_ARGUMENTS names both a host library code (0x40000206, the one
// codes::ERR_INVALID_ARGUMENTS means) and a general code (0x40000102), so the
// general codes are declared in codes::general; codes:: reaches each of them
// whose name no code of its own bears.
namespace codes {

#define QUILLON_WIRE_CONSTANT(code, name) inline constexpr std::uint32_t name = code;
#define QUILLON_WIRE_NO_CONSTANT(code, name)
#define QUILLON_WIRE_IN_CODES_ReturnValue QUILLON_WIRE_CONSTANT
#define QUILLON_WIRE_IN_CODES_Cluster QUILLON_WIRE_CONSTANT
#define QUILLON_WIRE_IN_CODES_Ondrel QUILLON_WIRE_CONSTANT
#define QUILLON_WIRE_IN_CODES_General QUILLON_WIRE_NO_CONSTANT

#define HSM_CODE(code, family, name, category, health, text) QUILLON_WIRE_IN_CODES_##family(code, name)
#define HSM_LIBRARY_CODE(code, name, text) QUILLON_WIRE_CONSTANT(code, name)
#define HSM_TEXT(code, text)
#include "wire/hsm_codes.def"
#undef HSM_CODE
#undef HSM_LIBRARY_CODE

namespace general {
#define HSM_CODE(code, family, name, category, health, text) QUILLON_WIRE_IN_GENERAL_##family(code, name)
#define HSM_LIBRARY_CODE(code, name, text)
#define QUILLON_WIRE_IN_GENERAL_ReturnValue QUILLON_WIRE_NO_CONSTANT
#define QUILLON_WIRE_IN_GENERAL_Cluster QUILLON_WIRE_NO_CONSTANT
#define QUILLON_WIRE_IN_GENERAL_Ondrel QUILLON_WIRE_NO_CONSTANT
#define QUILLON_WIRE_IN_GENERAL_General QUILLON_WIRE_CONSTANT
#include "wire/hsm_codes.def"
}  // namespace general
// Qualified lookup looks through this directive only for names codes:: does
// not declare itself.
using namespace general;

#undef HSM_CODE
#undef HSM_LIBRARY_CODE
#undef HSM_TEXT
#undef QUILLON_WIRE_CONSTANT
#undef QUILLON_WIRE_NO_CONSTANT
#undef QUILLON_WIRE_IN_CODES_ReturnValue
#undef QUILLON_WIRE_IN_CODES_Cluster
#undef QUILLON_WIRE_IN_CODES_Ondrel
#undef QUILLON_WIRE_IN_CODES_General
#undef QUILLON_WIRE_IN_GENERAL_ReturnValue
#undef QUILLON_WIRE_IN_GENERAL_Cluster
#undef QUILLON_WIRE_IN_GENERAL_Ondrel
#undef QUILLON_WIRE_IN_GENERAL_General

}  // namespace codes

// The fixed, NUL-terminated text of a code (a default text for codes without
// one of their own). Never null; static storage.
const char* Qox2ResultAsString(std::uint32_t code);

// True when an incomplete cluster operation counts as success for the given
// request opcode.
bool is_valid_cluster_ha_op_response(std::uint16_t opcode, std::uint32_t code);

}  // namespace quillon::wire
