/*
 * Judges a reply in two stages and unpacks length-prefixed values from reply payloads. The status
 * in the packet header comes first, then the response code in the sub-header at the start of the
 * payload; both go through from_u32_to_firmware_error, so they share one notion of success. The
 * array readers stand apart from these checks and work on bytes the caller has already taken out.
 */
#include "wire/response_header.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"

#include <fmt/format.h>

#include <cstring>

namespace quillon::wire {
namespace {
constexpr std::string_view kUtilTarget = "qv1_marshaling::util";
constexpr std::string_view kCommonTarget = "qv1_marshaling::common";
}  // namespace

std::expected<ResponseHeader, support::ConversionError> ResponseHeader::read(support::ByteReader& cursor) {
  auto bytes = cursor.take(kSize);
  if (!bytes) return std::unexpected(bytes.error());
  return ResponseHeader{get_be32(*bytes, 0), get_be32(*bytes, 4), get_be32(*bytes, 8), get_be32(*bytes, 12)};
}

std::string ResponseHeader::debug_string() const {
  return fmt::format("ResponseHeader {{ ulResponseCode: {}, ulFlags: {}, ulTotalSize: {}, ulBufferSize: {} }}",
                     ulResponseCode, ulFlags, ulTotalSize, ulBufferSize);
}

FirmwareResult verify_response_headers(const HsmResponse& response, std::string_view name) {
  // The status goes first so that a failed reply with a payload too short for the sub-header
  // reports its firmware error, not a conversion error.
  if (auto status = response.verify_header(); !status) return status;
  log::debug(kUtilTarget, "HSM returned RET_OK response code for {}.", name);
  support::ByteReader cursor(response.payload());
  auto header = ResponseHeader::read(cursor);
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  log::debug(kUtilTarget, "Successfully processed response of {}.", name);
  return verify_l3_header(*header, name);
}

FirmwareResult verify_l3_header(const ResponseHeader& header, std::string_view name) {
  auto result = from_u32_to_firmware_error(header.ulResponseCode);
  if (result) log::debug(kUtilTarget, "Operation: {} was successful.", name);
  return result;
}

std::expected<std::uint16_t, ReadValueFromArrayError> get_length_from_length_value_array(
    std::span<const std::uint8_t> bytes) {
  // Only the two prefix bytes are required here. The array 00 05 with nothing after it yields 5;
  // get_value_from_length_value_array compares that with what follows.
  if (bytes.size() < 2) return std::unexpected(ReadValueFromArrayError::PayloadLengthInvalid{bytes.size(), 2});
  const std::uint16_t length = get_be16(bytes, 0);
  log::trace(kCommonTarget, "Successfully parsed length of inner payload: {}", length);
  return length;
}

// The value may be decrypted plaintext: it is moved to the front of the
// reply's own block instead of copied out, and every byte it leaves behind is
// wiped, so no freed block keeps a copy of it.
std::expected<std::vector<std::uint8_t>, ReadValueFromArrayError> get_value_from_length_value_array(
    std::vector<std::uint8_t> bytes) {
  auto length = get_length_from_length_value_array(bytes);
  // The size is unsigned, so subtracting 2 from 0 or 1 would wrap to a huge count and let the
  // check below pass.
  const std::size_t available = bytes.size() < 2 ? 0 : bytes.size() - 2;
  if (!length || available < *length) {
    support::secure_wipe(bytes.data(), bytes.size());
    if (!length) return std::unexpected(length.error());
    // Both numbers leave out the prefix: 00 05 AA BB reports 2 available and 5 expected.
    return std::unexpected(ReadValueFromArrayError::PayloadLengthInvalid{available, *length});
  }
  log::trace(kCommonTarget, "Successfully received response of length {} from HSM.", *length);
  // Source and destination overlap, which memcpy does not allow.
  std::memmove(bytes.data(), bytes.data() + 2, *length);
  // Must come before the resize, while these bytes still belong to the vector. For 00 03 AA BB CC
  // DD the move leaves AA BB CC BB CC DD, and the last three bytes are wiped.
  support::secure_wipe(bytes.data() + *length, bytes.size() - *length);
  bytes.resize(*length);
  return bytes;
}

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/response_header.gen.inc"
