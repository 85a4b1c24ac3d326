// clang-format off
// Generated from src/provider/operations/rsa_tasks.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by rsa_tasks.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider::operations {
class ValidateKeyError;
}  // namespace quillon::provider::operations

namespace quillon::provider::operations {

struct ValidateKeyErrorCases {
#line 5 "src/provider/operations/rsa_tasks.def"
  using ArgumentsBad = core::cases::ArgumentsBad;
  using Authentication = core::cases::Authentication;
  using Device = core::cases::Device;
  using KeyUsage = core::cases::KeyUsage;
  using Provider = core::cases::Provider;
  using Session = core::cases::Session;
#line 26 "src/provider/operations/rsa_tasks.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Authentication, Device, KeyUsage, Provider, Session>;
};

#line 12 "src/provider/operations/rsa_tasks.def"
class ValidateKeyError : public ::quillon::core::CaseError<ValidateKeyError, ValidateKeyErrorCases> {
#line 32 "src/provider/operations/rsa_tasks.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ValidateKeyError, ValidateKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider::operations
extern template struct quillon::core::ErrorBodies<quillon::provider::operations::ValidateKeyError>;

