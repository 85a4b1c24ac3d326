/*
 * Builds the application initialization request and decodes its reply into the two values the
 * caller keeps. The request comes from an encoder call wrapped by HsmRequest, and encoder failures
 * are mapped to this command's own error type. A reply passes three gates in order: the response
 * header, the payload size, then the response code inside the payload. Only after all three are
 * the values read.
 */
#include "wire/commands/app_init.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/element.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>

namespace quillon::wire::app_initialize {
namespace {

// The size of this record is what the reply payload is matched against, so it must hold raw bytes
// only and gain no padding.
struct alignas(4) InitializeReplyRecord {
  std::uint8_t bytes[kReplySize];
};
static_assert(sizeof(InitializeReplyRecord) == kReplySize);

}  // namespace

AppInitializeError AppInitializeError::from(const HsmRequestFfiError& error) {
  log::error(kLogTarget, "HsmRequestFfiError received during app initialization: {}", error.debug_string());
  if (const auto* unhandled = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
    // This one code gets its own case and loses its number; other codes keep theirs in the text,
    // so 7 becomes "C API Return Code: 7".
    if (unhandled->code == codes::ERR_INVALID_INPUT_PARAMS) return AppInitializeError(CApiInvalidParameterSpecified{});
    return AppInitializeError(FfiUnhandledRc{fmt::format("C API Return Code: {}", unhandled->code)});
  }
  return AppInitializeError(UnexpectedRequestGenerationError{core::box_error(error)});
}

std::expected<HsmRequest, AppInitializeError> ApplInitializeCommand::create_initialize_request() {
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [](encoded_request* record) {
    return Qox2Initialize5(0, 0xFFFFFFFF, 0, kPartitionName, 0, record);
  });
  if (!request) return std::unexpected(AppInitializeError::from(request.error()));
  // The function returns a different expected type, so the request is moved out of the local one
  // rather than copied.
  return std::move(*request);
}

std::expected<InitializationProps, AppInitializeError> InitializationProps::from_hsm_response(
    const HsmResponse& response) {
  using E = AppInitializeError;
  if (auto status = response.verify_header(); !status) {
    log::error(kLogTarget, "Hsm returned failure for Application Initialize request. Error: {}",
               status.error().debug_string());
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(status.error())}));
  }
  log::trace(kLogTarget, "Successfully verified hsm response for app initialize.");
  auto record = support::get_element_from_byte_slice<InitializeReplyRecord>(response.payload());
  if (!record) {
    log::error(kLogTarget, "Failed to process response of application initialization. Response: {}. Error: {}",
               response, record.error());
    return std::unexpected(E(E::HsmResponseProcessingFailed{}));
  }
  log::trace(kLogTarget, "Successfully processed response of application initialization.");
  const std::span<const std::uint8_t> bytes(record->bytes, kReplySize);
  // The payload has its own big-endian response code, separate from the status in the header, so a
  // reply with a good header can still report a failure.
  const std::uint32_t code = get_be32(bytes, 0);
  if (code != 0) {
    log::error(kLogTarget, "HSM failed to process initialize request: {}.", code);
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(
        HsmResponseProcessingError(HsmResponseProcessingError::GeneralHsmError{"Initialize Failed", code}))}));
  }
  // The application value comes right after the 16-byte sub-header, while the flags sit inside it
  // at offset 4. Both are 32-bit integers, so swapping the initializers would compile unnoticed.
  return InitializationProps{get_be32(bytes, 16), get_be32(bytes, 4)};
}

}  // namespace quillon::wire::app_initialize

// The compiled bodies of the error types declared in the header.
#include "wire/commands/app_init.gen.inc"
