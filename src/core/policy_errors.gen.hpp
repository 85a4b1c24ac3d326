// clang-format off
// Generated from src/core/policy_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by policy_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetPolicyError;
class SetPolicyError;
}  // namespace quillon::core

namespace quillon::core {

struct GetPolicyErrorCases {
#line 5 "src/core/policy_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Authentication = cases::Authentication;
  using PolicyNotDefined = cases::PolicyNotDefined;
#line 25 "src/core/policy_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Authentication, PolicyNotDefined>;
};

#line 10 "src/core/policy_errors.def"
class GetPolicyError : public ::quillon::core::CaseError<GetPolicyError, GetPolicyErrorCases> {
#line 31 "src/core/policy_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetPolicyError, GetPolicyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetPolicyError>;

namespace quillon::core {

struct SetPolicyErrorCases {
#line 13 "src/core/policy_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
#line 48 "src/core/policy_errors.gen.hpp"
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to set policy on an HSM", false, false};
  };
  struct NoMtlsConnection {
    static constexpr ::quillon::core::ErrorCase row{"NoMtlsConnection", "Failed to set the mtls enforcement. Current connection must be mtls to set this enforcement.", false, false};
  };
  struct TrustAnchorsInconsistent {
    static constexpr ::quillon::core::ErrorCase row{"TrustAnchorsInconsistent", "Failed to set the mtls enforcement. Trust anchors must have full coverage.", false, false};
  };
  // Enforcing mTLS with no trust anchor would lock every client out.
  struct NoTrustAnchor {
    static constexpr ::quillon::core::ErrorCase row{"NoTrustAnchor", "Failed to set the mtls enforcement. At least one trust anchor must be registered.", false, false};
  };
#line 22 "src/core/policy_errors.def"
  using PolicyNotDefined = cases::PolicyNotDefined;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
#line 65 "src/core/policy_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Session, Authentication, AdminNotLoggedIn, NoMtlsConnection, TrustAnchorsInconsistent, NoTrustAnchor, PolicyNotDefined, Approval>;
};

#line 25 "src/core/policy_errors.def"
class SetPolicyError : public ::quillon::core::CaseError<SetPolicyError, SetPolicyErrorCases> {
#line 71 "src/core/policy_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<SetPolicyError, SetPolicyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::SetPolicyError>;

