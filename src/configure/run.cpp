#include "configure/run.hpp"

#include "configure/cluster_lookup.hpp"
#include "configure/command_line.hpp"
#include "configure/config_file.hpp"
#include "configure/file_lock.hpp"
#include "configure/readers.hpp"
#include "configure/update.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::configure {
namespace {

constexpr int kSuccess = 0;
constexpr int kUnknownSubcommand = 1;
constexpr int kBadValue = 64;     // also a failed cluster look-up
constexpr int kCannotApply = 65;  // applying or writing the values
constexpr int kCannotRead = 66;

constexpr std::string_view kJceWarning =
    "WARNING: You have configured a JCE option on an SDK that does not appear to be JCE. This configuration option "
    "will only affect the JCE SDK. This flag may be removed in subsequent releases of non-JCE configurators.";

std::optional<Mode> mode_for(const std::optional<std::string>& subcommand) {
  if (!subcommand) return Mode::None;
  if (*subcommand == "add-cluster") return Mode::AddCluster;
  if (*subcommand == "remove-cluster") return Mode::RemoveCluster;
  return std::nullopt;
}

// Ends the run with `status` after printing the error's text.
struct Failure {
  int status;
};

template <class E>
Failure fail(std::ostream& err, const E& error, int status) {
  err << error.to_string() << '\n';
  return Failure{status};
}

template <class T>
std::optional<T> parse_or_absent(const std::optional<std::string>& text, std::optional<T> (*parse)(std::string_view)) {
  return text ? parse(*text) : std::nullopt;
}

// The single text of an option, read without the missing-value check.
std::optional<std::string> direct_text(const ParseResult& parsed, std::string_view id) {
  const auto* values = parsed.values(id);
  if (values == nullptr || values->empty()) return std::nullopt;
  return values->front();
}

std::optional<config::RetryMode> retry_mode_from(std::string_view text) {
  auto mode = config::retry_mode_from_str(text);
  return mode ? std::optional(*mode) : std::nullopt;
}

// Every value after the configuration has been read; on failure the status
// to end with, the message already printed. The warnings that a named file
// is missing say that it is written all the same: they go to `if_written`,
// printed only once the file is.
std::expected<ConfigurationValues, Failure> gather_values(const ParseResult& parsed, Mode mode,
                                                          std::optional<std::string> proxy_type,
                                                          std::optional<std::vector<config::ProxyEntry>> proxy_map,
                                                          const ToolNames& names, std::ostream& err,
                                                          std::vector<std::string>& if_written) {
  ConfigurationValues values;
  values.proxy_type = std::move(proxy_type);
  values.proxy_map = std::move(proxy_map);

  auto text = [&](std::string_view id, std::optional<std::string>& into) {
    auto value = try_argument_parsing_or_exit(parsed, id);
    if (!value) return false;
    into = std::move(*value);
    return true;
  };
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
  if (!text("cluster-id", values.cluster_id) || !text("region", region) || !text("endpoint", endpoint)) {
    return std::unexpected(Failure{kBadValue});
  }

  if (values.cluster_id && mode != Mode::RemoveCluster) {
    auto addresses = get_addresses_from_cluster(*values.cluster_id, region, endpoint, err);
    if (!addresses) return std::unexpected(fail(err, addresses.error(), kBadValue));
    values.hsm_addresses = std::move(*addresses);
  } else {
    auto addresses = get_address(parsed);
    if (!addresses) return std::unexpected(fail(err, addresses.error(), kBadValue));
    // The engine connects to an address once however often it is listed,
    // and warns of the repeat at every start: it is written once.
    if (*addresses) {
      std::vector<std::string> repeated;
      values.hsm_addresses = without_repeats(std::move(**addresses), repeated);
      for (const auto& address : repeated) {
        err << "WARNING: the HSM address " << address << " is given more than once; it is written once.\n";
      }
    }
  }

  if (!text("hsm-ca-cert", values.hsm_ca_cert) || !text("server-client-cert-file", values.server_client_cert_file) ||
      !text("server-client-key-file", values.server_client_key_file) ||
      !text("client-cert-hsm-tls-file", values.client_cert_hsm_tls_file) ||
      !text("client-key-hsm-tls-file", values.client_key_hsm_tls_file) || !text("log-file", values.log_file)) {
    return std::unexpected(Failure{kBadValue});
  }
  const std::pair<std::string_view, const std::optional<std::string>*> files[] = {
      {"hsm-ca-cert", &values.hsm_ca_cert},
      {"server-client-cert-file", &values.server_client_cert_file},
      {"server-client-key-file", &values.server_client_key_file},
      {"client-cert-hsm-tls-file", &values.client_cert_hsm_tls_file},
      {"client-key-hsm-tls-file", &values.client_key_hsm_tls_file},
  };
  for (const auto& [option, path] : files) {
    if (!*path) continue;
    if (auto warning = missing_file_warning(option, **path)) if_written.push_back(std::move(*warning));
  }
  if (values.log_file) {
    if (auto warning = log_file_directory_warning(*values.log_file)) if_written.push_back(std::move(*warning));
  }

  for (std::size_t i = 0; i < kClusterFlags.size(); ++i) {
    values.cluster_flags[i] = read_flag_pair(parsed, kClusterFlags[i].on, kClusterFlags[i].off);
  }
  values.validate_cluster_connection_at_init =
      read_flag_pair(parsed, kValidateClusterConnectionOn, kValidateClusterConnectionOff);

  auto timeout = get_client_execution_timeout_in_seconds(parsed);
  if (!timeout) return std::unexpected(fail(err, timeout.error(), kBadValue));
  values.client_execution_timeout_in_seconds = *timeout;

  values.log_type = parse_or_absent(direct_text(parsed, "log-type"), log_type_from_str);
  values.log_level = parse_or_absent(direct_text(parsed, "log-level"), log_level_from_str);
  values.log_rotation = parse_or_absent(direct_text(parsed, "log-rotation"), log_rotation_from_str);
  values.default_retry_mode = parse_or_absent(direct_text(parsed, "default-retry-mode"), retry_mode_from);

  auto mapping = get_pkcs_aes_key_wrap_mapping_option(parsed);
  if (!mapping) return std::unexpected(fail(err, mapping.error(), kBadValue));
  values.aes_key_wrap_mapping = std::move(*mapping);

  // The clear-key-extraction switches only mean something to the JCE
  // provider; they are written all the same.
  if ((parsed.contains("enable-clear-key-extraction-in-software") ||
       parsed.contains("disable-clear-key-extraction-in-software")) &&
      names.app_name != "configure-jce") {
    err << kJceWarning << '\n';
  }
  return values;
}

}  // namespace

int run_configure(const ToolNames& names, std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_command_line(names.app_name, args, out, err);
  if (!parsed) return parsed.error();

  const auto mode = mode_for(parsed->subcommand);
  if (!mode) {
    err << "Subcommand '" << *parsed->subcommand << "' not recognized\n";
    return kUnknownSubcommand;
  }
  const ParseResult& values = parsed->values;

  auto path = get_config_file_path(values, names.config_file_path);
  if (!path) return fail(err, path.error(), kBadValue).status;
  // A proxy type that cannot be read counts as none.
  auto proxy_type = get_proxy_type_config(values);
  auto proxy_map = get_hsm_to_proxy_hostnames_mapping_config(values);
  if (!proxy_map) return fail(err, proxy_map.error(), kBadValue).status;

  // Held until the file is written back: a run that read the file before
  // another replaced it would otherwise write over that run's change.
  const ConfigFileLock lock = lock_config_file(*path);
  if (!lock.unlocked().empty()) err << unlocked_warning(*path, lock) << '\n';
  std::vector<config::UnknownKey> dropped;
  auto config = get_quillon_config(*path, names.app_name, &dropped);
  if (!config) return fail(err, config.error(), kCannotRead).status;

  std::vector<std::string> if_written;
  auto gathered =
      gather_values(values, *mode, proxy_type.value_or(std::nullopt), std::move(*proxy_map), names, err, if_written);
  if (!gathered) return gathered.error().status;

  if (auto updated = update_config(*config, std::move(*gathered), *mode, names.app_name, *path); !updated) {
    // The command line keeps a proxy type and its map together; without
    // the map the value itself is at fault.
    const int status = updated.error().is<ConfigValueError::ProxyMapMissing>() ? kBadValue : kCannotApply;
    return fail(err, updated.error(), status).status;
  }
  for (const auto& key : dropped) err << dropped_key_warning(*path, key) << '\n';
  if (auto written = write_updated_config_to_file(*path, *config); !written) {
    return fail(err, written.error(), kCannotApply).status;
  }
  for (const auto& warning : if_written) err << warning << '\n';
  return kSuccess;
}

}  // namespace quillon::configure
