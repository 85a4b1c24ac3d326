/*
 * Takes a reply apart in a fixed order, header status, exact size, then response code, and hands
 * out its bytes only when all three pass; the handle reader is the 24-byte case of that same
 * check.
 */
#include "wire/key_mgmt/reply_checks.hpp"

#include "log/log.hpp"
#include "support/conversion_error.hpp"
#include "wire/byte_order.hpp"

#include <fmt/format.h>

namespace quillon::wire::key_mgmt {

std::expected<std::span<const std::uint8_t>, FirmwareError> read_fixed_reply(const HsmResponse& response,
                                                                             std::size_t size,
                                                                             const FixedReplyTexts& texts) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  const auto payload = response.payload();
  // A longer payload is refused like a shorter one. The size must be at least 4, because the code
  // below is read from the first four bytes.
  if (payload.size() != size) {
    const support::ConversionError error(support::ConversionError::InvalidLengthOfSlice{size, payload.size()});
    log::error(texts.target, "{}",
               fmt::format(fmt::runtime(texts.unreadable), response.debug_string(), error.to_string()));
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  if (auto code = from_u32_to_firmware_error(get_be32(payload, 0)); !code) {
    log::error(texts.target, "{}", fmt::format(fmt::runtime(texts.failed), code.error().debug_string()));
    return std::unexpected(code.error());
  }
  // This is a view, so the response must outlive its use.
  return payload;
}

std::expected<std::uint64_t, FirmwareError> read_handle_reply(const HsmResponse& response,
                                                              const FixedReplyTexts& texts) {
  auto payload = read_fixed_reply(response, 24, texts);
  if (!payload) return std::unexpected(payload.error());
  // Bytes 16 to 23 end the 24-byte payload, so the size check keeps this read in bounds.
  return get_be64(*payload, 16);
}

}  // namespace quillon::wire::key_mgmt
