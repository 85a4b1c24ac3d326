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

inline constexpr std::array<ErrorCase, 2> kCertificateObjectErrorTable{{
    {"CertificateNotFound", "The certificate was not found in the certificate store", false, false},
    {"NotStoreCertificate", "The certificate object does not belong to the certificate store", false, false},
}};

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

struct CreateCertificateErrorCases {
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using List = CaseList<Attribute, Device, Provider, Session>;
};

class CreateCertificateError : public CaseError<CreateCertificateError, CreateCertificateErrorCases> {
 public:
  using CaseError::CaseError;
};

struct DestroyCertificateErrorCases : CreateCertificateErrorCases {
  using Object = cases::CertificateObject;
  using List = AppendCases<CreateCertificateErrorCases, Object>;
};

class DestroyCertificateError : public CaseError<DestroyCertificateError, DestroyCertificateErrorCases> {
 public:
  using CaseError::CaseError;
};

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

struct GetAllCertificateAttributesErrorCases {
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Object = cases::CertificateObject;
  using List = CaseList<Attribute, Device, Provider, Object>;
};

class GetAllCertificateAttributesError
    : public CaseError<GetAllCertificateAttributesError, GetAllCertificateAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

struct GetCertificateAttributesErrorCases : GetAllCertificateAttributesErrorCases {
  struct InvalidParameter {
    static constexpr ErrorCase row{"InvalidParameter", "Invalid parameter provided to read certificate attributes",
                                   false, false};
  };
  using List = AppendCases<GetAllCertificateAttributesErrorCases, InvalidParameter>;
};

class GetCertificateAttributesError
    : public CaseError<GetCertificateAttributesError, GetCertificateAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

struct SetCertificateAttributesErrorCases : DestroyCertificateErrorCases {};

class SetCertificateAttributesError
    : public CaseError<SetCertificateAttributesError, SetCertificateAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::CreateCertificateError>;
extern template struct quillon::core::ErrorBodies<quillon::core::DestroyCertificateError>;
extern template struct quillon::core::ErrorBodies<quillon::core::FindCertificatesError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GetAllCertificateAttributesError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GetCertificateAttributesError>;
extern template struct quillon::core::ErrorBodies<quillon::core::SetCertificateAttributesError>;
