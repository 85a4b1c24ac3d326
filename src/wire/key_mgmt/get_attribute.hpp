/*
 * Declares the calls for reading an attribute, with a separate error class for each stage:
 * building the request, checking the reply, and decoding a template list. An error class is a
 * variant over small case structs, each with a static row that gives its name and message, and
 * with fields() where the message has placeholders to fill. Cases needed by two stages are defined
 * once and aliased in the second. The generated header is included last because its declarations
 * name the error classes defined here.
 */
#pragma once
// Reading one attribute of an object (opcode 19): an ordinary attribute into
// a reply buffer sized for its kind, or a wrap or unwrap template, whose
// value is a list of attribute entries rebuilt by `build_template_from`.
//
// Reply payload: the 16-byte response sub-header, the big-endian value
// length, then the value.

#include "core/attribute.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"
#include "wire/response_header.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

namespace quillon::wire::get_attribute {

// These two codes go straight into the request as its attribute type. Templates therefore bypass
// reply_buffer_size, and the caller chooses the buffer length.
inline constexpr std::uint32_t kWrapTemplateCode = attribute_id::CKA_WRAP_TEMPLATE;
inline constexpr std::uint32_t kUnwrapTemplateCode = attribute_id::CKA_UNWRAP_TEMPLATE;

namespace create_error {
// A case without data has no fields(), in keeping with a message that has no placeholder.
struct TypeCastFailed {
  static constexpr core::ErrorCase row{"TypeCastFailed", "try_into failure, could not cast to required type", true,
                                       false};
};
struct DataBufferTooLarge {
  static constexpr core::ErrorCase row{"DataBufferTooLarge", "Could not convert data_buffer length to u16", true,
                                       false};
};
using Internal = key_mgmt::Boxed<"Internal", "Internal error when creating request: {}", key_mgmt::Answer::Yes,
                                 key_mgmt::Answer::No>;
// Shared with the reply stage, where get_header returns it when the header check reports an
// invalid length.
struct DataBufferTooSmall {
  static constexpr core::ErrorCase row{"DataBufferTooSmall", "Data buffer provided is too small", true, false};
};
using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<"Provider does not support Attribute: {}", true>;
}  // namespace create_error

// A new case has to be added twice: in the base class list, which makes it a possible value, and
// as an alias below, which lets callers name it through this class.
class CreateGetAttributeRequestError
    : public core::VariantError<CreateGetAttributeRequestError, create_error::TypeCastFailed,
                                create_error::DataBufferTooLarge, create_error::Internal,
                                create_error::DataBufferTooSmall, create_error::FfiUnhandledRc,
                                create_error::UnsupportedAttribute> {
 public:
  using VariantError::VariantError;
  using TypeCastFailed = create_error::TypeCastFailed;
  using DataBufferTooLarge = create_error::DataBufferTooLarge;
  using Internal = create_error::Internal;
  using DataBufferTooSmall = create_error::DataBufferTooSmall;
  using FfiUnhandledRc = create_error::FfiUnhandledRc;
  using UnsupportedAttribute = create_error::UnsupportedAttribute;
};

namespace response_error {
using TypeCastFailed = create_error::TypeCastFailed;
// Covers a payload shorter than the fixed part as well as a failed read inside it; the reason text
// tells the two apart.
struct HeaderMalformed {
  std::string reason;
  static constexpr core::ErrorCase row{"HeaderMalformed", "Response header could not be parsed due to {}", true, true};
  // std::tie holds references, so the tuple must not outlive the case it was taken from.
  auto fields() const { return std::tie(reason); }
};
// Holds the code from the sub-header inside the payload. A failure found by the outer header check
// arrives as FirmwareError instead.
struct HsmOperationFailed {
  std::uint32_t code;
  static constexpr core::ErrorCase row{"HsmOperationFailed", "Response header has a non-zero response code of {}.",
                                       true, false};
  auto fields() const { return std::tie(code); }
};
// `expected` is the length the HSM announced and `actual` the number of bytes after the fixed
// part. Surplus bytes are no mismatch, so when process_get_attribute_response raises this,
// `actual` is the smaller one.
struct ResponseLengthMismatch {
  std::uint64_t expected;
  std::uint64_t actual;
  static constexpr core::ErrorCase row{"ResponseLengthMismatch",
                                       "Expected attribute data to be {} bytes, but was {} bytes.", true, false};
  // The order has to match the placeholders. Both members have the same type, so a swapped pair
  // would still compile and print the numbers the wrong way round.
  auto fields() const { return std::tie(expected, actual); }
};
using DataBufferTooSmall = create_error::DataBufferTooSmall;
using FirmwareError = core::WrapCase<"FirmwareError", wire::FirmwareError>;
}  // namespace response_error

// The parsers can raise these in a fixed order: first FirmwareError or DataBufferTooSmall from the
// header check, then HeaderMalformed, then HsmOperationFailed, and last ResponseLengthMismatch. A
// later case therefore implies that the earlier checks passed.
class GetAttributeResponseError
    : public core::VariantError<GetAttributeResponseError, response_error::TypeCastFailed,
                                response_error::HeaderMalformed, response_error::HsmOperationFailed,
                                response_error::ResponseLengthMismatch, response_error::DataBufferTooSmall,
                                response_error::FirmwareError> {
 public:
  using VariantError::VariantError;
  using TypeCastFailed = response_error::TypeCastFailed;
  using HeaderMalformed = response_error::HeaderMalformed;
  using HsmOperationFailed = response_error::HsmOperationFailed;
  using ResponseLengthMismatch = response_error::ResponseLengthMismatch;
  using DataBufferTooSmall = response_error::DataBufferTooSmall;
  using FirmwareError = response_error::FirmwareError;
};

namespace build_error {
// Stands for the size failures of a list: a short list header, a short entry header, a value
// longer than what is left, or bytes after the last entry. Only the reason text separates them.
struct DataMalformed {
  std::string reason;
  static constexpr core::ErrorCase row{"DataMalformed", "HSM response could not be interpreted due to {}", true, false};
  auto fields() const { return std::tie(reason); }
};
// Keeps the raw type from the reply, since there is no attribute kind to report for it.
struct UnexpectedHsmAttribute {
  std::uint32_t type;
  static constexpr core::ErrorCase row{"UnexpectedHsmAttribute", "HSM response included an unknown attribute ID {}",
                                       true, false};
  auto fields() const { return std::tie(type); }
};
// A value that fails to convert while a list is decoded is not reported through this case; it
// stays in the returned vector as a CopyAttributeError.
struct ConversionError {
  static constexpr core::ErrorCase row{"ConversionError", "Type conversion failed", true, false};
};
struct Overflow {
  static constexpr core::ErrorCase row{"Overflow", "An overflow was encountered while processing the returned data",
                                       true, false};
};
}  // namespace build_error

// Means that no list is returned at all, in contrast to the errors of single entries, which travel
// inside a successful result.
class BuildTemplateError
    : public core::VariantError<BuildTemplateError, build_error::DataMalformed, build_error::UnexpectedHsmAttribute,
                                build_error::ConversionError, build_error::Overflow> {
 public:
  using VariantError::VariantError;
  using DataMalformed = build_error::DataMalformed;
  using UnexpectedHsmAttribute = build_error::UnexpectedHsmAttribute;
  using ConversionError = build_error::ConversionError;
  using Overflow = build_error::Overflow;
};

// The first 20 bytes of the reply.
struct GetAttributeResponse {
  ResponseHeader header;
  // The length as announced by the HSM. get_header does not compare it with the bytes that follow;
  // process_get_attribute_response does so before using it.
  std::uint32_t ulAttrLen = 0;
  std::string debug_string() const;
};

// The reply buffer size asked for each kind; none for kinds this request
// cannot read.
std::optional<std::uint32_t> reply_buffer_size(core::AttributeKind kind);

// Only the kind of `attribute` selects the type code and the buffer size. Its value plays no part
// in the request, but the whole attribute is carried in UnsupportedAttribute when the kind cannot
// be read.
std::expected<HsmRequest, CreateGetAttributeRequestError> create_get_attribute_request(
    std::uint32_t session_handle, std::uint64_t key_handle, const core::Attribute& attribute);
// Reads the wrap template when `wrap_template` is true and the unwrap template otherwise;
// `buffer_length` is passed on as given.
std::expected<HsmRequest, CreateGetAttributeRequestError> create_get_attribute_request_for_template(
    std::uint32_t session_handle, std::uint64_t key_handle, bool wrap_template, std::uint32_t buffer_length);

// The checked fixed part and the bytes after it.
std::expected<std::pair<GetAttributeResponse, std::span<const std::uint8_t>>, GetAttributeResponseError> get_header(
    const HsmResponse& response);
// Exactly `ulAttrLen` value bytes; bytes after them are ignored.
std::expected<std::vector<std::uint8_t>, GetAttributeResponseError> process_get_attribute_response(
    HsmResponse response);
// The attributes of a template value, in reply order; an entry whose value
// cannot be converted is carried as its error.
std::expected<std::vector<std::expected<core::Attribute, attribute::CopyAttributeError>>, BuildTemplateError>
build_template_from(std::vector<std::uint8_t> value);

}  // namespace quillon::wire::get_attribute

// The bodies of the error types, from their table.
#include "wire/key_mgmt/get_attribute.gen.hpp"
