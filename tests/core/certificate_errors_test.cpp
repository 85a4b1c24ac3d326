/*
 * Checks the errors of the certificate operations against tables of display text, debug text,
 * error_cause and retryable. Most variants are shared vocabulary, so templated row helpers supply
 * them, and each table lists the categories its operation can report. The helpers build the
 * operation's error from the shared one, which means an error type must be constructible from
 * every category listed for it.
 */
#include "core/certificate_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// Wraps NotStoreCertificate in the caller's error type. The display text passes through unchanged,
// while the debug form gains the Object(...) layer.
template <class E>
ErrorRow<E> object_row() {
  return {E(CertificateObjectError(CertificateObjectError::NotStoreCertificate)),
          "The certificate object does not belong to the certificate store", "Object(NotStoreCertificate)", false,
          false};
}

TEST(CertificateObjectError, Table) {
  using E = CertificateObjectError;
  check_error_table<E>({
      {E::CertificateNotFound, "The certificate was not found in the certificate store", "CertificateNotFound", false,
       false},
      {E::NotStoreCertificate, "The certificate object does not belong to the certificate store", "NotStoreCertificate",
       false, false},
  });
}

TEST(FindCertificatesError, Table) {
  using E = FindCertificatesError;
  // The server error holds a kind and a message, and its two texts split them: display shows the
  // message, debug shows the kind. Changing one must not leak into the other.
  check_error_table<E>({
      attribute_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(E::Server{{"StoreFull", "store is full"}}), "Server side certificate error, type: store is full",
       "Server { kind: StoreFull }", false, false},
  });
}

TEST(CertificateErrors, Tables) {
  check_error_table<CreateCertificateError>({
      attribute_row<CreateCertificateError>(),
      device_row<CreateCertificateError>(),
      provider_row<CreateCertificateError>(),
      session_row<CreateCertificateError>(),
  });
  // Creating has no object row, since it takes part in no ownership check here; destroying adds
  // one.
  check_error_table<DestroyCertificateError>({
      attribute_row<DestroyCertificateError>(),
      device_row<DestroyCertificateError>(),
      provider_row<DestroyCertificateError>(),
      session_row<DestroyCertificateError>(),
      object_row<DestroyCertificateError>(),
  });
  using G = GetCertificateAttributesError;
  // Reading chosen attributes has a parameter error of its own. Neither of the two reading tables
  // includes a session row.
  check_error_table<G>({
      attribute_row<G>(),
      device_row<G>(),
      provider_row<G>(),
      object_row<G>(),
      {G(G::InvalidParameter{}), "Invalid parameter provided to read certificate attributes", "InvalidParameter", false,
       false},
  });
  check_error_table<GetAllCertificateAttributesError>({
      attribute_row<GetAllCertificateAttributesError>(),
      device_row<GetAllCertificateAttributesError>(),
      provider_row<GetAllCertificateAttributesError>(),
      object_row<GetAllCertificateAttributesError>(),
  });
  // Setting attributes uses the same five categories as destroying.
  check_error_table<SetCertificateAttributesError>({
      attribute_row<SetCertificateAttributesError>(),
      device_row<SetCertificateAttributesError>(),
      provider_row<SetCertificateAttributesError>(),
      session_row<SetCertificateAttributesError>(),
      object_row<SetCertificateAttributesError>(),
  });
}

}  // namespace
}  // namespace quillon::core
