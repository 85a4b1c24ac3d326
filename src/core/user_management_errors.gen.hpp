// clang-format off
// Generated from src/core/user_management_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by user_management_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class CreateUserError;
class ModifyUserError;
class DeleteUserError;
class ListUsersError;
class InsertMaskedUserError;
}  // namespace quillon::core

namespace quillon::core {

struct CreateUserErrorCases {
#line 5 "src/core/user_management_errors.def"
  using Credentials = cases::Credentials;
#line 27 "src/core/user_management_errors.gen.hpp"
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to create a user", false, false};
  };
  struct DuplicateUser {
    static constexpr ::quillon::core::ErrorCase row{"DuplicateUser", "This user already exists", false, false};
  };
  struct RoleMismatch {
    static constexpr ::quillon::core::ErrorCase row{"RoleMismatch", "This user already exists with a different role", false, false};
  };
#line 9 "src/core/user_management_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Approval = cases::Approval;
#line 42 "src/core/user_management_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Credentials, AdminNotLoggedIn, DuplicateUser, RoleMismatch, Device, Provider, Session, Approval>;
};

#line 14 "src/core/user_management_errors.def"
class CreateUserError : public ::quillon::core::CaseError<CreateUserError, CreateUserErrorCases> {
#line 48 "src/core/user_management_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateUserError, CreateUserErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateUserError>;

namespace quillon::core {

struct ModifyUserErrorCases {
#line 17 "src/core/user_management_errors.def"
  using Credentials = cases::Credentials;
#line 62 "src/core/user_management_errors.gen.hpp"
  struct NotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"NotLoggedIn", "User is not logged in", false, false};
  };
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to modify a user", false, false};
  };
#line 20 "src/core/user_management_errors.def"
  using UserDoesNotExist = detail::UserAdministrationCases::UserDoesNotExist;
  using RoleMismatch = detail::UserAdministrationCases::RoleMismatch;
  using UserLoggedIn = detail::UserAdministrationCases::UserLoggedIn;
#line 73 "src/core/user_management_errors.gen.hpp"
  struct MfaEnabled {
    static constexpr ::quillon::core::ErrorCase row{"MfaEnabled", "Cannot change password or quorum directly when Mfa enabled; change Mfa status first", false, false};
  };
  struct QuorumChange {
    static constexpr ::quillon::core::ErrorCase row{"QuorumChange", "Operation will modify registered quorum public key; rerun operation with confirmation of change", false, false};
  };
#line 25 "src/core/user_management_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Mfa = WrapCase<"Mfa", MfaError>;
#line 85 "src/core/user_management_errors.gen.hpp"
  // A refused quorum key or signature is the caller's, whatever its kind.
#line 30 "src/core/user_management_errors.def"
  using Quorum = FixedAnswerWrapCase<"Quorum", QuorumError, false, false>;
  using Approval = cases::Approval;
#line 90 "src/core/user_management_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Credentials, NotLoggedIn, AdminNotLoggedIn, UserDoesNotExist, RoleMismatch, UserLoggedIn, MfaEnabled, QuorumChange, Device, Provider, Session, Mfa, Quorum, Approval>;
};

#line 33 "src/core/user_management_errors.def"
class ModifyUserError : public ::quillon::core::CaseError<ModifyUserError, ModifyUserErrorCases> {
#line 96 "src/core/user_management_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ModifyUserError, ModifyUserErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ModifyUserError>;

namespace quillon::core {

struct DeleteUserErrorCases {
#line 36 "src/core/user_management_errors.def"
  using Credentials = cases::Credentials;
#line 110 "src/core/user_management_errors.gen.hpp"
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to delete a user", false, false};
  };
#line 38 "src/core/user_management_errors.def"
  using UserDoesNotExist = detail::UserAdministrationCases::UserDoesNotExist;
  using RoleMismatch = detail::UserAdministrationCases::RoleMismatch;
#line 117 "src/core/user_management_errors.gen.hpp"
  struct UserHasMappedKeys {
    static constexpr ::quillon::core::ErrorCase row{"UserHasMappedKeys", "Cannot delete a user with mapped keys", false, false};
  };
  struct UserCannotBeDeleted {
    static constexpr ::quillon::core::ErrorCase row{"UserCannotBeDeleted", "Specified user cannot be deleted", false, false};
  };
#line 42 "src/core/user_management_errors.def"
  using UserLoggedIn = detail::UserAdministrationCases::UserLoggedIn;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Approval = cases::Approval;
#line 130 "src/core/user_management_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Credentials, AdminNotLoggedIn, UserDoesNotExist, RoleMismatch, UserHasMappedKeys, UserCannotBeDeleted, UserLoggedIn, Device, Provider, Session, Approval>;
};

#line 48 "src/core/user_management_errors.def"
class DeleteUserError : public ::quillon::core::CaseError<DeleteUserError, DeleteUserErrorCases> {
#line 136 "src/core/user_management_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DeleteUserError, DeleteUserErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::DeleteUserError>;

namespace quillon::core {

struct ListUsersErrorCases {
#line 51 "src/core/user_management_errors.def"
  using Provider = cases::Provider;
  using Device = cases::Device;
#line 151 "src/core/user_management_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Provider, Device>;
};

#line 54 "src/core/user_management_errors.def"
class ListUsersError : public ::quillon::core::CaseError<ListUsersError, ListUsersErrorCases> {
#line 157 "src/core/user_management_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ListUsersError, ListUsersErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ListUsersError>;

namespace quillon::core {

struct InsertMaskedUserErrorCases {
  // The user reached only some of the cluster's HSMs.
  struct FailedOnConnections {
#line 58 "src/core/user_management_errors.def"
    std::size_t failed{}; std::size_t tried{};
#line 173 "src/core/user_management_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FailedOnConnections", "Insert masked user failed on {} of {} connections", true, false};
    auto fields() const { return std::tie(failed, tried); }
  };
#line 59 "src/core/user_management_errors.def"
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
#line 182 "src/core/user_management_errors.gen.hpp"
  using List = ::quillon::core::CaseList<FailedOnConnections, Provider, Device, Session, Authentication>;
};

#line 64 "src/core/user_management_errors.def"
class InsertMaskedUserError : public ::quillon::core::CaseError<InsertMaskedUserError, InsertMaskedUserErrorCases> {
#line 188 "src/core/user_management_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<InsertMaskedUserError, InsertMaskedUserErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::InsertMaskedUserError>;

// Declared by hand below the table (its constructors are its own).
#line 67 "src/core/user_management_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::ActivateClusterError>;
#line 200 "src/core/user_management_errors.gen.hpp"

