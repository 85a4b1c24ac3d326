#pragma once
// Credentials of the role attached to the compute instance, read from the
// instance metadata service. A missing role or an absent service lets a
// chain go on; a failure falls back to the last credentials obtained, and
// credentials the service hands out already expired are stretched by 10 to
// 15 minutes so that an outage of the service does not stop the caller.

#include "sdk/config/credentials.hpp"
#include "sdk/credential_sources/ravp_client.hpp"

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace quillon::sdk::ravp {

class RavpCredentialsProvider final : public config::ProvideCredentials {
 public:
  class Builder;

  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;
  std::optional<config::Credentials> fallback_on_interrupt() const override;
  // YWK_VANTOR_METADATA_DISABLED is "true" in any letter case.
  bool ravp_disabled() const;

  struct State;

 private:
  explicit RavpCredentialsProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class RavpCredentialsProvider::Builder {
 public:
  Builder& configure(const config::ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  // Read this role instead of asking the service for the instance's role.
  Builder& profile(std::string name) {
    profile_ = std::move(name);
    return *this;
  }
  Builder& client(Client client) {
    client_ = std::move(client);
    return *this;
  }
  Builder& last_retrieved_credentials(config::Credentials credentials) {
    last_ = std::move(credentials);
    return *this;
  }
  RavpCredentialsProvider build() const;

 private:
  std::optional<config::ProviderConfig> config_;
  std::optional<std::string> profile_;
  std::optional<Client> client_;
  std::optional<config::Credentials> last_;
};

// The new expiry for credentials whose expiry is not after `now`: now plus
// 600 to 900 seconds, drawn from a generator seeded with now's seconds.
SystemTime extended_expiration(SystemTime now);

}  // namespace quillon::sdk::ravp
