#pragma once
// What login and user administration share: the mapping between roles and
// the HSM's user types, the password rule, the metrics of a refused request,
// and the paged reading of one HSM's user table.

#include "core/authentication_errors.hpp"
#include "core/role.hpp"
#include "core/user_credential.hpp"
#include "core/user_management_errors.hpp"
#include "error/inner_error.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/list_users.hpp"
#include "wire/commands/user_type.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kUserManagementTarget = "quillon_provider::qv1::session::user_management";

// `Admin`, `CryptoUser` and `UnactivatedAdmin` have a user type; `Internal`
// has none.
std::optional<wire::UserType> user_type_of(const core::Role& role);
core::Role role_of(wire::UserType type);

// Not empty, no ':' (the separator of a PIN); the HSM judges the length.
std::expected<void, core::CredentialError> validate_password(const support::SecretString& password);

core::ListUsersError map_firmware_error_to_list_users_error(const wire::FirmwareError& error);
core::LogoutError map_firmware_error_to_logout_error(const wire::FirmwareError& error);
core::ModifyUserError map_firmware_error_to_modify_user_error(const wire::FirmwareError& error);

// Token digests in byte order, for the maps from digest to signature: GCC 12
// reads the standard ordering's memcmp as possibly over-long (a false
// -Wstringop-overread), this one it does not.
struct DigestOrder {
  bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    return std::ranges::lexicographical_compare(a, b);
  }
};

// A cluster-wide authentication step that collected no answer at all.
class AuthenticationInternalError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override {
    return "Unexpected number of responses received for authentication operation on cluster.";
  }
  std::string debug_string() const override { return "AuthenticationInternalError"; }
  bool error_cause() const override { return true; }
  bool retryable() const override { return false; }
};

namespace list_users_builder {

// At most this many page requests to one HSM.
inline constexpr std::uint32_t kMaxPages = 1025;

// Every user of one HSM, in the order it sent them, page by page.
boost::asio::awaitable<std::expected<std::vector<wire::user::UserInfo>, core::ListUsersError>> list_users(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle);

}  // namespace list_users_builder

// The first record of `users` with exactly this name.
const wire::user::UserInfo* find_user(const std::vector<wire::user::UserInfo>& users, const wire::Username& name);

}  // namespace quillon::provider
