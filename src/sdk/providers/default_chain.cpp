#include "sdk/providers/default_chain.hpp"

#include "sdk/credential_sources/quet.hpp"
#include "sdk/credential_sources/ravp_credentials.hpp"
#include "sdk/credential_sources/ravp_region.hpp"
#include "sdk/providers/profile_token.hpp"
#include "sdk/providers/web_identity.hpp"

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
  auto chain = config::CredentialsProviderChain::first_try(
                   "Environment", std::make_shared<const config::EnvironmentVariableCredentialsProvider>(context.env()))
                   .or_else("Profile", std::make_shared<const ProfileFileCredentialsProvider>(profile.build()))
                   .or_else("WebIdentityToken", std::make_shared<const WebIdentityTokenCredentialsProvider>(
                                                    WebIdentityTokenBuilder().configure(context).build()));
  chain = std::move(chain).or_else("QuetContainer", container_ ? container_(context) : default_container(context));
  chain = std::move(chain).or_else(
      "VantorInstanceMetadata", instance_metadata_ ? instance_metadata_(context) : default_instance_metadata(context));
  return DefaultCredentialsChain(std::move(chain));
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
