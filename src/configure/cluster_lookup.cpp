#include "configure/cluster_lookup.hpp"

#include "log/log.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/settings.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/providers/default_chain.hpp"
#include "sdk/runtime/uri.hpp"
#include "support/async/asio_alias.hpp"

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <limits>
#include <set>

namespace quillon::configure {

using sdk::quillonv2::Cluster;
using sdk::quillonv2::DescribeClustersOutput;

namespace {

constexpr std::uint64_t kAttemptSeconds = 10;
constexpr std::string_view kLogTarget = "configure::quillon_api_utils";

DescribeClustersError api(ClusterApiError e) {
  return DescribeClustersError::api(std::move(e));
}

bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The region becomes part of the service's host name and of the request's
// signature, whether it was given or found: a text such as
// "x@attacker.test/" would send the signed request to another host.
std::optional<DescribeClustersError> refuse_region(std::string_view region) {
  if (sdk::config::is_valid_host_label_region(region)) return std::nullopt;
  return api(
      ClusterApiError::EndpointError{fmt::format("the region {:?} must be one or more of a-z, 0-9 and -", region)});
}

}  // namespace

std::optional<std::string> refuse_plain_http(const std::string& endpoint) {
  auto parsed = sdk::http::ParsedUri::parse(endpoint);
  if (!parsed || parsed->scheme != "http") return std::nullopt;
  if (is_loopback_host(parsed->host())) return std::nullopt;
  return "Endpoint " + endpoint +
         " would carry signed credentials over plain http:// to a host that is not this machine. Use an https:// "
         "endpoint.";
}

DescribeClustersError from_sdk_error(const sdk::SdkError<sdk::quillonv2::DescribeClustersError>& error) {
  using V = sdk::SdkError<sdk::quillonv2::DescribeClustersError>::Variant;
  switch (error.variant()) {
    case V::ConstructionFailure: return api(ClusterApiError::InvalidRequest{"failed to construct request"});
    case V::TimeoutError: return api(ClusterApiError::OperationTimeout{});
    case V::DispatchFailure: {
      const sdk::ConnectorError* c = error.as_dispatch_failure();
      if (c->is_timeout()) return api(ClusterApiError::OperationTimeout{});
      if (c->is_user()) return api(ClusterApiError::UserError{"dispatch failure"});
      if (c->is_io()) return api(ClusterApiError::EndpointError{"dispatch failure"});
      return api(ClusterApiError::InternalError{"dispatch failure"});
    }
    case V::ResponseError: return api(ClusterApiError::ResponseError{"response error"});
    case V::ServiceError:
      return api(ClusterApiError::QuillonServiceError{sdk::display_string(*error.as_service_error())});
  }
  return api(ClusterApiError::InternalError{"dispatch failure"});
}

asio::awaitable<DescribeClustersAnswer> QuillonClient::describe_clusters(ClusterFilters filters,
                                                                         std::uint64_t timeout_seconds) const {
  struct Run {
    static asio::awaitable<DescribeClustersAnswer> go(sdk::quillonv2::Client client, sdk::SharedAsyncSleep sleep,
                                                      ClusterFilters filters, std::uint64_t seconds) {
      auto send = client.describe_clusters().set_filters(std::move(filters)).send();
      std::optional<sdk::quillonv2::DescribeClustersResult> done;
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (seconds >= kMax) {
        done = co_await std::move(send);
      } else {
        done = co_await sdk::orchestrator::race(std::move(send), sleep.sleep(sdk::Duration::from_secs(seconds)));
      }
      if (!done) co_return std::unexpected(api(ClusterApiError::OperationTimeout{}));
      if (!*done) co_return std::unexpected(from_sdk_error(done->error()));
      co_return std::move(**done);
    }
  };
  return Run::go(client_, sleep_, std::move(filters), timeout_seconds);
}

std::string get_ywk_region(const std::optional<std::string>& region) {
  if (region) return *region;
  if (auto found = sdk::config::RegionProviderChain::default_provider().region()) {
    return std::string(found->as_str());
  }
  return "us-east-1";
}

std::expected<QuillonClient, DescribeClustersError> create_config(const std::string& region,
                                                                  const std::optional<std::string>& endpoint) {
  sdk::config::ConfigLoader loader = sdk::providers::config_loader();
  loader.behavior_version(sdk::BehaviorVersion::V2025_01_17);
  // The region is already decided: the loader and its chains need not look
  // for one again (which could mean asking the instance metadata service).
  loader.region(std::make_shared<const sdk::config::FixedRegion>(sdk::config::Region(region)));
  auto shared = std::move(loader).load();
  if (!shared) return std::unexpected(api(ClusterApiError::UserError{sdk::display_string(shared.error())}));
  sdk::quillonv2::Builder builder = sdk::quillonv2::Builder::from(*shared);
  builder.set_region(region);
  if (endpoint) {
    if (!sdk::http::ParsedUri::parse(*endpoint)) {
      return std::unexpected(api(ClusterApiError::InvalidEndpointUri{*endpoint}));
    }
    builder.set_endpoint_url(*endpoint);
  }
  // The endpoint may also come from the environment or a profile.
  if (const auto* url = builder.layer().load<sdk::endpoints::EndpointUrl>()) {
    if (auto why = refuse_plain_http(url->value)) return std::unexpected(api(ClusterApiError::UserError{*why}));
  }
  auto client = sdk::quillonv2::Client::from_conf(std::move(builder).build());
  if (!client) return std::unexpected(api(ClusterApiError::UserError{sdk::display_string(*client.error())}));
  auto sleep = shared->sleep_impl() ? *shared->sleep_impl() : *sdk::default_async_sleep();
  return QuillonClient(std::move(*client), std::move(sleep));
}

ClusterFilters get_single_cluster_filter(const std::string& cluster_id) {
  return ClusterFilters{{"clusterIds", {cluster_id}}};
}

asio::awaitable<std::expected<std::vector<Cluster>, DescribeClustersError>> get_clusters(
    const DescribeClustersApi& client, std::string cluster_id, std::ostream& err) {
  const ClusterFilters filter = get_single_cluster_filter(cluster_id);
  DescribeClustersAnswer answer = co_await client.describe_clusters(filter, kAttemptSeconds);
  if (!answer) {
    const auto* common = answer.error().get_if<DescribeClustersError::CommonApiError>();
    if (common != nullptr &&
        (common->error.is<ClusterApiError::InternalError>() || common->error.is<ClusterApiError::ResponseError>())) {
      err << "DescribeClusters call failed with error: " << answer.error().debug_string() << ". Retrying the call."
          << '\n';
      answer = co_await client.describe_clusters(filter, kAttemptSeconds);
    }
  }
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->clusters) {
    co_return std::unexpected(api(ClusterApiError::DescribeClustersFailure{"Invalid DescribeClusters response."}));
  }
  co_return std::move(*answer->clusters);
}

std::expected<Cluster, DescribeClustersError> validate_and_extract_cluster(std::vector<Cluster> clusters,
                                                                           const std::string& region,
                                                                           const std::string& cluster_id) {
  if (clusters.empty()) return std::unexpected(DescribeClustersError::NoSuchCluster{cluster_id, region});
  if (clusters.size() > 1) return std::unexpected(DescribeClustersError::MultipleClusters{clusters.size()});
  return std::move(clusters.front());
}

std::expected<std::vector<std::string>, DescribeClustersError> get_unique_ip_addresses_from_cluster(
    const Cluster& cluster) {
  if (!cluster.hsms) return std::unexpected(api(ClusterApiError::MissingHsms{}));
  std::set<std::string> addresses;
  for (const auto& hsm : *cluster.hsms) {
    if (hsm.state && hsm.state->is(sdk::quillonv2::HsmState::Case::Active)) {
      if (hsm.tevo_ip) addresses.insert(*hsm.tevo_ip);
    } else {
      log::warn(kLogTarget, "Ignoring HSM {} with state {}", sdk::debug_string(hsm.tevo_ip),
                sdk::debug_string(hsm.state));
    }
  }
  if (addresses.empty()) return std::unexpected(api(ClusterApiError::MissingHsms{}));
  return std::vector<std::string>(addresses.begin(), addresses.end());
}

std::expected<std::vector<std::string>, DescribeClustersError> get_addresses_from_cluster(
    const std::string& cluster_id, const std::optional<std::string>& region, const std::optional<std::string>& endpoint,
    std::ostream& err) {
  struct Lookup {
    static asio::awaitable<std::expected<std::vector<std::string>, DescribeClustersError>> go(
        std::string cluster_id, std::optional<std::string> region, std::optional<std::string> endpoint,
        std::ostream* err) {
      const std::string name = get_ywk_region(region);
      if (auto refused = refuse_region(name)) co_return std::unexpected(std::move(*refused));
      auto client = create_config(name, endpoint);
      if (!client) co_return std::unexpected(std::move(client.error()));
      auto clusters = co_await get_clusters(*client, cluster_id, *err);
      if (!clusters) co_return std::unexpected(std::move(clusters.error()));
      auto cluster = validate_and_extract_cluster(std::move(*clusters), name, cluster_id);
      if (!cluster) co_return std::unexpected(std::move(cluster.error()));
      co_return get_unique_ip_addresses_from_cluster(*cluster);
    }
  };
  // The tool's single-threaded runtime, for this look-up only.
  asio::io_context io;
  std::optional<std::expected<std::vector<std::string>, DescribeClustersError>> result;
  asio::co_spawn(io, Lookup::go(cluster_id, region, endpoint, &err), [&](std::exception_ptr e, auto value) {
    if (!e) result = std::move(value);
  });
  io.run();
  if (!result) return std::unexpected(api(ClusterApiError::InternalError{"the look-up did not finish"}));
  return std::move(*result);
}

}  // namespace quillon::configure
