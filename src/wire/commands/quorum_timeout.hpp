#pragma once
// The quorum token timeouts of one HSM: how long its tokens stay valid. Get
// and set share opcode 224 and differ in the encoder's sub-command.

#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::wire {

namespace get_token_timeout {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::get_token_timeout";

}  // namespace get_token_timeout
}  // namespace quillon::wire

// The error types, from their table.
#include "wire/commands/quorum_timeout.gen.hpp"

namespace quillon::wire {
namespace get_token_timeout {

// The two timeouts in seconds, in the order the reply carries them.
struct GetTokenTimeoutResponse {
  std::uint32_t first_timeout = 0;
  std::uint32_t second_timeout = 0;
  friend bool operator==(const GetTokenTimeoutResponse&, const GetTokenTimeoutResponse&) = default;
};

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle);
std::expected<GetTokenTimeoutResponse, FirmwareError> process_response(const HsmResponse& response);

}  // namespace get_token_timeout

namespace set_token_timeout {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::set_token_timeout";
inline constexpr std::uint64_t kMaxTimeoutSeconds = 2147483647;

// Which of the two timeout slots the request writes: kind 0 the second (flag
// word 8), kind 1 the first (flag word 4).
enum class TokenTimeoutKind : std::uint8_t { Kind0 = 0, Kind1 = 1 };

// Only the whole seconds of `timeout` are sent: 1 to 2147483647 of them. A
// negative duration counts as zero seconds.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::chrono::nanoseconds timeout,
                                                       TokenTimeoutKind kind);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace set_token_timeout

}  // namespace quillon::wire
