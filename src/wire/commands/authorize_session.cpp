/*
 * Builds the request that authorizes one session against another and checks the reply. The
 * builder's two handles must be set before the request is created; the reply check is static and
 * needs no builder. Creation and reply handling report through separate error types. A successful
 * reply yields no data, just the absence of an error.
 */
#include "wire/commands/authorize_session.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/element.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/session.hpp"

#include <fmt/format.h>

namespace quillon::wire::authorize_session {
namespace {

// Exactly the response sub-header: a longer or shorter payload is rejected as a processing
// failure.
struct alignas(4) AuthorizeReplyRecord {
  std::uint8_t bytes[16];
};

}  // namespace

// Invalid parameters get no case of their own here, unlike in application initialization; the
// return code survives only as decimal text inside FfiUnhandledRc.
AuthorizeSessionError AuthorizeSessionError::from(const HsmRequestFfiError& error) {
  log::error(kLogTarget, "HsmRequestFfiError received during authorize session: {}", error.debug_string());
  if (const auto* unhandled = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
    return AuthorizeSessionError(FfiUnhandledRc{fmt::format("C API Return Code: {}", unhandled->code)});
  }
  return AuthorizeSessionError(UnexpectedRequestGenerationError{core::box_error(error)});
}

std::expected<HsmRequest, AuthorizeSessionError> AuthorizeSessionCommandBuilder::create_authorize_request() const {
  using E = AuthorizeSessionError;
  // Only absence is tested, so a handle of 0 is passed on to the encoder. When both are missing,
  // the session handle is the one reported.
  if (!session_handle) return std::unexpected(E(E::InvalidSessionHandle{}));
  if (!target_session_handle) return std::unexpected(E(E::InvalidTargetSessionHandle{}));
  // The captures dereference the optionals, which is valid only after the two checks above. Both
  // handles have the same type, so their order in the encoder call is not guarded by the compiler.
  auto request = HsmRequest::from_qox2_fn(
      BodySecrecy::Plain, [session = *session_handle, target = *target_session_handle](encoded_request* record) {
        return Qox2AuthorizeSessionCommon(session, target, record);
      });
  if (!request) return std::unexpected(E::from(request.error()));
  return std::move(*request);
}

std::expected<void, AuthorizeSessionResponseError> AuthorizeSessionCommandBuilder::process_authorize_response(
    const HsmResponse& response) {
  using E = AuthorizeSessionResponseError;
  // The header comes first: if it reports a failure, the payload is not looked at and the header's
  // error is boxed as the cause.
  if (auto status = response.verify_header(); !status) {
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(status.error())}));
  }
  log::trace(kLogTarget, "HSM returned SUCCESS response code for authorize session.");
  auto record = support::get_element_from_byte_slice<AuthorizeReplyRecord>(response.payload());
  if (!record) {
    log::error(kLogTarget, "Failed to process response of session authorization. Response: {}. Error: {}", response,
               record.error());
    return std::unexpected(E(E::HsmResponseProcessingFailed{}));
  }
  log::trace(kLogTarget, "Successfully processed response of session authorization.");
  // The sub-header starts with its big-endian response code; bytes 00 00 00 05 read as 5 and end
  // in HsmOperationFailed with that code boxed inside.
  const std::uint32_t code = get_be32(std::span<const std::uint8_t>(record->bytes, 16), 0);
  if (code != 0) {
    log::error(kLogTarget, "HSM failed to authorize session: {}.", code);
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(
        HsmResponseProcessingError(HsmResponseProcessingError::GeneralHsmError{"Authorize Session Failed", code}))}));
  }
  log::trace(kLogTarget, "Authorize session response successful.");
  return {};
}

}  // namespace quillon::wire::authorize_session

// The compiled bodies of the error types declared in the header.
#include "wire/commands/authorize_session.gen.inc"
