// clang-format off
// Generated from src/configure/describe_clusters_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by describe_clusters_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

namespace quillon::configure::describe_clusters_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
// A failed look-up of a cluster's HSM addresses.
struct CommonApiError {
#line 7 "src/configure/describe_clusters_error.def"
  ClusterApiError error;
#line 24 "src/configure/describe_clusters_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"CommonApiError", "'{}'", false, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const CommonApiError&, const CommonApiError&) = default;
};
struct MultipleClusters {
#line 8 "src/configure/describe_clusters_error.def"
  std::size_t count{};
#line 32 "src/configure/describe_clusters_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"MultipleClusters", "Expected only one cluster but received {}.", false, false};
  auto fields() const { return std::tie(count); }
  friend bool operator==(const MultipleClusters&, const MultipleClusters&) = default;
};
struct NoSuchCluster {
#line 9 "src/configure/describe_clusters_error.def"
  std::string cluster_id; std::string region;
#line 40 "src/configure/describe_clusters_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"NoSuchCluster", "Unable to find '{}' in '{}'. Verify the cluster id and the region.", false, false};
  auto fields() const { return std::tie(cluster_id, region); }
  friend bool operator==(const NoSuchCluster&, const NoSuchCluster&) = default;
};
// A failure that the region may explain, when the region was neither given
// nor found and the look-up fell back to one: `text` is the failure's own.
struct FallbackRegion {
#line 12 "src/configure/describe_clusters_error.def"
  std::string text; std::string region;
#line 50 "src/configure/describe_clusters_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"FallbackRegion", "{} No region was given (--region) or found (YWK_REGION, YWK_DEFAULT_REGION, the profile's region, the instance metadata), so {} was used.", false, false};
  auto fields() const { return std::tie(text, region); }
  friend bool operator==(const FallbackRegion&, const FallbackRegion&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::configure::describe_clusters_error
#line 14 "src/configure/describe_clusters_error.def"
extern template struct quillon::core::ErrorBodies<quillon::configure::DescribeClustersError>;
#line 62 "src/configure/describe_clusters_error.gen.hpp"

