// clang-format off
// Generated from src/provider/operations/ecdsa_sign_task.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ecdsa_sign_task.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider::operations {
class ValidateEcKeyForSignAndGetPrimeLengthError;
}  // namespace quillon::provider::operations

namespace quillon::provider::operations {

struct ValidateEcKeyForSignAndGetPrimeLengthErrorCases {
#line 5 "src/provider/operations/ecdsa_sign_task.def"
  using Authentication = core::cases::Authentication;
  using Device = core::cases::Device;
  using KeyUsage = core::cases::KeyUsage;
  using UnexpectedFailure = core::BoxedCase<"UnexpectedFailure">;
#line 24 "src/provider/operations/ecdsa_sign_task.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, UnexpectedFailure>;
};

#line 10 "src/provider/operations/ecdsa_sign_task.def"
class ValidateEcKeyForSignAndGetPrimeLengthError : public ::quillon::core::CaseError<ValidateEcKeyForSignAndGetPrimeLengthError, ValidateEcKeyForSignAndGetPrimeLengthErrorCases> {
#line 30 "src/provider/operations/ecdsa_sign_task.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ValidateEcKeyForSignAndGetPrimeLengthError, ValidateEcKeyForSignAndGetPrimeLengthErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider::operations
extern template struct quillon::core::ErrorBodies<quillon::provider::operations::ValidateEcKeyForSignAndGetPrimeLengthError>;

