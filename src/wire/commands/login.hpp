#pragma once
// Login and logout of a user on the partition of one HSM, for the client's
// management session. The password arrives already prepared by the cluster
// layer and is treated as opaque secret bytes.
//
// The login request's body carries the password: its debug form shows the
// payload by length only (see `HsmRequest::debug_string`), and the password
// buffer handed in is wiped when the builder returns.

#include "support/openssl/fixed_values.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/commands/username.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quillon::wire {

namespace login {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::authentication::login";

}  // namespace login
}  // namespace quillon::wire

// The error types, from their table.
#include "wire/commands/login.gen.hpp"

namespace quillon::wire {
namespace login {

// The login request (opcode 13). `signature` is the second step of a
// two-factor login; absent for a password login.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password,
                                                       std::optional<support::Sha256Rsa2048Signature> signature);

// Header status, then the sub-header's response code.
FirmwareResult process_response(const HsmResponse& response);

}  // namespace login

namespace logout {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::authentication::logout";

// The logout request (opcode 14).
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle);

FirmwareResult process_response(const HsmResponse& response);

}  // namespace logout

}  // namespace quillon::wire
