#include "wire/response.hpp"

#include "log/log.hpp"
#include "wire/text_forms.hpp"

namespace quillon::wire {
namespace {
constexpr std::string_view kTarget = "qv1_marshaling::common";
}  // namespace

std::expected<HsmResponse, HsmResponseProcessingError> HsmResponse::from_slice(std::span<const std::uint8_t> packet) {
  auto header = korv_msg_fixed::from_slice(packet);
  if (!header) {
    log::error(kTarget, "Failed to process the header. Error: {}", header.error().debug_string());
    return std::unexpected(HsmResponseProcessingError::HeaderProcessingFailed{});
  }
  auto rest = packet.subspan(korv_msg_fixed::kSize);
  if (rest.size() != header->in_len && rest.size() != header->out_len) {
    log::error(kTarget, "Invalid response received from the HSM. Response payload length: {}. Response header: {}",
               rest.size(), *header);
    return std::unexpected(HsmResponseProcessingError::InvalidResponsePayloadReceived{});
  }
  return HsmResponse(*header, std::vector<std::uint8_t>(rest.begin(), rest.end()));
}

std::expected<HsmResponse, DispatcherStrategyError> HsmResponse::deserializer(std::span<const std::uint8_t> packet) {
  auto response = from_slice(packet);
  if (response) {
    log::trace(kTarget, "Processing response with header: {}", response->header());
    return std::move(*response);
  }
  log::error(kTarget, "HsmResponseProcessingError: {}", response.error().debug_string());
  if (response.error().is<HsmResponseProcessingError::HeaderProcessingFailed>() ||
      response.error().is<HsmResponseProcessingError::InvalidResponsePayloadReceived>()) {
    return std::unexpected(DispatcherStrategyError::SliceToStructFailed{});
  }
  return std::unexpected(DispatcherStrategyError::Disconnected{});
}

std::expected<std::uint16_t, DispatcherStrategyError> HsmResponse::payload_len(std::span<const std::uint8_t> bytes) {
  auto header = korv_msg_fixed::from_slice(bytes);
  if (!header) {
    log::error(kTarget, "Failed to convert partial packet to Hsm header. Error: {}", header.error().debug_string());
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

FirmwareResult SecretHsmResponse::verify_header() const {
  return from_u32_to_firmware_error(header_.status);
}

}  // namespace quillon::wire
