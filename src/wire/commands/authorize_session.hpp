#pragma once
// Session authorisation: once the end-to-end channel is up, its session is
// authorised against the session the application uses.

#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quillon::wire::authorize_session {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::authorize_session";

struct AuthorizeSessionErrorCases {
  using InvalidSessionHandle = commands::PlainCase<"InvalidSessionHandle", "Invalid session handle specified.">;
  using InvalidTargetSessionHandle =
      commands::PlainCase<"InvalidTargetSessionHandle", "Invalid target session handle specified.">;
  using FfiUnhandledRc =
      commands::QuotedTextCase<"FfiUnhandledRc", "Unhandled return code received from qv1_api. Error: {}.", true,
                               false>;
  using UnexpectedHsmResponseLength =
      commands::PlainCase<"UnexpectedHsmResponseLength", "Unexpected response received from the HSM.", true, false>;
  using UnexpectedRequestGenerationError =
      commands::BoxedTextCase<"UnexpectedRequestGenerationError", "Failed to generated HSM request. Error: {}">;
  using List = core::CaseList<InvalidSessionHandle, InvalidTargetSessionHandle, FfiUnhandledRc,
                              UnexpectedHsmResponseLength, UnexpectedRequestGenerationError>;
};
class AuthorizeSessionError : public core::CaseError<AuthorizeSessionError, AuthorizeSessionErrorCases> {
 public:
  using CaseError::CaseError;
  // An encoder failure (logged): any return code becomes `FfiUnhandledRc`,
  // the rest `UnexpectedRequestGenerationError`.
  static AuthorizeSessionError from(const HsmRequestFfiError& error);
};

}  // namespace quillon::wire::authorize_session

// The error types, from their table.
#include "wire/commands/authorize_session.gen.hpp"

namespace quillon::wire::authorize_session {

struct AuthorizeSessionCommandBuilder {
  std::optional<std::uint32_t> session_handle;
  std::optional<std::uint32_t> target_session_handle;

  // The authorise request (opcode 221); both handles must be given.
  std::expected<HsmRequest, AuthorizeSessionError> create_authorize_request() const;
  // The reply payload must be exactly the 16-byte response sub-header, whose
  // response code must be zero.
  static std::expected<void, AuthorizeSessionResponseError> process_authorize_response(const HsmResponse& response);
};

}  // namespace quillon::wire::authorize_session
