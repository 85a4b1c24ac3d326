#pragma once
// The web fake with its cluster API and a client of it: signed with a
// fixed test key, no retries unless a test asks for them. A test that
// retries puts the client's sleeps on the manual clock and waits on its
// sleepers; the others keep the runtime's timers, which the loop's end
// cancels.

#include "fake/cluster_api.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/cluster_api/operation.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quillon::sdk::quillonv2::testkit {

struct FixedCredentials final : config::ProvideCredentials {
  std::string id;
  std::string secret;
  FixedCredentials(std::string i, std::string s) : id(std::move(i)), secret(std::move(s)) {}
  void debug(Formatter& f) const override { f.write("FixedCredentials"); }
  config::future::ProvideCredentials provide_credentials() const override {
    return config::future::ProvideCredentials::ready(
        config::Credentials(id, secret, std::nullopt, std::nullopt, "test"));
  }
};

inline constexpr std::string_view kKeyId = "AKIDCLUSTERTEST";
inline constexpr std::string_view kSecret = "cluster-test-secret";

struct ClusterFake {
  explicit ClusterFake(std::size_t page_size = 0) {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake = webfake::WebFake::start();
    webfake::ClusterApiOptions options;
    options.secrets = {{std::string(kKeyId), std::string(kSecret)}};
    options.region = "eu-west-1";
    options.host = "localhost:" + std::to_string(fake->port());
    options.page_size = page_size;
    api.emplace(options);
    fake->set_responder(api->responder());
  }
  ~ClusterFake() {
    // Ends every sleep still on the clock (the throughput check of a dropped
    // response body): a parked sleep would otherwise keep its frame alive.
    clock.advance(Duration::from_secs(10'000'000));
    orchestrator::token_buckets().reset();
  }

  // A client of the fake; `attempts` 1 means no retry.
  Client client(std::uint32_t attempts = 1, std::string_view secret = kSecret) const {
    RetryConfig retry;
    retry.max_attempts = attempts;
    retry.initial_backoff = Duration::from_secs(1);
    // As every client's default; left at zero, each back-off would be no wait.
    retry.max_backoff = Duration::from_secs(20);
    retry.use_static_exponential_base = true;
    auto shared_builder = config::SdkConfig::builder();
    shared_builder.region(config::Region("eu-west-1"))
        .credentials_provider(
            config::SharedCredentialsProvider::make(FixedCredentials(std::string(kKeyId), std::string(secret))))
        .behavior_version(BehaviorVersion::V2025_01_17)
        .retry_config(retry);
    if (attempts > 1) shared_builder.sleep_impl(clock.sleep_impl());
    auto shared = shared_builder.build();
    Builder b = Builder::from(shared);
    b.set_endpoint_url(fake->base_url());
    auto c = Client::from_conf(std::move(b).build());
    if (!c) ADD_FAILURE() << display_string(*c.error());
    return *c;
  }

  DescribeClustersResult describe(const Client& c, std::optional<Filters> filters) {
    return loop.spawn(c.describe_clusters().set_filters(std::move(filters)).send()).get();
  }

  std::unique_ptr<webfake::WebFake> fake;
  std::optional<webfake::ClusterApi> api;
  ManualClock clock;
  fixture::Loop loop;
};

}  // namespace quillon::sdk::quillonv2::testkit
