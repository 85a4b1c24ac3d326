/*
 * Builds the requests that read and set the M value of a service and interprets their replies.
 * Each builder hands an encoder call to HsmRequest::from_qox2_fn and turns a failure into its
 * namespace's RequestError. Replies pass verify_response_headers first; the read path then parses
 * the header a second time to get the number.
 */
#include "wire/commands/m_value.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/encoders/quorum.hpp"
#include "wire/response_header.hpp"

namespace quillon::wire {

namespace get_m_value {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service) {
  log::trace(kLogTarget, "Creating get M value request packet");
  auto request = HsmRequest::from_qox2_fn(
      BodySecrecy::Plain, [&](encoded_request* record) { return Qox2GetMValue(session_handle, service, record); });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

std::expected<std::uint8_t, FirmwareError> process_response(const HsmResponse& response) {
  if (auto checked = verify_response_headers(response, "get m value"); !checked)
    return std::unexpected(checked.error());
  // The check above yields only success or an error, so the header is read again, from the start
  // of the payload, to reach the field that holds the value.
  support::ByteReader reader(response.payload());
  auto header = ResponseHeader::read(reader);
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  // The range test must come before the cast: 255 is returned as it is, while 256 would become 0
  // if narrowed unchecked and is refused as a conversion error instead.
  if (header->ulTotalSize > 255) {
    return std::unexpected(
        FirmwareError::from(support::ConversionError(support::ConversionError::IntConversionError{})));
  }
  return static_cast<std::uint8_t>(header->ulTotalSize);
}

}  // namespace get_m_value

namespace set_m_value {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service,
                                                       std::uint8_t m_value) {
  log::trace(kLogTarget, "Creating set quorum value request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2SetMValue(session_handle, service, m_value, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return verify_response_headers(response, "set quorum value");
}

}  // namespace set_m_value

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/commands/m_value.gen.inc"
