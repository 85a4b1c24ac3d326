#pragma once
// The client configuration document: what `configure` writes and the engine
// reads. A plain value type: host names, paths and cluster types are kept as
// written and judged by the code that uses them.

#include "config/logging.hpp"
#include "config/network_data.hpp"
#include "config/options.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::config {

enum class RetryMode { Off, Standard };

std::string_view retry_mode_name(RetryMode mode);

// Exact, case-sensitive "off" or "standard"; the error carries no detail.
struct RetryModeParseError {
  friend bool operator==(const RetryModeParseError&, const RetryModeParseError&) = default;
};
std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text);

struct RetryDetails {
  RetryMode mode = RetryMode::Standard;
  friend bool operator==(const RetryDetails&, const RetryDetails&) = default;
};

struct Retries {
  std::optional<RetryDetails> default_details;  // the "default" key

  // The default retry details, created with mode Standard when absent.
  RetryDetails& get_default();

  friend bool operator==(const Retries&, const Retries&) = default;
};

struct HsmDetails {
  std::string hostname;
  std::uint16_t port = 0;
  bool enable = true;
  friend bool operator==(const HsmDetails&, const HsmDetails&) = default;
};

struct ClusterDetails {
  std::optional<std::string> client_cert_path;
  std::optional<std::string> ca_cert_path;
  std::optional<std::string> client_key_path;
  std::optional<std::string> client_cert_hsm_tls_path;
  std::optional<std::string> client_key_hsm_tls_path;
  std::string hsm_ca_file;
  std::optional<std::string> cluster_id;
  std::vector<HsmDetails> servers;
  std::optional<Options> options;
  std::optional<Retries> retries;
  std::optional<OldNetworkData> network_data;
  std::optional<ProxyHostnames> proxy_hostnames;

  // The options for editing, created with every key absent when missing.
  Options& get_options();
  // The retries for editing, created without a default when missing.
  Retries& get_retries();

  friend bool operator==(const ClusterDetails&, const ClusterDetails&) = default;
};

struct QuillonCluster {
  std::string type;
  ClusterDetails cluster;
  friend bool operator==(const QuillonCluster&, const QuillonCluster&) = default;
};

struct QuillonConfig {
  std::vector<QuillonCluster> clusters;
  std::optional<GlobalOptions> options;
  std::optional<LogDetails> logging;

  GlobalOptions& get_global_options();

  friend bool operator==(const QuillonConfig&, const QuillonConfig&) = default;
};

// A failed read: the reader's message, ending with the line and column at
// which reading stopped. No partial document is ever returned.
struct ConfigReadError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// A read error's message without the token the JSON reader last read, which
// is the file's own text ("...; last read: '<token>'[; expected ...] at line
// ..."). The token may hold anything, quotes included, so everything from it
// up to the position is left out.
std::string without_last_read(std::string message);

struct ConfigWriteError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// A key that the document does not define where it stands, skipped when the
// document was read (a misspelt key is no error, its value is simply not
// used): its place in the document, such as
// "clusters[0].cluster.options.validate_key_at_inti", and the line and column
// at which the key ends, as the reader's errors count them.
struct UnknownKey {
  std::string place;
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// "Unknown key PLACE in SHOWN at line L column C", where `shown` names the
// document ("configuration file /etc/x.cfg"): the words both programs use for
// a skipped key, before they say what becomes of it.
std::string unknown_key_notice(const UnknownKey& key, std::string_view shown);

std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text);
std::expected<QuillonConfig, ConfigReadError> read_config(std::istream& stream);
// The same reading, which accepts and refuses exactly what the other does,
// and notes the keys it skipped in `unknown_keys`, in document order.
std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text, std::vector<UnknownKey>& unknown_keys);

// The file layout: two-space indentation, keys in declaration order.
std::expected<std::string, ConfigWriteError> write_pretty(const QuillonConfig& config);

// No whitespace at all; any record of the document.
std::expected<std::string, ConfigWriteError> write_compact(const QuillonConfig& config);
std::expected<std::string, ConfigWriteError> write_compact(const QuillonCluster& cluster);
std::expected<std::string, ConfigWriteError> write_compact(const ClusterDetails& details);
std::expected<std::string, ConfigWriteError> write_compact(const HsmDetails& details);
std::expected<std::string, ConfigWriteError> write_compact(const Options& options);
std::expected<std::string, ConfigWriteError> write_compact(const GlobalOptions& options);
std::expected<std::string, ConfigWriteError> write_compact(const Retries& retries);
std::expected<std::string, ConfigWriteError> write_compact(const RetryDetails& details);
std::expected<std::string, ConfigWriteError> write_compact(const OldNetworkData& network_data);
std::expected<std::string, ConfigWriteError> write_compact(const ProxyHostnames& proxy_hostnames);
std::expected<std::string, ConfigWriteError> write_compact(const ProxyEntry& entry);
std::expected<std::string, ConfigWriteError> write_compact(const LogDetails& logging);

}  // namespace quillon::config
