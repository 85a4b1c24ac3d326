#pragma once
// `ClusterStateUpdater`: the cluster's one login state, replayed on every HSM
// connection that (re)connects after the login, and the clean-up of what the
// open sessions kept on an HSM that went away.
//
// The login state is the session layer's `LastLoginRecord`: the cluster login
// writes it, the replay reads it, both under its lock. The open sessions are
// reached only through `SessionsCleanup`.

#include "core/authentication_errors.hpp"
#include "provider/login.hpp"
#include "provider/update_hsm_connection_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {

inline constexpr std::string_view kStateUpdaterTarget = "quillon_provider::qv1::connection::state_updater";

// Logs `credential` in on one connection (its management session); the
// login code's `login_on_connection` unless a test stands in.
using LoginReplay = std::function<boost::asio::awaitable<std::expected<void, core::LoginError>>(
    std::shared_ptr<HsmConnection> connection, UserCredential credential)>;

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
  explicit ClusterStateUpdater(std::weak_ptr<SessionsCleanup> provider_sessions,
                               LoginReplay do_login = login_on_connection);

  // The cluster's last accepted login, shared with the sessions that write it.
  const std::shared_ptr<LastLoginRecord>& last_login_credential() const { return last_login_credential_; }

  boost::asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;
  boost::asio::awaitable<std::expected<void, CleanupHsmConnectionError>> cleanup_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) override;

 private:
  std::weak_ptr<SessionsCleanup> provider_sessions_;
  LoginReplay do_login_;
  std::shared_ptr<LastLoginRecord> last_login_credential_ = std::make_shared<LastLoginRecord>();
};

}  // namespace quillon::provider
