#pragma once
// Bringing up what the engine needs before it can reach the cluster: the
// configuration file, the runtime and logging; and taking them down again.

#include "config/quillon_config.hpp"
#include "engine/runtime/configuration_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::engine {

inline constexpr std::string_view kConfigFileVariable = "QUILLON_CONFIG_FILENAME";

inline constexpr std::string_view kDefaultConfigDirectory = "/opt/quillon/etc";
inline constexpr std::string_view kDefaultConfigFileName = "quillon-dyn.cfg";

// /opt/quillon/etc/quillon-dyn.cfg.
std::filesystem::path default_config_file_path();

struct SdkConfig {
  config::QuillonConfig config;
  // The keys of the text that the configuration does not define: skipped,
  // and told on standard error.
  std::vector<config::UnknownKey> unknown_keys;

  // Parses the whole text as one configuration document.
  static std::expected<SdkConfig, InitializeConfigurationError> initialize(std::string_view text);
};

// Reads the file (the one the environment names, else `default_path`),
// starts the runtime, parses the file and sets up logging, in that order.
std::expected<SdkConfig, InitializeConfigurationError> initialize(const std::filesystem::path& default_path);
std::expected<std::string, InitializeConfigurationError> read_configuration_file(std::filesystem::path default_path);
// The two steps of `read_configuration_file`: the file it reads, then its
// whole text.
std::expected<std::filesystem::path, InitializeConfigurationError> configuration_file_path(
    std::filesystem::path default_path);
std::expected<std::string, InitializeConfigurationError> read_configuration_text(const std::filesystem::path& path);
// `file` names the text's file in what the operator is told of it.
std::expected<SdkConfig, InitializeConfigurationError> initialize_from_string(std::string_view text,
                                                                              const std::filesystem::path& file = {});
// One line on standard error per unknown key, naming the key, its place and
// the file. A start-up runs once per callback in a host whose start-ups fail,
// and twice for a trial initialisation: the same lines are told again only
// after a start-up found other ones (or none).
void tell_unknown_configuration_keys(const std::filesystem::path& file, const std::vector<config::UnknownKey>& keys);
// Stops logging, then the runtime.
void finalize();

}  // namespace quillon::engine
