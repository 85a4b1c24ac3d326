// clang-format off
// Generated from src/provider/keys/masked_object.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by masked_object.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class ExtractMaskedObjectError;
}  // namespace quillon::provider

namespace quillon::provider {

struct ExtractMaskedObjectErrorCases {
#line 5 "src/provider/keys/masked_object.def"
  using Device = core::cases::Device;
  using Provider = core::cases::Provider;
#line 22 "src/provider/keys/masked_object.gen.hpp"
  struct InvalidObjectLen {
    static constexpr ::quillon::core::ErrorCase row{"InvalidObjectLen", "Length of the masked object returned is invalid", false, false};
  };
#line 8 "src/provider/keys/masked_object.def"
  using Other = core::BoxedCase<"Other">;
#line 28 "src/provider/keys/masked_object.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, InvalidObjectLen, Other>;
};

#line 10 "src/provider/keys/masked_object.def"
class ExtractMaskedObjectError : public ::quillon::core::CaseError<ExtractMaskedObjectError, ExtractMaskedObjectErrorCases> {
#line 34 "src/provider/keys/masked_object.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExtractMaskedObjectError, ExtractMaskedObjectErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::ExtractMaskedObjectError>;

#line 11 "src/provider/keys/masked_object.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::InsertMaskedObjectError>;
#line 45 "src/provider/keys/masked_object.gen.hpp"

