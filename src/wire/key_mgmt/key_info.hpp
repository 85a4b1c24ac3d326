#pragma once
// What an HSM tells about one existing key: its key information (opcode 16)
// and its public-key bytes (opcode 31).

#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::wire::key_info {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::key_info";

}  // namespace quillon::wire::key_info
namespace quillon::wire::export_public_key {

struct ExportPublicKeyResponseErrorCases {
  struct Firmware {
    FirmwareError error;
    static constexpr core::ErrorCase row{"Firmware", "Failed to get ExportPublicKey response. Error: {}", false, false};
    const core::QuillonInnerError& inner() const { return error; }
    std::string text() const { return core::format_error_text(row.text, error.to_string()); }
  };
  using ResponseMalformed = key_mgmt::Message<"ResponseMalformed", true, true>;
  using List = core::CaseList<Firmware, ResponseMalformed>;
};

}  // namespace quillon::wire::export_public_key

// Written below the table; their bodies are compiled from it.
namespace quillon::wire::key_info {
class KeyInfoConversionError;
}  // namespace quillon::wire::key_info

// The error types, from their table.
#include "wire/key_mgmt/key_info.gen.hpp"

namespace quillon::wire::key_info {

// A key-information reply that names no user.
struct InvalidUserCountCase {
  std::uint64_t count;
  std::uint64_t minimum;
  static constexpr core::ErrorCase row{"InvalidUserCount", "Invalid user count: {}. Minimum user count is: {}.", false,
                                       false};
  auto fields() const { return std::tie(count, minimum); }
};
class KeyInfoConversionError : public core::VariantError<KeyInfoConversionError, InvalidUserCountCase> {
 public:
  using VariantError::VariantError;
  using InvalidUserCount = InvalidUserCountCase;
};

struct GetKeyInfoResponse {
  std::vector<std::uint32_t> u32_values;
  // The users after the first.
  std::vector<std::uint16_t> other_user_ids;
  std::uint16_t first_user_id = 0;
  std::uint8_t low_nibble = 0;
  std::uint8_t last_byte = 0;
  friend bool operator==(const GetKeyInfoResponse&, const GetKeyInfoResponse&) = default;
};

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle);
// A reply too short at any field, or naming no user, is `HsmResponseProcessing`.
std::expected<GetKeyInfoResponse, FirmwareError> process_response(HsmResponse response);

}  // namespace quillon::wire::key_info

namespace quillon::wire::export_public_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::export_public_key";
inline constexpr std::uint32_t kKeyBufferSize = 1024;

// Note the order: key handle first.
std::expected<HsmRequest, ExportPublicKeyRequestError> create_export_public_key_request(std::uint64_t key_handle,
                                                                                        std::uint32_t session_handle);
std::expected<std::vector<std::uint8_t>, ExportPublicKeyResponseError> process_export_public_key_response(
    HsmResponse response);

}  // namespace quillon::wire::export_public_key
