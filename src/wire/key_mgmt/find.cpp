/*
 * Builds the requests that look up keys on the HSM, by handle, by attribute template or as a full
 * listing, and decodes the handle lists that come back. The builders fill a request through a
 * vendor encoder run inside `HsmRequest::from_qox2_fn` and turn a failure into their own error
 * type. The decoders check the packet status, then the payload length, and also the status in the
 * reply's inner header, accepting `InvalidLength` at both levels. For a template search, the
 * builder returns the limit it used along with the request, because the decoder needs that limit
 * to work out how many handles to read.
 */
#include "wire/key_mgmt/find.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/response_header.hpp"
#include "wire/text_forms.hpp"

#include <limits>

namespace quillon::wire {
namespace {

// Bytes in front of the first handle of a find-objects reply. Both decoders refuse a shorter
// payload before parsing it.
constexpr std::size_t kReplyPrefix = 24;

// `Ok` and `InvalidLength` (more results than the reply could hold) both
// carry handles.
FirmwareResult accept_partial(FirmwareResult result, std::string_view target) {
  // The empty result is success, so the caller goes on to decode the handles that did arrive. Any
  // other error passes through unchanged.
  if (!result && result.error() == FirmwareErrorKind::InvalidLength) {
    log::debug(target, "Header response returned invalid length error of {}", result.error().code());
    return {};
  }
  return result;
}

}  // namespace

namespace find_objects {

std::expected<HsmRequest, CreateFindObjectsRequestError> create_find_key_by_handle_request(std::uint32_t session_handle,
                                                                                           std::uint64_t key_handle) {
  // Handed to the encoder by address, so it must be a named variable that lives through the
  // callback.
  std::uint32_t count = 1;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2FindKeyFromIndex3(session_handle, 0, key_handle, 0xFFFFFFFF, 0xFFFFFFFF, 255, {}, ReplyBuffer::Given,
                                 &count, record);
  });
  // A vendor return code becomes `FfiUnhandledRc`; any other encoder failure is boxed as
  // `InternalError`. Both are logged first.
  if (!request)
    return std::unexpected(
        key_mgmt::logged_encoder_error<CreateFindObjectsRequestError, CreateFindObjectsRequestError::InternalError>(
            kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<std::pair<HsmRequest, std::uint64_t>, CreateFindObjectsRequestError>
create_find_objects_from_index_request(std::uint32_t session_handle, std::uint32_t search_index,
                                       std::vector<core::Attribute> attributes, SubTemplates sub_templates,
                                       std::optional<std::uint64_t> max_count) {
  using E = CreateFindObjectsRequestError;
  // Consumes both inputs, so the error paths below take the offending attribute from the error,
  // not from the parameters.
  auto built = templates::from_attributes_to_template(std::move(attributes), std::move(sub_templates), std::nullopt);
  if (!built) {
    const auto& error = built.error();
    // Unwraps the nested template error from the outside in, so the caller learns which attribute
    // was rejected. A buffer error of neither kind tested here falls through to `InternalError`
    // below.
    if (auto to_buffer = error.get_if<templates::TemplateCreationError::AttributesToBuffer>()) {
      if (auto invalid = to_buffer->error.get_if<templates::AttributesToBufferError::InvalidAttribute>()) {
        // A kind no template entry exists for is reported as unsupported.
        if (auto request = core::error_as<attribute::AttributeRequestError>(invalid->inner());
            request != nullptr && request->is<attribute::AttributeRequestError::UnsupportedAttribute>()) {
          return std::unexpected(E(E::UnsupportedAttribute{invalid->attribute}));
        }
        return std::unexpected(E(E::InvalidAttribute{invalid->attribute, invalid->error}));
      }
      if (auto unsupported = to_buffer->error.get_if<templates::AttributesToBufferError::UnsupportedAttribute>()) {
        return std::unexpected(E(E::UnsupportedAttribute{unsupported->attribute}));
      }
    }
    if (auto sub = error.get_if<templates::TemplateCreationError::SubTemplateToBuffer>()) {
      return std::unexpected(E(E::InvalidSubTemplate{sub->error.kind(), sub->error.inner_error()}));
    }
    return std::unexpected(E(E::InternalError{core::box_error(error)}));
  }
  // A template of 4294967295 bytes passes; one byte more is refused, and the error carries the
  // actual size.
  if (built->bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::TypeConversionTou32{built->bytes.size()}));
  }
  const std::uint64_t maximum = max_count.value_or(kDefaultMaxCount);
  // Keeps the narrowing cast below lossless: without this check a limit of 4294967297 would be
  // sent as 1.
  if (maximum > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(E(E::TypeConversionTou32{maximum}));
  std::uint32_t count = static_cast<std::uint32_t>(maximum);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2FindKeyFromIndexAsCountPkcs(session_handle, 0, search_index, ByteSpan(built->bytes), ReplyBuffer::Given,
                                           &count, nullptr, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, E::InternalError>(kLogTarget, request.error()));
  // The limit goes back with the default already applied, ready to be passed as `max_count` when
  // the reply is decoded.
  return std::pair{std::move(*request), maximum};
}

std::expected<std::vector<std::uint64_t>, FirmwareError> process_find_objects_response(HsmResponse response,
                                                                                       std::uint64_t max_count) {
  // Keeps only the handles. A caller that must know whether the HSM found more than it returned
  // needs the page form, which also carries `found`.
  auto page = process_find_objects_page(std::move(response), max_count);
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->handles);
}

std::expected<FoundObjects, FirmwareError> process_find_objects_page(HsmResponse response, std::uint64_t max_count) {
  if (auto status = accept_partial(response.verify_header(), kLogTarget); !status) {
    return std::unexpected(status.error());
  }
  const auto payload = response.payload();
  if (payload.size() < kReplyPrefix) {
    log::error(kLogTarget, "Expect response of find objects to be at least {} bytes", kReplyPrefix);
    return std::unexpected(response_processing_error());
  }
  // The reader sees the prefix alone; handles are located by fixed offset further down, not by
  // where this reader stops.
  support::ByteReader reader(payload.first(kReplyPrefix));
  auto header = ResponseHeader::read(reader);
  auto count = reader.read_u32_be();
  if (!header || !count) {
    log::error(kLogTarget, "Failed to process response of find objects. Response: {}. Error: {}", byte_list(payload),
               !header ? header.error() : count.error());
    return std::unexpected(response_processing_error());
  }
  // A search the HSM refused in its sub-header found nothing, whatever the
  // packet status says; reporting it as an empty result would hide a key.
  if (auto code = accept_partial(verify_l3_header(*header, "find objects"), kLogTarget); !code) {
    return std::unexpected(code.error());
  }
  log::trace(kLogTarget, "Found HSM {} handles", *count);
  // The HSM's count may exceed what was asked for. With a limit of 10 and a count of 25, n is 10,
  // so 80 bytes of handles must follow the prefix, 104 in all.
  const std::uint64_t n = std::min<std::uint64_t>(max_count, *count);
  log::trace(kLogTarget, "Found Payload {} handles", n);
  if (n > std::numeric_limits<std::uint64_t>::max() / 8) {
    log::error(kLogTarget, "Failed to compute expected handles payload_len. Found Handles : {}", *count);
    return std::unexpected(response_processing_error());
  }
  const auto handles = payload.subspan(kReplyPrefix);
  // Only a shortage fails; bytes beyond n * 8 are ignored.
  if (handles.size() < n * 8) {
    log::error(kLogTarget, "Expected {} bytes of data. Found {}", n * 8, handles.size());
    return std::unexpected(response_processing_error());
  }
  FoundObjects out;
  // The HSM's own count, not n, so it can be larger than the number of handles returned.
  out.found = *count;
  out.handles.reserve(n);
  // Handles are packed big-endian without gaps: the third one, i = 2, occupies bytes 16 to 23.
  for (std::uint64_t i = 0; i < n; ++i) out.handles.push_back(get_be64(handles, 8 * i));
  return out;
}

}  // namespace find_objects

namespace find_all_keys {

std::expected<HsmRequest, CreateFindAllKeysRequestError> create_find_all_keys_request(std::uint32_t session_handle,
                                                                                      std::uint32_t search_index) {
  // The same constant drives the decoder's loop, so the number requested and the number of entries
  // read back change together.
  std::uint32_t count = kEntryCount;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2FindAllKeysCommon(session_handle, 206, search_index, 0, ReplyBuffer::Given, ReplyBuffer::Given, &count,
                                 record);
  });
  if (!request)
    return std::unexpected(
        key_mgmt::logged_encoder_error<CreateFindAllKeysRequestError, CreateFindAllKeysRequestError::InternalError>(
            kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<std::vector<std::uint64_t>, FirmwareError> process_find_all_keys_response(HsmResponse response) {
  if (auto status = accept_partial(response.verify_header(), kLogTarget); !status) {
    return std::unexpected(status.error());
  }
  const auto payload = response.payload();
  if (payload.size() < kReplyPrefix) {
    log::error(kLogTarget, "Expect response of find objects to be at least {} bytes", kReplyPrefix);
    return std::unexpected(response_processing_error());
  }
  support::ByteReader reader(payload);
  auto header = ResponseHeader::read(reader);
  auto count = reader.read_u32_be();
  (void)reader.take(4);
  if (!header || !count) return std::unexpected(response_processing_error());
  log::debug(kLogTarget, "Found HSM {} handles", *count);
  std::vector<std::uint64_t> out;
  // Reads a fixed `kEntryCount` entries whatever count the reply states, which is only logged. An
  // entry is nine bytes, a handle and a flag, and a reply that ends early fails as a whole.
  for (std::uint32_t i = 0; i < kEntryCount; ++i) {
    auto handle = reader.read_u64_be();
    if (!handle) return std::unexpected(FirmwareError::from(handle.error()));
    // The flag must be consumed even though its value is not used, or the next handle would be
    // read one byte off.
    auto flag = reader.read_u8();
    if (!flag) return std::unexpected(FirmwareError::from(flag.error()));
    // A zero handle is left out, so the result can be shorter than `kEntryCount`, or empty.
    if (*handle != 0) out.push_back(*handle);
  }
  // Checked after the entries, so a byte shortage among them is reported ahead of a status carried
  // here.
  if (auto code = accept_partial(verify_l3_header(*header, "find all keys"), kLogTarget); !code) {
    return std::unexpected(code.error());
  }
  return out;
}

}  // namespace find_all_keys
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/find.gen.inc"
