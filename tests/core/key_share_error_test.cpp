/*
 * Checks the texts, debug strings and flags of the error for sharing a key, including the errors
 * of other operations it can wrap.
 */
#include "core/key_share_error.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

TEST(ShareKeyError, Table) {
  using E = ShareKeyError;
  // CryptoUserNotLoggedIn puts its argument into the sentence, so "unshare" reads "to unshare a
  // key". The argument of KeyAlreadyShared appears only in the debug string. The last three rows
  // wrap errors of quorum approval, key information and token deletion: the text is the inner one,
  // and only the debug string names the wrapping case. NoKeyOwnerFound also keeps the flags true
  // and false that it has in the GetKeyInfoError table.
  check_error_table<E>({
      {E(E::NotImplemented{}), "Share Key is not implemented", "NotImplemented", true, false},
      {E(E::NotLoggedIn{}), "User is not logged in", "NotLoggedIn", false, false},
      {E(E::CryptoUserNotLoggedIn{"unshare"}), "A Crypto User must be logged in to unshare a key.",
       "CryptoUserNotLoggedIn(\"unshare\")", false, false},
      {E(E::InvalidRole{Role::CryptoUser()}), "Invalid Role: CryptoUser", "InvalidRole(CryptoUser)", false, false},
      {E(E::UserDoesNotExist{}), "Specified user does not exist", "UserDoesNotExist", false, false},
      {E(E::CannotShareSessionKey{}), "Sharing a session key is not allowed", "CannotShareSessionKey", false, false},
      {E(E::KeyAlreadyShared{"shared"}), "Key already shared with the specified user", "KeyAlreadyShared(\"shared\")",
       false, false},
      {E(E::KeySharedWithMaxUsers{}), "Key shared with the maximum number of Crypto Users", "KeySharedWithMaxUsers",
       false, false},
      {E(E::InvalidInput{}), "Invalid Input provided for the operation", "InvalidInput", false, false},
      key_usage_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      authentication_row<E>(),
      {E(ApproveQuorumTokenError(ApproveQuorumTokenError::Required{})),
       "Quorum approval is required for this operation", "Approval(Required)", false, false},
      {E(GetKeyInfoError(GetKeyInfoError::NoKeyOwnerFound{})), "No key owner found.", "GetKeyInfo(NoKeyOwnerFound)",
       true, false},
      {E(DeleteTokensError(DeleteTokensError::NotImplemented{})), "Delete token is not implemented",
       "TokenDeletion(NotImplemented)", true, false},
  });
}

}  // namespace
}  // namespace quillon::core
