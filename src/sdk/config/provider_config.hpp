#pragma once
// The provider context: environment and file access, clock, sleep, HTTP
// client, region, FIPS and dual-stack flags and the profile files, handed
// to every region and credential provider. The parsed profile lives in one
// shared cell, so the files are read and parsed at most once for a context
// and all its copies.

#include "sdk/config/profile_sections.hpp"
#include "sdk/config/profile_source.hpp"
#include "sdk/config/sdk_config.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quillon::sdk::config {

class ProviderConfig {
 public:
  ProviderConfig();
  static ProviderConfig without_region() { return ProviderConfig(); }
  static ProviderConfig init(SharedTimeSource time_source, std::optional<SharedAsyncSleep> sleep);

  ProviderConfig with_region(std::optional<Region> region) const;
  // A changed environment or file system gets a fresh profile cell.
  ProviderConfig with_fs(Fs fs) const;
  ProviderConfig with_env(Env env) const;
  ProviderConfig with_http_client(SharedHttpClient client) const;
  ProviderConfig with_use_fips_and_dual_stack(std::optional<bool> use_fips, std::optional<bool> use_dual_stack) const;
  // Unchanged (cell included) when both are absent; else a fresh cell.
  ProviderConfig with_profile_config(std::optional<EnvConfigFiles> files, std::optional<std::string> name) const;

  const Env& env() const noexcept { return env_; }
  const Fs& fs() const noexcept { return fs_; }
  const SharedTimeSource& time_source() const noexcept { return time_source_; }
  const std::optional<SharedHttpClient>& http_client() const noexcept { return http_client_; }
  const std::optional<SharedAsyncSleep>& sleep_impl() const noexcept { return sleep_impl_; }
  const std::optional<Region>& region() const noexcept { return region_; }
  std::optional<bool> use_fips() const noexcept { return use_fips_; }
  std::optional<bool> use_dual_stack() const noexcept { return use_dual_stack_; }

  // The parsed profile, loaded once per cell; null when the files could not
  // be read or parsed (logged once).
  std::shared_ptr<const EnvConfigSections> profile() const;
  // The same, with the load error (a copy of the one error) on failure.
  std::expected<std::shared_ptr<const EnvConfigSections>, EnvConfigFileLoadError> try_profile() const;
  // The configuration of providers' own clients; never loads the profile.
  SdkConfig client_config() const;
  void debug(Formatter& f) const;

  struct Cell;

 private:
  Env env_;
  Fs fs_;
  SharedTimeSource time_source_;
  std::optional<SharedHttpClient> http_client_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  std::optional<Region> region_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::shared_ptr<Cell> cell_;
  EnvConfigFiles profile_sources_;
  std::optional<std::string> profile_name_override_;
};

}  // namespace quillon::sdk::config
