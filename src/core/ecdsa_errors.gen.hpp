// clang-format off
// Generated from src/core/ecdsa_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ecdsa_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::ecdsa::sign_verify {
class OperationError;
class EcdsaSignStreamError;
class EcdsaVerifyStreamError;
}  // namespace quillon::core::ecdsa::sign_verify

namespace quillon::core::ecdsa::sign_verify {

struct OperationErrorCases {
#line 5 "src/core/ecdsa_errors.def"
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 28 "src/core/ecdsa_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, Mechanism, Provider, Session>;
};

#line 12 "src/core/ecdsa_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 34 "src/core/ecdsa_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::OperationError>;

namespace quillon::core::ecdsa::sign_verify {

struct EcdsaSignStreamErrorCases {
#line 15 "src/core/ecdsa_errors.def"
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 54 "src/core/ecdsa_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Data, Device, KeyUsage, Mechanism, Provider, Session>;
};

#line 23 "src/core/ecdsa_errors.def"
class EcdsaSignStreamError : public ::quillon::core::CaseError<EcdsaSignStreamError, EcdsaSignStreamErrorCases> {
#line 60 "src/core/ecdsa_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EcdsaSignStreamError, EcdsaSignStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaSignStreamError>;

namespace quillon::core::ecdsa::sign_verify {

struct EcdsaVerifyStreamErrorCases {
#line 26 "src/core/ecdsa_errors.def"
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Signature = WrapCase<"Signature", SignatureError>;
#line 81 "src/core/ecdsa_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Data, Device, KeyUsage, Mechanism, Provider, Session, Signature>;
};

#line 35 "src/core/ecdsa_errors.def"
class EcdsaVerifyStreamError : public ::quillon::core::CaseError<EcdsaVerifyStreamError, EcdsaVerifyStreamErrorCases> {
#line 87 "src/core/ecdsa_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EcdsaVerifyStreamError, EcdsaVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaVerifyStreamError>;

