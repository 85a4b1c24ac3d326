#pragma once
// Errors of ECDSA sign and verify. The operation error's cases are all cases
// of both stream errors, so a set-up failure found inside a stream task is
// passed on with `rewrap<EcdsaVerifyStreamError>(operation_error)`.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

namespace quillon::core::ecdsa::sign_verify {

struct OperationErrorCases : KeyOperationCases {
  using Mechanism = cases::Mechanism;
  using List = CaseList<Authentication, Device, KeyUsage, Mechanism, Provider, Session>;
};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct EcdsaSignStreamErrorCases : OperationErrorCases {
  using Data = cases::Data;
  using List = CaseList<Authentication, Data, Device, KeyUsage, Mechanism, Provider, Session>;
};

class EcdsaSignStreamError : public CaseError<EcdsaSignStreamError, EcdsaSignStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct EcdsaVerifyStreamErrorCases : EcdsaSignStreamErrorCases {
  using Signature = WrapCase<"Signature", SignatureError>;
  using List = CaseList<Authentication, Data, Device, KeyUsage, Mechanism, Provider, Session, Signature>;
};

class EcdsaVerifyStreamError : public CaseError<EcdsaVerifyStreamError, EcdsaVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core::ecdsa::sign_verify

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaSignStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaVerifyStreamError>;
