/*
 * Both functions index the fetched list by username, keeping crypto users only, and then look up
 * the requested names in their given order. The first stops at the first name that fails; the
 * second goes through all the names, so that its log line shows every miss. An empty list of names
 * succeeds in both.
 */
#include "provider/keys/key_share_users.hpp"

#include "error/inner_error.hpp"
#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <limits>
#include <unordered_map>

namespace quillon::provider {

std::expected<void, GenerateKeyShareUsersError> check_crypto_users_exist_on_all_connections(
    std::vector<core::User> users, std::vector<std::string> names) {
  // The pointers refer to elements of `users`, so that vector must not grow or be reassigned while
  // the map is in use.
  std::unordered_map<std::string, const core::User*> crypto_users;
  for (const auto& user : users) {
    if (user.role == core::Role::CryptoUser()) crypto_users.insert_or_assign(user.username, &user);
  }
  for (auto& name : names) {
    auto found = crypto_users.find(name);
    if (found == crypto_users.end())
      return std::unexpected(
          GenerateKeyShareUsersError(GenerateKeyShareUsersError::CryptoUserDoesNotExist{std::move(name)}));
    if (found->second->missing_on_some_hsms)
      return std::unexpected(GenerateKeyShareUsersError(GenerateKeyShareUsersError::CryptoUsersNotSynchronized{}));
  }
  return {};
}

std::expected<std::vector<std::uint16_t>, GenerateKeyShareUsersError> get_user_ids_for_crypto_users(
    std::vector<wire::user::UserInfo> records, std::vector<std::string> names) {
  std::unordered_map<std::string, std::uint16_t> ids;
  for (const auto& record : records) {
    if (record.user_type != wire::UserType::KV_CRYPTO_USER) continue;
    // Skipped before the cast, which would wrap: 65537 would become 1, possibly another user's id.
    // The name then counts as missing.
    if (record.user_id > std::numeric_limits<std::uint16_t>::max()) continue;
    ids.insert_or_assign(record.username.to_string(), static_cast<std::uint16_t>(record.user_id));
  }
  std::vector<std::string> missing;
  std::vector<std::uint16_t> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto found = ids.find(name);
    if (found == ids.end()) {
      // Once a name is missing, `out` no longer matches `names` by position; it is returned only
      // when nothing is missing.
      missing.push_back(name);
    } else {
      out.push_back(found->second);
    }
  }
  if (missing.empty()) return out;
  log::info(kKeyShareUsersTarget, "The following usernames did not have a corresponding crypto user: {}",
            core::debug_value(missing));
  return std::unexpected(
      GenerateKeyShareUsersError(GenerateKeyShareUsersError::CryptoUserDoesNotExist{std::move(missing.front())}));
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/key_share_users.gen.inc"
