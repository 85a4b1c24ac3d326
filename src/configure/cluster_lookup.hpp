#pragma once
// Finding a cluster's HSM addresses from its id through the cluster-management
// web API.

#include "configure/errors.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillon::configure {

// The web-service client this needs is not part of the tool yet: until it is,
// every look-up fails with LookupUnavailable, before any network access.
std::expected<std::vector<std::string>, DescribeClustersError> get_addresses_from_cluster(
    const std::string& cluster_id, const std::optional<std::string>& region,
    const std::optional<std::string>& endpoint);

}  // namespace quillon::configure
