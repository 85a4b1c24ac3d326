#include "wire/commands/login.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/encoders/session.hpp"
#include "wire/response_header.hpp"

#include <limits>

namespace quillon::wire {

namespace login {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t user_type,
                                                       const Username& username, support::SecretVec password,
                                                       std::optional<support::Sha256Rsa2048Signature> signature) {
  if (password.empty() || password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(RequestError(RequestError::InvalidPasswordLength{password.size()}));
  }
  log::trace(kLogTarget, "Validated all login parameters. Creating login hsm request.");
  const OptBytes signature_bytes = signature ? OptBytes(signature->bytes()) : std::nullopt;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2LoginHSMCommon(session_handle, user_type, username.bytes(), password.inner_secret(), signature_bytes, 0,
                              record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "login");
}

}  // namespace login

namespace logout {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle) {
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [session_handle](encoded_request* record) {
    return Qox2LogoutHSMCommon(session_handle, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "logout");
}

}  // namespace logout

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/commands/login.gen.inc"
