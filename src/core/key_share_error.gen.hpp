// clang-format off
// Generated from src/core/key_share_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_share_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class ShareKeyError;
}  // namespace quillon::core

namespace quillon::core {

struct ShareKeyErrorCases {
  struct NotImplemented {
    static constexpr ::quillon::core::ErrorCase row{"NotImplemented", "Share Key is not implemented", true, false};
  };
  struct NotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"NotLoggedIn", "User is not logged in", false, false};
  };
  // `action` is "share" or "unshare".
  struct CryptoUserNotLoggedIn {
#line 8 "src/core/key_share_error.def"
    std::string action;
#line 31 "src/core/key_share_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CryptoUserNotLoggedIn", "A Crypto User must be logged in to {} a key.", false, false};
    auto fields() const { return std::tie(action); }
  };
  struct InvalidRole {
#line 9 "src/core/key_share_error.def"
    Role role;
#line 38 "src/core/key_share_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidRole", "Invalid Role: {}", false, false};
    auto fields() const { return std::tie(role); }
  };
  struct UserDoesNotExist {
    static constexpr ::quillon::core::ErrorCase row{"UserDoesNotExist", "Specified user does not exist", false, false};
  };
  struct CannotShareSessionKey {
    static constexpr ::quillon::core::ErrorCase row{"CannotShareSessionKey", "Sharing a session key is not allowed", false, false};
  };
  // `state` is "shared" or "unshared".
  struct KeyAlreadyShared {
#line 13 "src/core/key_share_error.def"
    std::string state;
#line 52 "src/core/key_share_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyAlreadyShared", "Key already {} with the specified user", false, false};
    auto fields() const { return std::tie(state); }
  };
  struct KeySharedWithMaxUsers {
    static constexpr ::quillon::core::ErrorCase row{"KeySharedWithMaxUsers", "Key shared with the maximum number of Crypto Users", false, false};
  };
  struct InvalidInput {
    static constexpr ::quillon::core::ErrorCase row{"InvalidInput", "Invalid Input provided for the operation", false, false};
  };
#line 16 "src/core/key_share_error.def"
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using GetKeyInfo = WrapCase<"GetKeyInfo", GetKeyInfoError>;
  using TokenDeletion = WrapCase<"TokenDeletion", DeleteTokensError>;
#line 71 "src/core/key_share_error.gen.hpp"
  using List = ::quillon::core::CaseList<NotImplemented, NotLoggedIn, CryptoUserNotLoggedIn, InvalidRole, UserDoesNotExist, CannotShareSessionKey, KeyAlreadyShared, KeySharedWithMaxUsers, InvalidInput, KeyUsage, Device, Provider, Session, Authentication, Approval, GetKeyInfo, TokenDeletion>;
};

#line 25 "src/core/key_share_error.def"
class ShareKeyError : public ::quillon::core::CaseError<ShareKeyError, ShareKeyErrorCases> {
#line 77 "src/core/key_share_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ShareKeyError, ShareKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ShareKeyError>;

