#pragma once
// The M value of a quorum service on one HSM: how many approvals a token of
// that service needs.

#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::wire {

namespace get_m_value {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::get_m_value";

}  // namespace get_m_value
}  // namespace quillon::wire

// The error types, from their table.
#include "wire/commands/m_value.gen.hpp"

namespace quillon::wire {
namespace get_m_value {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service);
// The M value travels in the sub-header's third word and must fit a byte.
std::expected<std::uint8_t, FirmwareError> process_response(const HsmResponse& response);

}  // namespace get_m_value

namespace set_m_value {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::set_m_value";

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service,
                                                       std::uint8_t m_value);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace set_m_value

}  // namespace quillon::wire
