#pragma once
// Looking keys up on one HSM: every key handle from a search index on
// (opcode 206), the handles matching a template (opcode 205), and whether
// one handle names a key (opcode 191, answered like a template search for
// at most one handle).
//
// Find-objects reply: the 16-byte response sub-header, a big-endian count,
// 4 unread bytes, then the handles (u64 big-endian). Find-all-keys reply:
// the same 24-byte prefix, then 980 entries of a u64 handle and a flag byte.

#include "core/attribute.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::wire::find_objects {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::find::find_objects";
inline constexpr std::uint64_t kDefaultMaxCount = 1100;

}  // namespace quillon::wire::find_objects

// The error types, from their table.
#include "wire/key_mgmt/find.gen.hpp"

namespace quillon::wire::find_objects {

// Whether `key_handle` names an object on the HSM; the reply is read with
// `process_find_objects_response(response, 1)`.
std::expected<HsmRequest, CreateFindObjectsRequestError> create_find_key_by_handle_request(std::uint32_t session_handle,
                                                                                           std::uint64_t key_handle);
// The request and the maximum number of handles it asks for, which the
// caller hands to the parser.
std::expected<std::pair<HsmRequest, std::uint64_t>, CreateFindObjectsRequestError>
create_find_objects_from_index_request(std::uint32_t session_handle, std::uint32_t search_index,
                                       std::vector<core::Attribute> attributes, SubTemplates sub_templates,
                                       std::optional<std::uint64_t> max_count);
// At most `max_count` handles, zero handles included.
std::expected<std::vector<std::uint64_t>, FirmwareError> process_find_objects_response(HsmResponse response,
                                                                                       std::uint64_t max_count);
// The same with the number of objects the HSM says it found from the page's
// search index on (all of them from index 0), which may be more than the
// page holds.
struct FoundObjects {
  std::uint32_t found = 0;
  std::vector<std::uint64_t> handles;
};
std::expected<FoundObjects, FirmwareError> process_find_objects_page(HsmResponse response, std::uint64_t max_count);

}  // namespace quillon::wire::find_objects

namespace quillon::wire::find_all_keys {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::find::find_all_keys";
inline constexpr std::uint32_t kEntryCount = 980;
inline constexpr std::uint32_t kMaxSearchIndex = 102399;

std::expected<HsmRequest, CreateFindAllKeysRequestError> create_find_all_keys_request(std::uint32_t session_handle,
                                                                                      std::uint32_t search_index);
// The non-zero handles of the 980 entries, in reply order.
std::expected<std::vector<std::uint64_t>, FirmwareError> process_find_all_keys_response(HsmResponse response);

}  // namespace quillon::wire::find_all_keys
