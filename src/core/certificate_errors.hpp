#pragma once
// Errors of the certificate-store operations of a session.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

namespace quillon::core {

// What is wrong with the certificate object an operation was given.
enum class CertificateObjectErrorKind : std::uint8_t { CertificateNotFound, NotStoreCertificate };

inline constexpr auto kCertificateObjectErrorTable = std::to_array<ErrorCase>({
    {"CertificateNotFound", "The certificate was not found in the certificate store", false, false},
    {"NotStoreCertificate", "The certificate object does not belong to the certificate store", false, false},
});

class CertificateObjectError : public TableError<CertificateObjectErrorKind, kCertificateObjectErrorTable> {
 public:
  static constexpr CertificateObjectErrorKind CertificateNotFound = CertificateObjectErrorKind::CertificateNotFound;
  static constexpr CertificateObjectErrorKind NotStoreCertificate = CertificateObjectErrorKind::NotStoreCertificate;
  using TableError::TableError;
};

// An error kind reported by the HSM's certificate store. The store's own
// enumeration lives with the provider; the domain model keeps its text form
// and its debug name.
struct CertificateStoreErrorKind {
  std::string name;
  std::string text;
  std::string to_string() const { return text; }
  std::string debug_string() const { return name; }
  friend bool operator==(const CertificateStoreErrorKind&, const CertificateStoreErrorKind&) = default;
};

namespace cases {
using CertificateObject = WrapCase<"Object", CertificateObjectError>;
}  // namespace cases

// ---------------------------------------------------------------------------

// Written below the table; its bodies are compiled from the table.
class FindCertificatesError;

}  // namespace quillon::core

// The error types, from their table.
#include "core/certificate_errors.gen.hpp"

namespace quillon::core {

struct FindCertificatesErrorCases : CreateCertificateErrorCases {
  struct Server {
    CertificateStoreErrorKind kind;
    static constexpr ErrorCase row{"Server", "Server side certificate error, type: {}", false, false};
    auto fields() const { return std::tie(kind); }
  };
  using List = AppendCases<CreateCertificateErrorCases, Server>;
};

class FindCertificatesError : public CaseError<FindCertificatesError, FindCertificatesErrorCases> {
 public:
  using CaseError::CaseError;

  // `Server` shows as a record with its field name.
  std::string debug_string() const override {
    if (const auto* server = get_if<Server>()) return "Server { kind: " + server->kind.debug_string() + " }";
    return CaseError::debug_string();
  }
};

}  // namespace quillon::core
