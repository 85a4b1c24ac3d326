// clang-format off
// Generated from src/provider/operations/rsa_public_modulus.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by rsa_public_modulus.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider::operations {
class ModulusValidationError;
}  // namespace quillon::provider::operations

namespace quillon::provider::operations {

struct ModulusValidationErrorCases {
  struct FunctionFailed {
#line 5 "src/provider/operations/rsa_public_modulus.def"
    std::string message;
#line 24 "src/provider/operations/rsa_public_modulus.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FunctionFailed", "{}", true, false};
    auto fields() const { return std::tie(message); }
  };
#line 6 "src/provider/operations/rsa_public_modulus.def"
  using Data = core::WrapCase<"Data", core::CommonDataError>;
  using KeyUsage = core::WrapCase<"KeyUsage", core::CommonKeyUsageError>;
  using Authentication = core::WrapCase<"Authentication", core::CommonAuthenticationError>;
  using Device = core::WrapCase<"Device", core::CommonDeviceError>;
  using Session = core::WrapCase<"Session", core::CommonSessionError>;
#line 34 "src/provider/operations/rsa_public_modulus.gen.hpp"
  using List = ::quillon::core::CaseList<FunctionFailed, Data, KeyUsage, Authentication, Device, Session>;
};

#line 12 "src/provider/operations/rsa_public_modulus.def"
class ModulusValidationError : public ::quillon::core::CaseError<ModulusValidationError, ModulusValidationErrorCases> {
#line 40 "src/provider/operations/rsa_public_modulus.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ModulusValidationError, ModulusValidationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider::operations
extern template struct quillon::core::ErrorBodies<quillon::provider::operations::ModulusValidationError>;

