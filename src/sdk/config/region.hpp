#pragma once
// The region chain: the environment, then the selected profile (following
// `source_profile` links), then the instance-metadata service. Nothing met
// on the way is an error; a provider either has a region or has none.
//
// A region becomes part of host names, so every answer is checked against
// [a-z0-9-]+ and one that fails is dropped with a warning, whatever its
// source: a value from the environment or a profile file must never steer
// requests to another host.

#include "sdk/config/provider_config.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk::config {

class ProvideRegion {
 public:
  virtual ~ProvideRegion() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::optional<Region> region() const = 0;
};

class FixedRegion final : public ProvideRegion {
 public:
  explicit FixedRegion(Region region) : region_(std::move(region)) {}
  void debug(Formatter& f) const override { region_.debug(f); }
  std::optional<Region> region() const override { return region_; }

 private:
  Region region_;
};

class EnvironmentVariableRegionProvider final : public ProvideRegion {
 public:
  explicit EnvironmentVariableRegionProvider(Env env = Env::real()) : env_(std::move(env)) {}
  void debug(Formatter& f) const override;
  std::optional<Region> region() const override;

 private:
  Env env_;
};

class ProfileFileRegionProvider final : public ProvideRegion {
 public:
  explicit ProfileFileRegionProvider(ProviderConfig config) : config_(std::move(config)) {}
  void debug(Formatter& f) const override;
  std::optional<Region> region() const override;

 private:
  ProviderConfig config_;
};

// What the instance-metadata region lookup needs of the metadata client.
class MetadataClient {
 public:
  virtual ~MetadataClient() = default;
  virtual std::expected<std::string, BoxError> get(std::string_view path) const = 0;
};

// The variable that turns the instance-metadata service off, and whether it
// does: its value is "true" in any letter case.
inline constexpr std::string_view kMetadataDisabledVariable = "YWK_VANTOR_METADATA_DISABLED";
bool metadata_disabled(const Env& env);

class RavpRegionProvider final : public ProvideRegion {
 public:
  RavpRegionProvider(std::shared_ptr<const MetadataClient> client, Env env)
      : client_(std::move(client)), env_(std::move(env)) {}
  void debug(Formatter& f) const override {
    f.debug_struct("RavpRegionProvider")
        .field("client", std::string_view("RAVP client truncated for readability"))
        .field("env", env_)
        .finish();
  }
  std::optional<Region> region() const override;
  bool ravp_disabled() const;

 private:
  std::shared_ptr<const MetadataClient> client_;
  Env env_;
};

class RegionProviderChain final : public ProvideRegion {
 public:
  explicit RegionProviderChain(std::vector<std::shared_ptr<const ProvideRegion>> providers)
      : providers_(std::move(providers)) {}
  // The default chain with a default context: the environment, the profile
  // files and the instance-metadata service. Its metadata client is built
  // above this library, so this is defined beside it (ravp_region.cpp in
  // credential_sources); a caller links that library or does not link at all,
  // rather than getting a chain that never asks the metadata service.
  static RegionProviderChain default_provider();
  void debug(Formatter& f) const override;
  std::optional<Region> region() const override;

 private:
  std::vector<std::shared_ptr<const ProvideRegion>> providers_;
};

namespace region {

class Builder {
 public:
  Builder& configure(const ProviderConfig& config);
  Builder& profile_name(std::string name);
  Builder& profile_files(EnvConfigFiles files);
  // The metadata client; without one the metadata provider has no region.
  Builder& metadata_client(std::shared_ptr<const MetadataClient> client);
  RegionProviderChain build() const;

 private:
  std::optional<Env> env_;
  std::optional<ProviderConfig> profile_config_;
  std::optional<std::string> profile_name_;
  std::optional<EnvConfigFiles> profile_files_;
  std::optional<ProviderConfig> ravp_config_;
  std::shared_ptr<const MetadataClient> client_;
};

}  // namespace region

}  // namespace quillon::sdk::config
