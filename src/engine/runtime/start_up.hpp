#pragma once
// Bringing up what the engine needs before it can reach the cluster: the
// configuration file, the runtime and logging; and taking them down again.

#include "config/quillon_config.hpp"
#include "engine/runtime/configuration_error.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace quillon::engine {

inline constexpr std::string_view kConfigFileVariable = "QUILLON_CONFIG_FILENAME";

inline constexpr std::string_view kDefaultConfigDirectory = "/opt/quillon/etc";
inline constexpr std::string_view kDefaultConfigFileName = "quillon-dyn.cfg";

// /opt/quillon/etc/quillon-dyn.cfg.
std::filesystem::path default_config_file_path();

struct SdkConfig {
  config::QuillonConfig config;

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
std::expected<SdkConfig, InitializeConfigurationError> initialize_from_string(std::string_view text);
// Stops logging, then the runtime.
void finalize();

}  // namespace quillon::engine
