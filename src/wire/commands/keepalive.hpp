#pragma once
// The keep-alive probe that the keep-alive worker sends on every link, and
// its reply check.

#include "wire/commands/error_cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quillon::wire::keep_alive {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::keep_alive";
inline constexpr std::uint8_t kKeepAliveMsgType = 3;

// The bare 56-byte header with msg_type 3.
HsmRequest create_keepalive_request();

// Valid exactly when the reply's msg_type is 3. The status is deliberately not
// looked at: the HSM answers a keep-alive with whatever status it has pending,
// and the link is alive as long as it answers at all. Otherwise the text
// "message type <n>", which callers wrap in `KeepAliveResponseError`.
std::expected<void, std::string> is_keepalive_response_valid(const HsmResponse& response);

}  // namespace quillon::wire::keep_alive

// The error types, from their table.
#include "wire/commands/keepalive.gen.hpp"
