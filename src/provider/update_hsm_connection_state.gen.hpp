// clang-format off
// Generated from src/provider/update_hsm_connection_state.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by update_hsm_connection_state.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class UpdateHsmConnectionStateError;
}  // namespace quillon::provider

namespace quillon::provider {

struct UpdateHsmConnectionStateErrorCases {
  // The replayed login failed. Shown with the login error's text, but it is
  // the connection's state that failed: neither the HSM's fault nor worth
  // repeating as it stands.
  struct Login {
#line 8 "src/provider/update_hsm_connection_state.def"
    core::LoginError error;
#line 27 "src/provider/update_hsm_connection_state.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Login", "Failed to update the HsmConnection. Error: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
#line 9 "src/provider/update_hsm_connection_state.def"
  using MfaCredentials = wire::commands::PlainCase<"MfaCredentials", "Cannot update HSM connection when MFA credentials are present.">;
#line 33 "src/provider/update_hsm_connection_state.gen.hpp"
  using List = ::quillon::core::CaseList<Login, MfaCredentials>;
};

#line 11 "src/provider/update_hsm_connection_state.def"
class UpdateHsmConnectionStateError : public ::quillon::core::CaseError<UpdateHsmConnectionStateError, UpdateHsmConnectionStateErrorCases> {
#line 39 "src/provider/update_hsm_connection_state.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<UpdateHsmConnectionStateError, UpdateHsmConnectionStateErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::UpdateHsmConnectionStateError>;

