#include "sdk/providers/profile_credentials.hpp"

#include "log/log.hpp"
#include "sdk/credential_sources/quet.hpp"
#include "sdk/credential_sources/ravp_credentials.hpp"
#include "sdk/providers/credential_process.hpp"
#include "sdk/providers/pell_credentials.hpp"
#include "sdk/providers/web_identity.hpp"
#include "sdk/providers/zorv_util.hpp"
#include "sdk/zorv/zorv.hpp"

namespace quillon::sdk::providers {

namespace {
constexpr std::string_view kExecTarget = "ywk_config::profile::credentials::exec";
constexpr std::string_view kProfileCredentialsTarget = "ywk_config::profile::credentials";
}  // namespace

std::string named::lower_cow(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NamedProviderFactory::NamedProviderFactory(
    std::map<std::string, std::shared_ptr<const config::ProvideCredentials>> providers) {
  for (auto& [name, p] : providers) providers_[named::lower_cow(name)] = std::move(p);
}

std::shared_ptr<const config::ProvideCredentials> NamedProviderFactory::provider(std::string_view name) const {
  auto it = providers_.find(named::lower_cow(name));
  return it == providers_.end() ? nullptr : it->second;
}

void NamedProviderFactory::debug(Formatter& f) const {
  struct Map {
    const std::map<std::string, std::shared_ptr<const config::ProvideCredentials>, std::less<>>& m;
    void debug(Formatter& g) const {
      auto d = g.debug_map();
      for (const auto& [k, v] : m) d.entry(k, *v);
      d.finish();
    }
  };
  f.debug_struct("NamedProviderFactory").field("providers", Map{providers_}).finish();
}

boost::asio::awaitable<config::CredentialsResult> assume_role_credentials(config::AssumeRoleProvider step,
                                                                          config::Credentials input,
                                                                          config::SdkConfig client_config) {
  config::SdkConfigBuilder b = client_config.to_builder();
  b.credentials_provider(config::SharedCredentialsProvider::make(std::move(input)));
  auto client = zorv::Client::create(std::move(b).build());
  if (!client) co_return std::unexpected(config::CredentialsError::provider_error(client.error()));
  const std::string session = step.session_name
                                  ? *step.session_name
                                  : zorv_util::default_session_name("assume-role-from-profile", step.time_source.now());
  auto sent = co_await client->assume_role()
                  .role_arn(step.role_arn)
                  .set_external_id(step.external_id)
                  .role_session_name(session)
                  .send();
  if (!sent) co_return std::unexpected(config::CredentialsError::provider_error(box_error(std::move(sent.error()))));
  co_return zorv_util::into_credentials(sent->credentials, "AssumeRoleProvider");
}

void exec::ProviderChain::debug(Formatter& f) const {
  f.debug_struct("ProviderChain").field("base", *base).field("chain", chain).finish();
}

std::expected<exec::ProviderChain, ProfileFileError> exec::ProviderChain::from_repr(
    const config::ProviderConfig& context, const ProfileChain& repr, const NamedProviderFactory& factory,
    const PellSourceFactory& pell) {
  std::shared_ptr<const config::ProvideCredentials> base;
  if (const auto* named = std::get_if<base::NamedSource>(&repr.base.value)) {
    base = factory.provider(named->name);
    if (!base) return std::unexpected(ProfileFileError::unknown_provider(named->name));
  } else if (const auto* keys = std::get_if<base::AccessKey>(&repr.base.value)) {
    base = std::make_shared<const config::Credentials>(keys->credentials);
  } else if (const auto* web = std::get_if<base::WebIdentityTokenRole>(&repr.base.value)) {
    // Fixed once here: the provider uses one session name for its life.
    std::string session =
        web->session_name ? *web->session_name
                          : zorv_util::default_session_name("web-identity-token-profile", context.time_source().now());
    base = std::make_shared<const WebIdentityTokenCredentialsProvider>(
        WebIdentityTokenBuilder()
            .static_configuration({web->web_identity_token_file, web->role_arn, std::move(session)})
            .configure(context)
            .build());
  } else if (const auto* sign_on = std::get_if<base::Pell>(&repr.base.value)) {
    if (!sign_on->pell_account_id || !sign_on->pell_role_name) {
      return std::unexpected(ProfileFileError::token_provider_config());
    }
    if (!pell) return std::unexpected(ProfileFileError::unknown_provider("PELL"));
    base = pell(context, *sign_on);
  } else {
    const auto& process = std::get<base::CredentialProcess>(repr.base.value);
    base = std::make_shared<const CredentialProcessProvider>(std::string(process.command.unredacted()));
  }
  const std::string base_form = debug_string(repr.base);
  log::debug(kExecTarget, "first credentials will be loaded from {} base={}", base_form, base_form);
  return ProviderChain{std::move(base), config::role_providers(repr.chain, context)};
}

void ProfileFileCredentialsProvider::Config::debug(Formatter& f) const {
  f.debug_struct("Config").field("factory", factory).field("provider_config", provider_config).finish();
}

void ProfileFileCredentialsProvider::ChainProvider::debug(Formatter& f) const {
  f.debug_struct("ChainProvider").field("config", *config).field("chain", chain).finish();
}

void ProfileFileCredentialsProvider::debug(Formatter& f) const {
  f.debug_struct("ProfileFileCredentialsProvider")
      .field("config", *config_)
      .field("inner_provider", *inner_provider_)
      .finish();
}

config::future::ProvideCredentials ProfileFileCredentialsProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(load_credentials(config_, inner_provider_));
}

namespace {

boost::asio::awaitable<std::expected<ProfileFileCredentialsProvider::ChainProvider, config::CredentialsError>>
build_chain(std::shared_ptr<const ProfileFileCredentialsProvider::Config> config) {
  using Out = std::expected<ProfileFileCredentialsProvider::ChainProvider, config::CredentialsError>;
  auto resolved = [&]() -> std::expected<exec::ProviderChain, ProfileFileError> {
    auto profiles = config->provider_config.try_profile();
    if (!profiles) return std::unexpected(ProfileFileError::invalid_profile(std::move(profiles.error())));
    auto chain = repr::resolve_chain(**profiles);
    if (!chain) return std::unexpected(std::move(chain.error()));
    log::info(kProfileCredentialsTarget, "constructed abstract provider from config file chain={}",
              debug_string(*chain));
    return exec::ProviderChain::from_repr(config->provider_config, *chain, config->factory, config->pell);
  }();
  if (resolved) co_return Out(ProfileFileCredentialsProvider::ChainProvider{config, std::move(*resolved)});
  const auto kind = resolved.error().kind();
  if (kind == ProfileFileError::Kind::NoProfilesDefined ||
      kind == ProfileFileError::Kind::ProfileDidNotContainCredentials) {
    co_return Out(ProfileFileCredentialsProvider::ChainProvider{config, std::nullopt});
  }
  co_return std::unexpected(config::CredentialsError::invalid_configuration(
      "ProfileFile provider could not be built: " + display_string(resolved.error())));
}

}  // namespace

boost::asio::awaitable<config::CredentialsResult> ProfileFileCredentialsProvider::load_credentials(
    std::shared_ptr<const Config> config, std::shared_ptr<Cell> cell) {
  // Named first: GCC 12 mishandles temporaries inside a co_await operand.
  auto init = [config]() { return build_chain(config); };
  auto fallback =
      config::CredentialsError::unhandled("profile file credentials provider initialization error already taken");
  auto pending = cell->get_or_init(std::move(init), std::move(fallback));
  auto built = co_await std::move(pending);
  if (!built) co_return std::unexpected(std::move(built.error()));
  const std::shared_ptr<const ChainProvider> provider = std::move(*built);
  if (!provider->chain) co_return std::unexpected(config::CredentialsError::not_loaded(BoxError()));
  const exec::ProviderChain& chain = *provider->chain;

  config::CredentialsResult current =
      co_await config::future::ProvideCredentials::wait(chain.base->provide_credentials());
  if (!current) {
    log::warn(kProfileCredentialsTarget, "failed to load base credentials error={}",
              DisplayErrorContext(current.error()).to_string());
    co_return std::unexpected(config::CredentialsError::provider_error(box_error(std::move(current.error()))));
  }
  log::info(kProfileCredentialsTarget, "loaded base credentials creds={}", debug_string(*current));
  const config::SdkConfig client_config = config->provider_config.client_config();
  for (const config::AssumeRoleProvider& step : chain.chain) {
    config::CredentialsResult next = co_await assume_role_credentials(step, *current, client_config);
    if (!next) {
      log::warn(kProfileCredentialsTarget, "failed to load assume role credentials provider={}", debug_string(step));
      co_return std::unexpected(config::CredentialsError::provider_error(box_error(std::move(next.error()))));
    }
    log::info(kProfileCredentialsTarget, "loaded assume role credentials creds={}", debug_string(*next));
    current = std::move(next);
  }
  co_return current;
}

std::shared_ptr<const config::ProvideCredentials> pell_role_credentials(const config::ProviderConfig& context,
                                                                        const base::Pell& settings) {
  return std::make_shared<const pell::PellCredentialsProvider>(
      context, pell::PellProviderConfig{settings.pell_account_id.value_or(""), settings.pell_role_name.value_or(""),
                                        settings.pell_start_url, config::Region(settings.pell_region),
                                        settings.pell_session_name});
}

ProfileFileCredentialsProvider ProfileCredentialsBuilder::build() const {
  config::ProviderConfig context = context_.value_or(config::ProviderConfig());
  context = context.with_profile_config(profile_files_, profile_name_);
  auto sources = custom_;
  sources.try_emplace("Environment",
                      std::make_shared<const config::EnvironmentVariableCredentialsProvider>(context.env()));
  sources.try_emplace("QuetContainer", std::make_shared<const quet::QuetCredentialsProvider>(
                                           quet::Builder().configure(context).build()));
  sources.try_emplace("VantorInstanceMetadata",
                      std::make_shared<const ravp::RavpCredentialsProvider>(
                          ravp::RavpCredentialsProvider::Builder().configure(context).build()));
  auto cfg = std::make_shared<const ProfileFileCredentialsProvider::Config>(ProfileFileCredentialsProvider::Config{
      NamedProviderFactory(std::move(sources)), context, pell_ ? pell_ : PellSourceFactory(pell_role_credentials)});
  return ProfileFileCredentialsProvider(std::move(cfg), std::make_shared<ProfileFileCredentialsProvider::Cell>());
}

}  // namespace quillon::sdk::providers
