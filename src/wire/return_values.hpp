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

// Codes this client names in its own logic.
namespace codes {
inline constexpr std::uint32_t RET_OK = 0;
inline constexpr std::uint32_t RET_INVALID_INPUT = 129;
inline constexpr std::uint32_t RET_AUTH_SUCCESS = 149;
inline constexpr std::uint32_t RET_USER_LOGGED_IN = 156;
inline constexpr std::uint32_t RET_CLUSTER_OPERATION_INCOMPLETE = 0x30000081;
inline constexpr std::uint32_t ONDREL_INVALID_OPERATION = 0x40000048;
inline constexpr std::uint32_t ONDREL_MALLOC_FAIL = 0x4000004A;
inline constexpr std::uint32_t ONDREL_INVALID_MSG = 0x4000004B;
// Host library codes of the request encoders (texts in `Qox2ResultAsString`).
inline constexpr std::uint32_t ERR_TEMPLATE_SETUP = 0x4000008B;        // "Failed to setup object template"
inline constexpr std::uint32_t ERR_TEMPLATE_GET = 0x4000008C;          // "Failed to get object template from an object"
inline constexpr std::uint32_t ERR_MEMORY_ALLOC_FAILURE = 0x40000101;  // "Failed to allocate the memory"
inline constexpr std::uint32_t ERR_INVALID_OPCODE = 0x40000112;
inline constexpr std::uint32_t ERR_ILLEGAL_INPUT_LENGTH = 0x40000180;
inline constexpr std::uint32_t ERR_ILLEGAL_BLOCK_TYPE = 0x40000185;
inline constexpr std::uint32_t ERR_UNSUPPORTED_INPUT_LENGTH = 0x40000188;
inline constexpr std::uint32_t ERR_NO_BOARD_MEMORY = 0x40000203;       // "Not enough memory on board for operation"
inline constexpr std::uint32_t ERR_INVALID_ARGUMENTS = 0x40000206;     // "Invalid arguments are passed"
inline constexpr std::uint32_t ERR_BUFFER_TOO_SMALL = 0x4000020E;      // "Buffer is too small for result"
inline constexpr std::uint32_t ERR_INCORRECT_ARG_LENGTH = 0x4000020F;  // "Incorrect argument length"
inline constexpr std::uint32_t ERR_INVALID_INPUT_PARAMS = 0x4000021C;  // "Invalid Input Data/Params"
inline constexpr std::uint32_t ERR_TRY_OTHER_LABEL = 0x40000231;       // "try with other label"
inline constexpr std::uint32_t ERR_INPUT_TOO_BIG = 0x40000232;         // "Input buffer is too big to be sent"
inline constexpr std::uint32_t ERR_INVALID_DEVICE_ID = 0x40000235;     // "HSM ERROR: Device ID is invalid"
inline constexpr std::uint32_t ERR_INVALID_STRING_OP = 0x44400084;     // "ERROR: Invalid string operation"
inline constexpr std::uint32_t ERR_INVALID_MEMCPY_OP = 0x44400085;
}  // namespace codes

// The fixed, NUL-terminated text of a code (a default text for codes without
// one of their own). Never null; static storage.
const char* Qox2ResultAsString(std::uint32_t code);

// True when an incomplete cluster operation counts as success for the given
// request opcode.
bool is_valid_cluster_ha_op_response(std::uint16_t opcode, std::uint32_t code);

}  // namespace quillon::wire
