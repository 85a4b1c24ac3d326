#pragma once
// Searching one HSM for the keys that match a template, page by page, and
// the screen that answers a crypto user's search without asking any HSM
// when the template can only match certificates.

#include "core/attribute.hpp"
#include "core/key_search_errors.hpp"
#include "provider/key_attribute_store.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/find.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kKeySearchTarget = "quillon_provider::qv1::session::key_management::find_keys";

// True when no key can match: the template asks for certificates, or for an
// attribute only certificates carry, or for a key's value.
bool template_matches_no_key(const AttributeStore& attributes);

core::FindKeysError map_create_find_objects_request_error_to_find_objects_error(
    wire::find_objects::CreateFindObjectsRequestError error);

// Every handle on this HSM that matches, in the order the HSM listed them.
// A failure on any page drops what the earlier pages gave.
boost::asio::awaitable<std::expected<std::vector<std::uint64_t>, core::FindKeysError>> find_key_handles_for_connection(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> attributes,
    wire::SubTemplates sub_templates);

}  // namespace quillon::provider
