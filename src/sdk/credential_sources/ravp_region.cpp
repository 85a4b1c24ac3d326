#include "sdk/credential_sources/ravp_region.hpp"

#include "sdk/client/https_client.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>

namespace quillon::sdk::ravp::region {

namespace {

using Answer = std::expected<SensitiveString, RavpError>;

class BlockingClient final : public config::MetadataClient {
 public:
  explicit BlockingClient(Client client) : client_(std::move(client)) {}

  std::expected<std::string, BoxError> get(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    std::optional<Answer> answer;
    // The client holds connections bound to `io_`, so the loop lives as long
    // as the client does and is run again for every call.
    io_.restart();
    asio::co_spawn(io_, fetch(client_, std::string(path), &answer), asio::detached);
    io_.run();
    if (!answer) return std::unexpected(box_error(TextError("instance metadata lookup did not finish")));
    if (!*answer) return std::unexpected(box_error(std::move(answer->error())));
    // The region is no secret: it becomes part of host names.
    return std::string((*answer)->view());
  }

 private:
  static asio::awaitable<void> fetch(Client client, std::string path, std::optional<Answer>* out) {
    auto pending = client.get(std::move(path));
    Answer got = co_await std::move(pending);
    out->emplace(std::move(got));
  }

  // Declared first: destroyed after the client and its connections.
  mutable asio::io_context io_;
  mutable std::mutex mutex_;
  Client client_;
};

}  // namespace

std::shared_ptr<const config::MetadataClient> blocking_client(Client client) {
  return std::make_shared<const BlockingClient>(std::move(client));
}

std::shared_ptr<const config::MetadataClient> Builder::build_client() const {
  if (client_) return blocking_client(*client_);
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  return blocking_client(Client::Builder().configure(config.with_http_client(client::Builder().build_https())).build());
}

config::RavpRegionProvider Builder::build() const {
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  return config::RavpRegionProvider(build_client(), config.env());
}

}  // namespace quillon::sdk::ravp::region

namespace quillon::sdk::config {

RegionProviderChain RegionProviderChain::default_provider() {
  // No context: each part works over a default one of its own.
  return RegionProviderChain({std::make_shared<const RegionProviderChain>(
      region::Builder().metadata_client(ravp::region::Builder().build_client()).build())});
}

}  // namespace quillon::sdk::config
