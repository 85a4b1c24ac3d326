// clang-format off
// Generated from src/provider/login.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by login.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

namespace quillon::provider {

struct ClusterLoginErrorCases {
  // The login ended before any HSM was asked.
#line 6 "src/provider/login.def"
  using Login = core::WrapCase<"Login", core::LoginError>;
  using Failed = cluster_login_error_cases::Failed;
#line 18 "src/provider/login.gen.hpp"
  struct NotImplemented {
    static constexpr ::quillon::core::ErrorCase row{"NotImplemented", "Login is not implemented", true, false};
  };
  using List = ::quillon::core::CaseList<Login, Failed, NotImplemented>;
};

}  // namespace quillon::provider
#line 10 "src/provider/login.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::ClusterLoginError>;
#line 28 "src/provider/login.gen.hpp"

