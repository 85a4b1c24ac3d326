/*
 * Builds the requests that wrap a key or unwrap a blob, and decodes their replies. Each builder
 * checks its inputs, packs attributes into template bytes when a new key is to be made, and lets
 * HsmRequest::from_qox2_fn run the encoder over locals, turning a failure into its own error type.
 * Both wrap decoders pass through wrap_reply_length before they slice the variable part, while the
 * unwrap decoders share one fixed-size handle read. The AES-GCM wrap decoder returns key then tag,
 * the layout that the AES-GCM unwrap builder splits again when given the same tag length.
 */
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/encoders/key_wrap.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/key_mgmt/reply_checks.hpp"
#include "wire/response_header.hpp"

#include <fmt/format.h>

#include <limits>

namespace quillon::wire {
namespace {

// The 16-byte sub-header plus the 4-byte length, so the variable part of a wrap reply starts at
// offset 20.
constexpr std::size_t kWrapFixedPart = 20;

// The header status, the 20-byte fixed part and its response code; the
// announced length on success.
std::expected<std::uint32_t, FirmwareError> wrap_reply_length(const HsmResponse& response, std::size_t minimum) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  log::trace(wrap_key::kLogTarget, "WrapKey response: {}", response.debug_string());
  const auto payload = response.payload();
  // The minimum passed in must be at least kWrapFixedPart, since this is the only size check
  // before the first 20 bytes are sliced off.
  if (payload.size() < minimum) {
    log::error(wrap_key::kLogTarget, "Expect response from wrap key to be at least {} bytes", minimum);
    return std::unexpected(response_processing_error());
  }
  support::ByteReader reader(payload.first(kWrapFixedPart));
  auto header = ResponseHeader::read(reader);
  auto length = reader.read_u32_be();
  if (!header || !length) {
    log::error(wrap_key::kLogTarget, "Failed to process wrap key response. Response: {}. Error: {}",
               response.debug_string(), !header ? header.error() : length.error());
    return std::unexpected(response_processing_error());
  }
  // The code is judged before the length is handed out, so a wrap the HSM refused ends as its
  // firmware error and not as a length mismatch.
  if (auto code = from_u32_to_firmware_error(header->ulResponseCode); !code) {
    log::error(wrap_key::kLogTarget, "HSM failed to wrap key: {}.", code.error().debug_string());
    return std::unexpected(code.error());
  }
  // This is only what the reply announces; each caller still has to compare it with the bytes that
  // arrived.
  return *length;
}

// The last two texts are formatted through fmt::runtime, so their placeholders are not checked at
// compile time: the first of them gets two arguments, the second gets one.
const key_mgmt::FixedReplyTexts kUnwrapTexts{unwrap::kLogTarget,
                                             "Failed to process unwrap key response. Response: {}. Error: {}",
                                             "HSM failed to unwrap key: {}."};

}  // namespace

// An absent hash and one without an HSM entry give the same value, so a caller cannot tell them
// apart from the result.
std::uint32_t vendor_hash_id(std::optional<core::HashAlgorithm> hash) {
  if (!hash) return 0xFFFFFFFF;
  // A digest the HSM does not know is named as no hash, which it refuses.
  const auto& hsm = core::sha_digest(*hash).hsm;
  return hsm ? hsm->vendor_hash_id : 0xFFFFFFFF;
}

namespace wrap_key {

// A new AES mechanism also has to join the aes test in create_wrap_key_request, or it is treated
// there as non-AES and every non-empty IV is refused for it.
std::uint32_t vendor_mechanism(WrapKeyMechanism mechanism) {
  switch (mechanism) {
    case WrapKeyMechanism::AesZeroPad: return 0x1091;
    case WrapKeyMechanism::AesPkcsPad: return 0x1092;
    case WrapKeyMechanism::AesNoPad: return 0x1090;
    case WrapKeyMechanism::RsaAes: return 0x1054;
    case WrapKeyMechanism::RsaOaep: return 0x9;
    case WrapKeyMechanism::RsaPkcs: return 0x1;
  }
  // Reached only by a value outside the enumerators, since each of them returns from the switch.
  return 0;
}

// The encoder receives views of and pointers to the parameters and locals here, so they have to
// stay alive until from_qox2_fn has returned.
std::expected<HsmRequest, WrapKeyRequestError> create_wrap_key_request(
    std::uint32_t session_handle, std::uint64_t wrapping_key_handle, std::uint64_t key_handle,
    WrapKeyMechanism mechanism, std::optional<core::HashAlgorithm> hash, std::uint32_t output_length,
    std::optional<std::vector<std::uint8_t>> iv, bool template_flag) {
  using E = WrapKeyRequestError;
  const bool aes = mechanism == WrapKeyMechanism::AesZeroPad || mechanism == WrapKeyMechanism::AesPkcsPad ||
                   mechanism == WrapKeyMechanism::AesNoPad;
  // An absent IV passes for every mechanism. A given one must have exactly 8 bytes for AES, so an
  // empty vector fails there with length 0, while for RSA only an empty vector passes.
  if (iv && ((aes && iv->size() != 8) || (!aes && !iv->empty()))) {
    return std::unexpected(E(E::InvalidIVLength{iv->size()}));
  }
  const std::uint64_t capacity = output_length;
  const OptBytes iv_bytes = iv ? OptBytes(ByteSpan(*iv)) : std::nullopt;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // An output_length of 0 selects ReplyBuffer::Absent, though the capacity pointer is passed
    // either way. The template flag is inverted for the encoder: true goes in as 0 and false as 1.
    return Qox2WrapKey5(session_handle, wrapping_key_handle, key_handle, iv_bytes, vendor_mechanism(mechanism),
                        vendor_hash_id(hash), output_length != 0 ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity,
                        template_flag ? 0 : 1, record);
  });
  if (!request) return std::unexpected(key_mgmt::split_encoder_error<E, typename E::Internal>(request.error()));
  return std::move(*request);
}

// Trusting the announced length alone would read past the payload, so it is compared with the
// bytes behind the fixed part before anything is copied.
std::expected<std::vector<std::uint8_t>, FirmwareError> process_wrap_key_response_blob(HsmResponse response) {
  auto length = wrap_reply_length(response, kWrapFixedPart);
  if (!length) return std::unexpected(length.error());
  const auto variable = response.payload().subspan(kWrapFixedPart);
  // Extra bytes are tolerated: with a length of 40, a variable part of 48 bytes passes and one of
  // 39 fails.
  if (variable.size() < *length) {
    log::error(kLogTarget,
               "Expect variable-sized section of response from wrap key to be at least {} bytes; it's actually {}",
               *length, variable.size());
    return std::unexpected(response_processing_error());
  }
  log::trace(kLogTarget, "Successfully processed wrap key response.");
  // Copies just the announced length, so trailing bytes are dropped; a length of 0 gives an empty
  // blob.
  return std::vector<std::uint8_t>(variable.begin(), variable.begin() + *length);
}

}  // namespace wrap_key

namespace aes_gcm_wrap_unwrap {
namespace {

// The 20-byte fixed part, the 16-byte IV field and the 16-byte tag field: 52 bytes even when the
// wrapped key is empty.
constexpr std::size_t kGcmReplyMinimum = 52;
// Only the first 12 bytes of the 16-byte IV field are handed back; the other 4 are skipped.
constexpr std::size_t kIvLength = 12;

// Returns a view into the caller's vector, which must outlive the encoder call. Absent and empty
// both become an empty optional, so the encoder never sees AAD of length zero.
std::expected<OptBytes, std::string> aad_bytes(const std::optional<std::vector<std::uint8_t>>& aad) {
  if (!aad || aad->empty()) return OptBytes{};
  if (!fits_u32(aad->size()))
    return std::unexpected(fmt::format("Failed to convert AAD length {} into u32", aad->size()));
  return OptBytes(ByteSpan(*aad));
}

}  // namespace

// The IV is passed on with whatever length the caller gives, without a check here; the IV in use
// is the one process_aes_gcm_wrap_response_blob reads from the reply.
std::expected<HsmRequest, AesGcmWrapRequestError> create_aes_gcm_wrap_key_request(
    std::uint32_t session_handle, std::uint64_t wrapping_key_handle, std::uint64_t key_handle,
    std::uint32_t output_length, std::span<const std::uint8_t> iv, std::optional<std::vector<std::uint8_t>> aad) {
  using E = AesGcmWrapRequestError;
  auto aad_view = aad_bytes(aad);
  if (!aad_view) return std::unexpected(E(E::TypeConversion{aad_view.error()}));
  log::trace(kLogTarget, "AAD length {}", *aad_view ? (*aad_view)->size() : 0);
  // Wrapping produces the tag rather than checking one, so zeros hold its place here and the real
  // tag is read from the reply.
  const std::array<std::uint8_t, kMaxTagLength> tag{};
  WrapExtendedParameters parameters;
  parameters.aad = *aad_view;
  parameters.iv = iv;
  parameters.tag = ByteSpan(tag);
  parameters.tag_length = kMaxTagLength;
  parameters.final_word = 0xFFFFFFFF;
  const std::uint64_t capacity = output_length;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2WrapWithTemplateExtended(session_handle, 1, kAesGcmMechanism, wrapping_key_handle, key_handle,
                                        output_length != 0 ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity,
                                        &parameters, record);
  });
  if (!request) return std::unexpected(key_mgmt::split_encoder_error<E, typename E::Internal>(request.error()));
  return std::move(*request);
}

// The reply holds IV, tag, then wrapped key, but the result puts the tag behind the key, so the
// pieces are sliced first and joined in the new order.
std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, FirmwareError>
process_aes_gcm_wrap_response_blob(HsmResponse response, std::size_t tag_length) {
  // Asking for 52 bytes up front is what keeps the three subspan calls below in bounds.
  auto length = wrap_reply_length(response, kGcmReplyMinimum);
  if (!length) return std::unexpected(length.error());
  const auto payload = response.payload();
  const auto iv = payload.subspan(kWrapFixedPart, kIvLength);
  // The offset steps over the whole 16-byte IV field, not just the 12 bytes used, so the tag
  // starts at 36 and the wrapped key at 52.
  const auto tag = payload.subspan(kWrapFixedPart + kIvFieldLength, kMaxTagLength);
  const auto wrapped = payload.subspan(kGcmReplyMinimum);
  // Counts the tag field and the wrapped key together. A 92-byte payload leaves 56, which fits an
  // announced length of 40 (40 + 16) but not 41. The sum below is made in 64 bits, so a length
  // near the 32-bit limit cannot wrap round.
  const std::size_t after_iv = payload.size() - kWrapFixedPart - kIvFieldLength;
  if (after_iv < std::uint64_t{*length} + kMaxTagLength) {
    log::error(kLogTarget, "Expect variable-sized section of response from wrap key to be {} bytes; it's actually {}",
               std::uint64_t{*length} + kMaxTagLength, after_iv);
    return std::unexpected(response_processing_error());
  }
  std::vector<std::uint8_t> blob(wrapped.begin(), wrapped.begin() + *length);
  // The clamp keeps the copy inside the 16-byte tag field: a tag_length of 12 appends 12 bytes,
  // one of 20 appends 16.
  blob.insert(blob.end(), tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(std::min(tag_length, kMaxTagLength)));
  log::trace(wrap_key::kLogTarget, "Successfully processed wrap key response.");
  return std::pair{std::vector<std::uint8_t>(iv.begin(), iv.end()), std::move(blob)};
}

// Works in three stages: the attributes become template bytes, the blob is split into wrapped key
// and tag, and both go to the encoder with the IV and AAD. The first check that fails decides the
// error, so a bad attribute is reported before a bad tag length.
std::expected<HsmRequest, AesGcmUnwrapRequestError> create_aes_gcm_unwrap_key_request(
    std::uint32_t session_handle, std::vector<std::uint8_t> wrapped_blob, std::uint64_t unwrapping_key_handle,
    std::span<const std::uint8_t> iv, std::optional<std::vector<std::uint8_t>> aad, AesGcmUnwrapKeySpec spec) {
  using E = AesGcmUnwrapRequestError;
  const bool shared = spec.share_users.has_value();
  auto built = templates::from_attributes_to_template(std::move(spec.attributes), std::move(spec.sub_templates),
                                                      std::move(spec.share_users));
  if (!built) {
    const auto& error = built.error();
    // Template errors are nested. Invalid and unsupported attributes are lifted into cases of
    // their own, so that callers can tell which attribute was refused; other buffer errors are
    // boxed as Internal.
    if (auto to_buffer = error.get_if<templates::TemplateCreationError::AttributesToBuffer>()) {
      if (auto invalid = to_buffer->error.get_if<templates::AttributesToBufferError::InvalidAttribute>()) {
        return std::unexpected(E(E::InvalidAttribute{invalid->attribute, invalid->error}));
      }
      if (auto unsupported = to_buffer->error.get_if<templates::AttributesToBufferError::UnsupportedAttribute>()) {
        return std::unexpected(E(E::UnsupportedAttribute{
            fmt::format("Unsupported attribute for qv1. Attribute: {}", unsupported->attribute.to_string())}));
      }
      return std::unexpected(E(E::Internal{core::box_error(to_buffer->error)}));
    }
    if (auto sub = error.get_if<templates::TemplateCreationError::SubTemplateToBuffer>()) {
      return std::unexpected(E(E::InvalidSubTemplate{sub->error.kind(), sub->error.inner_error()}));
    }
    return std::unexpected(E(E::Internal{core::box_error(error)}));
  }
  // A share list adds one to the attribute count, and it does so whenever the optional is set,
  // whatever it contains.
  const std::uint64_t count = built->attribute_count + (shared ? 1 : 0);
  if (!fits_u32(built->bytes.size())) {
    return std::unexpected(
        E(E::TypeConversion{fmt::format("Failed to convert template length {} to u32", built->bytes.size())}));
  }
  if (!fits_u32(count)) {
    return std::unexpected(E(E::TypeConversion{fmt::format("Failed to convert attribute_count {} to u32", count)}));
  }
  auto aad_view = aad_bytes(aad);
  if (!aad_view) return std::unexpected(E(E::TypeConversion{aad_view.error()}));
  // Must come before the subtraction below, which is unsigned and would wrap to a huge length for
  // a blob shorter than its tag.
  if (wrapped_blob.size() < spec.tag_length) {
    return std::unexpected(
        E(E::InvalidWrappedKeyLength{fmt::format("Expect wrapped key data to be at least {} bytes", spec.tag_length)}));
  }
  // The tag is the tail of the blob: 52 bytes with a tag_length of 12 leave 40 bytes of wrapped
  // key.
  const std::size_t wrapped_length = wrapped_blob.size() - spec.tag_length;
  if (!fits_u32(wrapped_length)) {
    return std::unexpected(
        E(E::TypeConversion{fmt::format("Failed to convert wrapped key length {} to u32", wrapped_length)}));
  }
  // Must come before the copy, since the tag array holds 16 bytes: a 60-byte blob with a
  // tag_length of 20 passes the earlier checks and would overrun it.
  if (spec.tag_length > kMaxTagLength) {
    return std::unexpected(E(E::InvalidTagLength{fmt::format(
        "Expect tag length to be at maximum of {} bytes, but got {} bytes", kMaxTagLength, spec.tag_length)}));
  }
  std::array<std::uint8_t, kMaxTagLength> tag{};
  std::copy(wrapped_blob.begin() + static_cast<std::ptrdiff_t>(wrapped_length), wrapped_blob.end(), tag.begin());
  WrapExtendedParameters parameters;
  parameters.aad = *aad_view;
  parameters.iv = iv;
  // Only the bytes taken from the blob are passed, not the zero fill behind a shorter tag. The
  // narrowing cast on the next line loses nothing, as the length is at most 16.
  parameters.tag = ByteSpan(tag).first(spec.tag_length);
  parameters.tag_length = static_cast<std::uint8_t>(spec.tag_length);
  parameters.final_word = 0xFFFFFFFF;
  // The new key has no handle yet, so zero goes in; the real handle arrives in the reply.
  const std::uint64_t new_handle = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2UnwrapWithTemplateExtended(session_handle, 1, kAesGcmMechanism,
                                          ByteSpan(wrapped_blob).first(wrapped_length), ByteSpan(built->bytes),
                                          static_cast<std::uint32_t>(count), unwrapping_key_handle, &new_handle,
                                          ReplyBuffer::Absent, nullptr, &parameters, record);
  });
  if (!request) return std::unexpected(key_mgmt::split_encoder_error<E, typename E::Internal>(request.error()));
  return std::move(*request);
}

}  // namespace aes_gcm_wrap_unwrap

namespace unwrap {

// The common path of the unwrap builders in this namespace and of the AES-CBC one; hash and
// mechanism arrive as vendor numbers and go to the encoder unchecked. The wrapped key is borrowed
// and must stay valid during the call.
std::expected<HsmRequest, CreateUnwrapKeyRequestError> create_request_inner(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    std::uint32_t hash_id, std::uint32_t mechanism, std::optional<std::span<const std::uint8_t>> iv,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users) {
  using E = CreateUnwrapKeyRequestError;
  // Lengths are limited to 32 bits, so larger ones are refused rather than cut short; the template
  // and its attribute count get the same test below.
  if (!fits_u32(wrapped_key.size())) return std::unexpected(E(E::WrappedKeyLengthTooLarge{wrapped_key.size()}));
  log::trace(kLogTarget, "Wrapped key length is {}", wrapped_key.size());
  auto built =
      templates::from_attributes_to_template(std::move(attributes), std::move(sub_templates), std::move(share_users));
  if (!built) {
    const auto& error = built.error();
    // The nested error is kept whole here, unlike in the AES-GCM builder, which picks single
    // attribute errors out of it.
    if (auto to_buffer = error.get_if<templates::TemplateCreationError::AttributesToBuffer>()) {
      return std::unexpected(E(E::AttributesToBuffer{to_buffer->error}));
    }
    if (auto sub = error.get_if<templates::TemplateCreationError::SubTemplateToBuffer>()) {
      return std::unexpected(E(E::SubTemplateToBuffer{sub->error}));
    }
    return std::unexpected(E(E::Internal{core::box_error(error)}));
  }
  if (!fits_u32(built->bytes.size())) return std::unexpected(E(E::TemplateLengthTooLarge{built->bytes.size()}));
  log::trace(kLogTarget, "Template length is {}", built->bytes.size());
  if (!fits_u32(built->attribute_count)) return std::unexpected(E(E::AttributeCountTooLarge{built->attribute_count}));
  log::trace(kLogTarget, "Attribute count is {}", built->attribute_count);
  const std::uint64_t new_handle = 0;
  const OptBytes iv_bytes = iv ? OptBytes(*iv) : std::nullopt;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2UnWrapWithTemplate2(session_handle, ByteSpan(wrapped_key), unwrapping_key_handle, iv_bytes, mechanism,
                                   hash_id, ByteSpan(built->bytes), &new_handle, ReplyBuffer::Absent, nullptr, record);
  });
  // This error type has no FfiUnhandledRc case, so each encoder failure is boxed as Internal
  // instead of being split as in the other builders.
  if (!request) return std::unexpected(E(E::Internal{core::box_error(request.error())}));
  return std::move(*request);
}

// For mechanisms that take a hash and no IV: it translates the hash and leaves everything else to
// create_request_inner.
std::expected<HsmRequest, CreateUnwrapKeyRequestError> create_request_with_hash_algorithm_and_mechanism_type(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    core::HashAlgorithm hash, std::uint32_t mechanism, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates, ShareUserIds share_users) {
  // A hash the HSM has no id for is not refused here; it goes on as 0xFFFFFFFF, the same value as
  // kNoHash.
  const std::uint32_t hash_id = vendor_hash_id(hash);
  log::trace(kLogTarget, "Hash type is {}", hash_type_name(static_cast<HashType>(hash_id)));
  return create_request_inner(session_handle, wrapped_key, unwrapping_key_handle, hash_id, mechanism, std::nullopt,
                              std::move(attributes), std::move(sub_templates), std::move(share_users));
}

// Succeeds only for a reply of exactly 24 bytes with a good response code, and logs failures under
// the unwrap target.
std::expected<std::uint64_t, FirmwareError> process_unwrap_key_response_common(HsmResponse response) {
  return key_mgmt::read_handle_reply(response, kUnwrapTexts);
}

}  // namespace unwrap

namespace unwrap_key {
// Decodes just as unwrap::process_unwrap_key_response_common does, with the same log texts, so a
// change to the reply layout reaches both through read_handle_reply.
std::expected<std::uint64_t, FirmwareError> process_unwrap_key_response(HsmResponse response) {
  return key_mgmt::read_handle_reply(response, kUnwrapTexts);
}
}  // namespace unwrap_key

namespace aes_cbc_wrap_unwrap {

// The array type fixes the IV at 16 bytes, one AES block, so no length check is needed. There is
// no hash, and no share list can be given, so the new key's template is built without one.
std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> AesCbcNoPaddingUnwrapKey::create_request(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    const std::array<std::uint8_t, 16>& iv, std::vector<core::Attribute> attributes, SubTemplates sub_templates) {
  return unwrap::create_request_inner(session_handle, wrapped_key, unwrapping_key_handle, unwrap::kNoHash,
                                      kAesCbcMechanism, std::span<const std::uint8_t>(iv), std::move(attributes),
                                      std::move(sub_templates), std::nullopt);
}

}  // namespace aes_cbc_wrap_unwrap
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/wrap_unwrap.gen.inc"
