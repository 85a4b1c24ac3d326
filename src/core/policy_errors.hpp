#pragma once
// Errors of reading and setting cluster policies.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"

namespace quillon::core {

namespace cases {
struct PolicyNotDefined {
  static constexpr ErrorCase row{"PolicyNotDefined", "Policy not defined", false, false};
};
}  // namespace cases

struct GetPolicyErrorCases {
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Authentication = cases::Authentication;
  using PolicyNotDefined = cases::PolicyNotDefined;
  using List = CaseList<Device, Provider, Authentication, PolicyNotDefined>;
};

class GetPolicyError : public CaseError<GetPolicyError, GetPolicyErrorCases> {
 public:
  using CaseError::CaseError;
};

struct SetPolicyErrorCases {
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Authentication = cases::Authentication;
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to set policy on an HSM", false,
                                   false};
  };
  struct NoMtlsConnection {
    static constexpr ErrorCase row{
        "NoMtlsConnection",
        "Failed to set the mtls enforcement. Current connection must be mtls to set this enforcement.", false, false};
  };
  struct TrustAnchorsInconsistent {
    static constexpr ErrorCase row{"TrustAnchorsInconsistent",
                                   "Failed to set the mtls enforcement. Trust anchors must have full coverage.", false,
                                   false};
  };
  // Enforcing mTLS with no trust anchor would lock every client out.
  struct NoTrustAnchor {
    static constexpr ErrorCase row{"NoTrustAnchor",
                                   "Failed to set the mtls enforcement. At least one trust anchor must be registered.",
                                   false, false};
  };
  using PolicyNotDefined = cases::PolicyNotDefined;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using List = CaseList<Device, Provider, Session, Authentication, AdminNotLoggedIn, NoMtlsConnection,
                        TrustAnchorsInconsistent, NoTrustAnchor, PolicyNotDefined, Approval>;
};

class SetPolicyError : public CaseError<SetPolicyError, SetPolicyErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::GetPolicyError>;
extern template struct quillon::core::ErrorBodies<quillon::core::SetPolicyError>;
