#pragma once
// Where a persistent key is, and whether it may be used: a persistent key
// must be recorded on at least two HSMs. Every lookup of a persistent key's
// handle also starts a background search of the HSMs not yet recorded; one
// search per handle is in flight at a time, later lookups join it, and each
// HSM it asks gets the cluster's refresh time limit to answer.

#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kAvailabilityTarget =
    "quillon_provider::qv1::session::key_management::key_availability_handler";

// The connections, in their order, whose node is among the key's holders.
// Sends nothing.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_persistent_key_available_connections(
    std::vector<std::shared_ptr<HsmConnection>> connections, std::shared_ptr<PersistentHsmKey> key);

// The handle when the key is recorded on at least two HSMs.
std::optional<std::uint64_t> get_hsm_handle_availability_checked(const PersistentHsmKey& key);
// Session keys always pass; a persistent key passes on two HSMs or more.
bool is_key_availability_met(const HsmKey& key);

// The handle to put in a request on `key`: at once for a session key; for a
// persistent key after the two-HSM rule (unless the cluster turns it off),
// none when the rule is not met.
boost::asio::awaitable<std::expected<std::optional<std::uint64_t>, GetHsmConnectionError>> get_hsm_handle(
    std::shared_ptr<KeySession> session, HsmKey key);

// Joins or starts the search for the key's holders and waits for it to end,
// adding what it finds to `key`.
boost::asio::awaitable<void> try_update_persistent_key_availability(
    std::vector<std::shared_ptr<HsmConnection>> connections, std::shared_ptr<PersistentHsmKey> key,
    std::shared_ptr<KeyHost> host);

}  // namespace quillon::provider
