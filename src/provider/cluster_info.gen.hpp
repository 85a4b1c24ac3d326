// clang-format off
// Generated from src/provider/cluster_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by cluster_info.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class ClusterInfoCreationError;
}  // namespace quillon::provider

namespace quillon::provider {

struct ClusterInfoCreationErrorCases {
  struct InvalidHsmCount {
#line 5 "src/provider/cluster_info.def"
    std::string detail;
#line 24 "src/provider/cluster_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidHsmCount", "{}", true, false};
    auto fields() const { return std::tie(detail); }
  };
  struct InvalidClusterInfoPayload {
#line 6 "src/provider/cluster_info.def"
    std::string detail;
#line 31 "src/provider/cluster_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidClusterInfoPayload", "Invalid ClusterInfo payload. Error: {}", true, false};
    auto fields() const { return std::tie(detail); }
  };
  struct HsmInfoCreationFailure {
#line 7 "src/provider/cluster_info.def"
    link::HsmInfoCreationError error;
#line 38 "src/provider/cluster_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"HsmInfoCreationFailure", "Failed to create server info. Error: {}", true, true};
    auto fields() const { return std::tie(error); }
  };
  struct InvalidClusterVersion {
#line 8 "src/provider/cluster_info.def"
    std::int32_t version;
#line 45 "src/provider/cluster_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidClusterVersion", "Invalid cluster version {} found. Unable to convert to u32.", true, false};
    auto fields() const { return std::tie(version); }
  };
  using List = ::quillon::core::CaseList<InvalidHsmCount, InvalidClusterInfoPayload, HsmInfoCreationFailure, InvalidClusterVersion>;
};

#line 10 "src/provider/cluster_info.def"
class ClusterInfoCreationError : public ::quillon::core::CaseError<ClusterInfoCreationError, ClusterInfoCreationErrorCases> {
#line 54 "src/provider/cluster_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ClusterInfoCreationError, ClusterInfoCreationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::ClusterInfoCreationError>;

