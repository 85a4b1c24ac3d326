/*
 * Applies the gathered command-line values to a configuration held in memory, with update_config
 * choosing the path by mode. Editing in place goes through every cluster block, then the
 * client-wide option, then logging; adding fills in or appends one block; removing erases blocks
 * by id. The first error ends the work and nothing is rolled back, so a configuration that came
 * back with an error may be partly changed and must not be written out.
 */
#include "configure/update.hpp"

#include "configure/config_file.hpp"
#include "support/address_form.hpp"

#include <filesystem>
#include <variant>

namespace quillon::configure {
namespace {

// Every server made from a given address gets this port; it matches the port in the built-in
// templates.
constexpr std::uint16_t kHsmPort = 2223;

constexpr std::string_view kAbsolutePathRequired = "The log-file parameter must be an absolute path";

// Judges the text alone, so the file need not exist: "/var/log/a.log" passes, "a.log" does not.
bool is_absolute(const std::string& path) {
  return std::filesystem::path(path).is_absolute();
}

// Must list the same values that update_cluster_specific_config writes. One missing here would
// escape the check in edit_in_place and be copied into every cluster.
bool has_cluster_specific_values(const ConfigurationValues& values) {
  return values.hsm_addresses || values.hsm_ca_cert || values.server_client_cert_file ||
         values.server_client_key_file || values.client_cert_hsm_tls_file || values.client_key_hsm_tls_file ||
         values.cluster_id;
}

// An absent value keeps the field, so this can set or replace a field but not clear it.
template <class T>
void replace_if_given(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// The proxy table of a block, every entry checked before any is taken.
std::expected<config::ProxyHostnames, ConfigValueError> checked_proxies(
    const std::string& proxy_type, const std::optional<std::vector<config::ProxyEntry>>& proxy_map) {
  // The type is judged before the map, so a bad type is the error reported even when the map is
  // absent too.
  auto type = config::translation_type_from_str(proxy_type);
  if (!type) return std::unexpected(ConfigValueError::ValidationFailed{type.error().to_string()});
  if (!proxy_map) return std::unexpected(ConfigValueError::ProxyMapMissing{});
  for (const auto& entry : *proxy_map) {
    if (auto hsm = config::ValidHsmAddress::try_from(entry.hsm_hostname); !hsm) {
      return std::unexpected(ConfigValueError::ValidationFailed{
          hsm.error().to_string() + " hsm-hostname has invalid value " + entry.hsm_hostname});
    }
    auto proxy = config::NetworkAddress::from_string(entry.proxy_hostname);
    if (!proxy) {
      return std::unexpected(ConfigValueError::ValidationFailed{
          proxy.error().to_string() + " proxy-hostname has invalid value " + entry.proxy_hostname});
    }
    // Only an address that parsed with a hostname part gets this extra check; the others pass on
    // the parse alone.
    if (auto fault = proxy->hostname ? support::ipv4_form_fault(*proxy->hostname) : std::nullopt) {
      return std::unexpected(ConfigValueError::ValidationFailed{
          "proxy-hostname has invalid value " + entry.proxy_hostname + ": " + *proxy->hostname + " " + *fault});
    }
  }
  // This is a complete new table: the caller replaces the old one with it, and earlier entries are
  // not merged in.
  return config::ProxyHostnames{*type, *proxy_map};
}

// Only the proxy step can fail, and it comes last, so the other values are already in the block
// when its error is returned.
std::expected<void, ConfigValueError> update_block(config::ClusterDetails& cluster, const ConfigurationValues& values) {
  update_cluster_specific_config(cluster, values);
  for (std::size_t i = 0; i < kClusterFlags.size(); ++i) {
    // Row i of the table names the member that entry i sets. A false in row 0 stores false in
    // disable_key_availability_check; an empty entry leaves the option as it was.
    if (values.cluster_flags[i]) cluster.get_options().*kClusterFlags[i].option = *values.cluster_flags[i];
  }
  if (values.client_execution_timeout_in_seconds) {
    cluster.get_options().client_execution_timeout_in_seconds = values.client_execution_timeout_in_seconds;
  }
  if (values.default_retry_mode) cluster.get_retries().get_default().mode = *values.default_retry_mode;
  if (values.aes_key_wrap_mapping) cluster.get_options().pkcs_aes_key_wrap_mapping = values.aes_key_wrap_mapping;
  if (values.proxy_type) {
    auto proxies = checked_proxies(*values.proxy_type, values.proxy_map);
    if (!proxies) return std::unexpected(std::move(proxies.error()));
    cluster.proxy_hostnames = std::move(*proxies);
  }
  return {};
}

// Without a log type the values edit the section the file has.
std::expected<void, ConfigValueError> update_logging(std::optional<config::LogDetails>& logging,
                                                     const ConfigurationValues& values) {
  // A given log type rebuilds the whole section and carries nothing over from the old one.
  // Changing only the level of a file log is therefore done without a log type, through the
  // branches below.
  if (values.log_type || !logging) {
    auto fresh = create_new_logging_config(values);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    logging = std::move(*fresh);
    return {};
  }
  // Both conflicts are ruled out before the level is written, so a refusal leaves a terminal
  // section unchanged.
  if (auto* term = std::get_if<config::TermLogDetails>(&*logging)) {
    if (values.log_file) return std::unexpected(ConfigValueError::ConflictingValues{"log-type", "log-file"});
    if (values.log_rotation) return std::unexpected(ConfigValueError::ConflictingValues{"log-type", "log-rotation"});
    if (values.log_level) term->log_level = *values.log_level;
    return {};
  }
  // With the terminal case handled, the file case is the only one expected here; std::get would
  // throw for a further alternative.
  auto& file = std::get<config::FileLogDetails>(*logging);
  if (values.log_level) file.log_level = *values.log_level;
  if (values.log_file) {
    if (!is_absolute(*values.log_file)) {
      return std::unexpected(ConfigValueError::ValidationFailed{std::string(kAbsolutePathRequired)});
    }
    file.log_file = *values.log_file;
  }
  if (values.log_rotation) file.log_interval = *values.log_rotation;
  return {};
}

std::expected<void, ConfigValueError> edit_in_place(config::QuillonConfig& config, const ConfigurationValues& values,
                                                    std::string_view path) {
  // Values of one cluster cannot go to several.
  if (config.clusters.size() != 1 && has_cluster_specific_values(values)) {
    // Zero clusters are refused as well as several, because there would be no block to take the
    // values.
    return std::unexpected(ConfigValueError::Ambiguous{std::string(path)});
  }
  // With several clusters, only the shared values (flags, timeout, retry mode, key wrap mapping,
  // proxies) are present at this point, and each block receives them. With none, the loop does
  // nothing.
  for (auto& block : config.clusters) {
    if (auto updated = update_block(block.cluster, values); !updated) return updated;
  }
  if (values.validate_cluster_connection_at_init) {
    config.get_global_options().validate_cluster_connection_at_init = values.validate_cluster_connection_at_init;
  }
  return update_logging(config.logging, values);
}

// Reads only the cluster-specific values; flags, timeouts and logging values have no effect in
// this mode. The whole configuration is compared with the template, so a change outside the
// clusters, such as another log level, is enough to make it append a block instead of filling in
// the first.
std::expected<void, ConfigValueError> add_cluster(config::QuillonConfig& config, const ConfigurationValues& values,
                                                  std::string_view tool_name) {
  auto pattern = default_config(tool_name);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  // A file that is still the template gets its one block filled in.
  if (config == *pattern) {
    if (config.clusters.empty()) return std::unexpected(ConfigValueError::ValuesMissing{});
    update_cluster_specific_config(config.clusters.front().cluster, values);
    return {};
  }
  if (pattern->clusters.empty()) return std::unexpected(ConfigValueError::ValuesMissing{});
  // Working on a copy of the template's block gives the new cluster the template's settings
  // wherever no value was given.
  config::QuillonCluster block = pattern->clusters.front();
  update_cluster_specific_config(block.cluster, values);
  config.clusters.push_back(std::move(block));
  return {};
}

// Erases every block with a matching id; no match changes nothing. Two empty optionals compare
// equal, so without an id the blocks that have no id are the ones erased.
void remove_cluster(config::QuillonConfig& config, const std::optional<std::string>& cluster_id) {
  std::erase_if(config.clusters,
                [&](const config::QuillonCluster& block) { return block.cluster.cluster_id == cluster_id; });
}

}  // namespace

void update_cluster_specific_config(config::ClusterDetails& cluster, const ConfigurationValues& values) {
  replace_if_given(cluster.cluster_id, values.cluster_id);
  if (values.hsm_addresses) {
    // The given addresses replace the server list instead of extending it: two addresses over
    // three old servers leave two entries, both on port 2223.
    cluster.servers.clear();
    for (const auto& address : *values.hsm_addresses) cluster.servers.push_back({address, kHsmPort, true});
  }
  if (values.hsm_ca_cert) cluster.hsm_ca_file = *values.hsm_ca_cert;
  replace_if_given(cluster.client_cert_path, values.server_client_cert_file);
  replace_if_given(cluster.client_key_path, values.server_client_key_file);
  replace_if_given(cluster.client_cert_hsm_tls_path, values.client_cert_hsm_tls_file);
  replace_if_given(cluster.client_key_hsm_tls_path, values.client_key_hsm_tls_file);
}

// The order of the checks decides which option is named first when several are missing: type,
// level, then for a file log the path and the rotation. Nothing is filled in by default.
std::expected<config::LogDetails, ConfigValueError> create_new_logging_config(const ConfigurationValues& values) {
  // A missing option is named as it is given, with the values it takes.
  if (!values.log_type) return std::unexpected(ConfigValueError::ParametersRequired{"--log-type (term or file)"});
  if (!values.log_level) {
    return std::unexpected(ConfigValueError::ParametersRequired{"--log-level (error, warn, info, debug or trace)"});
  }
  if (*values.log_type == LogType::Term) {
    // A terminal log has no place for a path or a rotation, so they are refused, not dropped.
    if (values.log_file) return std::unexpected(ConfigValueError::ConflictingValues{"log-type", "log-file"});
    if (values.log_rotation) return std::unexpected(ConfigValueError::ConflictingValues{"log-type", "log-rotation"});
    return config::TermLogDetails{*values.log_level};
  }
  if (!values.log_file) return std::unexpected(ConfigValueError::ParametersRequired{"--log-file (an absolute path)"});
  if (!values.log_rotation) {
    return std::unexpected(ConfigValueError::ParametersRequired{"--log-rotation (never, hourly or daily)"});
  }
  if (!is_absolute(*values.log_file)) {
    return std::unexpected(ConfigValueError::ValidationFailed{std::string(kAbsolutePathRequired)});
  }
  return config::FileLogDetails{*values.log_file, *values.log_level, *values.log_rotation};
}

// Removing cannot fail, `tool_name` matters only when adding, and `path` only for the message
// about ambiguous values.
std::expected<void, ConfigValueError> update_config(config::QuillonConfig& config, ConfigurationValues values,
                                                    Mode mode, std::string_view tool_name, std::string_view path) {
  switch (mode) {
    case Mode::RemoveCluster: remove_cluster(config, values.cluster_id); return {};
    case Mode::AddCluster: return add_cluster(config, values, tool_name);
    // Leaves the switch so that editing in place is the common return at the end.
    case Mode::None: break;
  }
  return edit_in_place(config, values, path);
}

}  // namespace quillon::configure
