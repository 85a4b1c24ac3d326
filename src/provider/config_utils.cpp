#include "provider/config_utils.hpp"

#include "config/option_keys.hpp"
#include "log/log.hpp"
#include "support/conversion.hpp"
#include "support/descriptor_read.hpp"
#include "support/openssl/x509_chain.hpp"
#include "support/owned_path.hpp"
#include "support/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace quillon::provider {
namespace {

constexpr std::string_view kConfigUtilsTarget = "quillon_provider::qv1::connection::config_utils";
// The client-authentication bit of the extended key usage flags.
constexpr std::uint32_t kClientAuthUsage = 0x2;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

using ConfigError = TavrinProviderInitializationError;

std::string read_failure_text(int error) {
  return error != 0 ? std::string(std::strerror(error)) : std::string("the file could not be read");
}

// The whole file, or the operating system's reason.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  const support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(read_failure_text(errno));
  auto text = support::read_to_end(fd.get());
  if (!text) return std::unexpected(read_failure_text(text.error()));
  if (!support::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return std::move(*text);
}

std::expected<support::SecretString, ConfigError> read_secret_file_to_string(const std::string& path,
                                                                             const std::string& key) {
  errno = 0;
  auto bytes = support::read_secret_file(path);
  if (!bytes)
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationPath{key, path, read_failure_text(errno)}));
  if (!support::is_valid_utf8(bytes->inner_secret())) {
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationPath{key, path, std::string(kNotUtf8)}));
  }
  return support::SecretString(std::move(*bytes));
}

template <class Text>
std::expected<std::optional<Text>, ConfigError> read_optional(const std::optional<std::string>& path,
                                                              const std::string& key) {
  if (!path) return std::optional<Text>();
  if constexpr (std::is_same_v<Text, std::string>) {
    auto text = read_file_to_string(*path, key);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<Text>(std::move(*text));
  } else {
    auto text = read_secret_file_to_string(*path, key);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<Text>(std::move(*text));
  }
}

std::expected<std::vector<std::string>, ConfigError> read_trust_anchors(const std::string& directory) {
  auto failure = [&](const std::string& text) {
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationPath{"ca_cert_path", directory, text}));
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return failure(ec.message());
  std::vector<std::string> anchors;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failure(ec.message());
    auto text = read_whole_file(it->path().string());
    if (!text) return failure(text.error());
    anchors.push_back(std::move(*text));
  }
  if (ec) return failure(ec.message());
  return anchors;
}

// A host name key of a translation table, and the address it maps to.
std::expected<void, ConfigError> insert_translation(config::NetworkData::Map& map, const std::string& hostname,
                                                    const std::string& address, std::string invalid_host_key) {
  if (!config::is_valid_hostname(hostname)) {
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationValue{std::move(invalid_host_key), hostname}));
  }
  auto parsed = config::NetworkAddress::from_string(address);
  if (!parsed) return std::unexpected(ConfigError(ConfigError::InvalidConfigurationValue{hostname, address}));
  map.insert_or_assign(hostname, std::move(*parsed));
  return {};
}

}  // namespace

std::unique_ptr<link::Retry> get_retry(const config::ClusterDetails& details) {
  if (details.retries && details.retries->default_details &&
      details.retries->default_details->mode == config::RetryMode::Off) {
    return nullptr;
  }
  return std::make_unique<link::StandardRetry>(std::chrono::seconds(20), 2);
}

std::expected<std::string, ConfigError> read_file_to_string(const std::string& path, const std::string& key) {
  auto text = read_whole_file(path);
  if (!text)
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationPath{key, path, std::move(text.error())}));
  return std::move(*text);
}

std::expected<link::AuthenticationData, ConfigError> get_authentication_data(const config::ClusterDetails& details) {
  link::AuthenticationData data;
  data.hsm_ca_file_path = details.hsm_ca_file;
  data.disable_basic_constraints_validation =
      details.options && config::option_value<&config::Options::disable_basic_constraints_validation>(*details.options);
  if (details.ca_cert_path) {
    auto anchors = read_trust_anchors(*details.ca_cert_path);
    if (!anchors) return std::unexpected(std::move(anchors.error()));
    data.trust_anchors = std::move(*anchors);
  }

  // Every file is read before any pairing is judged, so an unreadable file is
  // reported first.
  auto cert = read_optional<std::string>(details.client_cert_path, "client_cert_path");
  if (!cert) return std::unexpected(std::move(cert.error()));
  auto key = read_optional<support::SecretString>(details.client_key_path, "client_key_path");
  if (!key) return std::unexpected(std::move(key.error()));
  auto tls_cert = read_optional<std::string>(details.client_cert_hsm_tls_path, "client_cert_hsm_tls_path");
  if (!tls_cert) return std::unexpected(std::move(tls_cert.error()));
  auto tls_key = read_optional<support::SecretString>(details.client_key_hsm_tls_path, "client_key_hsm_tls_path");
  if (!tls_key) return std::unexpected(std::move(tls_key.error()));

  if (cert->has_value() && !key->has_value()) {
    log::error(kConfigUtilsTarget, "Client certificate was provided but the associated private key was not provided.");
    return std::unexpected(ConfigError(ConfigError::MissingConfigurationKey{"client_key_path"}));
  }
  if (key->has_value() && !cert->has_value()) {
    log::error(kConfigUtilsTarget, "Client private key was provided but the associated certificate was not provided.");
    return std::unexpected(ConfigError(ConfigError::MissingConfigurationKey{"client_cert_path"}));
  }
  if (tls_key->has_value() && !tls_cert->has_value()) {
    return std::unexpected(ConfigError(ConfigError::MissingConfigurationKey{"client_cert_hsm_tls_path"}));
  }
  if (tls_cert->has_value() && !tls_key->has_value()) {
    return std::unexpected(ConfigError(ConfigError::MissingConfigurationKey{"client_key_hsm_tls_path"}));
  }

  if (tls_cert->has_value()) {
    const std::string& pem = **tls_cert;
    auto usage =
        support::get_extended_key_usage(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
    if (!usage) return std::unexpected(ConfigError(core::box_error(std::move(usage.error()))));
    if ((usage->flags & kClientAuthUsage) == 0 && usage->critical) {
      return std::unexpected(ConfigError(ConfigError::MissingExtendedKeyUsage{"ClientAuth"}));
    }
    data.hsm_tls_client_identity =
        link::ServerAuthenticationData{std::move(**tls_cert), std::move(**tls_key), *details.client_key_hsm_tls_path};
  }
  if (cert->has_value()) {
    data.client_identity =
        link::ServerAuthenticationData{std::move(**cert), std::move(**key), *details.client_key_path};
  }
  return data;
}

std::expected<config::NetworkData, ConfigError> get_network_data_from_proxies(const config::ClusterDetails& details) {
  if (details.proxy_hostnames && details.network_data) {
    return std::unexpected(ConfigError(ConfigError::InvalidConfigurationType{
        "The fields network_data and proxy_hostnames can not be present together in configuration."}));
  }
  if (details.proxy_hostnames) {
    const auto& proxies = *details.proxy_hostnames;
    // Passthrough never consults the map, so its entries are not judged.
    if (proxies.proxy_type == config::TranslationType::Passthrough) return config::NetworkData();
    config::NetworkData::Map map;
    for (const auto& entry : proxies.proxy_map) {
      auto inserted = insert_translation(map, entry.hsm_hostname, entry.proxy_hostname, "hsm_hostname");
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return config::NetworkData(proxies.proxy_type, std::move(map));
  }
  if (details.network_data) {
    log::info(kConfigUtilsTarget,
              "The field network_data is deprecated. Please use proxy_hostnames to provide proxy hostnames mapping "
              "information.");
    const auto& old = *details.network_data;
    auto type = config::translation_type_from_str(old.translation_type);
    if (!type) return std::unexpected(ConfigError(ConfigError::InvalidConfigurationType{type.error().to_string()}));
    if (*type == config::TranslationType::Passthrough) return config::NetworkData();
    config::NetworkData::Map map;
    for (const auto& [hostname, address] : old.address_map) {
      // The old form names no key for a bad host name.
      auto inserted = insert_translation(map, hostname, address, "");
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return config::NetworkData(*type, std::move(map));
  }
  return config::NetworkData();
}

std::expected<std::vector<link::HsmInfo>, ConfigError> get_hsm_info_list(
    const std::vector<config::HsmDetails>& servers) {
  if (servers.empty()) {
    ConfigError error(ConfigError::InvalidConfigurationValue{"servers", "[]"});
    log::error(kConfigUtilsTarget, "Invalid configuration. Error: {}", error.debug_string());
    return std::unexpected(std::move(error));
  }
  std::unordered_set<link::HsmInfo> found;
  for (const auto& server : servers) {
    auto json = config::write_compact(server);
    log::debug(kConfigUtilsTarget, "server_info_map: {}", json ? *json : std::string("Serialization Error!"));
    auto address = config::ValidHsmAddress::try_from(server.hostname);
    if (!address)
      return std::unexpected(ConfigError(ConfigError::InvalidConfigurationValue{"hostname", server.hostname}));
    if (!server.enable) {
      log::trace(kConfigUtilsTarget, "Skipping connection initialization for disabled server with address {}",
                 address->to_string());
      continue;
    }
    log::trace(kConfigUtilsTarget, "Found server with address: {}", address->to_string());
    if (!found.emplace(*address, server.port, std::nullopt, std::nullopt, true).second) {
      log::warn(kConfigUtilsTarget,
                "Duplicate addresses found in config. Please remove duplicate HSMs from the config.");
    }
  }
  return std::vector<link::HsmInfo>(found.begin(), found.end());
}

}  // namespace quillon::provider
