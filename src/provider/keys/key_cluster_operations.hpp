#pragma once
// The cluster-wide key operations of a session: every attribute of a key
// read from every HSM (or from the one the key is routed to), key
// information folded over the HSMs, an attribute written to the HSMs that
// may hold the key, and keys found by a template on every HSM and merged.
// Who is logged in is asked by the caller and passed in.

#include "core/attribute_value.hpp"
#include "core/key_search_errors.hpp"
#include "core/role.hpp"
#include "core/session/provider_records.hpp"
#include "core/set_key_attributes_error.hpp"
#include "provider/key_attributes.hpp"
#include "provider/key_information.hpp"
#include "provider/key_templates.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "wire/commands/user_type.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

boost::asio::awaitable<std::expected<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>>
get_all_key_attributes(std::shared_ptr<KeySession> session, HsmKey key);

// The answer of the one HSM the key is routed to.
boost::asio::awaitable<std::expected<std::vector<core::ReadAttribute>, core::GetObjectAttributesError>>
read_key_attributes_on_routed_hsm(std::shared_ptr<KeySession> session, HsmKey key);

// The routed HSM's answer, each attribute converted to its caller's form.
boost::asio::awaitable<std::expected<std::vector<core::AttributeValue>, core::GetObjectAttributesError>>
get_all_key_attributes_weak(std::shared_ptr<KeySession> session, HsmKey key);

// An absent key stands for a key object this provider does not own: it is
// refused once the role and the connections have been checked.
boost::asio::awaitable<std::expected<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError>> get_keys_info(
    std::shared_ptr<KeySession> session, std::optional<core::Role> role, std::vector<std::optional<HsmKey>> keys);

// A persistent key is written on every usable HSM, a session key on its
// own; the first refusal in connection order is the answer, and the HSMs
// that took the value keep it.
boost::asio::awaitable<std::expected<void, core::SetKeyAttributesError>> set_attribute(
    std::shared_ptr<KeySession> session, std::optional<core::Role> role, HsmKey key, core::Attribute attribute);

// The write by a key's 8-byte reference on every usable HSM. A session
// object lives on one HSM: the others' "no such handle" does not count
// unless every HSM says so.
boost::asio::awaitable<std::expected<void, core::SetKeyAttributesError>> set_attribute_by_reference(
    std::shared_ptr<KeySession> session, std::vector<std::uint8_t> key_reference, core::Attribute attribute);

// Keys matching the builder's template on every HSM, one per handle; a
// persistent key knows every HSM that listed it. `user_type` is who is
// logged in (none: searched as a crypto user).
boost::asio::awaitable<std::expected<std::vector<HsmKey>, core::FindKeysError>> find_keys_by_attributes(
    std::shared_ptr<KeySession> session, std::optional<wire::UserType> user_type, ProviderKeyBuilder builder);

// The answers of several HSMs as one list, in connection order.
std::vector<HsmKey> merge_found_keys(std::vector<std::vector<HsmKey>> found);

}  // namespace quillon::provider
