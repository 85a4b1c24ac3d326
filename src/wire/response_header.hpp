#pragma once
// The checks a reply passes before its payload is decoded: the header status
// and the response code of the 16-byte big-endian response sub-header that
// begins most payloads. Also the readers of length-value arrays (a big-endian
// u16 length followed by at least that many bytes) that begin RSA and ECDSA
// replies.

#include "error/inner_error.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/response.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::wire {

struct ResponseHeader {
  static constexpr std::size_t kSize = 16;

  std::uint32_t ulResponseCode = 0;
  std::uint32_t ulFlags = 0;
  std::uint32_t ulTotalSize = 0;
  std::uint32_t ulBufferSize = 0;

  // Reads the four big-endian fields; the cursor advances by 16, or moves to
  // the end when fewer than 16 bytes remain.
  static std::expected<ResponseHeader, support::ConversionError> read(support::ByteReader& cursor);
  std::string debug_string() const;
  friend bool operator==(const ResponseHeader&, const ResponseHeader&) = default;
};

// Header status, then the sub-header at payload offset 0. `name` names the
// command in log lines.
FirmwareResult verify_response_headers(const HsmResponse& response, std::string_view name);
// The sub-header's response code.
FirmwareResult verify_l3_header(const ResponseHeader& header, std::string_view name);

namespace read_value_error {
using core::ErrorCase;
struct PayloadLengthInvalid {
  std::size_t available;
  std::size_t expected;
  static constexpr ErrorCase row{"PayloadLengthInvalid", "Payload length {} is smaller than expected {}.", false,
                                 false};
  auto fields() const { return std::tie(available, expected); }
};
struct UnexpectedLengthConversionError {
  static constexpr ErrorCase row{"UnexpectedLengthConversionError",
                                 "Unexpected conversion when converting length bytes to int type.", false, false};
};
}  // namespace read_value_error

class ReadValueFromArrayError
    : public core::VariantError<ReadValueFromArrayError, read_value_error::PayloadLengthInvalid,
                                read_value_error::UnexpectedLengthConversionError> {
 public:
  using VariantError::VariantError;
  using PayloadLengthInvalid = read_value_error::PayloadLengthInvalid;
  using UnexpectedLengthConversionError = read_value_error::UnexpectedLengthConversionError;
};

std::expected<std::uint16_t, ReadValueFromArrayError> get_length_from_length_value_array(
    std::span<const std::uint8_t> bytes);
// The value bytes, moved to the front of `bytes` itself; whatever follows
// them is wiped and dropped.
std::expected<std::vector<std::uint8_t>, ReadValueFromArrayError> get_value_from_length_value_array(
    std::vector<std::uint8_t> bytes);

}  // namespace quillon::wire

// The bodies of the error types, from their table.
#include "wire/response_header.gen.hpp"
