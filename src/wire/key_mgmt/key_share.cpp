/*
 * Builds requests and reads replies for changing a key's sharing, fetching a key's hash, and the
 * persistent key mitigation exchange. The first two let an encoder fill a record through
 * HsmRequest::from_qox2_fn, while the third lays out its message header and 24-byte record by
 * hand. Direct replies go through a header check first; the mitigation answer's record is decoded
 * separately by read_key_handle_from_response. No state is kept between calls.
 */
#include "wire/key_mgmt/key_share.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/response_header.hpp"
#include "wire/text_forms.hpp"

namespace quillon::wire {

namespace share_key {

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       std::vector<std::uint16_t> user_ids, ShareAction action) {
  using E = RequestError;
  log::trace(kLogTarget, "Creating {} key request packet", action == ShareAction::Share ? "share" : "unshare");
  // With the size check on the next line, the encoder sees 1 to 255 users. Its own limit of 8 then
  // makes a list of 9 fail as InternalError, not as TypeConversionTou8.
  if (user_ids.empty()) return std::unexpected(E(E::InvalidUserCount{}));
  if (user_ids.size() > 255) return std::unexpected(E(E::TypeConversionTou8{user_ids.size()}));
  // The flag runs opposite to the enum, where Share is 0 and Unshare is 1, so casting the action
  // would swap the two operations.
  const std::uint32_t share_flag = action == ShareAction::Share ? 1 : 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ShareKeyCommon(session_handle, key_handle, share_flag, {}, user_ids, record);
  });
  if (!request) return std::unexpected(E(E::InternalError{core::box_error(request.error())}));
  return std::move(*request);
}

FirmwareResult process_response(HsmResponse response) {
  return verify_response_headers(response, "share key");
}

}  // namespace share_key

namespace get_single_key_hash {

std::expected<HsmRequest, CreateGetSingleKeyHashRequestError> create_get_single_key_hash_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  using E = CreateGetSingleKeyHashRequestError;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetPartnSingleKeyHandleHash(session_handle, key_handle, 3, ReplyBuffer::Given, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, E::InternalError>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<std::array<std::uint8_t, kHashLength>, FirmwareError> process_get_single_key_hash_response(
    HsmResponse response) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  const auto payload = response.payload();
  if (payload.size() < ResponseHeader::kSize) {
    log::error(kLogTarget, "Expect response of get single key hash to be at least {} bytes", ResponseHeader::kSize);
    log::trace(kLogTarget, "Received the following payload length: {}", payload.size());
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  support::ByteReader reader(payload);
  auto header = ResponseHeader::read(reader);
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  // The hash is read before the sub-header's code is judged, so a reply of 16 to 47 bytes yields
  // the read error whatever that code says.
  auto hash = reader.read_array<kHashLength>();
  if (!hash) return std::unexpected(FirmwareError::from(hash.error()));
  if (auto code = verify_l3_header(*header, "get single key hash"); !code) return std::unexpected(code.error());
  return *hash;
}

}  // namespace get_single_key_hash

namespace persistent_key_mitigation {

HsmRequest PersistentKeyMitigation::create_request(std::uint64_t key_value) {
  korv_server_d2s_msg_t header{};
  // The key value goes out twice: here and in bytes 0 to 7 of the record, whose other 16 bytes
  // stay zero. For 0x0102030405060708 the record begins 08 07 06 05 04 03 02 01.
  header.aux_handle = key_value;
  header.msg_type = kMitigationMessage;
  std::vector<std::uint8_t> payload(kRecordSize, 0);
  put_le64(payload, 0, key_value);
  return *HsmRequest::create(header, {}, std::move(payload), BodySecrecy::Plain);
}

std::expected<void, PersistentKeyMitigationResponseError> PersistentKeyMitigation::process_response(
    const HsmResponse& response) {
  using E = PersistentKeyMitigationResponseError;
  if (auto status = response.verify_header(); !status) return std::unexpected(E(E::Internal{status.error()}));
  return {};
}

std::expected<std::uint64_t, PersistentKeyMitigationResponseError>
PersistentKeyMitigation::read_key_handle_from_response(std::span<const std::uint8_t> payload) {
  using E = PersistentKeyMitigationResponseError;
  // The length must match exactly. The conversion error only feeds the log; the caller gets
  // ResponseProcessing without the sizes.
  if (payload.size() != kRecordSize) {
    const support::ConversionError error(support::ConversionError::InvalidLengthOfSlice{kRecordSize, payload.size()});
    log::error(kLogTarget, "Failed to process response of persistent key mitigation. Response: {}. Error: {}",
               byte_list(payload), error);
    return std::unexpected(E(E::ResponseProcessing{}));
  }
  log::trace(kLogTarget, "Successfully deserialized response of persistent key mitigation.");
  // Mirrors put_le64 in create_request, so a handle that was passed in with its bytes reversed
  // comes back reversed too.
  return get_le64(payload, 0);
}

}  // namespace persistent_key_mitigation
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_share.gen.inc"
