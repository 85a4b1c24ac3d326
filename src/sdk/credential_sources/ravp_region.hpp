#pragma once
// The instance's region from the instance metadata service, for the region
// chain. The region chain answers synchronously, so the lookup runs its
// request to the end on the calling thread, on an event loop and an HTTP
// client of its own: connections made there never reach a pool that another
// loop drives, and the caller's loop is never asked to run them.

#include "sdk/config/region.hpp"
#include "sdk/credential_sources/ravp_client.hpp"

#include <memory>
#include <optional>

namespace quillon::sdk::ravp::region {

// A metadata client that answers on the calling thread. Calls on one client
// are taken one at a time. `client` must have been built over a provider
// context whose HTTP client is used by nobody else (see `Builder`).
std::shared_ptr<const config::MetadataClient> blocking_client(Client client);

class Builder {
 public:
  Builder& configure(const config::ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  // Use this client instead of one built over the context.
  Builder& client(Client client) {
    client_ = std::move(client);
    return *this;
  }
  // The metadata client of the region chain: the given client, or one over
  // the context with a fresh HTTP client of its own.
  std::shared_ptr<const config::MetadataClient> build_client() const;
  config::RavpRegionProvider build() const;

 private:
  std::optional<config::ProviderConfig> config_;
  std::optional<Client> client_;
};

}  // namespace quillon::sdk::ravp::region
