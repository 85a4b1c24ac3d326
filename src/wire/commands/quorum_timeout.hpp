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

struct RequestErrorCases {
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create get token timeout request. Error: {}">;
  using List = core::CaseList<InternalError>;
};
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
 public:
  using RequestErrorOf::RequestErrorOf;
};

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

struct RequestErrorCases {
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create set token timeout request. Error: {}">;
  struct TimeoutTooLarge {
    std::uint64_t seconds;
    static constexpr core::ErrorCase row{"TimeoutTooLarge", "Provided token timeout of {} seconds is too large", false,
                                         false};
    auto fields() const { return std::tie(seconds); }
  };
  struct InvalidTimeout {
    std::uint32_t seconds;
    std::uint32_t minimum;
    static constexpr core::ErrorCase row{
        "InvalidTimeout", "Provided token timeout of {} seconds is invalid. Minimum timeout is {} second.", false,
        false};
    auto fields() const { return std::tie(seconds, minimum); }
  };
  using List = core::CaseList<InternalError, TimeoutTooLarge, InvalidTimeout>;
};
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
 public:
  using RequestErrorOf::RequestErrorOf;
};

// Only the whole seconds of `timeout` are sent: 1 to 2147483647 of them. A
// negative duration counts as zero seconds.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::chrono::nanoseconds timeout,
                                                       TokenTimeoutKind kind);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace set_token_timeout

}  // namespace quillon::wire

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::wire::get_token_timeout::RequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::set_token_timeout::RequestError>;
