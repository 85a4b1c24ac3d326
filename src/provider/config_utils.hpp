#pragma once
// What the connection layer needs from one cluster's configuration: its TLS
// authentication data, its address translation, the HSMs to connect to and
// the retry policy of their requests. Each reader runs once at start-up and
// leaves nothing behind when it fails.

#include "config/network_data.hpp"
#include "config/quillon_config.hpp"
#include "link/authentication_data.hpp"
#include "link/hsm_info.hpp"
#include "link/retry.hpp"
#include "provider/provider_initialization_error.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillon::provider {

// Null when "retries"."default"."mode" is "off"; otherwise the standard
// policy of 2 retries within 20 seconds.
std::unique_ptr<link::Retry> get_retry(const config::ClusterDetails& details);

// The whole file as UTF-8 text; `key` names the setting that named the file.
std::expected<std::string, TavrinProviderInitializationError> read_file_to_string(const std::string& path,
                                                                                  const std::string& key);

// The key files go straight into secret memory.
std::expected<link::AuthenticationData, TavrinProviderInitializationError> get_authentication_data(
    const config::ClusterDetails& details);

std::expected<config::NetworkData, TavrinProviderInitializationError> get_network_data_from_proxies(
    const config::ClusterDetails& details);

// One entry per distinct enabled server (address text and port); the order
// is not that of the configuration and nobody may rely on it.
std::expected<std::vector<link::HsmInfo>, TavrinProviderInitializationError> get_hsm_info_list(
    const std::vector<config::HsmDetails>& servers);

}  // namespace quillon::provider
