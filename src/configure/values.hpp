#pragma once
// Everything the tool takes from its command line, gathered before the
// configuration is changed. An absent value leaves the file's value alone
// unless the update rules say otherwise.

#include "config/logging.hpp"
#include "config/network_data.hpp"
#include "config/options.hpp"
#include "config/quillon_config.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::configure {

enum class Mode { None, AddCluster, RemoveCluster };

enum class LogType { Term, File };

// A switch pair that sets one cluster option: the first switch writes true,
// the second false; the two exclude each other on the command line.
struct ClusterFlag {
  std::string_view on;
  std::string_view off;
  std::optional<bool> config::Options::*option;
};

inline constexpr auto kClusterFlags = std::to_array<ClusterFlag>({
    {"disable-key-availability-check", "enable-key-availability-check",
     &config::Options::disable_key_availability_check},
    {"enable-key-availability-check-at-creation", "disable-key-availability-check-at-creation",
     &config::Options::check_key_availability_at_creation},
    {"enable-3des-key-reuse", "disable-3des-key-reuse", &config::Options::triple_des_key_reuse},
    {"enable-validate-key-at-init", "disable-validate-key-at-init", &config::Options::validate_key_at_init},
    {"use-static-object-handle", "not-use-static-object-handle", &config::Options::use_static_object_handle},
    {"enable-ecdh-without-kdf", "disable-ecdh-without-kdf", &config::Options::ecdh_without_kdf},
    {"enable-ecdh-digest-kdf", "disable-ecdh-digest-kdf", &config::Options::ecdh_digest_kdf},
    {"enable-clear-key-extraction-in-software", "disable-clear-key-extraction-in-software",
     &config::Options::clear_key_extraction},
    {"enable-certificate-storage", "disable-certificate-storage", &config::Options::certificate_storage},
    {"enable-sdk3-compatibility-mode", "disable-sdk3-compatibility-mode", &config::Options::sdk3_compatibility_mode},
    {"disable-basic-constraints-validation", "enable-basic-constraints-validation",
     &config::Options::disable_basic_constraints_validation},
    {"enable-ecdsa-with-weak-hash-function", "disable-ecdsa-with-weak-hash-function",
     &config::Options::enable_ecdsa_with_weak_hash},
});

// The one switch pair that sets a client-wide option.
inline constexpr std::string_view kValidateClusterConnectionOn = "enable-validate-cluster-connection-at-init";
inline constexpr std::string_view kValidateClusterConnectionOff = "disable-validate-cluster-connection-at-init";

struct ConfigurationValues {
  std::optional<std::uint64_t> client_execution_timeout_in_seconds;
  std::optional<std::vector<std::string>> hsm_addresses;
  std::optional<std::string> server_client_cert_file;
  std::optional<std::string> server_client_key_file;
  std::optional<std::string> client_cert_hsm_tls_file;
  std::optional<std::string> client_key_hsm_tls_file;
  std::optional<std::string> hsm_ca_cert;
  std::optional<std::string> log_file;
  std::optional<std::string> cluster_id;
  std::optional<std::string> proxy_type;  // judged when it is applied
  std::optional<std::vector<config::ProxyEntry>> proxy_map;
  std::optional<std::map<std::string, std::string>> aes_key_wrap_mapping;
  std::optional<LogType> log_type;
  std::optional<config::LogInterval> log_rotation;
  std::optional<config::LogLevel> log_level;
  std::optional<config::RetryMode> default_retry_mode;
  std::array<std::optional<bool>, kClusterFlags.size()> cluster_flags;  // by kClusterFlags row
  std::optional<bool> validate_cluster_connection_at_init;
};

}  // namespace quillon::configure
