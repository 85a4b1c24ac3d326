#include "sdk/providers/default_chain.hpp"

#include "sdk/config/profile_source.hpp"
#include "sdk/config/region.hpp"
#include "sdk/credential_sources/quet.hpp"
#include "sdk/credential_sources/ravp_credentials.hpp"
#include "sdk/credential_sources/ravp_region.hpp"
#include "sdk/providers/profile_token.hpp"
#include "sdk/providers/web_identity.hpp"

#include <fmt/format.h>

namespace quillon::sdk::providers {

std::shared_ptr<const config::ProvideCredentials> default_instance_metadata(const config::ProviderConfig& context) {
  return std::make_shared<const ravp::RavpCredentialsProvider>(
      ravp::RavpCredentialsProvider::Builder().configure(context).build());
}

std::shared_ptr<const config::ProvideCredentials> default_container(const config::ProviderConfig& context) {
  return std::make_shared<const quet::QuetCredentialsProvider>(quet::Builder().configure(context).build());
}

DefaultCredentialsChainBuilder DefaultCredentialsChain::builder() {
  return DefaultCredentialsChainBuilder();
}

void DefaultCredentialsChain::debug(Formatter& f) const {
  f.debug_struct("DefaultCredentialsChain").field("provider_chain", provider_chain_).finish();
}

config::future::ProvideCredentials DefaultCredentialsChain::provide_credentials() const {
  return provider_chain_.provide_credentials();
}

namespace {

// The chain's context with the loader's region, or, when the loader found
// none, with what the region chain finds when it runs once more.
config::ProviderConfig chain_context(const std::optional<config::ProviderConfig>& stored,
                                     std::optional<config::Region> region) {
  const config::ProviderConfig context = stored.value_or(config::ProviderConfig());
  if (!region) {
    region = config::region::Builder()
                 .configure(context)
                 .metadata_client(ravp::region::Builder().configure(context).build_client())
                 .build()
                 .region();
  }
  return context.with_region(region);
}

}  // namespace

DefaultCredentialsChain DefaultCredentialsChainBuilder::build() const {
  const config::ProviderConfig context = chain_context(context_, region_);

  auto profile = ProfileCredentialsBuilder().configure(context);
  if (pell_) profile.pell_source(pell_);
  auto chain =
      config::CredentialsProviderChain::first_try(
          kEnvironmentMember, std::make_shared<const config::EnvironmentVariableCredentialsProvider>(context.env()))
          .or_else(kProfileMember, std::make_shared<const ProfileFileCredentialsProvider>(profile.build()))
          .or_else(kWebIdentityMember, std::make_shared<const WebIdentityTokenCredentialsProvider>(
                                           WebIdentityTokenBuilder().configure(context).build()));
  chain = std::move(chain).or_else(kContainerMember, container_ ? container_(context) : default_container(context));
  chain = std::move(chain).or_else(
      kInstanceMetadataMember, instance_metadata_ ? instance_metadata_(context) : default_instance_metadata(context));
  return DefaultCredentialsChain(std::move(chain));
}

std::string describe_default_member(std::string_view name, const config::Env& env) {
  auto setting = [&](std::string_view variable, std::string_view otherwise) {
    auto value = env.get(variable);
    return value && !value->empty() ? *value : std::string(otherwise);
  };
  if (name == kEnvironmentMember) return "the environment (YWK_ACCESS_KEY_ID and YWK_SECRET_ACCESS_KEY)";
  if (name == kProfileMember) {
    auto file = [&](config::EnvConfigFileKind kind) {
      const config::EnvConfigFileInfo where = config::info(kind);
      return setting(where.env, where.default_path);
    };
    return fmt::format("the profile \"{}\" in {} and {}", setting(config::kProfileVariable, config::kDefaultProfile),
                       file(config::EnvConfigFileKind::Config), file(config::EnvConfigFileKind::Credentials));
  }
  if (name == kWebIdentityMember) return "a web identity token (YWK_WEB_IDENTITY_TOKEN_FILE)";
  if (name == kContainerMember) {
    return "the container credentials endpoint (YWK_CONTAINER_CREDENTIALS_RELATIVE_URI or "
           "YWK_CONTAINER_CREDENTIALS_FULL_URI)";
  }
  if (name == kInstanceMetadataMember) {
    if (config::metadata_disabled(env)) {
      return fmt::format("the instance metadata service (turned off by {})", config::kMetadataDisabledVariable);
    }
    return "the instance metadata service";
  }
  return std::string(name);
}

DefaultTokenChainBuilder DefaultTokenChain::builder() {
  return DefaultTokenChainBuilder();
}

void DefaultTokenChain::debug(Formatter& f) const {
  f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
}

DefaultTokenChain DefaultTokenChainBuilder::build() const {
  const config::ProviderConfig context = chain_context(context_, region_);
  return DefaultTokenChain(config::TokenProviderChain::first_try(
      "Profile", std::make_shared<const ProfileFileTokenProvider>(
                     ProfileFileTokenProvider::Builder().configure(context).build())));
}

config::ConfigLoader config_loader() {
  config::ConfigLoader loader;
  loader.metadata_client(
      [](const config::ProviderConfig& context) { return ravp::region::Builder().configure(context).build_client(); });
  loader.default_token_provider([](const config::ProviderConfig& context) {
    return config::SharedTokenProvider::make(
        DefaultTokenChain::builder().configure(context).set_region(context.region()).build());
  });
  loader.default_credentials([](const config::ProviderConfig& context) {
    return config::SharedCredentialsProvider::make(
        DefaultCredentialsChain::builder().configure(context).set_region(context.region()).build());
  });
  return loader;
}

}  // namespace quillon::sdk::providers
