#include "sdk/config/region.hpp"

#include "log/log.hpp"
#include "sdk/types/ascii.hpp"

#include <algorithm>

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kRavpTarget = "ywk_config::ravp::region";
constexpr std::string_view kChainTarget = "ywk_config::meta::region";
}  // namespace

void EnvironmentVariableRegionProvider::debug(Formatter& f) const {
  f.debug_struct("EnvironmentVariableRegionProvider").field("env", env_).finish();
}

std::optional<Region> EnvironmentVariableRegionProvider::region() const {
  if (auto r = env_.get("YWK_REGION")) return Region(std::move(*r));
  if (auto r = env_.get("YWK_DEFAULT_REGION")) return Region(std::move(*r));
  return std::nullopt;
}

void ProfileFileRegionProvider::debug(Formatter& f) const {
  f.debug_struct("ProfileFileRegionProvider").field("provider_config", config_).finish();
}

std::optional<Region> ProfileFileRegionProvider::region() const {
  const auto sections = config_.profile();
  if (!sections || sections->profiles().empty()) return std::nullopt;
  std::string current = sections->selected_profile();
  std::vector<std::string> visited;
  for (;;) {
    const Profile* profile = sections->get_profile(current);
    if (profile == nullptr) return std::nullopt;
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) return std::nullopt;
    visited.push_back(current);
    if (auto r = profile->get("region")) return Region(std::string(*r));
    auto source = profile->get("source_profile");
    if (!source || *source == current) return std::nullopt;
    current = std::string(*source);
  }
}

bool metadata_disabled(const Env& env) {
  auto value = env.get(kMetadataDisabledVariable);
  return value && equals_ascii_ignore_case(*value, "true");
}

bool RavpRegionProvider::ravp_disabled() const {
  return metadata_disabled(env_);
}

std::optional<Region> RavpRegionProvider::region() const {
  if (ravp_disabled()) {
    log::debug(kRavpTarget, "not using RAVP to load region, RAVP is disabled");
    return std::nullopt;
  }
  if (!client_) {
    log::debug(kRavpTarget, "no instance-metadata client is configured");
    return std::nullopt;
  }
  auto r = client_->get("/latest/meta-data/placement/region");
  if (!r) {
    log::warn(kRavpTarget, "failed to load region from RAVP err={}", DisplayErrorContext(*r.error()).to_string());
    return std::nullopt;
  }
  log::debug(kRavpTarget, "loaded region from RAVP region={}", *r);
  return Region(std::move(*r));
}

void RegionProviderChain::debug(Formatter& f) const {
  auto list = f.debug_list();
  for (const auto& p : providers_) {
    std::string form;
    Formatter pf(form);
    p->debug(pf);
    list.entry(form);
  }
  list.finish();
}

std::optional<Region> RegionProviderChain::region() const {
  for (const auto& p : providers_) {
    if (log::enabled(log::Level::Info, kChainTarget)) {
      std::string form;
      Formatter pf(form);
      p->debug(pf);
      log::info(kChainTarget, "load_region provider={}", form);
    }
    auto r = p->region();
    if (!r) continue;
    if (!is_valid_host_label_region(r->as_str())) {
      log::warn(kChainTarget, "ignoring region {:?}: a region may only hold a-z, 0-9 and -", r->as_str());
      continue;
    }
    return r;
  }
  return std::nullopt;
}

namespace region {

Builder& Builder::configure(const ProviderConfig& config) {
  env_ = config.env();
  profile_config_ = config;
  ravp_config_ = config;
  return *this;
}

Builder& Builder::profile_name(std::string name) {
  profile_name_ = std::move(name);
  return *this;
}

Builder& Builder::profile_files(EnvConfigFiles files) {
  profile_files_ = std::move(files);
  return *this;
}

Builder& Builder::metadata_client(std::shared_ptr<const MetadataClient> client) {
  client_ = std::move(client);
  return *this;
}

RegionProviderChain Builder::build() const {
  const ProviderConfig profile_ctx =
      profile_config_.value_or(ProviderConfig()).with_profile_config(profile_files_, profile_name_);
  const ProviderConfig ravp_ctx = ravp_config_.value_or(ProviderConfig());
  return RegionProviderChain({std::make_shared<const EnvironmentVariableRegionProvider>(env_.value_or(Env::real())),
                              std::make_shared<const ProfileFileRegionProvider>(profile_ctx),
                              std::make_shared<const RavpRegionProvider>(client_, ravp_ctx.env())});
}

}  // namespace region

}  // namespace quillon::sdk::config
