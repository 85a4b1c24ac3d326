#pragma once
// The end of a key's life on an HSM: delete (opcode 17) and tombstone
// (opcode 45); and the server key-cache messages that tell an HSM's key
// synchronisation about a key: an addition (message type 4), a tombstone
// (type 7) and the end of a key operation (type 19). The cache messages are
// built here without a vendor encoder: the all-zero header with `in_len`,
// `opcode` and `msg_type` set, and for the first two the 152-byte key
// information record.

#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

namespace quillon::wire::delete_object {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::delete_object";

}  // namespace quillon::wire::delete_object

// The error types, from their table.
#include "wire/key_mgmt/object_lifecycle.gen.hpp"

namespace quillon::wire::delete_object {

std::expected<HsmRequest, CreateDeleteObjectRequestError> create_delete_object_request(std::uint32_t session_handle,
                                                                                       std::uint64_t key_handle);
FirmwareResult get_delete_object_response(const HsmResponse& response);

}  // namespace quillon::wire::delete_object

namespace quillon::wire::tombstone_object {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::tombstone_object";

std::expected<HsmRequest, CreateTombstoneObjectRequestError> create_tombstone_object_request(
    std::uint32_t session_handle, std::uint64_t key_handle);
FirmwareResult process_tombstone_object_response(const HsmResponse& response);

}  // namespace quillon::wire::tombstone_object

namespace quillon::wire::server_key_cache {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::server_key_cache";
inline constexpr std::uint8_t kAdditionMessage = 4;
inline constexpr std::uint8_t kTombstoneMessage = 7;
inline constexpr std::uint8_t kKeyOperationDoneMessage = 19;
inline constexpr std::size_t kMaxNodeIds = 32;

// The management command that produced a key, which names the addition.
enum class ManagementOperation : std::uint8_t { GenerateSymmetricKey, Unwrap, DeriveKey, SetAttribute, Tombstone };
std::uint16_t management_opcode(ManagementOperation operation);

enum class ServerKeyCacheRequestErrorKind : std::uint8_t { InvalidNodeIdListParameter, TypeConversionError };
inline constexpr auto kServerKeyCacheRequestErrorTable = std::to_array<core::ErrorCase>({
    {"InvalidNodeIdListParameter", "Invalid parameters supplied to the key cache request.", false, false},
    {"TypeConversionError", "Type conversion failed during request generation.", true, false},
});
using ServerKeyCacheRequestError = core::TableError<ServerKeyCacheRequestErrorKind, kServerKeyCacheRequestErrorTable>;

std::expected<HsmRequest, ServerKeyCacheRequestError> create_request_for_addition_with_mgmt_opcode(
    std::uint64_t key_handle, std::span<const std::uint32_t> node_ids, ManagementOperation operation);
std::expected<HsmRequest, ServerKeyCacheRequestError> create_request_for_tombstone(
    std::uint64_t key_handle, std::span<const std::uint32_t> node_ids);
// The bare header with message type 19.
HsmRequest create_request_for_key_op_done();
// The addition and the tombstone message.
std::expected<HsmRequest, ServerKeyCacheRequestError> create_request(std::uint64_t key_handle,
                                                                     std::span<const std::uint32_t> node_ids,
                                                                     std::uint8_t message_type, std::uint16_t opcode,
                                                                     std::uint8_t record_operation);

}  // namespace quillon::wire::server_key_cache
