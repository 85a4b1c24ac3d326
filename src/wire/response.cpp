/*
 * Turns received bytes into an HsmResponse, checks the payload length against the header and
 * reports failures in the error type the caller needs. Both deserializers reach from_parts, one of
 * them by way of from_slice, and then pass its result through for_the_dispatcher, which logs the
 * outcome and folds parse errors into dispatcher errors. The header status is not judged along the
 * way, so a parsed reply still has to go through verify_header before it counts as a success.
 */
#include "wire/response.hpp"

#include "log/log.hpp"
#include "wire/text_forms.hpp"

#include <algorithm>

namespace quillon::wire {
namespace {
constexpr std::string_view kResponseTarget = "qv1_marshaling::common";
}  // namespace

std::expected<HsmResponse, HsmResponseProcessingError> HsmResponse::from_parts(std::span<const std::uint8_t> header,
                                                                               std::vector<std::uint8_t> payload) {
  auto parsed = korv_msg_fixed::from_slice(header);
  if (!parsed) {
    log::error(kResponseTarget, "Failed to process the header. Error: {}", parsed.error().debug_string());
    return std::unexpected(HsmResponseProcessingError::HeaderProcessingFailed{});
  }
  // Either length will do: with in_len 16 and out_len 24, a payload of 16 or 24 bytes passes and
  // one of 20 is refused.
  if (payload.size() != parsed->in_len && payload.size() != parsed->out_len) {
    log::error(kResponseTarget,
               "Invalid response received from the HSM. Response payload length: {}. Response header: {}",
               payload.size(), *parsed);
    return std::unexpected(HsmResponseProcessingError::InvalidResponsePayloadReceived{});
  }
  return HsmResponse(*parsed, std::move(payload));
}

std::expected<HsmResponse, HsmResponseProcessingError> HsmResponse::from_slice(std::span<const std::uint8_t> packet) {
  // Capped at the packet size because span::first must not be asked for more bytes than exist. A
  // packet shorter than a header leaves an empty payload.
  const std::size_t cut = std::min(packet.size(), korv_msg_fixed::kSize);
  return from_parts(packet.first(cut),
                    std::vector<std::uint8_t>(packet.begin() + static_cast<std::ptrdiff_t>(cut), packet.end()));
}

namespace {
std::expected<HsmResponse, DispatcherStrategyError> for_the_dispatcher(
    std::expected<HsmResponse, HsmResponseProcessingError> response) {
  if (response) {
    log::trace(kResponseTarget, "Processing response with header: {}", response->header());
    return std::move(*response);
  }
  log::error(kResponseTarget, "HsmResponseProcessingError: {}", response.error().debug_string());
  // Both parse failures look the same to the dispatcher; the line logged above still tells them
  // apart.
  if (response.error().is<HsmResponseProcessingError::HeaderProcessingFailed>() ||
      response.error().is<HsmResponseProcessingError::InvalidResponsePayloadReceived>()) {
    return std::unexpected(DispatcherStrategyError::SliceToStructFailed{});
  }
  return std::unexpected(DispatcherStrategyError::Disconnected{});
}
}  // namespace

std::expected<HsmResponse, DispatcherStrategyError> HsmResponse::deserializer(std::span<const std::uint8_t> packet) {
  return for_the_dispatcher(from_slice(packet));
}

std::expected<HsmResponse, DispatcherStrategyError> HsmResponse::deserializer(std::span<const std::uint8_t> header,
                                                                              std::vector<std::uint8_t> payload) {
  return for_the_dispatcher(from_parts(header, std::move(payload)));
}

std::expected<std::uint16_t, DispatcherStrategyError> HsmResponse::payload_len(std::span<const std::uint8_t> bytes) {
  // Only the header is needed, so this works before the payload has arrived. It reports in_len,
  // although from_parts accepts a payload of out_len bytes too.
  auto header = korv_msg_fixed::from_slice(bytes);
  if (!header) {
    log::error(kResponseTarget, "Failed to convert partial packet to Hsm header. Error: {}",
               header.error().debug_string());
    return std::unexpected(DispatcherStrategyError::SliceToStructFailed{});
  }
  return header->in_len;
}

FirmwareResult HsmResponse::verify_header() const {
  return from_u32_to_firmware_error(header_.status);
}

SecretHsmResponse HsmResponse::into_secret_response() && {
  // Taken over whole: shrinking first would free a copy of the secret unwiped.
  return SecretHsmResponse(header_, support::SecretVec(std::move(payload_)));
}

std::string HsmResponse::debug_string() const {
  return fmt::format("HsmResponse {{ header: {}, payload: {} }}", header_.debug_string(), byte_list(payload_));
}

// The header is carried over by into_secret_response, so the verdict is the same before and after
// that conversion.
FirmwareResult SecretHsmResponse::verify_header() const {
  return from_u32_to_firmware_error(header_.status);
}

}  // namespace quillon::wire
