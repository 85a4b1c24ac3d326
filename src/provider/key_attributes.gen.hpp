// clang-format off
// Generated from src/provider/key_attributes.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_attributes.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class GetSingleKeyHashError;
}  // namespace quillon::provider

namespace quillon::provider {

struct GetSingleKeyHashErrorCases {
#line 5 "src/provider/key_attributes.def"
  using Authentication = core::WrapCase<"Authentication", core::CommonAuthenticationError>;
  using KeyUsage = core::WrapCase<"KeyUsage", core::CommonKeyUsageError>;
  using Device = core::WrapCase<"Device", core::CommonDeviceError>;
  using Provider = core::WrapCase<"Provider", core::CommonProviderError>;
  using Other = core::BoxedCase<"Other">;
#line 25 "src/provider/key_attributes.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, KeyUsage, Device, Provider, Other>;
};

#line 11 "src/provider/key_attributes.def"
class GetSingleKeyHashError : public ::quillon::core::CaseError<GetSingleKeyHashError, GetSingleKeyHashErrorCases> {
#line 31 "src/provider/key_attributes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetSingleKeyHashError, GetSingleKeyHashErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GetSingleKeyHashError>;

