// clang-format off
// Generated from src/provider/keys/hsm_key.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by hsm_key.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class HsmKeyBuilderError;
}  // namespace quillon::provider

namespace quillon::provider {

struct HsmKeyBuilderErrorCases {
  struct HsmConnectionRequired {
    static constexpr ::quillon::core::ErrorCase row{"HsmConnectionRequired", "HsmConnection is needed to build the key", false, false};
  };
#line 6 "src/provider/keys/hsm_key.def"
  using HsmConnectionDisconnected = hsm_key_builder_error_cases::HsmConnectionDisconnected;
#line 24 "src/provider/keys/hsm_key.gen.hpp"
  struct KeyHandleRequired {
    static constexpr ::quillon::core::ErrorCase row{"KeyHandleRequired", "KeyHandle is needed to build the key", false, false};
  };
  struct InvalidOperationMode {
    static constexpr ::quillon::core::ErrorCase row{"InvalidOperationMode", "Invalid OperationMode for key creation.", false, false};
  };
#line 9 "src/provider/keys/hsm_key.def"
  using InternalError = core::BoxedCase<"InternalError">;
#line 33 "src/provider/keys/hsm_key.gen.hpp"
  using List = ::quillon::core::CaseList<HsmConnectionRequired, HsmConnectionDisconnected, KeyHandleRequired, InvalidOperationMode, InternalError>;
};

#line 11 "src/provider/keys/hsm_key.def"
class HsmKeyBuilderError : public ::quillon::core::CaseError<HsmKeyBuilderError, HsmKeyBuilderErrorCases> {
#line 39 "src/provider/keys/hsm_key.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HsmKeyBuilderError, HsmKeyBuilderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::HsmKeyBuilderError>;

