#pragma once
// Login, users, quorum tokens, mTLS trust anchors, policies, key sharing,
// attribute changes and the session's own life.

#include "core/authentication_errors.hpp"
#include "core/key.hpp"
#include "core/key_share_error.hpp"
#include "core/mtls_errors.hpp"
#include "core/policy.hpp"
#include "core/policy_errors.hpp"
#include "core/quorum_approval.hpp"
#include "core/quorum_errors.hpp"
#include "core/role.hpp"
#include "core/session/async.hpp"
#include "core/session/authentication_strategy.hpp"
#include "core/session/records.hpp"
#include "core/session_object_errors.hpp"
#include "core/set_key_attributes_error.hpp"
#include "core/user.hpp"
#include "core/user_management_errors.hpp"
#include "support/secret_vec.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::core {

class Authentication {
 public:
  virtual ~Authentication() = default;
  // Succeeds when at least one HSM accepted.
  virtual AsyncResult<void, LoginError> login(const AuthenticationStrategy& strategy) = 0;
  virtual AsyncResult<void, LoginError> login_with_mfa(const AuthenticationStrategy& strategy, MfaStrategy mfa) = 0;
  // Fails with the first refusal of any HSM.
  virtual AsyncResult<void, LoginError> login_get_any_error(const AuthenticationStrategy& strategy) = 0;
  virtual AsyncResult<void, LoginError> login_with_mfa_get_any_error(const AuthenticationStrategy& strategy,
                                                                     MfaStrategy mfa) = 0;
  virtual AsyncResult<void, LogoutError> logout() = 0;
  virtual Async<std::optional<std::string>> last_logged_in_username() = 0;
  virtual Async<std::optional<Role>> last_logged_in_role() = 0;
};

class UserManagement {
 public:
  virtual ~UserManagement() = default;
  virtual AsyncResult<void, CreateUserError> create_user(std::string_view username, support::SecretString password,
                                                         Role role, OptionalApproval approval) = 0;
  virtual AsyncResult<void, ModifyUserError> modify_user(std::string_view username, support::SecretString password,
                                                         Role role, OptionalApproval approval,
                                                         std::optional<MfaUserUpdate> mfa, bool confirm) = 0;
  virtual AsyncResult<void, DeleteUserError> delete_user(std::string_view username, Role role,
                                                         OptionalApproval approval) = 0;
  virtual AsyncResult<std::vector<User>, ListUsersError> list_users() = 0;
  virtual AsyncResult<void, ActivateClusterError> activate_cluster(support::SecretString admin_password) = 0;
};

class ExtractMaskedUser {
 public:
  virtual ~ExtractMaskedUser() = default;
  // The user must exist with `role` on every HSM of the cluster.
  virtual AsyncResult<UserObject, ExtractMaskedUserError> extract_masked_user(std::string_view username, Role role) = 0;
};

class InsertMaskedUser {
 public:
  virtual ~InsertMaskedUser() = default;
  virtual AsyncResult<void, InsertMaskedUserError> insert_masked_user(UserObject user) = 0;
};

class QuorumTokenSign {
 public:
  virtual ~QuorumTokenSign() = default;
  // `pem` is the RSA public key as PEM text; `token` was signed with its private key.
  virtual AsyncResult<void, ModifyUserError> register_public_key(Bytes pem, SignedQuorumToken token) = 0;
  virtual AsyncResult<std::vector<Token>, ListTokensError> list_tokens() = 0;
  virtual AsyncResult<QuorumValues, ListQuorumValuesError> list_quorum_values() = 0;
  virtual AsyncResult<void, SetQuorumValueError> set_quorum_value(QuorumValueSetting setting,
                                                                  OptionalApproval approval) = 0;
  virtual AsyncResult<void, ApproveQuorumTokenError> approve_quorum_token(QuorumApproval approval) = 0;
  virtual AsyncResult<Bytes, GenerateTokenError> generate_quorum_token(std::uint8_t service, const Key* key) = 0;
  virtual AsyncResult<void, DeleteTokensError> delete_tokens(std::uint8_t service, std::vector<Bytes> tokens) = 0;
  virtual AsyncResult<void, SetTokenTimeoutError> set_timeout(TokenTimeoutSetting setting) = 0;
  virtual AsyncResult<TokenTimeouts, ListTokenTimeoutsError> list_timeouts() = 0;
};

class MtlsConfiguration {
 public:
  virtual ~MtlsConfiguration() = default;
  // `certificate` is PEM text; the result is the slot it now fills.
  virtual AsyncResult<MtlsTrustAnchor, RegisterMtlsTrustAnchorError> register_mtls_trust_anchor(
      Bytes certificate, OptionalApproval approval) = 0;
  virtual AsyncResult<void, DeregisterMtlsTrustAnchorError> deregister_mtls_trust_anchor(
      TrustAnchorInputData trust_anchor, OptionalApproval approval) = 0;
  virtual AsyncResult<std::vector<MtlsTrustAnchor>, ListMtlsTrustAnchorsError> list_mtls_trust_anchors() = 0;
  // `kind` and `value` are a `Policy`'s two bytes.
  virtual AsyncResult<ClusterPolicy, GetPolicyError> get_mtls_enforcement(std::uint8_t kind, std::uint8_t value) = 0;
  virtual AsyncResult<void, SetPolicyError> set_mtls_enforcement(std::uint8_t first, std::uint8_t second,
                                                                 OptionalApproval approval) = 0;
};

class PolicyManagement {
 public:
  virtual ~PolicyManagement() = default;
  virtual AsyncResult<void, SetPolicyError> set_policy(Policy policy, bool value, OptionalApproval approval) = 0;
  virtual AsyncResult<ClusterPolicy, GetPolicyError> get_policy(Policy policy, bool flag) = 0;
  // Refuses unless a session supplies it.
  virtual AsyncResult<std::vector<PolicySetting>, GetPolicyError> list_policy();
};

// Giving another user the use of a key, or taking it back.
enum class ShareOperation : std::uint8_t { Share = 0, Unshare = 1 };

class KeyShare {
 public:
  virtual ~KeyShare() = default;
  // `username` with `role` is the user the key is shared with or unshared from.
  virtual AsyncResult<void, ShareKeyError> share_key(const Key& key, std::string username, Role role,
                                                     ShareOperation operation, OptionalApproval approval) = 0;
};

class ReferenceFile {
 public:
  virtual ~ReferenceFile() = default;
  // The bytes by which a host key object names the HSM key.
  // `length` is the wanted length of the reference in bytes.
  virtual AsyncResult<Bytes, GetReferenceFileError> get_reference_file(const Key& key, std::uint64_t length) = 0;
};

class SessionDestruction {
 public:
  virtual ~SessionDestruction() = default;
  virtual AsyncResult<void, CloseSessionError> close_session() = 0;
};

class SetAttributes {
 public:
  virtual ~SetAttributes() = default;
  virtual AsyncResult<void, SetKeyAttributesError> set_key_attribute(const Key& key, Attribute attribute) = 0;
  virtual AsyncResult<void, SetKeyAttributesError> set_key_attribute_by_reference(ByteView key_reference,
                                                                                  Attribute attribute,
                                                                                  OptionalApproval approval) = 0;
};

class GetSessionInfo {
 public:
  virtual ~GetSessionInfo() = default;
  virtual Async<SessionInfo> get_session_info() = 0;
  // The value given to `open_session`.
  virtual SessionType session_type() const = 0;
};

}  // namespace quillon::core
