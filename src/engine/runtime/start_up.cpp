#include "engine/runtime/start_up.hpp"

#include "engine/base/stderr_message.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/logger.hpp"
#include "log/log.hpp"
#include "support/address_form.hpp"
#include "support/conversion.hpp"
#include "support/owned_path.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace quillon::engine {
namespace {

constexpr std::string_view kSdkTarget = "quillon_sdk_common";
constexpr std::string_view kConfigTarget = "quillon_sdk_common::config";
constexpr std::string_view kSdkConfigTarget = "quillon_sdk_common::config::sdk_config";

using E = InitializeConfigurationError;

// What tell_unknown_configuration_keys told last, as a hash.
std::atomic<std::uint64_t> g_unknown_keys_told{0};

// Each enabled HSM whose host name the C library would read as another
// address than the one it seems to name: its connection attempts fail as a
// failed look-up (link/server_connection.cpp), which knows no file, so the
// operator is told here which entry of which file it is. Told once until the
// engine came up, as a failing host starts up again at every callback.
void tell_refused_hsm_addresses(const std::filesystem::path& file, const config::QuillonConfig& config) {
  const std::string shown = file.empty() ? std::string("the configuration") : "configuration file " + file.string();
  for (std::size_t i = 0; i < config.clusters.size(); ++i) {
    const auto& servers = config.clusters[i].cluster.servers;
    for (std::size_t j = 0; j < servers.size(); ++j) {
      if (!servers[j].enable) continue;
      auto fault = support::ipv4_form_fault(servers[j].hostname);
      if (!fault) continue;
      const std::string line = fmt::format(
          "The HSM host name {} in {}, place clusters[{}].cluster.servers[{}].hostname, {}: connecting to "
          "that HSM fails as a failed look-up",
          servers[j].hostname, shown, i, j, *fault);
      log::warn(kConfigTarget, "{}", line);
      write_stderr_line_once(line);
    }
  }
}

}  // namespace

std::filesystem::path default_config_file_path() {
  return std::filesystem::path(kDefaultConfigDirectory) / kDefaultConfigFileName;
}

std::expected<SdkConfig, InitializeConfigurationError> SdkConfig::initialize(std::string_view text) {
  log::debug(kSdkConfigTarget, "Initializing SdkConfig");
  std::vector<config::UnknownKey> unknown_keys;
  auto config = config::read_config(text, unknown_keys);
  if (!config) {
    log::error(kSdkConfigTarget, "Error deserializing Json config: {}", config.error().message);
    return std::unexpected(E{E::Deserialization{config.error().message, std::string()}});
  }
  return SdkConfig{std::move(*config), std::move(unknown_keys)};
}

std::expected<SdkConfig, InitializeConfigurationError> initialize(const std::filesystem::path& default_path) {
  log::debug(kSdkTarget, "Initializing Configuration");
  auto path = configuration_file_path(default_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_configuration_text(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto config = initialize_from_string(*text, *path);
  // The parse does not know the file; the operator is told which one it was.
  if (!config) {
    if (auto* parse = std::get_if<E::Deserialization>(&config.error().value)) parse->path = path->string();
  }
  return config;
}

std::expected<std::string, InitializeConfigurationError> read_configuration_file(std::filesystem::path default_path) {
  auto path = configuration_file_path(std::move(default_path));
  if (!path) return std::unexpected(std::move(path.error()));
  return read_configuration_text(*path);
}

std::expected<std::filesystem::path, InitializeConfigurationError> configuration_file_path(
    std::filesystem::path default_path) {
  std::filesystem::path path = std::move(default_path);
  if (const char* value = std::getenv(std::string(kConfigFileVariable).c_str())) {
    std::string_view named(value);
    if (!support::is_valid_utf8(named)) return std::unexpected(E{E::FileNameInvalid{std::string(named)}});
    if (!named.empty()) {
      log::debug(kConfigTarget, "{} is set. Looking for configuration file from {}", kConfigFileVariable, named);
      path = std::filesystem::path(std::string(named));
    }
  }
  return path;
}

std::expected<std::string, InitializeConfigurationError> read_configuration_text(const std::filesystem::path& path) {
  std::string shown = path.string();
  log::debug(kConfigTarget, "Reading configuration from {}", shown);

  // Walked as configure walks it: another user's link or file in a
  // directory where someone else may have put it is not read, nor anything
  // but a regular file (a pipe would hang the host, /dev/zero fill its
  // memory), nor more than the limit.
  auto text = support::read_owned_file(shown, support::kConfigurationFileLimit);
  if (text && !support::is_valid_utf8(*text)) {
    log::error(kConfigTarget, "An error occurred while reading the config file, stream did not contain valid UTF-8");
    return std::unexpected(E{E::IoOtherError{shown, "stream did not contain valid UTF-8"}});
  }
  if (text) return std::move(*text);
  const support::PathError& refusal = text.error();
  if (refusal.missing()) {
    log::error(kConfigTarget, "Config file, {}, was not found!", shown);
    return std::unexpected(E{E::FileNotFound{shown}});
  }
  if (const int error = refusal.error_number();
      error == EACCES || error == EPERM || refusal.is<support::PathError::DirectoryNotSearchable>()) {
    log::error(kConfigTarget, "Permission denied while reading, {}!", shown);
    return std::unexpected(E{E::PermissionDeniedError{shown}});
  }
  std::string reason = refusal.to_string();
  log::error(kConfigTarget, "An error occurred while reading the config file, {}", reason);
  return std::unexpected(E{E::IoOtherError{shown, reason}});
}

void tell_unknown_configuration_keys(const std::filesystem::path& file, const std::vector<config::UnknownKey>& keys) {
  const std::string shown = file.empty() ? std::string("the configuration") : "configuration file " + file.string();
  std::string lines;
  for (const auto& key : keys) {
    lines += config::unknown_key_notice(key, shown) + ": it is ignored\n";
  }
  // By a hash of what was told last, swapped without a lock: a fork or an
  // exit may come at any moment.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : lines) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  if (g_unknown_keys_told.exchange(hash, std::memory_order_acq_rel) == hash) return;
  write_stderr(lines);
}

std::expected<SdkConfig, InitializeConfigurationError> initialize_from_string(std::string_view text,
                                                                              const std::filesystem::path& file) {
  log::debug(kSdkTarget, "Initializing Runtime");
  if (auto started = initialize_runtime(); !started) {
    write_stderr_line("Failed to initialize the asynchronous runtime: " + started.error());
    return std::unexpected(E{E::IntializationError{}});
  }
  log::debug(kSdkTarget, "Initialized the runtime");
  auto config = SdkConfig::initialize(text);
  if (!config) return std::unexpected(std::move(config.error()));
  // Before logging: a misspelt "logging" key is one of them.
  tell_unknown_configuration_keys(file, config->unknown_keys);
  if (auto logging = initialize_logging(config->config.logging); !logging) {
    return std::unexpected(std::move(logging.error()));
  }
  tell_refused_hsm_addresses(file, config->config);
  return config;
}

void finalize() {
  log::debug(kSdkTarget, "Finalizing Runtime");
  finalize_logging();
  finalize_runtime();
}

}  // namespace quillon::engine
