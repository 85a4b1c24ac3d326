/*
 * Encodes the HSM requests that read a masked object out of one HSM and insert it into another,
 * and decodes the replies. Requests go through a vendor encoder run inside
 * HsmRequest::from_qox2_fn, and an encoder failure comes back as the error type of the calling
 * function. The extraction reply is parsed in stages, with later fields trusted only after earlier
 * checks pass, and ends in a copied byte vector. An insertion reply carries nothing to parse
 * beyond its header, so a cluster-wide insertion reduces to a list of errors. The functions share
 * no mutable state.
 */
#include "wire/key_mgmt/masked_object.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/response_header.hpp"

#include <limits>

namespace quillon::wire {
namespace {

// The 16-byte response sub-header plus the 4-byte length. The object starts at this offset, so a
// payload of exactly 20 bytes passes only when its length field is 0.
constexpr std::size_t kExtractFixedPart = 20;

}  // namespace

namespace object_extraction {

std::expected<HsmRequest, ExtractMaskedObjectRequestError> create_extract_masked_object_request(
    std::uint32_t session_handle, std::uint64_t object_handle, bool user) {
  // The opcode and the 1 or 0 flag passed to the encoder both derive from `user` and have to
  // change together: a user goes out as 129 with 1, a key as 240 with 0.
  const std::uint16_t opcode = user ? 129 : 240;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // No reply buffer is described for an extraction, so ReplyBuffer::Absent is paired with a null
    // length pointer; the object comes back in the response payload.
    return Qox2ExtractMaskedObjectCommon(session_handle, opcode, object_handle, user ? 1 : 0, ReplyBuffer::Absent,
                                         nullptr, record, 1);
  });
  if (!request)
    return std::unexpected(
        key_mgmt::logged_encoder_error<ExtractMaskedObjectRequestError, ExtractMaskedObjectRequestError::InternalError>(
            kLogTarget, request.error()));
  return std::move(*request);
}

// Takes the response by value and returns a copy of the object bytes, so the result does not
// depend on the response buffer, which ends with this call. The checks run from the outside in:
// header status, minimum size, HSM response code, length limit, then the bytes actually present.
std::expected<std::vector<std::uint8_t>, ProcessExtractMaskedObjectResponseError>
process_hsm_response_to_extract_masked_object(HsmResponse response) {
  using E = ProcessExtractMaskedObjectResponseError;
  if (auto status = response.verify_header(); !status) return std::unexpected(E(E::FirmwareError{status.error()}));
  const auto payload = response.payload();
  if (payload.size() < kExtractFixedPart) {
    log::error(kLogTarget, "HsmResponse payload length {} is less than ExtractMaskedObjectResponse size {}",
               payload.size(), kExtractFixedPart);
    return std::unexpected(E(E::InvalidObjectLen{}));
  }
  // The reader sees just the 20 fixed bytes. The sub-header must be read first, because the length
  // is taken from wherever that read leaves the cursor.
  support::ByteReader reader(payload.first(kExtractFixedPart));
  auto header = ResponseHeader::read(reader);
  auto length = reader.read_u32_be();
  if (!header || !length) {
    log::error(kLogTarget, "Failed to create structure from slice. Response Slice: {}. Error: {}",
               response.debug_string(), !header ? header.error() : length.error());
    return std::unexpected(E(E::HsmResponseProcessingFailed{}));
  }
  // Tested before the length is used, so a refusal by the HSM is reported with its own code and
  // not as a bad object length.
  if (header->ulResponseCode != 0) {
    log::error(kLogTarget, "HSM failed to extract masked object: {}.", header->ulResponseCode);
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(HsmResponseProcessingError(
        HsmResponseProcessingError::GeneralHsmError{"ExtractMaskedObject Failed", header->ulResponseCode}))}));
  }
  // The limit is inclusive: 5120 passes, 5121 is refused.
  if (*length > kMaxMaskedObjectLength) {
    log::error(kLogTarget, "Extracted masked object length {} is greater than the maximum allowed object length {}",
               *length, kMaxMaskedObjectLength);
    return std::unexpected(E(E::InvalidObjectLen{}));
  }
  log::trace(kLogTarget, "Extract masked object length is {}", *length);
  const auto object = payload.subspan(kExtractFixedPart);
  // Guards the iterator arithmetic in the return below. With a 120-byte payload, 100 bytes follow
  // the fixed part: a length of 101 fails here, 100 returns them all, and 90 returns the first 90
  // and drops the last 10. A length of 0 gives an empty vector, not an error.
  if (object.size() < *length) {
    log::error(kLogTarget, "Invalid masked object length. Expected minimum length from response {}, actual length {}",
               *length, object.size());
    return std::unexpected(E(E::InvalidObjectLen{}));
  }
  return std::vector<std::uint8_t>(object.begin(), object.begin() + *length);
}

}  // namespace object_extraction

namespace insert_masked_object {

namespace {

// Shared by both public insert builders, which differ only in the opcode and force word they pass.
// The lambda captures by reference and hands the encoder the address of the by-value
// `object_handle`, so it must not be kept beyond this call.
std::expected<HsmRequest, InsertMaskedObjectRequestError> insert_request(std::uint32_t session_handle,
                                                                         std::uint64_t object_handle,
                                                                         std::span<const std::uint8_t> masked_object,
                                                                         std::uint16_t opcode,
                                                                         std::uint32_t force_word) {
  using E = InsertMaskedObjectRequestError;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Sizes above 4294967295 are refused before encoding, and the error carries the accepted range
  // and the actual size. An empty object passes this check.
  if (masked_object.size() > kMax) return std::unexpected(E(E::InvalidObjectDataSize{0, kMax, masked_object.size()}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2InsertMaskedObjectCommon(session_handle, opcode, &object_handle, masked_object, force_word, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, E::InternalError>(kLogTarget, request.error()));
  return std::move(*request);
}

}  // namespace

std::expected<HsmRequest, InsertMaskedObjectRequestError> create_insert_masked_object_request(
    std::uint32_t session_handle, std::uint64_t object_handle, std::span<const std::uint8_t> masked_object,
    bool force) {
  // `force` selects the opcode alone; the force word is 1 in both cases. The variant below sends
  // the same opcode 241 with a force word of 0, so the two are not interchangeable even when
  // `force` is false.
  return insert_request(session_handle, object_handle, masked_object, force ? 130 : 241, 1);
}

std::expected<HsmRequest, InsertMaskedObjectRequestError> create_insert_masked_object_request_without_force_insert(
    std::uint32_t session_handle, std::uint64_t object_handle, std::span<const std::uint8_t> masked_object) {
  return insert_request(session_handle, object_handle, masked_object, 241, 0);
}

FirmwareResult process_hsm_response_to_insert_masked_object(const HsmResponse& response) {
  return response.verify_header();
}

// Taking the outcomes by value lets their errors be moved out instead of copied. For the outcomes
// accepted, unreachable, refused, the result holds two errors, the second and third in that order.
// Accepted entries leave no gap or index, so a position in the result does not identify an HSM.
std::vector<core::BoxedError> fold_insert_masked_object_responses(std::vector<InsertOutcome> outcomes) {
  std::vector<core::BoxedError> errors;
  for (auto& outcome : outcomes) {
    if (!outcome) {
      errors.push_back(std::move(outcome.error()));
      continue;
    }
    log::trace(kLogTarget, "Processing Insert Masked Object Response");
    // A reply that arrived can still report a refusal, so its header is verified and a failure is
    // boxed to sit in the same list as the errors that came without a reply.
    if (auto inserted = process_hsm_response_to_insert_masked_object(*outcome); !inserted) {
      errors.push_back(core::box_error(inserted.error()));
    }
  }
  return errors;
}

}  // namespace insert_masked_object
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/masked_object.gen.inc"
