/*
 * Builds the requests that read one attribute of an HSM object and takes the replies apart. Both
 * public builders end in the same helper, which hands the encoder a session, an object, a type
 * code and a reply size. On the way back, get_header checks the status and splits off the fixed
 * part, and process_get_attribute_response calls it before copying the value out. For a wrap or
 * unwrap template that value is itself a list of attributes, which the caller then passes to
 * build_template_from. Nothing is remembered between a request and its reply, so the caller has to
 * know which attribute it asked for.
 */
#include "wire/key_mgmt/get_attribute.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/text_forms.hpp"

#include <fmt/format.h>

namespace quillon::wire::get_attribute {
namespace {

constexpr std::string_view kGetAttributeTarget = "qv1_marshaling::get_attribute";
// The 16-byte sub-header plus the u32 value length. get_header uses this both as the minimum
// payload size and as the place where the value starts, so it has to equal what the reader
// consumes there.
constexpr std::size_t kFixedPart = 20;
// Only the count in bytes 4 to 7 of this list header is read; the other eight bytes are skipped.
constexpr std::size_t kObjectListHeader = 12;
// A big-endian type and a big-endian value length, 4 bytes each, in front of each value.
constexpr std::size_t kEntryHeader = 8;
// Both quorum values are read under the vendor's tagged type.
constexpr std::uint32_t kQuorumReadCode = attribute_id::CKA_VENDOR_DEFINED;

using K = core::AttributeKind;

std::expected<HsmRequest, CreateGetAttributeRequestError> request(std::uint32_t session_handle,
                                                                  std::uint64_t key_handle, std::uint32_t type,
                                                                  std::uint32_t buffer_length) {
  // The reply area is always given, even when empty: the request always
  // asks for the value, never for its size alone.
  auto built = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // The encoder takes the length by address. It points at this function's own copy, so a value
    // written back there does not reach the caller.
    return Qox2GetAttributeCommon(session_handle, key_handle, type, 0, ReplyBuffer::Given, &buffer_length, record);
  });
  if (!built)
    return std::unexpected(
        key_mgmt::logged_encoder_error<CreateGetAttributeRequestError, CreateGetAttributeRequestError::Internal>(
            kGetAttributeTarget, built.error()));
  return std::move(*built);
}

BuildTemplateError malformed(std::string reason) {
  return BuildTemplateError::DataMalformed{std::move(reason)};
}

}  // namespace

std::string GetAttributeResponse::debug_string() const {
  return fmt::format("GetAttributeResponse {{ header: {}, ulAttrLen: {} }}", header.debug_string(), ulAttrLen);
}

// This table also decides which kinds can be read, since create_get_attribute_request refuses a
// kind without a size before anything is encoded. A kind added here needs a code in
// attribute::type_code too, because that result is dereferenced unchecked for all but the two
// quorum kinds.
std::optional<std::uint32_t> reply_buffer_size(core::AttributeKind kind) {
  switch (kind) {
    case K::ObjectClass:
    case K::KeyType:
    case K::ModulusBits:
    case K::Size: return 11;
    case K::EcParams:
    case K::EcPoint:
    case K::Coefficient:
    case K::Exponent1:
    case K::Exponent2:
    case K::Modulus:
    case K::Prime1:
    case K::Prime2:
    case K::PrivateExponent:
    case K::PublicExponent: return 4096;
    case K::Id:
    case K::Label: return 128;
    case K::CheckValue: return 8;
    case K::Value: return 800;
    case K::AlwaysSensitive:
    case K::Decrypt:
    case K::Derive:
    case K::Destroyable:
    case K::Encrypt:
    case K::Extractable:
    case K::Local:
    case K::Modifiable:
    case K::NeverExtractable:
    case K::Private:
    case K::Sensitive:
    case K::Sign:
    case K::Token:
    case K::Trusted:
    case K::Unwrap:
    case K::Verify:
    case K::Wrap:
    case K::WrapWithTrusted: return 1;
    case K::ManageKeyQuorumValue:
    case K::UseKeyQuorumValue: return 5;
    default: return std::nullopt;
  }
}

std::expected<HsmRequest, CreateGetAttributeRequestError> create_get_attribute_request(
    std::uint32_t session_handle, std::uint64_t key_handle, const core::Attribute& attribute) {
  const auto size = reply_buffer_size(attribute.kind());
  if (!size) return std::unexpected(CreateGetAttributeRequestError::UnsupportedAttribute{attribute});
  // Both quorum kinds are sent with the same type code, and the parsed reply is bare bytes, so
  // only the caller can tell which of the two values it holds.
  const bool quorum = attribute.kind() == K::ManageKeyQuorumValue || attribute.kind() == K::UseKeyQuorumValue;
  const std::uint32_t type = quorum ? kQuorumReadCode : *attribute::type_code(attribute.kind());
  return request(session_handle, key_handle, type, *size);
}

std::expected<HsmRequest, CreateGetAttributeRequestError> create_get_attribute_request_for_template(
    std::uint32_t session_handle, std::uint64_t key_handle, bool wrap_template, std::uint32_t buffer_length) {
  return request(session_handle, key_handle, wrap_template ? kWrapTemplateCode : kUnwrapTemplateCode, buffer_length);
}

std::expected<std::pair<GetAttributeResponse, std::span<const std::uint8_t>>, GetAttributeResponseError> get_header(
    const HsmResponse& response) {
  using E = GetAttributeResponseError;
  if (auto status = response.verify_header(); !status) {
    // A length failure is singled out as DataBufferTooSmall; other failures of the check keep
    // their own status inside FirmwareError.
    if (status.error() == FirmwareErrorKind::InvalidLength) return std::unexpected(E(E::DataBufferTooSmall{}));
    return std::unexpected(E(E::FirmwareError{status.error()}));
  }
  const auto payload = response.payload();
  log::trace(kGetAttributeTarget, "Successfully verified attribute response packet. Payload length: {}",
             payload.size());
  // This has to come before first(kFixedPart), which is undefined on a shorter span. A payload of
  // 19 bytes stops here, while one of exactly 20 passes and leaves an empty value part.
  if (payload.size() < kFixedPart) {
    return std::unexpected(E(E::HeaderMalformed{
        fmt::format("Response is {} bytes, but expected at least {} bytes.", payload.size(), kFixedPart)}));
  }
  support::ByteReader reader(payload.first(kFixedPart));
  GetAttributeResponse fixed;
  auto header = ResponseHeader::read(reader);
  auto length = reader.read_u32_be();
  // The reads follow wire order, and if both fail the header's error is the one reported.
  if (!header || !length) {
    const auto& error = !header ? header.error() : length.error();
    return std::unexpected(E(E::HeaderMalformed{fmt::format("Failed to create header from slice due to {}", error)}));
  }
  fixed.header = *header;
  fixed.ulAttrLen = *length;
  log::trace(kGetAttributeTarget, "Got header from response {}", fixed.debug_string());
  // The response code is tested after the whole fixed part has been parsed and traced, so a
  // refused operation still leaves its header in the log.
  if (fixed.header.ulResponseCode != 0) return std::unexpected(E(E::HsmOperationFailed{fixed.header.ulResponseCode}));
  return std::pair{fixed, payload.subspan(kFixedPart)};
}

std::expected<std::vector<std::uint8_t>, GetAttributeResponseError> process_get_attribute_response(
    HsmResponse response) {
  auto header = get_header(response);
  if (!header) return std::unexpected(header.error());
  const auto& [fixed, rest] = *header;
  log::trace(kGetAttributeTarget, "Attribute length = {}", fixed.ulAttrLen);
  // With ulAttrLen 8, ten remaining bytes give the first eight, while six give
  // ResponseLengthMismatch with 8 and 6. A length of 0 gives an empty vector.
  if (rest.size() < fixed.ulAttrLen) {
    return std::unexpected(
        GetAttributeResponseError::ResponseLengthMismatch{fixed.ulAttrLen, static_cast<std::uint64_t>(rest.size())});
  }
  return std::vector<std::uint8_t>(rest.begin(), rest.begin() + fixed.ulAttrLen);
}

std::expected<std::vector<std::expected<core::Attribute, attribute::CopyAttributeError>>, BuildTemplateError>
build_template_from(std::vector<std::uint8_t> value) {
  std::span<const std::uint8_t> rest(value);
  if (rest.size() < kObjectListHeader) {
    return std::unexpected(malformed(fmt::format("Expected {} bytes for Qv1AttributeList, but got {} from the HSM",
                                                 kObjectListHeader, rest.size())));
  }
  // The count comes from the reply and is not used to reserve memory. A count that is too high
  // ends at one of the size checks in the loop, and one that is too low ends at the check for
  // leftover bytes.
  const std::uint32_t count = get_be32(rest, 4);
  rest = rest.subspan(kObjectListHeader);
  log::trace(kGetAttributeTarget, "num_attributes = {}", count);
  std::vector<std::expected<core::Attribute, attribute::CopyAttributeError>> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (rest.size() < kEntryHeader) {
      return std::unexpected(
          malformed(fmt::format("Wanted to consume {} bytes to get attribute header, but was only {} bytes left.",
                                kEntryHeader, rest.size())));
    }
    log::trace(kGetAttributeTarget, "Attribute header = {}", byte_list(rest.first(kEntryHeader)));
    const std::uint32_t type = get_be32(rest, 0);
    const std::uint32_t length = get_be32(rest, 4);
    rest = rest.subspan(kEntryHeader);
    // The entry header is already cut off here, so the length is compared with value bytes alone.
    if (rest.size() < length) {
      return std::unexpected(malformed(fmt::format(
          "Wanted to consume {} bytes to get attribute value, but were only {} bytes left.", length, rest.size())));
    }
    const auto entry_value = rest.first(length);
    rest = rest.subspan(length);
    auto kind = attribute::get_attribute_from_id(type);
    // An unknown type rejects the whole list, whereas a known type whose value fails to convert
    // stays in the result as an error, which keeps positions in line with the reply.
    if (!kind) return std::unexpected(BuildTemplateError::UnexpectedHsmAttribute{type});
    out.push_back(attribute::build_attribute_with_value(*kind, entry_value));
  }
  // The list has to end exactly with its last entry. One entry with a 1-byte value takes 12 + 8 +
  // 1 = 21 bytes; a 22nd byte would be rejected here.
  if (!rest.empty()) {
    return std::unexpected(
        malformed(fmt::format("After processing results, {} bytes were not consumed.", rest.size())));
  }
  return out;
}

}  // namespace quillon::wire::get_attribute

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/get_attribute.gen.inc"
