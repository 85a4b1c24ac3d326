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

// Written below the table; its bodies are compiled from the table.
class ActivateClusterError;

}  // namespace quillon::core

// The error types, from their table.
#include "core/user_management_errors.gen.hpp"

namespace quillon::core {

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

}  // namespace quillon::core
