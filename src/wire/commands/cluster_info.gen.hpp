// clang-format off
// Generated from src/wire/commands/cluster_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by cluster_info.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::cluster_info {
class ClusterInfoResponseProcessError;
}  // namespace quillon::wire::cluster_info

namespace quillon::wire::cluster_info {

struct ClusterInfoResponseProcessErrorCases {
#line 5 "src/wire/commands/cluster_info.def"
  using Response = commands::WrapTextCase<"Response", "Cluster Info failed. Error: {}", FirmwareError>;
  using Internal = commands::BoxedTextCase<"Internal", "UX000: Failed to process cluster info response. Error {}">;
#line 24 "src/wire/commands/cluster_info.gen.hpp"
  struct ResponseProcessing {
#line 7 "src/wire/commands/cluster_info.def"
    std::string reason;
#line 28 "src/wire/commands/cluster_info.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ResponseProcessing", "UX000: Failed to process cluster info response. Error {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<Response, Internal, ResponseProcessing>;
};

#line 9 "src/wire/commands/cluster_info.def"
class ClusterInfoResponseProcessError : public ::quillon::core::CaseError<ClusterInfoResponseProcessError, ClusterInfoResponseProcessErrorCases> {
#line 37 "src/wire/commands/cluster_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ClusterInfoResponseProcessError, ClusterInfoResponseProcessErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cluster_info
extern template struct quillon::core::ErrorBodies<quillon::wire::cluster_info::ClusterInfoResponseProcessError>;

