#pragma once
// The users of a simulated HSM and the commands that manage them: login with
// an encrypted password (and, for a user with multi-factor login, a signature
// over the encrypted password's digest), logout, create, change password,
// delete and list, the quorum M values user administration reads, the
// registration of a user's quorum public key, the activation of the initial
// officer (a pre-officer becomes an officer when its password is changed) and
// masked users: a user sealed under the cluster's masking key by one HSM and
// inserted by another.
//
// A password travels encrypted for the HSM: AES-256-CBC under the HSM's
// password-encryption key (handed out in the management server details),
// the plaintext being the password, the session handle and the application
// id (both big-endian) and a padding of 1 to 16 bytes of its own length.

#include "simulator/base/user_store.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::simulator {
class Device;
}  // namespace quillon::simulator

namespace quillon::simulator::users {

inline constexpr std::uint16_t kLoginOpcode = 13;
inline constexpr std::uint16_t kLogoutOpcode = 14;
inline constexpr std::uint16_t kCreateUserOpcode = 3;
inline constexpr std::uint16_t kChangePasswordOpcode = 9;
inline constexpr std::uint16_t kDeleteUserOpcode = 161;
inline constexpr std::uint16_t kListUsersOpcode = 253;
inline constexpr std::uint16_t kGetMValueOpcode = 163;
inline constexpr std::uint16_t kExtractMaskedUserOpcode = 129;
// Shared with the forced insertion of a masked key.
inline constexpr std::uint16_t kInsertMaskedForcedOpcode = 130;

// The result codes the user commands answer with.
namespace code {
inline constexpr std::uint32_t kInvalidInput = 129;
inline constexpr std::uint32_t kInvalidCommand = 130;
inline constexpr std::uint32_t kInvalidUser = 146;
inline constexpr std::uint32_t kAuthFailure = 150;
inline constexpr std::uint32_t kAnotherUserLoggedIn = 158;
inline constexpr std::uint32_t kUserAlreadyLoggedIn = 159;
inline constexpr std::uint32_t kUserNotLoggedIn = 160;
inline constexpr std::uint32_t kOfficerNotLoggedIn = 161;
inline constexpr std::uint32_t kLoginFailure = 163;
inline constexpr std::uint32_t kUserLocked = 164;
inline constexpr std::uint32_t kUserExists = 166;
inline constexpr std::uint32_t kLoggedInUserChangeDenied = 200;
inline constexpr std::uint32_t kUserDoesNotExist = 206;
inline constexpr std::uint32_t kPasswordLength = 255;
}  // namespace code

// The user logged in on `session`, if any.
const User* user_of_session(UserStore& store, std::uint32_t session);
// Whether `signature` is the user's quorum key's PKCS#1 v1.5 signature of the
// SHA-256 digest of `message`.
bool quorum_signature_matches(const User& user, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message);

// Gives the device its user store, its password-encryption key and the
// commands.
void register_users(Device& device);

// --- for tests and the simulator's own set-up --------------------------------

// Adds a user directly; its id.
std::uint32_t add_user(Device& device, std::string name, std::uint32_t type, std::string password,
                       std::vector<std::uint8_t> mfa_public_key = {});
std::optional<User> find_user(Device& device, const std::string& name);
std::vector<User> all_users(Device& device);
// The names logged in, one per logged-in session.
std::vector<std::string> logged_in(Device& device);
// The next request with `opcode` is answered with `code` (in its sub-header).
void refuse_next(Device& device, std::uint16_t opcode, std::uint32_t code);
void set_page_size(Device& device, std::uint32_t size);
void set_m_value(Device& device, std::uint32_t service, std::uint8_t value);
// The cluster's masking key; every HSM of a cluster gets the same one.
void set_masking_key(Device& device, const std::array<std::uint8_t, 32>& key);

}  // namespace quillon::simulator::users
