#pragma once
// Applying the command-line values to the configuration, in one of three
// modes: edit in place (no subcommand), add-cluster or remove-cluster.

#include "config/quillon_config.hpp"
#include "configure/errors.hpp"
#include "configure/values.hpp"

#include <expected>
#include <string_view>

namespace quillon::configure {

// Changes `config` in place. `tool_name` chooses the template that add-cluster
// starts from; `path` is the file named in messages.
std::expected<void, ConfigValueError> update_config(config::QuillonConfig& config, ConfigurationValues values,
                                                    Mode mode, std::string_view tool_name, std::string_view path);

// The values that belong to one cluster block: id, servers, CA and client
// certificate and key files.
void update_cluster_specific_config(config::ClusterDetails& cluster, const ConfigurationValues& values);

// A complete logging section from the values alone.
std::expected<config::LogDetails, ConfigValueError> create_new_logging_config(const ConfigurationValues& values);

}  // namespace quillon::configure
