// clang-format off
// Generated from src/core/certificate_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by certificate_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class CreateCertificateError;
class DestroyCertificateError;
class GetAllCertificateAttributesError;
class GetCertificateAttributesError;
class SetCertificateAttributesError;
}  // namespace quillon::core

namespace quillon::core {

struct CreateCertificateErrorCases {
#line 5 "src/core/certificate_errors.def"
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 28 "src/core/certificate_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Device, Provider, Session>;
};

#line 10 "src/core/certificate_errors.def"
class CreateCertificateError : public ::quillon::core::CaseError<CreateCertificateError, CreateCertificateErrorCases> {
#line 34 "src/core/certificate_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateCertificateError, CreateCertificateErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateCertificateError>;

namespace quillon::core {

struct DestroyCertificateErrorCases {
#line 13 "src/core/certificate_errors.def"
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Object = cases::CertificateObject;
#line 52 "src/core/certificate_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Device, Provider, Session, Object>;
};

#line 19 "src/core/certificate_errors.def"
class DestroyCertificateError : public ::quillon::core::CaseError<DestroyCertificateError, DestroyCertificateErrorCases> {
#line 58 "src/core/certificate_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DestroyCertificateError, DestroyCertificateErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::DestroyCertificateError>;

namespace quillon::core {

struct GetAllCertificateAttributesErrorCases {
#line 22 "src/core/certificate_errors.def"
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Object = cases::CertificateObject;
#line 75 "src/core/certificate_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Attribute, Device, Provider, Object>;
};

#line 27 "src/core/certificate_errors.def"
class GetAllCertificateAttributesError : public ::quillon::core::CaseError<GetAllCertificateAttributesError, GetAllCertificateAttributesErrorCases> {
#line 81 "src/core/certificate_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetAllCertificateAttributesError, GetAllCertificateAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetAllCertificateAttributesError>;

namespace quillon::core {

struct GetCertificateAttributesErrorCases {
#line 30 "src/core/certificate_errors.def"
  using Attribute = cases::Attribute;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Object = cases::CertificateObject;
#line 98 "src/core/certificate_errors.gen.hpp"
  struct InvalidParameter {
    static constexpr ::quillon::core::ErrorCase row{"InvalidParameter", "Invalid parameter provided to read certificate attributes", false, false};
  };
  using List = ::quillon::core::CaseList<Attribute, Device, Provider, Object, InvalidParameter>;
};

#line 36 "src/core/certificate_errors.def"
class GetCertificateAttributesError : public ::quillon::core::CaseError<GetCertificateAttributesError, GetCertificateAttributesErrorCases> {
#line 107 "src/core/certificate_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetCertificateAttributesError, GetCertificateAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetCertificateAttributesError>;

namespace quillon::core {

#line 38 "src/core/certificate_errors.def"
struct SetCertificateAttributesErrorCases : DestroyCertificateErrorCases {};
#line 120 "src/core/certificate_errors.gen.hpp"

#line 39 "src/core/certificate_errors.def"
class SetCertificateAttributesError : public ::quillon::core::CaseError<SetCertificateAttributesError, SetCertificateAttributesErrorCases> {
#line 124 "src/core/certificate_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<SetCertificateAttributesError, SetCertificateAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::SetCertificateAttributesError>;

// Declared by hand below the table (its constructors are its own).
#line 42 "src/core/certificate_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::FindCertificatesError>;
#line 136 "src/core/certificate_errors.gen.hpp"

