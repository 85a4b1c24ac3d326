// clang-format off
// Generated from src/provider/keys/key_operation_tracking.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_operation_tracking.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class OperationTrackerError;
}  // namespace quillon::provider

namespace quillon::provider {

struct OperationTrackerErrorCases {
  struct KeyUnavailable {
#line 5 "src/provider/keys/key_operation_tracking.def"
    std::uint64_t handle{};
#line 24 "src/provider/keys/key_operation_tracking.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyUnavailable", "Key with hsm-handle {} is not available on any HSMs.", false, false};
    auto fields() const { return std::tie(handle); }
  };
  struct MitigationInProgress {
#line 6 "src/provider/keys/key_operation_tracking.def"
    std::uint64_t handle{};
#line 31 "src/provider/keys/key_operation_tracking.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"MitigationInProgress", "Mitigation is in progress for key with handle {}.", true, false};
    auto fields() const { return std::tie(handle); }
  };
  struct GetProviderConnection {
#line 7 "src/provider/keys/key_operation_tracking.def"
    core::ErrorString reason;
#line 38 "src/provider/keys/key_operation_tracking.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"GetProviderConnection", "Unable to get underlying provider connection: {}", true, true};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<KeyUnavailable, MitigationInProgress, GetProviderConnection>;
};

#line 9 "src/provider/keys/key_operation_tracking.def"
class OperationTrackerError : public ::quillon::core::CaseError<OperationTrackerError, OperationTrackerErrorCases> {
#line 47 "src/provider/keys/key_operation_tracking.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationTrackerError, OperationTrackerErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::OperationTrackerError>;

