// clang-format off
// Generated from src/core/mtls_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mtls_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class RegisterMtlsTrustAnchorError;
class DeregisterMtlsTrustAnchorError;
class ListMtlsTrustAnchorsError;
}  // namespace quillon::core

namespace quillon::core {

struct RegisterMtlsTrustAnchorErrorCases {
#line 5 "src/core/mtls_errors.def"
  using Authentication = cases::Authentication;
#line 25 "src/core/mtls_errors.gen.hpp"
  struct OversizedCertificate {
    static constexpr ::quillon::core::ErrorCase row{"OversizedCertificate", "Oversized Certificate: Certificate is too long", false, false};
  };
  struct InvalidCertificate {
#line 7 "src/core/mtls_errors.def"
    std::string reason;
#line 32 "src/core/mtls_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidCertificate", "Invalid Certificate: Failed to decode the certificate. Error: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct ExpiredCertificate {
#line 8 "src/core/mtls_errors.def"
    std::string reason;
#line 39 "src/core/mtls_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ExpiredCertificate", "The provided certificate has expired. Error: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct UnsupportedSignatureAlgorithm {
#line 9 "src/core/mtls_errors.def"
    std::string reason;
#line 46 "src/core/mtls_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedSignatureAlgorithm", "The provided certificate uses an unsupported signature algorithm. Error: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct DuplicateCertificate {
    static constexpr ::quillon::core::ErrorCase row{"DuplicateCertificate", "Invalid Certificate: Trust anchor already exists.", false, false};
  };
  struct MaximumCertificateRegistered {
    static constexpr ::quillon::core::ErrorCase row{"MaximumCertificateRegistered", "Maximum number of certificates registered.", false, false};
  };
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to register mTLS certificate on an HSM", false, false};
  };
#line 13 "src/core/mtls_errors.def"
  using Session = cases::Session;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
#line 64 "src/core/mtls_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, OversizedCertificate, InvalidCertificate, ExpiredCertificate, UnsupportedSignatureAlgorithm, DuplicateCertificate, MaximumCertificateRegistered, AdminNotLoggedIn, Session, Provider, Device, Approval>;
};

#line 18 "src/core/mtls_errors.def"
class RegisterMtlsTrustAnchorError : public ::quillon::core::CaseError<RegisterMtlsTrustAnchorError, RegisterMtlsTrustAnchorErrorCases> {
#line 70 "src/core/mtls_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RegisterMtlsTrustAnchorError, RegisterMtlsTrustAnchorErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::RegisterMtlsTrustAnchorError>;

namespace quillon::core {

struct DeregisterMtlsTrustAnchorErrorCases {
#line 21 "src/core/mtls_errors.def"
  using Authentication = cases::Authentication;
#line 84 "src/core/mtls_errors.gen.hpp"
  struct CertificateReferenceInvalid {
    static constexpr ::quillon::core::ErrorCase row{"CertificateReferenceInvalid", "The specified certificate reference is not valid.", false, false};
  };
  struct AdminNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"AdminNotLoggedIn", "An Admin must be logged in to deregister mTLS certificate on an HSM", false, false};
  };
  struct CertificateInUse {
    static constexpr ::quillon::core::ErrorCase row{"CertificateInUse", "The specified trust anchor cannot be deregistered as it is in-use by the current connection", false, false};
  };
#line 25 "src/core/mtls_errors.def"
  using Session = cases::Session;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
#line 99 "src/core/mtls_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, CertificateReferenceInvalid, AdminNotLoggedIn, CertificateInUse, Session, Provider, Device, Approval>;
};

#line 30 "src/core/mtls_errors.def"
class DeregisterMtlsTrustAnchorError : public ::quillon::core::CaseError<DeregisterMtlsTrustAnchorError, DeregisterMtlsTrustAnchorErrorCases> {
#line 105 "src/core/mtls_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DeregisterMtlsTrustAnchorError, DeregisterMtlsTrustAnchorErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::DeregisterMtlsTrustAnchorError>;

namespace quillon::core {

struct ListMtlsTrustAnchorsErrorCases {
#line 33 "src/core/mtls_errors.def"
  using Provider = cases::Provider;
  using Device = cases::Device;
#line 120 "src/core/mtls_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Provider, Device>;
};

#line 36 "src/core/mtls_errors.def"
class ListMtlsTrustAnchorsError : public ::quillon::core::CaseError<ListMtlsTrustAnchorsError, ListMtlsTrustAnchorsErrorCases> {
#line 126 "src/core/mtls_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ListMtlsTrustAnchorsError, ListMtlsTrustAnchorsErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ListMtlsTrustAnchorsError>;

