#pragma once
// Turning a cluster's configured address translation into the table the
// connection layer consults before it connects to each HSM.

#include "config/network_data.hpp"
#include "config/quillon_config.hpp"

#include <expected>
#include <string>

namespace quillon::config::config_utils {

// The error is the operator-facing text; the cluster set-up reports it as its
// own start-up failure.
std::expected<NetworkData, std::string> get_network_data_from_proxies(const ClusterDetails& details);

}  // namespace quillon::config::config_utils
