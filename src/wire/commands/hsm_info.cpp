#include "wire/commands/hsm_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/encoders/session.hpp"
#include "wire/response_header.hpp"

#include <fmt/format.h>

namespace quillon::wire::get_hsm_info {

CreateGetHSMInfoRequestError CreateGetHSMInfoRequestError::from(const HsmRequestFfiError& error) {
  log::error(kLogTarget, "HsmRequestFfiError: {}", error.debug_string());
  if (const auto* unhandled = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
    return CreateGetHSMInfoRequestError(FfiUnhandledRc{fmt::format("qv1_api Return Code: {}", unhandled->code)});
  }
  return CreateGetHSMInfoRequestError(InternalError{core::box_error(error)});
}

std::expected<HsmRequest, CreateGetHSMInfoRequestError> create_request(std::uint32_t session_handle) {
  log::trace(kLogTarget, "Creating GetHSMInfo request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [session_handle](encoded_request* record) {
    return Qox2GetHSMInfoCommon(session_handle, record, kSelector, kOpcode);
  });
  if (!request) return std::unexpected(CreateGetHSMInfoRequestError::from(request.error()));
  return std::move(*request);
}

std::expected<HsmInfo, FirmwareError> process_response(const HsmResponse& response) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  support::ByteReader reader(response.payload());
  auto header = ResponseHeader::read(reader);
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  auto info = read_hsm_info_fields(reader);
  if (!info) return std::unexpected(FirmwareError::from(info.error()));
  log::trace(kLogTarget, "Successfully processed response of getting HSM info.");
  if (auto code = verify_l3_header(*header, "hsm info"); !code) return std::unexpected(code.error());
  log::trace(kLogTarget, "GetHSMInfo response successful.");
  return std::move(*info);
}

}  // namespace quillon::wire::get_hsm_info

// The compiled bodies of the error types declared in the header.
#include "wire/commands/hsm_info.gen.inc"
