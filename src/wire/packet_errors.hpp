/*
 * Defines the error values that packet building, checking and parsing return, each a closed list
 * of case structs. A case holds what was known at the failure plus a static `row` with its name
 * and text template; cases with plain data expose it through `fields()`, while wrapping cases hold
 * another error and pass it on through `source()`. Cases sit in their own namespace so that one
 * can serve several error types. The generated header comes last because its instantiation
 * declarations name the finished classes.
 */
#pragma once
// The errors of the request and reply packets.

#include "error/inner_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

namespace quillon::wire {

using core::BoxedError;
using core::ErrorCase;
using core::QuillonInnerError;

namespace packet_error_cases {

// A case that wraps another error: its text and answers are the inner error's.
template <class Self>
struct Wrapping : core::BoxedInner {
  // The pointer is borrowed from `error`, so it must not be used once this case is gone.
  const QuillonInnerError* source() const { return error.get(); }
};

// Keeps the two lengths apart because no total exists to report when the sum itself fails. Once a
// sum exists but does not fit, PayloadLengthConversion carries it instead.
struct PayloadLengthCalculation {
  std::size_t extended_header_len;
  std::size_t payload_len;
  static constexpr ErrorCase row{
      "PayloadLengthCalculation",
      "Failed to compute the total payload length for the request. Extended header len: {}, payload len: {}.", false,
      false};
  // Returns references into this case, not copies, so the tuple must not outlive it. The order
  // follows the placeholders in `row`: the extended header length comes first.
  auto fields() const { return std::tie(extended_header_len, payload_len); }
};
struct PayloadLengthConversion {
  // Held as a size_t so that a sum too large for 16 bits is reported whole: 20 + 65520 = 65540 is
  // above 65535 and would otherwise wrap to 4.
  std::size_t total;
  static constexpr ErrorCase row{"PayloadLengthConversion", "Failed to convert the total payload length {} to u16.",
                                 false, false};
  auto fields() const { return std::tie(total); }
};

// The empty text in `row` adds nothing to the message of the wrapped error.
struct Internal : Wrapping<Internal> {
  static constexpr ErrorCase row{"Internal", "", false, false};
};

struct TotalLengthInvalid : Wrapping<TotalLengthInvalid> {
  static constexpr ErrorCase row{"TotalLengthInvalid", "", false, false};
};
// Both lengths have the same type, so swapping them would still compile and silently reverse the
// message. The header's value goes first: a header saying 20 where 28 is expected gives
// `header_in_len` 20 and `total` 28.
struct InputLengthMismatch {
  std::uint16_t header_in_len;
  std::uint16_t total;
  static constexpr ErrorCase row{"InputLengthMismatch",
                                 "The input length in header {} doesn't match the expected payload length {}..", false,
                                 false};
  auto fields() const { return std::tie(header_in_len, total); }
};

struct ExtendedHeaderCreation : Wrapping<ExtendedHeaderCreation> {
  static constexpr ErrorCase row{"ExtendedHeaderCreation", "Extended header creation failed. Reason: {}", false, false};
  // Puts the inner error's text into the placeholder, so the message keeps the cause: an inner
  // "Failed to convert the total payload length 65540 to u16." ends up after "Reason:".
  std::string text() const { return core::format_error_text(row.text, this->inner().to_string()); }
};
// Also the single case of HsmRequestCreationError in request.hpp, so a change here shows up in two
// error types.
struct HeaderUpdateWithPayloadLengthFailed : Wrapping<HeaderUpdateWithPayloadLengthFailed> {
  static constexpr ErrorCase row{"HeaderUpdateWithPayloadLengthFailed", "Extended header creation failed. Reason: {}",
                                 false, false};
  std::string text() const { return core::format_error_text(row.text, this->inner().to_string()); }
};

struct GeneralHsmError {
  std::string message;
  std::uint32_t response_code;
  static constexpr ErrorCase row{"GeneralHsmError", "General HSM Error: {}. Response Code: {}", true, false};
  auto fields() const { return std::tie(message, response_code); }
  // Formats the quoted form of `message`, while `fields()` hands out the raw string. The code
  // prints in decimal, so 0x10 appears as 16.
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(message), response_code); }
};
// Holds no data, so the reason a header was refused does not travel with this case.
struct HeaderProcessingFailed {
  static constexpr ErrorCase row{"HeaderProcessingFailed", "Failed to process header.", true, false};
};
struct PayloadProcessingFailed {
  std::string detail;
  static constexpr ErrorCase row{"PayloadProcessingFailed", "Failed to process payload: {}.", true, false};
  auto fields() const { return std::tie(detail); }
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(detail)); }
};
struct InvalidResponsePayloadReceived {
  static constexpr ErrorCase row{"InvalidResponsePayloadReceived", "Invalid Hsm response payload received.", true,
                                 false};
};
struct ResponseCodeProcessingFailed {
  std::string detail;
  static constexpr ErrorCase row{"ResponseCodeProcessingFailed", "Failed to process the response code: {}.", true,
                                 false};
  auto fields() const { return std::tie(detail); }
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(detail)); }
};

struct InvalidEcParamAttributeValue : Wrapping<InvalidEcParamAttributeValue> {
  static constexpr ErrorCase row{"InvalidEcParamAttributeValue",
                                 "Invalid Ec Params attribute value specified. Reason: {}", false, false};
  std::string text() const { return core::format_error_text(row.text, this->inner().to_string()); }
};
// Only a negative `nid` lacks a u32 counterpart, since every int32 from 0 up fits; -1 gives
// "Failed to convert NID -1 to u32."
struct NidToU32Conversion {
  std::int32_t nid;
  static constexpr ErrorCase row{"NidToU32Conversion", "Failed to convert NID {} to u32.", true, false};
  auto fields() const { return std::tie(nid); }
};

}  // namespace packet_error_cases

// The length of extended header plus payload cannot be computed or exceeds 16 bits.
class RequestPayloadLengthCalculationError
    : public core::VariantError<RequestPayloadLengthCalculationError, packet_error_cases::PayloadLengthCalculation,
                                packet_error_cases::PayloadLengthConversion> {
 public:
  using VariantError::VariantError;
  using PayloadLengthCalculation = packet_error_cases::PayloadLengthCalculation;
  using PayloadLengthConversion = packet_error_cases::PayloadLengthConversion;
};

// The header's `in_len` could not be updated.
class RequestUpdateLengthError : public core::VariantError<RequestUpdateLengthError, packet_error_cases::Internal> {
 public:
  using VariantError::VariantError;
  using Internal = packet_error_cases::Internal;
};

// A request whose `in_len` does not match the bytes that follow it.
class RequestVerificationError
    : public core::VariantError<RequestVerificationError, packet_error_cases::TotalLengthInvalid,
                                packet_error_cases::InputLengthMismatch> {
 public:
  using VariantError::VariantError;
  using TotalLengthInvalid = packet_error_cases::TotalLengthInvalid;
  using InputLengthMismatch = packet_error_cases::InputLengthMismatch;
};

// Separates the two steps of giving a request an extended header: building it, and storing the new
// total length in the packet header. Both cases wrap the underlying error, so
// `HsmRequest::set_extended_header_from_key_handle` can return one type for either step.
class ExtendedHeaderError : public core::VariantError<ExtendedHeaderError, packet_error_cases::ExtendedHeaderCreation,
                                                      packet_error_cases::HeaderUpdateWithPayloadLengthFailed> {
 public:
  using VariantError::VariantError;
  using ExtendedHeaderCreation = packet_error_cases::ExtendedHeaderCreation;
  using HeaderUpdateWithPayloadLengthFailed = packet_error_cases::HeaderUpdateWithPayloadLengthFailed;
};

// A reply that cannot be turned into a packet, or whose payload cannot be read.
class HsmResponseProcessingError
    : public core::VariantError<HsmResponseProcessingError, packet_error_cases::GeneralHsmError,
                                packet_error_cases::HeaderProcessingFailed, packet_error_cases::PayloadProcessingFailed,
                                packet_error_cases::InvalidResponsePayloadReceived,
                                packet_error_cases::ResponseCodeProcessingFailed> {
 public:
  using VariantError::VariantError;
  using GeneralHsmError = packet_error_cases::GeneralHsmError;
  using HeaderProcessingFailed = packet_error_cases::HeaderProcessingFailed;
  using PayloadProcessingFailed = packet_error_cases::PayloadProcessingFailed;
  using InvalidResponsePayloadReceived = packet_error_cases::InvalidResponsePayloadReceived;
  using ResponseCodeProcessingFailed = packet_error_cases::ResponseCodeProcessingFailed;
};

// Turning a curve into the encoded EC parameters of a key template failed.
class EcParamsAttributeHandlingError
    : public core::VariantError<EcParamsAttributeHandlingError, packet_error_cases::InvalidEcParamAttributeValue,
                                packet_error_cases::NidToU32Conversion> {
 public:
  using VariantError::VariantError;
  using InvalidEcParamAttributeValue = packet_error_cases::InvalidEcParamAttributeValue;
  using NidToU32Conversion = packet_error_cases::NidToU32Conversion;
};

}  // namespace quillon::wire

// The bodies of the error types, from their table.
#include "wire/packet_errors.gen.hpp"
