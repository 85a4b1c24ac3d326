/*
 * Builds the requests that delete or tombstone a key, and the server messages that report key
 * changes to an HSM's key synchronisation. Delete and tombstone run a vendor encoder and have a
 * matching function that checks the reply header. The key-cache messages are assembled by hand: a
 * zeroed header gets its type and opcode, the key record is serialised as payload, and both are
 * joined into a request. Additions and tombstones share one builder, and the operation-done
 * message bypasses it because it has no key record.
 */
#include "wire/key_mgmt/object_lifecycle.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"

#include <fmt/ranges.h>

namespace quillon::wire {
namespace {

// A header and payload that always fit a packet.
HsmRequest message(const korv_msg_fixed& header, std::vector<std::uint8_t> payload) {
  // The result of `create` is dereferenced without a check, so callers must pass only payloads of
  // a small fixed size. Here that is the key information record or nothing; a payload of
  // caller-chosen length would need an error path.
  return *HsmRequest::create(header, {}, std::move(payload), BodySecrecy::Plain);
}

}  // namespace

namespace delete_object {

std::expected<HsmRequest, CreateDeleteObjectRequestError> create_delete_object_request(std::uint32_t session_handle,
                                                                                       std::uint64_t key_handle) {
  log::trace(kLogTarget, "Creating delete object request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DeleteKeyCommon(session_handle, key_handle, record);
  });
  // An encoder failure is converted by the shared helper, with InternalError as the boxed case of
  // this function's error type.
  if (!request)
    return std::unexpected(
        key_mgmt::logged_encoder_error<CreateDeleteObjectRequestError, CreateDeleteObjectRequestError::InternalError>(
            kLogTarget, request.error()));
  return std::move(*request);
}

// Returns the header status unchanged; the trace line is written only on success, so callers must
// inspect the result to notice a failure.
FirmwareResult get_delete_object_response(const HsmResponse& response) {
  auto status = response.verify_header();
  if (status) log::trace(kLogTarget, "Delete object successful");
  return status;
}

}  // namespace delete_object

namespace tombstone_object {

std::expected<HsmRequest, CreateTombstoneObjectRequestError> create_tombstone_object_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  log::trace(kLogTarget, "Creating tombstone object request packet");
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2TombstoneKeyCommon(session_handle, key_handle, record);
  });
  if (!request)
    return std::unexpected(
        key_mgmt::logged_encoder_error<CreateTombstoneObjectRequestError,
                                       CreateTombstoneObjectRequestError::InternalError>(kLogTarget, request.error()));
  return std::move(*request);
}

// The header status is the whole result. The trace comes before the check and therefore appears
// for refused requests too.
FirmwareResult process_tombstone_object_response(const HsmResponse& response) {
  log::trace(kLogTarget, "Processing delete object response");
  return response.verify_header();
}

}  // namespace tombstone_object

namespace server_key_cache {

// Having no default label lets the compiler warn when a new enumerator lacks an opcode.
std::uint16_t management_opcode(ManagementOperation operation) {
  switch (operation) {
    case ManagementOperation::GenerateSymmetricKey: return 23;
    case ManagementOperation::Unwrap: return 226;
    case ManagementOperation::DeriveKey: return 69;
    case ManagementOperation::SetAttribute: return 21;
    case ManagementOperation::Tombstone: return 45;
  }
  // Reached only by a value outside the named enumerators, for instance one cast from an integer.
  return 0;
}

// The caller must supply a message type, opcode and record operation that belong together, since
// nothing here cross-checks them. An addition after an unwrap, for example, arrives as type 4,
// opcode 226 and kCacheAdd.
std::expected<HsmRequest, ServerKeyCacheRequestError> create_request(std::uint64_t key_handle,
                                                                     std::span<const std::uint32_t> node_ids,
                                                                     std::uint8_t message_type, std::uint16_t opcode,
                                                                     std::uint8_t record_operation) {
  // A list of 32 nodes is accepted and 33 is refused; an empty list passes this check. The log
  // line shows the rejected ids, while the returned error has only its kind.
  if (node_ids.size() > kMaxNodeIds) {
    log::error(kLogTarget, "Invalid node ID list provided for key handle: {}. node_id_list: [{}]", key_handle,
               fmt::join(node_ids, ", "));
    return std::unexpected(ServerKeyCacheRequestError(ServerKeyCacheRequestErrorKind::InvalidNodeIdListParameter));
  }
  korv_server_d2s_msg_t header{};
  log::trace(kLogTarget, "Successfully created the header for server key cache insertion.");
  // The record is dereferenced directly, with no error branch, so the node count has to be checked
  // before this point.
  const auto info = korv_d2s_key_info::new_key_info(record_operation, key_handle, node_ids)->to_bytes();
  log::trace(kLogTarget, "Successfully created the payload for key cache operation.");
  header.opcode = opcode;
  header.msg_type = message_type;
  return message(header, std::vector<std::uint8_t>(info.begin(), info.end()));
}

// ManagementOperation::Tombstone is accepted here as well, and yields opcode 45 inside an addition
// message. To announce that a key was tombstoned, the function below uses its own message type and
// record operation.
std::expected<HsmRequest, ServerKeyCacheRequestError> create_request_for_addition_with_mgmt_opcode(
    std::uint64_t key_handle, std::span<const std::uint32_t> node_ids, ManagementOperation operation) {
  return create_request(key_handle, node_ids, kAdditionMessage, management_opcode(operation),
                        korv_d2s_key_info::kCacheAdd);
}

// The literal 45 is the same opcode that `management_opcode` returns for Tombstone; keep the two
// equal.
std::expected<HsmRequest, ServerKeyCacheRequestError> create_request_for_tombstone(
    std::uint64_t key_handle, std::span<const std::uint32_t> node_ids) {
  return create_request(key_handle, node_ids, kTombstoneMessage, 45, korv_d2s_key_info::kCacheTombstone);
}

// Returns a plain request, not an expected, because there is no caller input to reject. The opcode
// keeps its zero from the initialiser and the payload is empty.
HsmRequest create_request_for_key_op_done() {
  korv_server_d2s_msg_t header{};
  header.msg_type = kKeyOperationDoneMessage;
  return message(header, {});
}

}  // namespace server_key_cache
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/object_lifecycle.gen.inc"
