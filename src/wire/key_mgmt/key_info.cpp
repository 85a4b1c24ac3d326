/*
 * Builds the requests for reading a key's information and for exporting a public key, and decodes
 * their replies. Both requests follow one path: a Qox2 function fills the record inside a callback
 * run by HsmRequest::from_qox2_fn, and a failure is boxed into the request's own error type. Both
 * replies are verified before their payload is parsed, and the results own their bytes, so they
 * outlive the response. The include at the end supplies the error bodies that the generated header
 * declares extern.
 */
#include "wire/key_mgmt/key_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/response_header.hpp"

#include <algorithm>

namespace quillon::wire::key_info {
namespace {

// The information record after the response sub-header.
constexpr std::size_t kMaxValues = 8;
// The first user has a field of its own, so a record names at most 1 + 7 = 8 users.
constexpr std::size_t kMaxOtherUsers = 7;

// Reads a record of fixed size: after the sub-header come 1 + 1 + 2 + 32 + 2 + 14 + 1 = 53 bytes,
// whatever the counts say. Each slot is therefore read in order, and the counts are applied only
// at the end, to trim the lists.
std::expected<GetKeyInfoResponse, support::ConversionError> read_info(support::ByteReader& reader) {
  using support::ConversionError;
  GetKeyInfoResponse out;
  std::uint8_t count = 0, users = 0;
  ResponseHeader header;
  QUILLON_TRY(header, ResponseHeader::read(reader));
  QUILLON_TRY(count, reader.read_u8());
  QUILLON_TRY(users, reader.read_u8());
  // The high nibble counts the users, the first one included. A byte of 0x32 gives user_count 3
  // and low_nibble 2, so two other ids are kept.
  const std::uint8_t user_count = users >> 4;
  // Zero has to stop here: further down, user_count - 1u would wrap to 4294967295, be capped at 7,
  // and report seven users that do not exist.
  if (user_count == 0) {
    return std::unexpected(ConversionError(
        ConversionError::UnexpectedValue{core::box_error(KeyInfoConversionError(InvalidUserCountCase{0, 1}))}));
  }
  out.low_nibble = users & 0x0F;
  std::span<const std::uint8_t> unread;
  // These two bytes are not used, but taking them moves the reader on; without this step each
  // later field would be read two bytes early.
  QUILLON_TRY(unread, reader.take(2));
  std::array<std::uint32_t, kMaxValues> values{};
  QUILLON_TRY(values, reader.read_u32_array<kMaxValues>());
  QUILLON_TRY(out.first_user_id, reader.read_u16_be());
  std::array<std::uint16_t, kMaxOtherUsers> others{};
  for (auto& id : others) QUILLON_TRY(id, reader.read_u16_be());
  QUILLON_TRY(out.last_byte, reader.read_u8());
  // The cap keeps the iterator inside the array: a count of 200 keeps 8 values, and a count of 0
  // leaves the list empty.
  out.u32_values.assign(values.begin(), values.begin() + std::min<std::size_t>(count, kMaxValues));
  out.other_user_ids.assign(others.begin(), others.begin() + std::min<std::size_t>(user_count - 1u, kMaxOtherUsers));
  return out;
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle) {
  log::trace(kLogTarget, "Creating get key object info request packet");
  const std::uint32_t count = 8, level = 0, summary = 0;
  // The callback captures by reference and passes addresses of the locals above, so it must run
  // before this function returns.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetKeyInfoCommon(session_handle, key_handle, &count, &level, &summary, record, 2);
  });
  if (!request) return std::unexpected(RequestError(RequestError::InternalError{core::box_error(request.error())}));
  return std::move(*request);
}

std::expected<GetKeyInfoResponse, FirmwareError> process_response(HsmResponse response) {
  if (auto checked = verify_response_headers(response, "get key info"); !checked) {
    return std::unexpected(checked.error());
  }
  // The reader works on this copy, which must stay alive until read_info has finished.
  const std::vector<std::uint8_t> payload(response.payload().begin(), response.payload().end());
  support::ByteReader reader(payload);
  auto info = read_info(reader);
  if (!info) return std::unexpected(FirmwareError::from(info.error()));
  return std::move(*info);
}

}  // namespace quillon::wire::key_info

namespace quillon::wire::export_public_key {

// The key handle comes first here, while key_info::create_request takes the session handle first.
// Both are integers, so swapped arguments can compile and silently narrow the key handle to 32
// bits.
std::expected<HsmRequest, ExportPublicKeyRequestError> create_export_public_key_request(std::uint64_t key_handle,
                                                                                        std::uint32_t session_handle) {
  log::trace(kLogTarget, "Creating export public key request packet");
  const std::uint32_t length = kKeyBufferSize;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ExportPublicKey2(session_handle, key_handle, ReplyBuffer::Given, &length, record);
  });
  if (!request) {
    return std::unexpected(
        ExportPublicKeyRequestError(ExportPublicKeyRequestError::InternalError{core::box_error(request.error())}));
  }
  return std::move(*request);
}

std::expected<std::vector<std::uint8_t>, ExportPublicKeyResponseError> process_export_public_key_response(
    HsmResponse response) {
  using E = ExportPublicKeyResponseError;
  if (auto status = response.verify_header(); !status) return std::unexpected(E(E::Firmware{status.error()}));
  const auto payload = response.payload();
  // Guarantees that the sub-header is complete and that the subspan below starts within the
  // payload. A payload of exactly kSize bytes passes and leaves an empty key area.
  if (payload.size() < ResponseHeader::kSize) {
    return std::unexpected(E(E::ResponseMalformed{fmt::format(
        "IE000: Expected at least {} bytes, but only received {}.", ResponseHeader::kSize, payload.size())}));
  }
  support::ByteReader reader(payload);
  auto header = ResponseHeader::read(reader);
  if (!header) {
    return std::unexpected(E(E::ResponseMalformed{
        fmt::format("IE000: Failed to process response of export public key. Error: {}", header.error())}));
  }
  // Checked before the length, so a command the HSM refused is reported as a firmware error and
  // not as a malformed response.
  if (auto code = from_u32_to_firmware_error(header->ulResponseCode); !code) {
    return std::unexpected(E(E::Firmware{code.error()}));
  }
  log::trace(kLogTarget, "Successfully verified export response packet. Payload length: {}", payload.size());
  const auto key = payload.subspan(ResponseHeader::kSize);
  // Without this check the copy below could run past the payload. With a 16-byte sub-header, a
  // 120-byte payload leaves 104 bytes: a reported size of 105 is rejected, while 91 returns the
  // first 91 and drops the rest.
  if (header->ulBufferSize > key.size()) {
    return std::unexpected(E(E::ResponseMalformed{
        fmt::format("IE000: HSM reported the response was {} bytes, but the response was only {} bytes long.",
                    header->ulBufferSize, key.size())}));
  }
  return std::vector<std::uint8_t>(key.begin(), key.begin() + header->ulBufferSize);
}

}  // namespace quillon::wire::export_public_key

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_info.gen.inc"
