#pragma once
// Logging a user in on every HSM of the cluster at once, and on one HSM that
// connects later (the replay of the last accepted login).
//
// A login runs in phases over the usable connections: the password is
// encrypted for each HSM, for a two-step login each encrypted password's
// digest is signed by the caller's signer, then every HSM is asked to log in.
// A login that at least one HSM accepted is kept in the cluster's
// `LastLoginRecord`; its write lock is held from the first encryption until
// the credential is stored, so logins and replays never overlap.

#include "core/authentication_errors.hpp"
#include "core/error_cases.hpp"
#include "core/session/authentication_strategy.hpp"
#include "core/user_credential.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/openssl/fixed_values.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/user_type.hpp"
#include "wire/commands/username.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kLoginTarget = "quillon_provider::qv1::session::authentication";

// The credential a login sends to the HSMs and the last-login record keeps.
// The password stays in secret memory; copies are deep.
struct UserCredential {
  std::optional<support::SecretString> password;
  std::optional<core::MfaStrategy> mfa_strategy;
  wire::UserType user_type = wire::UserType::KV_CRYPTO_USER;
  std::optional<wire::Username> username;

  // Consumes the domain credential. `Internal` roles and names the HSM cannot
  // hold are refused; the signer is dropped with a refusal.
  static std::expected<UserCredential, core::CredentialError> user_credential_and_mfa(
      core::UserCredential credential, std::optional<core::MfaStrategy> mfa_strategy);
};

// The cluster's last accepted login; `credential` is read and written only
// under `lock`.
struct LastLoginRecord {
  support::AsyncRwLock lock;
  std::optional<UserCredential> credential;

  // The user's name and type, copied under the read lock.
  boost::asio::awaitable<std::optional<wire::Username>> username();
  boost::asio::awaitable<std::optional<wire::UserType>> user_type();
  // A successful own-password change: later replays must send the new one.
  boost::asio::awaitable<void> replace_password_if_user(wire::Username user, support::SecretString password);
};

// Cases written by hand (their text or answers are computed).
namespace cluster_login_error_cases {
// Some HSMs refused: the first refusal, how many refused and how many
// were asked.
struct Failed {
  core::LoginError error;
  std::size_t failed = 0;
  std::size_t total = 0;
  static constexpr core::ErrorCase row{"Failed", "Login failed on {} of {} HSMs. First error: {}", false, false};
  auto fields() const { return std::tie(failed, total, error); }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return error.retryable(); }
};
}  // namespace cluster_login_error_cases

// Declared below the table, with members of their own.
class ClusterLoginError;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/login.gen.hpp"

namespace quillon::provider {

class ClusterLoginError : public core::CaseError<ClusterLoginError, ClusterLoginErrorCases> {
 public:
  using CaseError::CaseError;
  // `login`'s reading: success when at least one HSM accepted.
  std::expected<void, core::LoginError> fold_any_success() const;
  // `login_get_any_error`'s reading: the error itself.
  core::LoginError first_error() const;
};

// One HSM's encrypted password and the session it was sealed for.
struct EncryptedData {
  std::vector<std::uint8_t> encrypted_password;
  std::shared_ptr<HsmConnection> connection;
  std::uint32_t session_handle = 0;
};

// The input of one HSM's login: with a signature for a two-step login.
struct EncryptedDataSignedToken {
  std::vector<std::uint8_t> encrypted_password;
  std::shared_ptr<HsmConnection> connection;
  std::optional<support::Sha256Rsa2048Signature> signature;
  std::uint32_t session_handle = 0;
};

core::LoginError map_firmware_error_to_login_error(const wire::FirmwareError& error, const core::Role& role);

// The two steps of one HSM's login, shared with the replay.
boost::asio::awaitable<std::expected<EncryptedData, core::LoginError>> do_encrypt_password_for_session_login(
    std::shared_ptr<HsmConnection> connection, const UserCredential& credential);
boost::asio::awaitable<std::expected<void, core::LoginError>> do_login_with_encrypted_password(
    EncryptedDataSignedToken token, const UserCredential& credential);

// Logs in on every connection given (the usable ones, in pool order),
// stores an accepted credential and marks the connections that refused
// (`updater`: the pool's clean-up for those taken to `Disconnected`).
boost::asio::awaitable<std::expected<void, ClusterLoginError>> login_on_connections(
    std::vector<std::shared_ptr<HsmConnection>> connections, std::shared_ptr<LastLoginRecord> record,
    UserCredential credential, StateUpdater updater);

// The per-HSM steps of a login (encryption, then login) for one connection:
// what the pool's state updater replays on a freshly connected HSM.
boost::asio::awaitable<std::expected<void, core::LoginError>> login_on_connection(
    std::shared_ptr<HsmConnection> connection, UserCredential credential);

}  // namespace quillon::provider
