#pragma once
// The extension channel: JSON requests of the extension model carried inside
// HSM messages (msg_type 171, opcode 1), and the status check of their replies.

#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::wire::ywk_ext {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::ywk_ext";
inline constexpr std::uint8_t kExtensionMsgType = 171;
inline constexpr std::uint16_t kExtensionOpcode = 1;
inline constexpr std::uint32_t kExtensionApiVersion = 1;

// The request carrying `json_body` behind the little-endian API version 1
// (01 00 00 00). Fails only when the payload exceeds the 16-bit length field.
std::expected<HsmRequest, HsmRequestCreationError> create_ext_request(std::span<const std::uint8_t> json_body);

// The reply's JSON, unchanged, once its header status is a success.
std::expected<std::vector<std::uint8_t>, FirmwareError> process_qv1_ext_response(const HsmResponse& response,
                                                                                 std::string_view operation);

}  // namespace quillon::wire::ywk_ext
