#pragma once
// Errors of registering, deregistering and listing mTLS trust anchors.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"

#include <string>
#include <tuple>

namespace quillon::core {

struct RegisterMtlsTrustAnchorErrorCases {
  using Authentication = cases::Authentication;
  struct OversizedCertificate {
    static constexpr ErrorCase row{"OversizedCertificate", "Oversized Certificate: Certificate is too long", false,
                                   false};
  };
  struct InvalidCertificate {
    std::string reason;
    static constexpr ErrorCase row{"InvalidCertificate",
                                   "Invalid Certificate: Failed to decode the certificate. Error: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct ExpiredCertificate {
    std::string reason;
    static constexpr ErrorCase row{"ExpiredCertificate", "The provided certificate has expired. Error: {}", false,
                                   false};
    auto fields() const { return std::tie(reason); }
  };
  struct UnsupportedSignatureAlgorithm {
    std::string reason;
    static constexpr ErrorCase row{"UnsupportedSignatureAlgorithm",
                                   "The provided certificate uses an unsupported signature algorithm. Error: {}", false,
                                   false};
    auto fields() const { return std::tie(reason); }
  };
  struct DuplicateCertificate {
    static constexpr ErrorCase row{"DuplicateCertificate", "Invalid Certificate: Trust anchor already exists.", false,
                                   false};
  };
  struct MaximumCertificateRegistered {
    static constexpr ErrorCase row{"MaximumCertificateRegistered", "Maximum number of certificates registered.", false,
                                   false};
  };
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn",
                                   "An Admin must be logged in to register mTLS certificate on an HSM", false, false};
  };
  using Session = cases::Session;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using List = CaseList<Authentication, OversizedCertificate, InvalidCertificate, ExpiredCertificate,
                        UnsupportedSignatureAlgorithm, DuplicateCertificate, MaximumCertificateRegistered,
                        AdminNotLoggedIn, Session, Provider, Device, Approval>;
};

class RegisterMtlsTrustAnchorError : public CaseError<RegisterMtlsTrustAnchorError, RegisterMtlsTrustAnchorErrorCases> {
 public:
  using CaseError::CaseError;
};

struct DeregisterMtlsTrustAnchorErrorCases {
  using Authentication = cases::Authentication;
  struct CertificateReferenceInvalid {
    static constexpr ErrorCase row{"CertificateReferenceInvalid", "The specified certificate reference is not valid.",
                                   false, false};
  };
  struct AdminNotLoggedIn {
    static constexpr ErrorCase row{"AdminNotLoggedIn",
                                   "An Admin must be logged in to deregister mTLS certificate on an HSM", false, false};
  };
  struct CertificateInUse {
    static constexpr ErrorCase row{
        "CertificateInUse",
        "The specified trust anchor cannot be deregistered as it is in-use by the current connection", false, false};
  };
  using Session = cases::Session;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using List = CaseList<Authentication, CertificateReferenceInvalid, AdminNotLoggedIn, CertificateInUse, Session,
                        Provider, Device, Approval>;
};

class DeregisterMtlsTrustAnchorError
    : public CaseError<DeregisterMtlsTrustAnchorError, DeregisterMtlsTrustAnchorErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ListMtlsTrustAnchorsErrorCases {
  using Provider = cases::Provider;
  using Device = cases::Device;
  using List = CaseList<Provider, Device>;
};

class ListMtlsTrustAnchorsError : public CaseError<ListMtlsTrustAnchorsError, ListMtlsTrustAnchorsErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::RegisterMtlsTrustAnchorError>;
extern template struct quillon::core::ErrorBodies<quillon::core::DeregisterMtlsTrustAnchorError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ListMtlsTrustAnchorsError>;
