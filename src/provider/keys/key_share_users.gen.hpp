// clang-format off
// Generated from src/provider/keys/key_share_users.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_share_users.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class GenerateKeyShareUsersError;
}  // namespace quillon::provider

namespace quillon::provider {

struct GenerateKeyShareUsersErrorCases {
  struct CryptoUserDoesNotExist {
#line 5 "src/provider/keys/key_share_users.def"
    std::string username;
#line 24 "src/provider/keys/key_share_users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CryptoUserDoesNotExist", "The specified crypto user {} does not exist", false, false};
    auto fields() const { return std::tie(username); }
  };
  struct CryptoUsersNotSynchronized {
    static constexpr ::quillon::core::ErrorCase row{"CryptoUsersNotSynchronized", "The key cannot be shared with the specified users because the users are not synchronized across the cluster", false, false};
  };
  struct UnexpectedUserId {
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedUserId", "User ID unexpectedly exceeded limits", false, false};
  };
  using List = ::quillon::core::CaseList<CryptoUserDoesNotExist, CryptoUsersNotSynchronized, UnexpectedUserId>;
};

#line 9 "src/provider/keys/key_share_users.def"
class GenerateKeyShareUsersError : public ::quillon::core::CaseError<GenerateKeyShareUsersError, GenerateKeyShareUsersErrorCases> {
#line 39 "src/provider/keys/key_share_users.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GenerateKeyShareUsersError, GenerateKeyShareUsersErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GenerateKeyShareUsersError>;

