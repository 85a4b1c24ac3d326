#include "sdk/config/provider_chain.hpp"

#include "log/log.hpp"

namespace quillon::sdk::config {

namespace {

constexpr std::string_view kCredentialsTarget = "ywk_config::meta::credentials::chain";
constexpr std::string_view kTokenTarget = "ywk_config::meta::token";

// The entries are shared with running calls, so a chain may be released
// while one of its calls is still asking a member.
// The error that ends a search names the members asked, so that a user can
// be told where credentials were looked for.
boost::asio::awaitable<CredentialsResult> run_credentials(std::shared_ptr<const CredentialsProviderChain::Entries> e) {
  std::vector<std::string> asked;
  for (const auto& [name, provider] : *e) {
    CredentialsResult r = co_await future::ProvideCredentials::wait(provider->provide_credentials());
    if (r) {
      log::debug(kCredentialsTarget, "loaded credentials provider={}", name);
      co_return r;
    }
    asked.push_back(name);
    if (r.error().kind() == CredentialsError::Kind::CredentialsNotLoaded) {
      log::debug(kCredentialsTarget, "provider in chain did not provide credentials provider={} context={}", name,
                 DisplayErrorContext(r.error()).to_string());
      continue;
    }
    log::warn(kCredentialsTarget, "provider failed to provide credentials provider={} error={}", name,
              DisplayErrorContext(r.error()).to_string());
    co_return std::unexpected(std::move(r.error()).with_searched(std::move(asked)));
  }
  co_return std::unexpected(
      CredentialsError::not_loaded("no providers in chain provided credentials").with_searched(std::move(asked)));
}

boost::asio::awaitable<TokenResult> run_token(std::shared_ptr<const TokenProviderChain::Entries> e) {
  for (const auto& [name, provider] : *e) {
    TokenResult r = co_await future::ProvideToken::wait(provider->provide_token());
    if (r) {
      log::debug(kTokenTarget, "loaded access token provider={}", name);
      co_return r;
    }
    if (r.error().kind() == TokenError::Kind::TokenNotLoaded) {
      log::debug(kTokenTarget, "provider in chain did not provide an access token provider={} context={}", name,
                 DisplayErrorContext(r.error()).to_string());
      continue;
    }
    log::warn(kTokenTarget, "provider failed to provide an access token provider={} error={}", name,
              DisplayErrorContext(r.error()).to_string());
    co_return r;
  }
  co_return std::unexpected(TokenError::not_loaded("no providers in chain provided tokens"));
}

}  // namespace

CredentialsProviderChain CredentialsProviderChain::first_try(std::string_view name,
                                                             std::shared_ptr<const ProvideCredentials> p) {
  CredentialsProviderChain c;
  c.entries_->emplace_back(std::string(name), std::move(p));
  return c;
}

CredentialsProviderChain CredentialsProviderChain::or_else(std::string_view name,
                                                           std::shared_ptr<const ProvideCredentials> p) && {
  entries_->emplace_back(std::string(name), std::move(p));
  return std::move(*this);
}

void CredentialsProviderChain::debug(Formatter& f) const {
  std::vector<std::string_view> names;
  for (const auto& [name, p] : *entries_) names.push_back(name);
  f.debug_struct("CredentialsProviderChain").field("providers", names).finish();
}

future::ProvideCredentials CredentialsProviderChain::provide_credentials() const {
  return future::ProvideCredentials::boxed(run_credentials(entries_));
}

std::optional<Credentials> CredentialsProviderChain::fallback_on_interrupt() const {
  for (const auto& [name, p] : *entries_) {
    if (auto c = p->fallback_on_interrupt()) return c;
  }
  return std::nullopt;
}

TokenProviderChain TokenProviderChain::first_try(std::string_view name, std::shared_ptr<const ProvideToken> p) {
  TokenProviderChain c;
  c.entries_->emplace_back(std::string(name), std::move(p));
  return c;
}

TokenProviderChain TokenProviderChain::or_else(std::string_view name, std::shared_ptr<const ProvideToken> p) && {
  entries_->emplace_back(std::string(name), std::move(p));
  return std::move(*this);
}

namespace {
struct TokenEntry {
  const std::string& name;
  const ProvideToken& provider;
  void debug(Formatter& f) const { f.debug_tuple("").field(std::string_view(name)).field(provider).finish(); }
};
struct TokenEntries {
  const TokenProviderChain::Entries& entries;
  void debug(Formatter& f) const {
    auto l = f.debug_list();
    for (const auto& [name, p] : entries) l.entry(TokenEntry{name, *p});
    l.finish();
  }
};
}  // namespace

void TokenProviderChain::debug(Formatter& f) const {
  f.debug_struct("TokenProviderChain").field("providers", TokenEntries{*entries_}).finish();
}

future::ProvideToken TokenProviderChain::provide_token() const {
  return future::ProvideToken::boxed(run_token(entries_));
}

}  // namespace quillon::sdk::config
