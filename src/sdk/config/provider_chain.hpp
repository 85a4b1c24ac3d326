#pragma once
// Named credentials and token sources asked one after the other. A source
// that has nothing to offer passes the turn on; any other failure ends the
// search and is handed back, kind and cause unchanged. The error that ends a
// credentials search lists the members asked (`CredentialsError::searched`).

#include "sdk/config/credentials.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::sdk::config {

class CredentialsProviderChain final : public ProvideCredentials {
 public:
  static CredentialsProviderChain first_try(std::string_view name, std::shared_ptr<const ProvideCredentials> p);
  CredentialsProviderChain or_else(std::string_view name, std::shared_ptr<const ProvideCredentials> p) &&;
  void debug(Formatter& f) const override;
  future::ProvideCredentials provide_credentials() const override;
  // The first fallback a member offers, in chain order.
  std::optional<Credentials> fallback_on_interrupt() const override;

  using Entries = std::vector<std::pair<std::string, std::shared_ptr<const ProvideCredentials>>>;

 private:
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

class TokenProviderChain final : public ProvideToken {
 public:
  static TokenProviderChain first_try(std::string_view name, std::shared_ptr<const ProvideToken> p);
  TokenProviderChain or_else(std::string_view name, std::shared_ptr<const ProvideToken> p) &&;
  void debug(Formatter& f) const override;
  future::ProvideToken provide_token() const override;

  using Entries = std::vector<std::pair<std::string, std::shared_ptr<const ProvideToken>>>;

 private:
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace quillon::sdk::config
