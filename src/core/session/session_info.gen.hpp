// clang-format off
// Generated from src/core/session/session_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by session_info.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class SessionInfoError;
}  // namespace quillon::core

namespace quillon::core {

struct SessionInfoErrorCases {
#line 5 "src/core/session/session_info.def"
  using Device = cases::Device;
#line 23 "src/core/session/session_info.gen.hpp"
  struct CryptoOfficerOnReadOnlySession {
    static constexpr ::quillon::core::ErrorCase row{"CryptoOfficerOnReadOnlySession", "A crypto officer cannot work on a read-only session", false, false};
  };
  struct NoSessionState {
#line 7 "src/core/session/session_info.def"
    Role role;
#line 30 "src/core/session/session_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"NoSessionState", "The {} role has no session state", false, false};
    auto fields() const { return std::tie(role); }
  };
  struct ProviderUnavailable {
    static constexpr ::quillon::core::ErrorCase row{"ProviderUnavailable", "Underlying connection to provider was lost", true, false};
  };
  using List = ::quillon::core::CaseList<Device, CryptoOfficerOnReadOnlySession, NoSessionState, ProviderUnavailable>;
};

#line 10 "src/core/session/session_info.def"
class SessionInfoError : public ::quillon::core::CaseError<SessionInfoError, SessionInfoErrorCases> {
#line 42 "src/core/session/session_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<SessionInfoError, SessionInfoErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::SessionInfoError>;

