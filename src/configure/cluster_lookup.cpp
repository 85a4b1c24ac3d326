#include "configure/cluster_lookup.hpp"

namespace quillon::configure {

std::expected<std::vector<std::string>, DescribeClustersError> get_addresses_from_cluster(
    const std::string& /*cluster_id*/, const std::optional<std::string>& /*region*/,
    const std::optional<std::string>& /*endpoint*/) {
  return std::unexpected(DescribeClustersError::LookupUnavailable{});
}

}  // namespace quillon::configure
