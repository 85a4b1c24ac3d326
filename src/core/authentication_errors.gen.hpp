// clang-format off
// Generated from src/core/authentication_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by authentication_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class LogoutError;
}  // namespace quillon::core

#line 4 "src/core/authentication_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::MfaError>;
#line 18 "src/core/authentication_errors.gen.hpp"

#line 5 "src/core/authentication_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::LoginError>;
#line 22 "src/core/authentication_errors.gen.hpp"

namespace quillon::core {

struct LogoutErrorCases {
#line 8 "src/core/authentication_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using InternalError = cases::InternalError;
  using InvalidSession = LoginErrorCases::InvalidSession;
#line 32 "src/core/authentication_errors.gen.hpp"
  struct UserNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"UserNotLoggedIn", "No valid login found to logout", false, false};
  };
  using List = ::quillon::core::CaseList<Device, Provider, InternalError, InvalidSession, UserNotLoggedIn>;
};

#line 14 "src/core/authentication_errors.def"
class LogoutError : public ::quillon::core::CaseError<LogoutError, LogoutErrorCases> {
#line 41 "src/core/authentication_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<LogoutError, LogoutErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::LogoutError>;

