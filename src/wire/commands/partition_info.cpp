/*
 * Asks the HSM for a partition's information and cuts the partition record out of the fixed-size
 * reply. The request carries a clipped partition name. The reply is checked in three steps, namely
 * the header status, the payload size and the response code in its first word, and only then are
 * the bytes after the first 16 copied out.
 */
#include "wire/commands/partition_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/element.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quillon::wire::get_partition_info {
namespace {

// An overlay for the whole reply. 264 is a multiple of 4, so the alignment adds no padding and the
// size of the type stays equal to kReplySize.
struct alignas(4) PartitionReplyRecord {
  std::uint8_t bytes[kReplySize];
};

}  // namespace

// Offsets count from the start of the record, not of the reply: byte 20 here was byte 36 of the
// payload.
std::uint32_t PartitionRecord::first_hsm_id() const {
  return get_be32(bytes, 20);
}
std::uint32_t PartitionRecord::second_hsm_id() const {
  return get_be32(bytes, 24);
}

// Prints the code as eight upper-case hex digits, so 31 reads 0000001F; the format in the case's
// row has a plain placeholder.
std::string CreateGetPartitionInfoRequestErrorCases::FfiUnhandledRc::text() const {
  return fmt::format("Unhandled return code received from qv1_api. Code: {:08X}.", code);
}

CreateGetPartitionInfoRequestError CreateGetPartitionInfoRequestError::from(const HsmRequestFfiError& error) {
  log::error(kLogTarget, "HsmRequestFfiError: {}", error.debug_string());
  // Only this case is unpacked, so that callers can read the number directly; other encoder errors
  // keep their detail inside the box.
  if (const auto* unhandled = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
    return CreateGetPartitionInfoRequestError(FfiUnhandledRc{unhandled->code});
  }
  return CreateGetPartitionInfoRequestError(InternalError{core::box_error(error)});
}

std::expected<HsmRequest, CreateGetPartitionInfoRequestError> create_get_partition_info_request(
    std::uint32_t session_handle, std::span<const std::uint8_t> partition_name) {
  log::trace(kLogTarget, "Creating GetPartitionInfo request packet");
  // A longer name is cut silently: 20 bytes become the first 15. The result is a view into the
  // caller's buffer, which must stay alive during the call.
  const auto name = partition_name.first(std::min(partition_name.size(), kMaxPartitionNameLength));
  const std::string_view name_text(reinterpret_cast<const char*>(name.data()), name.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [session_handle, name_text](encoded_request* record) {
    return Qox2GetPartitionInfoCommon(session_handle, name_text, record);
  });
  if (!request) return std::unexpected(CreateGetPartitionInfoRequestError::from(request.error()));
  return std::move(*request);
}

std::expected<PartitionRecord, FirmwareError> process_get_partition_info_response(const HsmResponse& response) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  auto record = support::get_element_from_byte_slice<PartitionReplyRecord>(response.payload());
  if (!record) {
    log::error(kLogTarget, "Failed to process response of getting partition info. Response: {}. Error: {}", response,
               record.error());
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  const std::span<const std::uint8_t> bytes(record->bytes, kReplySize);
  // The header status can be good while the reply itself reports a failure, so this word is tested
  // before the record is used.
  if (auto code = from_u32_to_firmware_error(get_be32(bytes, 0)); !code) {
    log::error(kLogTarget, "HSM failed to get partition info: {}.", code.error());
    return std::unexpected(code.error());
  }
  log::trace(kLogTarget, "Successfully processed response of getting partition info.");
  log::trace(kLogTarget, "GetPartitionInfo response successful.");
  PartitionRecord partition;
  // Skips the 16 bytes in front of the record; 16 + 248 = 264, so the copy ends exactly at the end
  // of the reply.
  std::memcpy(partition.bytes.data(), record->bytes + 16, PartitionRecord::kSize);
  return partition;
}

}  // namespace quillon::wire::get_partition_info

// The compiled bodies of the error types declared in the header.
#include "wire/commands/partition_info.gen.inc"
