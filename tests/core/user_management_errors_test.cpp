/*
 * Holds one full table for each user-management error: creating, modifying, deleting and listing
 * users, activating a cluster and inserting a masked user. Cases that carry a shared error come
 * from row helpers, here or in the shared vocabulary, while cases with their own wording are
 * spelled out, because the same case name can read differently per operation: AdminNotLoggedIn
 * ends in "create", "modify" or "delete a user". A separate test covers turning a list-users
 * failure into an activation failure.
 */
#include "core/user_management_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

template <class E>
ErrorRow<E> credentials_row() {
  // E is built straight from a CredentialError, so this needs a converting constructor in E; the
  // debug form then shows the case it landed in, Credentials.
  return {E(CredentialError(CredentialError::InvalidUsernameLength{40, 31})),
          "Invalid username length: 40. Maximum allowed length is: 31.", "Credentials(InvalidUsernameLength(40, 31))",
          false, false};
}

template <class E>
ErrorRow<E> user_management_errors_approval_row() {
  // Four layers are stacked here: Approval, Provider, InternalError and the probe. The display
  // text is the probe's alone, while the debug form names each layer. The probe answers true,
  // true, which differs from the false, true of the plain provider row, so the two rows cannot
  // stand in for each other.
  return {E(ApproveQuorumTokenError(CommonProviderError(probe("approval inner", true, true)))), "approval inner",
          "Approval(Provider(InternalError(Probe(\"approval inner\"))))", true, true};
}

TEST(CreateUserError, Table) {
  using E = CreateUserError;
  check_error_table<E>({
      credentials_row<E>(),
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to create a user", "AdminNotLoggedIn", false, false},
      {E(E::DuplicateUser{}), "This user already exists", "DuplicateUser", false, false},
      {E(E::RoleMismatch{}), "This user already exists with a different role", "RoleMismatch", false, false},
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      user_management_errors_approval_row<E>(),
  });
}

TEST(ModifyUserError, Table) {
  using E = ModifyUserError;
  // The Mfa row expects true for the cause, although the SignedTokenRetrieval row in
  // TokenSignError's own table answers false, so that answer is not simply passed up from the
  // token error. The Quorum row shows the opposite outcome, with false for both.
  check_error_table<E>({
      credentials_row<E>(),
      {E(E::NotLoggedIn{}), "User is not logged in", "NotLoggedIn", false, false},
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to modify a user", "AdminNotLoggedIn", false, false},
      {E(E::UserDoesNotExist{}), "Specified user does not exist", "UserDoesNotExist", false, false},
      {E(E::RoleMismatch{}), "Existing user role does not the match the role provided to this command", "RoleMismatch",
       false, false},
      {E(E::UserLoggedIn{}), "Specified user is currently logged in", "UserLoggedIn", false, false},
      {E(E::MfaEnabled{}), "Cannot change password or quorum directly when Mfa enabled; change Mfa status first",
       "MfaEnabled", false, false},
      {E(E::QuorumChange{}),
       "Operation will modify registered quorum public key; rerun operation with confirmation of change",
       "QuorumChange", false, false},
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(MfaError(TokenSignError(
           TokenSignError::SignedTokenRetrieval{GetSignedDataError(GetSignedDataError::Deserialization{"eof"})}))),
       "Error retrieving signed tokens: Error in deserializing data: eof",
       "Mfa(TokenSign(SignedTokenRetrieval(Deserialization(\"eof\"))))", true, false},
      {E(QuorumError(QuorumError::NotImplemented)), "Quorum not implemented", "Quorum(NotImplemented)", false, false},
      user_management_errors_approval_row<E>(),
  });
}

TEST(DeleteUserError, Table) {
  using E = DeleteUserError;
  check_error_table<E>({
      credentials_row<E>(),
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to delete a user", "AdminNotLoggedIn", false, false},
      {E(E::UserDoesNotExist{}), "Specified user does not exist", "UserDoesNotExist", false, false},
      {E(E::RoleMismatch{}), "Existing user role does not the match the role provided to this command", "RoleMismatch",
       false, false},
      {E(E::UserHasMappedKeys{}), "Cannot delete a user with mapped keys", "UserHasMappedKeys", false, false},
      {E(E::UserCannotBeDeleted{}), "Specified user cannot be deleted", "UserCannotBeDeleted", false, false},
      {E(E::UserLoggedIn{}), "Specified user is currently logged in", "UserLoggedIn", false, false},
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      user_management_errors_approval_row<E>(),
  });
}

TEST(ListUsersError, Table) {
  using E = ListUsersError;
  // Both cases are carried errors; their opposite cause answers show that forwarding takes place.
  check_error_table<E>({provider_row<E>(), device_row<E>()});
}

TEST(ActivateClusterError, Table) {
  using E = ActivateClusterError;
  check_error_table<E>({
      credentials_row<E>(),
      {E(E::AlreadyActivated{}), "Cluster has already been activated", "AlreadyActivated", false, false},
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      boxed_row<E, E::InternalError>("InternalError"),
  });
}

TEST(ActivateClusterError, FromListUsersErrorBoxesIt) {
  // Throttled is chosen because it is retryable, so a box that dropped the inner answer would show
  // below.
  ActivateClusterError e(ListUsersError(CommonDeviceError(CommonDeviceError::Throttled)));
  // Must be an ASSERT: the last check dereferences the get_if result, which is null for another
  // case.
  ASSERT_TRUE(e.is<ActivateClusterError::InternalError>());
  // The Device layer stays visible inside InternalError, so the list-users error is boxed whole
  // and not remapped to the activation error's own Device case.
  EXPECT_EQ(e.debug_string(), "InternalError(Device(Throttled))");
  EXPECT_TRUE(e.retryable());
  // The concrete type can still be recovered from the box.
  EXPECT_NE(error_as<ListUsersError>(*e.get_if<ActivateClusterError::InternalError>()->error), nullptr);
}

TEST(InsertMaskedUserError, Table) {
  using E = InsertMaskedUserError;
  // The counts read failed first, then total: {1, 3} is one failure out of three connections.
  check_error_table<E>({
      {E(E::FailedOnConnections{1, 3}), "Insert masked user failed on 1 of 3 connections", "FailedOnConnections(1, 3)",
       true, false},
      provider_row<E>(),
      device_row<E>(),
      session_row<E>(),
      authentication_row<E>(),
  });
}

}  // namespace
}  // namespace quillon::core
