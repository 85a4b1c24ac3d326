#pragma once
// The users a new key is shared with at its creation. They are named, but
// each HSM wants its own numeric user ids. Before the creating request is
// built, the names are checked against the cluster-wide user list (every
// name a crypto user present on every HSM), then turned into the ids of the
// HSM that creates the key. Both checks work on lists the caller fetched and
// send nothing.

#include "core/error_cases.hpp"
#include "core/user.hpp"
#include "wire/commands/list_users.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kKeyShareUsersTarget =
    "quillon_provider::qv1::session::key_management::key_share_users";

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/key_share_users.gen.hpp"

namespace quillon::provider {

// Every name must be a crypto user of the cluster-wide list and listed by
// every HSM; names are judged in order, existence before presence.
std::expected<void, GenerateKeyShareUsersError> check_crypto_users_exist_on_all_connections(
    std::vector<core::User> users, std::vector<std::string> names);

// One id per name, in the order of the names, from one HSM's own records.
// Only crypto users with an id below 65536 are found; every name not found
// is logged, the first of them is the error.
std::expected<std::vector<std::uint16_t>, GenerateKeyShareUsersError> get_user_ids_for_crypto_users(
    std::vector<wire::user::UserInfo> records, std::vector<std::string> names);

}  // namespace quillon::provider
