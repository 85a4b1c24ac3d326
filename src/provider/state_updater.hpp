#pragma once
// `ClusterStateUpdater`: the cluster's one login state, replayed on every HSM
// connection that (re)connects after the login, and the clean-up of what the
// open sessions kept on an HSM that went away.
//
// The login itself and the sessions belong to the session layer, which plugs
// them in: `LoginReplay` logs a credential in on one connection, and
// `SessionsCleanup` lets the open sessions drop their keys on a connection.
// Both are reached only through what it is given; it inspects
// nothing of a credential beyond whether it carries a second factor.

#include "core/authentication_errors.hpp"
#include "core/user_credential.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/async/async_rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {

inline constexpr std::string_view kStateUpdaterTarget = "quillon_provider::qv1::connection::state_updater";

// The credential of the last cluster login that at least one HSM accepted.
struct StoredLoginCredential {
  core::UserCredential credential;
  // A login with a second factor is never replayed.
  bool has_mfa_strategy = false;
};

// Logs `credential` in on one connection (its management session).
using LoginReplay = std::function<boost::asio::awaitable<std::expected<void, core::LoginError>>(
    std::shared_ptr<HsmConnection> connection, const core::UserCredential& credential)>;

// The open sessions of a provider connection, as the clean-up sees them.
class SessionsCleanup {
 public:
  virtual ~SessionsCleanup() = default;
  // Every open session lets go of its keys on `connection`'s HSM.
  virtual boost::asio::awaitable<void> clean_up_for_hsm_connection(std::shared_ptr<HsmConnection> connection) = 0;
};

class ClusterStateUpdater final : public UpdateHsmConnectionState {
 public:
  // `provider_sessions` is never kept alive from here; an empty `do_login`
  // refuses every replay with `NotImplemented`.
  ClusterStateUpdater(std::weak_ptr<SessionsCleanup> provider_sessions, LoginReplay do_login);

  // The cluster login and logout hold this for their whole run and change
  // `last_login_credential` under it; replays hold it for reading.
  support::AsyncRwLock& credential_lock() { return last_login_credential_lock_; }
  // Only under `credential_lock`.
  std::optional<StoredLoginCredential>& last_login_credential() { return last_login_credential_; }

  boost::asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;
  boost::asio::awaitable<std::expected<void, CleanupHsmConnectionError>> cleanup_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;

 private:
  std::weak_ptr<SessionsCleanup> provider_sessions_;
  LoginReplay do_login_;
  support::AsyncRwLock last_login_credential_lock_;
  std::optional<StoredLoginCredential> last_login_credential_;
};

}  // namespace quillon::provider
