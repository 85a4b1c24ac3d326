#pragma once
// `TavrinSession`: the client-side session every operation of the cluster
// runs on. It sends nothing when opened and owns no HSM session: it holds a
// weak link to what opened it (the cluster's provider connection, seen here
// as a `SessionHost`), its id and type, and the quorum approvals last
// granted to it. Login is cluster-wide: it lives in the host's last-login
// record, and every session of the host works under it.
//
// This file holds the session's own small operations, the connection list
// of cluster-wide operations and the authentication operations; user
// administration is in user_management.cpp.

#include "core/error_cases.hpp"
#include "core/feature.hpp"
#include "core/quorum_approval.hpp"
#include "core/quorum_errors.hpp"
#include "core/session/admin_families.hpp"
#include "core/session/session_info.hpp"
#include "core/session_object_errors.hpp"
#include "core/user.hpp"
#include "error/inner_error.hpp"
#include "link/retry.hpp"
#include "provider/login.hpp"
#include "provider/session_id.hpp"
#include "provider/unimplemented_session.hpp"
#include "provider/update_hsm_connection_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class KeySession;
class TavrinSession;

inline constexpr std::string_view kSessionTarget = "quillon_provider::qv1::session";

// The quorum service of user administration.
inline constexpr std::uint8_t kServiceUserManagement = 3;

// Why a session operation found no HSM connection to use.
enum class GetHsmConnectionErrorKind : std::uint8_t { ProviderDisconnected, HsmDisconnected, NoMatchingHsmFound };
inline constexpr std::array<core::ErrorCase, 3> kGetHsmConnectionErrorTable{{
    {"ProviderDisconnected", "Underlying connection to provider was lost", true, false},
    {"HsmDisconnected", "Underlying connection to HSM was lost", true, false},
    {"NoMatchingHsmFound", "No HSM matching the specified criteria was found", true, false},
}};
class GetHsmConnectionError : public core::TableError<GetHsmConnectionErrorKind, kGetHsmConnectionErrorTable> {
 public:
  static constexpr GetHsmConnectionErrorKind ProviderDisconnected = GetHsmConnectionErrorKind::ProviderDisconnected;
  static constexpr GetHsmConnectionErrorKind HsmDisconnected = GetHsmConnectionErrorKind::HsmDisconnected;
  static constexpr GetHsmConnectionErrorKind NoMatchingHsmFound = GetHsmConnectionErrorKind::NoMatchingHsmFound;
  using TableError::TableError;
};

// A session's state for `get_session_info`, from its type and the user type
// of the cluster's last login (none: nobody logged in).
std::expected<std::uint8_t, core::SessionInfoError> session_state(core::SessionType type,
                                                                  std::optional<wire::UserType> logged_in);

// What the cluster's provider connection offers its sessions.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // The usable connections in pool order, after the connection choice's
  // waits; empty when none turned up. Never fails.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() = 0;
  // The balancer's choice among `candidates`; none for an empty list.
  virtual boost::asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) = 0;
  // The features the cluster allows, copied.
  virtual std::unordered_set<core::Feature> allowed_features() const = 0;
  // A copy of the cluster's retry strategy; none when it has none.
  virtual std::unique_ptr<link::Retry> retry_strategy() const = 0;
  virtual std::shared_ptr<LastLoginRecord> last_login_record() const = 0;
  // The pool's clean-up, for connections a login takes to `Disconnected`.
  virtual StateUpdater state_updater() const = 0;
  // Forgets a closed session (the first live entry equal to it).
  virtual boost::asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session) = 0;
};

// Every operation the session does not carry out yet answers its family's
// "not implemented" error (`UnimplementedSession`).
class TavrinSession final : public UnimplementedSession {
 public:
  // The host is held weakly; nothing is sent.
  static std::shared_ptr<TavrinSession> create(std::weak_ptr<SessionHost> host, ProviderSessionId id,
                                               core::SessionType type);

  // The session as the type it was created as; hides the base's, which
  // answers with the `core::Session` interface.
  std::shared_ptr<TavrinSession> shared_from_this() {
    return std::static_pointer_cast<TavrinSession>(core::Session::shared_from_this());
  }

  ProviderSessionId session_id() const { return session_id_; }
  // The session's key state: its keys' host and the session keys it made.
  const std::shared_ptr<KeySession>& key_session() const { return keys_; }
  core::SessionType session_type() const override { return session_type_; }
  // "ReadWrite(TavrinSessionInternal { ... })".
  std::string debug_string() const override;
  // "Session id: 7".
  std::string to_string() const { return "Session id: " + session_id_.to_string(); }
  friend bool operator==(const TavrinSession& a, const TavrinSession& b) {
    return a.session_type_ == b.session_type_ && a.session_id_ == b.session_id_;
  }

  // --- shared by every operation ------------------------------------------

  std::expected<std::shared_ptr<SessionHost>, GetHsmConnectionError> provider_connection_arc() const;
  // Every usable connection; empty is a success.
  boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
  get_hsm_connections();
  // One usable connection, the balancer's choice, for a request any HSM serves.
  boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>> get_hsm_connection();

  // Success when the cluster allows `feature`; else the caller's error made
  // from `OperationNotImplemented` naming `operation` (or from the lost
  // provider connection). Sends nothing.
  template <class E>
  std::expected<void, E> validate_feature(core::Feature feature, std::string_view operation) const {
    auto host = provider_connection_arc();
    if (!host) return std::unexpected(E(host.error()));
    if ((*host)->allowed_features().contains(feature)) return {};
    return std::unexpected(
        E(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{std::string(operation)})));
  }
  // The session's own copy of the cluster's retry strategy, made when it was
  // opened; none when the cluster has none.
  const link::Retry* retry_strategy() const { return retry_strategy_.get(); }

  std::optional<core::QuorumApproval> get_last_approved_token(std::uint8_t service) const;
  void set_last_approved_token(std::uint8_t service, core::QuorumApproval approval);
  void clear_last_approved_token(std::uint8_t service);

  // The quorum M value of a service as every usable HSM reports it.
  boost::asio::awaitable<std::expected<std::uint8_t, core::ListQuorumValuesError>> get_quorum_m_value(
      std::uint8_t service);
  // Approving a token on the HSMs comes with the quorum operations; until
  // then a given approval is refused as not implemented.
  boost::asio::awaitable<std::expected<void, core::ApproveQuorumTokenError>> approve_quorum_token(
      core::QuorumApproval approval);

  // --- the session itself ---------------------------------------------------

  core::Async<core::SessionInfo> get_session_info() override;
  // Forgets the session in its provider connection; the session stays usable
  // by whoever still holds it.
  core::AsyncResult<void, core::CloseSessionError> close_session() override;

  // --- keys (session_keys.cpp) ---------------------------------------------

  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes key_reference) override;
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t key_kind) override;
  core::AsyncResult<void, core::DeleteObjectError> delete_key(const core::Key& key) override;

  // --- authentication -----------------------------------------------------

  core::AsyncResult<void, core::LoginError> login(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa(const core::AuthenticationStrategy& strategy,
                                                           core::MfaStrategy mfa) override;
  core::AsyncResult<void, core::LoginError> login_get_any_error(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa_get_any_error(const core::AuthenticationStrategy& strategy,
                                                                         core::MfaStrategy mfa) override;
  // Comes with the logout of every HSM; refused until then.
  core::AsyncResult<void, core::LogoutError> logout() override;
  core::Async<std::optional<std::string>> last_logged_in_username() override;
  core::Async<std::optional<core::Role>> last_logged_in_role() override;

  boost::asio::awaitable<std::expected<void, core::LoginError>> login_hsm(UserCredential credential);
  boost::asio::awaitable<std::expected<void, ClusterLoginError>> login_hsm_get_any_error(UserCredential credential);
  boost::asio::awaitable<std::optional<wire::UserType>> last_logged_in_user_type();
  boost::asio::awaitable<std::optional<wire::Username>> last_logged_in_wire_username();

  // --- user administration (user_management.cpp) --------------------------

  core::AsyncResult<void, core::CreateUserError> create_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval) override;
  core::AsyncResult<void, core::ModifyUserError> modify_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval,
                                                             std::optional<core::MfaUserUpdate> mfa,
                                                             bool confirm) override;
  core::AsyncResult<void, core::DeleteUserError> delete_user(std::string_view username, core::Role role,
                                                             core::OptionalApproval approval) override;
  core::AsyncResult<std::vector<core::User>, core::ListUsersError> list_users() override;
  // Comes with cluster activation; refused until then.
  core::AsyncResult<void, core::ActivateClusterError> activate_cluster(support::SecretString admin_password) override;

  // How a password change treats multi-factor login and a registered key.
  enum class PasswordChangeMode : std::uint8_t { DisableMfa = 0, Unconfirmed = 1, Confirmed = 2 };
  boost::asio::awaitable<std::expected<void, core::ModifyUserError>> change_user_password(
      support::SecretString password, core::OptionalApproval approval, wire::UserType user_type,
      PasswordChangeMode mode, wire::Username username);

 private:
  TavrinSession(std::weak_ptr<SessionHost> host, ProviderSessionId id, core::SessionType type);

  std::weak_ptr<SessionHost> provider_connection_;
  std::shared_ptr<KeySession> keys_;
  ProviderSessionId session_id_;
  core::SessionType session_type_;
  mutable std::mutex approvals_mutex_;
  std::map<std::uint8_t, core::QuorumApproval> approved_quorum_token_tracker_;
  std::unique_ptr<link::Retry> retry_strategy_;
};

}  // namespace quillon::provider
