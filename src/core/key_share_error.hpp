#pragma once
// Error of sharing a key with another crypto user, or unsharing it.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_search_errors.hpp"
#include "core/quorum_errors.hpp"
#include "core/role.hpp"

#include <string>
#include <tuple>

namespace quillon::core {

struct ShareKeyErrorCases {
  struct NotImplemented {
    static constexpr ErrorCase row{"NotImplemented", "Share Key is not implemented", true, false};
  };
  struct NotLoggedIn {
    static constexpr ErrorCase row{"NotLoggedIn", "User is not logged in", false, false};
  };
  // `action` is "share" or "unshare".
  struct CryptoUserNotLoggedIn {
    std::string action;
    static constexpr ErrorCase row{"CryptoUserNotLoggedIn", "A Crypto User must be logged in to {} a key.", false,
                                   false};
    auto fields() const { return std::tie(action); }
  };
  struct InvalidRole {
    Role role;
    static constexpr ErrorCase row{"InvalidRole", "Invalid Role: {}", false, false};
    auto fields() const { return std::tie(role); }
  };
  struct UserDoesNotExist {
    static constexpr ErrorCase row{"UserDoesNotExist", "Specified user does not exist", false, false};
  };
  struct CannotShareSessionKey {
    static constexpr ErrorCase row{"CannotShareSessionKey", "Sharing a session key is not allowed", false, false};
  };
  // `state` is "shared" or "unshared".
  struct KeyAlreadyShared {
    std::string state;
    static constexpr ErrorCase row{"KeyAlreadyShared", "Key already {} with the specified user", false, false};
    auto fields() const { return std::tie(state); }
  };
  struct KeySharedWithMaxUsers {
    static constexpr ErrorCase row{"KeySharedWithMaxUsers", "Key shared with the maximum number of Crypto Users", false,
                                   false};
  };
  struct InvalidInput {
    static constexpr ErrorCase row{"InvalidInput", "Invalid Input provided for the operation", false, false};
  };
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using GetKeyInfo = WrapCase<"GetKeyInfo", GetKeyInfoError>;
  using TokenDeletion = WrapCase<"TokenDeletion", DeleteTokensError>;
  using List = CaseList<NotImplemented, NotLoggedIn, CryptoUserNotLoggedIn, InvalidRole, UserDoesNotExist,
                        CannotShareSessionKey, KeyAlreadyShared, KeySharedWithMaxUsers, InvalidInput, KeyUsage, Device,
                        Provider, Session, Authentication, Approval, GetKeyInfo, TokenDeletion>;
};

class ShareKeyError : public CaseError<ShareKeyError, ShareKeyErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::ShareKeyError>;
