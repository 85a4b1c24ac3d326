#pragma once
// The per-HSM steps of a key's attribute operations: reading every attribute
// of a key on one HSM, folding the answers of several HSMs, writing one
// attribute on one HSM, and the hash of a key as one HSM holds it. The
// session operations run these on the connections they choose.

#include "core/attribute.hpp"
#include "core/get_attribute_error.hpp"
#include "core/key_search_errors.hpp"
#include "core/session/provider_records.hpp"
#include "core/session/records.hpp"
#include "core/set_key_attributes_error.hpp"
#include "error/inner_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class HsmConnectionError;

// The HSM's refusal of a command reaches the sender as a server error of the
// send; the operation judges it as it judges a refusal read from a reply.
std::optional<wire::FirmwareError> hsm_refusal(const HsmConnectionError& error);

inline constexpr std::string_view kKeyAttributesTarget = "quillon_provider::qv1::session::attribute";

// --- reading every attribute -----------------------------------------------

inline constexpr std::uint32_t kDefaultAllAttributesBufferSize = 4500;

core::GetObjectAttributesError map_firmware_error_to_get_object_attributes_error(const wire::FirmwareError& error);

// Logs the refusal against the connection and counts it in its metrics.
boost::asio::awaitable<core::GetObjectAttributesError> map_process_response_error(
    wire::FirmwareError error, std::shared_ptr<HsmConnection> connection);

// One request; without a size the default buffer is offered.
boost::asio::awaitable<
    std::expected<wire::get_all_attributes::GetAllAttributesResponse, core::GetObjectAttributesError>>
get_all_key_attributes_inner(std::optional<std::uint32_t> buffer_size, std::shared_ptr<HsmConnection> connection,
                             std::uint64_t key_handle, std::uint32_t session_handle);

// Every attribute of the key on this HSM; a reply too large for the default
// buffer is asked for once more, at the size the HSM named.
boost::asio::awaitable<std::expected<std::vector<core::ReadAttribute>, core::GetObjectAttributesError>>
get_all_key_attributes_for_connection(std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle);

// The same, or none when the HSM holds no key under the handle: a caller that
// asks whether a key is there (a holder a check looks for, what a removal may
// have taken meanwhile) is told so without an error line, which the read
// logs for every other refusal.
boost::asio::awaitable<std::expected<std::optional<std::vector<core::ReadAttribute>>, core::GetObjectAttributesError>>
get_all_key_attributes_if_held(std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle);

// The first value seen for a kind and how many HSMs returned exactly it.
struct AttributeData {
  core::ReadAttribute attribute;
  std::uint64_t count = 1;
};
using AttributeMergeMap = std::unordered_map<core::AttributeKind, AttributeData>;

void fold_key_attributes(AttributeMergeMap& map, core::ReadAttribute attribute);

// The answers of the HSMs that answered, in connection order, as one entry
// per kind, marked where fewer than all of them returned that value.
std::vector<core::ClusterAttribute> merge_key_attributes(std::vector<std::vector<core::ReadAttribute>> answers);

// --- writing one attribute -------------------------------------------------

core::SetKeyAttributesError map_firmware_error_to_set_attributes_error(const wire::FirmwareError& error,
                                                                       const core::Attribute& attribute);
core::SetKeyAttributesError map_set_attribute_request_error_to_set_attributes_error(
    wire::set_attribute::RequestError error, const core::Attribute& attribute);

// The write on one HSM's management session; a refusal is logged and
// counted against the HSM when the HSM caused it.
boost::asio::awaitable<std::expected<void, core::SetKeyAttributesError>> set_attribute_for_connection(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, core::Attribute attribute);

// --- the hash of a key -----------------------------------------------------

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/key_attributes.gen.hpp"

namespace quillon::provider {

GetSingleKeyHashError map_firmware_error_to_get_single_key_hash_error(const wire::FirmwareError& error);

using KeyHash = std::vector<std::uint8_t>;

// Whether an ask for a key's hash was answered that the HSM holds no key
// under the handle.
bool holds_nothing_there(const GetSingleKeyHashError& error);

// The hash of the key with this handle as the HSM holds it, asked on the
// given cryptographic session; nothing is logged above trace level.
boost::asio::awaitable<std::expected<KeyHash, GetSingleKeyHashError>> get_single_key_hash_for_handle(
    std::uint64_t key_handle, std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle);

}  // namespace quillon::provider
