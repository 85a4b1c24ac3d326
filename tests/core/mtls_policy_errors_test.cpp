/*
 * Lists the expected message and name form of each case in the mTLS trust anchor and policy error
 * types, one test per type. Shared rows are instantiated for the type under test, and its own
 * cases are written out beside them. Each list goes to check_error_table, so changing a text in
 * one of these types means changing its row here as well.
 */
#include "core/mtls_errors.hpp"
#include "core/policy_errors.hpp"
#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// Shared by the types that can fail for lack of quorum approval. The two numbers differ so that a
// swap would show: 1 fills the current count and 2 the required count in both texts.
template <class E>
ErrorRow<E> approval_row() {
  return {E(ApproveQuorumTokenError(ApproveQuorumTokenError::TooFewApprovals{1, 2})),
          "Too few quorum approvals: currently 1 approvals, but 2 approvals required",
          "Approval(TooFewApprovals(1, 2))", false, false};
}

TEST(RegisterMtlsTrustAnchorError, Table) {
  using E = RegisterMtlsTrustAnchorError;
  // Cases that carry a string append it to a fixed message and quote it in the name form:
  // ExpiredCertificate with "notAfter passed" ends in "Error: notAfter passed" and prints as
  // ExpiredCertificate("notAfter passed"). DuplicateCertificate carries nothing, yet its message
  // starts with the same "Invalid Certificate:" as InvalidCertificate, so that prefix alone does
  // not tell the two apart.
  check_error_table<E>({
      authentication_row<E>(),
      {E(E::OversizedCertificate{}), "Oversized Certificate: Certificate is too long", "OversizedCertificate", false,
       false},
      {E(E::InvalidCertificate{"bad DER"}), "Invalid Certificate: Failed to decode the certificate. Error: bad DER",
       "InvalidCertificate(\"bad DER\")", false, false},
      {E(E::ExpiredCertificate{"notAfter passed"}), "The provided certificate has expired. Error: notAfter passed",
       "ExpiredCertificate(\"notAfter passed\")", false, false},
      {E(E::UnsupportedSignatureAlgorithm{"md5"}),
       "The provided certificate uses an unsupported signature algorithm. Error: md5",
       "UnsupportedSignatureAlgorithm(\"md5\")", false, false},
      {E(E::DuplicateCertificate{}), "Invalid Certificate: Trust anchor already exists.", "DuplicateCertificate", false,
       false},
      {E(E::MaximumCertificateRegistered{}), "Maximum number of certificates registered.",
       "MaximumCertificateRegistered", false, false},
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to register mTLS certificate on an HSM",
       "AdminNotLoggedIn", false, false},
      session_row<E>(),
      provider_row<E>(),
      device_row<E>(),
      approval_row<E>(),
  });
}

TEST(DeregisterMtlsTrustAnchorError, Table) {
  using E = DeregisterMtlsTrustAnchorError;
  // AdminNotLoggedIn has the same name form as in the register and set policy types, but its
  // message names the operation, here deregistering.
  check_error_table<E>({
      authentication_row<E>(),
      {E(E::CertificateReferenceInvalid{}), "The specified certificate reference is not valid.",
       "CertificateReferenceInvalid", false, false},
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to deregister mTLS certificate on an HSM",
       "AdminNotLoggedIn", false, false},
      {E(E::CertificateInUse{}),
       "The specified trust anchor cannot be deregistered as it is in-use by the current connection",
       "CertificateInUse", false, false},
      session_row<E>(),
      provider_row<E>(),
      device_row<E>(),
      approval_row<E>(),
  });
}

TEST(ListMtlsTrustAnchorsError, Table) {
  using E = ListMtlsTrustAnchorsError;
  // Listing has neither an authentication nor a session row, and no approval row, unlike
  // registering and deregistering.
  check_error_table<E>({provider_row<E>(), device_row<E>()});
}

TEST(GetPolicyError, Table) {
  using E = GetPolicyError;
  // The provider row is written by hand because its payload, "List Policy", must show up in both
  // texts, and the name form nests it as Provider(OperationNotImplemented(...)).
  check_error_table<E>({
      device_row<E>(),
      {E(CommonProviderError(CommonProviderError::OperationNotImplemented{"List Policy"})),
       "The following operation is not implemented: List Policy.", "Provider(OperationNotImplemented(\"List Policy\"))",
       false, false},
      authentication_row<E>(),
      {E(E::PolicyNotDefined{}), "Policy not defined", "PolicyNotDefined", false, false},
  });
}

TEST(SetPolicyError, Table) {
  using E = SetPolicyError;
  // Three cases open with "Failed to set the mtls enforcement." and differ in the unmet condition:
  // the current connection is not mTLS, the trust anchors lack full coverage, or none is
  // registered.
  check_error_table<E>({
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      authentication_row<E>(),
      {E(E::AdminNotLoggedIn{}), "An Admin must be logged in to set policy on an HSM", "AdminNotLoggedIn", false,
       false},
      {E(E::NoMtlsConnection{}),
       "Failed to set the mtls enforcement. Current connection must be mtls to set this enforcement.",
       "NoMtlsConnection", false, false},
      {E(E::TrustAnchorsInconsistent{}), "Failed to set the mtls enforcement. Trust anchors must have full coverage.",
       "TrustAnchorsInconsistent", false, false},
      {E(E::NoTrustAnchor{}), "Failed to set the mtls enforcement. At least one trust anchor must be registered.",
       "NoTrustAnchor", false, false},
      {E(E::PolicyNotDefined{}), "Policy not defined", "PolicyNotDefined", false, false},
      approval_row<E>(),
  });
}

}  // namespace
}  // namespace quillon::core
