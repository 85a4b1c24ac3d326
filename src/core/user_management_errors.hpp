#pragma once
// Errors of managing HSM users: create, modify, delete, list, activate the
// cluster, and insert a masked user.

#include "core/authentication_errors.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"
#include "core/user_credential.hpp"

#include <cstddef>
#include <tuple>

namespace quillon::core {

namespace cases {
using Credentials = WrapCase<"Credentials", CredentialError>;
using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
}  // namespace cases

namespace detail {
struct UserAdministrationCases {
  struct UserDoesNotExist {
    static constexpr ErrorCase row{"UserDoesNotExist", "Specified user does not exist", false, false};
  };
  struct RoleMismatch {
    static constexpr ErrorCase row{
        "RoleMismatch", "Existing user role does not the match the role provided to this command", false, false};
  };
  struct UserLoggedIn {
    static constexpr ErrorCase row{"UserLoggedIn", "Specified user is currently logged in", false, false};
  };
};
}  // namespace detail

struct CreateUserErrorCases {
  using Credentials = cases::Credentials;
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to create a user", false, false};
  };
  struct DuplicateUser {
    static constexpr ErrorCase row{"DuplicateUser", "This user already exists", false, false};
  };
  struct RoleMismatch {
    static constexpr ErrorCase row{"RoleMismatch", "This user already exists with a different role", false, false};
  };
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Approval = cases::Approval;
  using List =
      CaseList<Credentials, AdminNotLoggedIn, DuplicateUser, RoleMismatch, Device, Provider, Session, Approval>;
};

class CreateUserError : public CaseError<CreateUserError, CreateUserErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ModifyUserErrorCases : detail::UserAdministrationCases {
  using Credentials = cases::Credentials;
  struct NotLoggedIn {
    static constexpr ErrorCase row{"NotLoggedIn", "User is not logged in", false, false};
  };
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to modify a user", false, false};
  };
  struct MfaEnabled {
    static constexpr ErrorCase row{"MfaEnabled",
                                   "Cannot change password or quorum directly when Mfa enabled; change Mfa status "
                                   "first",
                                   false, false};
  };
  struct QuorumChange {
    static constexpr ErrorCase row{"QuorumChange",
                                   "Operation will modify registered quorum public key; rerun operation with "
                                   "confirmation of change",
                                   false, false};
  };
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Mfa = WrapCase<"Mfa", MfaError>;
  // A refused quorum key or signature is the caller's, whatever its kind.
  using Quorum = FixedAnswerWrapCase<"Quorum", QuorumError, false, false>;
  using Approval = cases::Approval;
  using List = CaseList<Credentials, NotLoggedIn, AdminNotLoggedIn, UserDoesNotExist, RoleMismatch, UserLoggedIn,
                        MfaEnabled, QuorumChange, Device, Provider, Session, Mfa, Quorum, Approval>;
};

class ModifyUserError : public CaseError<ModifyUserError, ModifyUserErrorCases> {
 public:
  using CaseError::CaseError;
};

struct DeleteUserErrorCases : detail::UserAdministrationCases {
  using Credentials = cases::Credentials;
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to delete a user", false, false};
  };
  struct UserHasMappedKeys {
    static constexpr ErrorCase row{"UserHasMappedKeys", "Cannot delete a user with mapped keys", false, false};
  };
  struct UserCannotBeDeleted {
    static constexpr ErrorCase row{"UserCannotBeDeleted", "Specified user cannot be deleted", false, false};
  };
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Approval = cases::Approval;
  using List = CaseList<Credentials, AdminNotLoggedIn, UserDoesNotExist, RoleMismatch, UserHasMappedKeys,
                        UserCannotBeDeleted, UserLoggedIn, Device, Provider, Session, Approval>;
};

class DeleteUserError : public CaseError<DeleteUserError, DeleteUserErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ListUsersErrorCases {
  using Provider = cases::Provider;
  using Device = cases::Device;
  using List = CaseList<Provider, Device>;
};

class ListUsersError : public CaseError<ListUsersError, ListUsersErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ActivateClusterErrorCases {
  using Credentials = cases::Credentials;
  struct AlreadyActivated {
    static constexpr ErrorCase row{"AlreadyActivated", "Cluster has already been activated", false, false};
  };
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using InternalError = cases::InternalError;
  using List = CaseList<Credentials, AlreadyActivated, Authentication, Device, Provider, Session, InternalError>;
};

class ActivateClusterError : public CaseError<ActivateClusterError, ActivateClusterErrorCases> {
 public:
  using CaseError::CaseError;
  // Listing the users while activating failed: the list error travels whole.
  explicit ActivateClusterError(const ListUsersError& error) : CaseError(InternalError{box_error(error)}) {}
};

struct InsertMaskedUserErrorCases {
  // The user reached only some of the cluster's HSMs.
  struct FailedOnConnections {
    std::size_t failed = 0;
    std::size_t tried = 0;
    static constexpr ErrorCase row{"FailedOnConnections", "Insert masked user failed on {} of {} connections", true,
                                   false};
    auto fields() const { return std::tie(failed, tried); }
  };
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
  using List = CaseList<FailedOnConnections, Provider, Device, Session, Authentication>;
};

class InsertMaskedUserError : public CaseError<InsertMaskedUserError, InsertMaskedUserErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::CreateUserError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ModifyUserError>;
extern template struct quillon::core::ErrorBodies<quillon::core::DeleteUserError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ListUsersError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ActivateClusterError>;
extern template struct quillon::core::ErrorBodies<quillon::core::InsertMaskedUserError>;
