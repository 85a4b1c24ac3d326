#include "sdk/config/provider_config.hpp"

#include "log/log.hpp"

namespace quillon::sdk::config {

// One load per cell. Loading reads small local files, so concurrent callers
// wait on the mutex for the one loader instead of reading again.
struct ProviderConfig::Cell {
  std::mutex mutex;
  bool set = false;
  std::shared_ptr<const EnvConfigSections> sections;
  std::shared_ptr<const EnvConfigFileLoadError> error;  // set when loading failed
};

ProviderConfig::ProviderConfig()
    : time_source_(SharedTimeSource::default_source()),
      sleep_impl_(default_async_sleep()),
      cell_(std::make_shared<Cell>()) {}

ProviderConfig ProviderConfig::init(SharedTimeSource time_source, std::optional<SharedAsyncSleep> sleep) {
  ProviderConfig c;
  c.time_source_ = std::move(time_source);
  c.sleep_impl_ = std::move(sleep);
  return c;
}

ProviderConfig ProviderConfig::with_region(std::optional<Region> region) const {
  ProviderConfig c = *this;
  c.region_ = std::move(region);
  return c;
}

ProviderConfig ProviderConfig::with_fs(Fs fs) const {
  ProviderConfig c = *this;
  c.fs_ = std::move(fs);
  c.cell_ = std::make_shared<Cell>();
  return c;
}

ProviderConfig ProviderConfig::with_env(Env env) const {
  ProviderConfig c = *this;
  c.env_ = std::move(env);
  c.cell_ = std::make_shared<Cell>();
  return c;
}

ProviderConfig ProviderConfig::with_http_client(SharedHttpClient client) const {
  ProviderConfig c = *this;
  c.http_client_ = std::move(client);
  return c;
}

ProviderConfig ProviderConfig::with_use_fips_and_dual_stack(std::optional<bool> use_fips,
                                                            std::optional<bool> use_dual_stack) const {
  ProviderConfig c = *this;
  c.use_fips_ = use_fips;
  c.use_dual_stack_ = use_dual_stack;
  return c;
}

ProviderConfig ProviderConfig::with_profile_config(std::optional<EnvConfigFiles> files,
                                                   std::optional<std::string> name) const {
  if (!files && !name) return *this;
  ProviderConfig c = *this;
  c.cell_ = std::make_shared<Cell>();
  if (files) c.profile_sources_ = std::move(*files);
  if (name) c.profile_name_override_ = std::move(*name);
  return c;
}

std::shared_ptr<const EnvConfigSections> ProviderConfig::profile() const {
  auto r = try_profile();
  return r ? *r : nullptr;
}

std::expected<std::shared_ptr<const EnvConfigSections>, EnvConfigFileLoadError> ProviderConfig::try_profile() const {
  std::lock_guard lock(cell_->mutex);
  if (cell_->set) {
    if (cell_->error) return std::unexpected(*cell_->error);
    return cell_->sections;
  }
  auto loaded = [&]() -> std::expected<EnvConfigSections, EnvConfigFileLoadError> {
    auto sources = load_sources(env_, fs_, profile_sources_);
    if (!sources) return std::unexpected(std::move(sources.error()));
    if (profile_name_override_) sources->profile = *profile_name_override_;
    auto parsed = EnvConfigSections::parse(*sources);
    if (!parsed) return std::unexpected(EnvConfigFileLoadError(std::move(parsed.error())));
    return std::move(*parsed);
  }();
  if (loaded) {
    cell_->sections = std::make_shared<const EnvConfigSections>(std::move(*loaded));
  } else {
    log::warn("ywk_config::provider_config", "failed to parse profile err={}",
              DisplayErrorContext(loaded.error()).to_string());
    cell_->error = std::make_shared<const EnvConfigFileLoadError>(std::move(loaded.error()));
  }
  cell_->set = true;
  if (cell_->error) return std::unexpected(*cell_->error);
  return cell_->sections;
}

SdkConfig ProviderConfig::client_config() const {
  RetryConfig retry;
  retry.mode = retry::RetryMode::Standard;
  retry.max_attempts = 3;
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);
  EnvConfigSections sections;
  {
    std::lock_guard lock(cell_->mutex);
    if (cell_->set && cell_->sections) sections = *cell_->sections;
  }
  SdkConfigBuilder b;
  b.retry_config(retry)
      .set_region(region_)
      .time_source(time_source_)
      .use_fips(use_fips_.value_or(false))
      .use_dual_stack(use_dual_stack_.value_or(false))
      .behavior_version(BehaviorVersion::V2025_01_17)
      .service_config(std::make_shared<const EnvServiceConfig>(env_, std::move(sections)))
      .set_http_client(http_client_)
      .set_sleep_impl(sleep_impl_);
  return b.build();
}

void ProviderConfig::debug(Formatter& f) const {
  f.debug_struct("ProviderConfig")
      .field("env", env_)
      .field("fs", fs_)
      .field("time_source", time_source_)
      .field("http_client", http_client_)
      .field("sleep_impl", sleep_impl_)
      .field("region", region_)
      .field("use_fips", use_fips_)
      .field("use_dual_stack", use_dual_stack_)
      .field("profile_name_override", profile_name_override_)
      .finish();
}

}  // namespace quillon::sdk::config
