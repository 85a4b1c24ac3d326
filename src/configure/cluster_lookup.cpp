#include "configure/cluster_lookup.hpp"

#include "log/log.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/config/env.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/settings.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/providers/default_chain.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/uri.hpp"
#include "sdk/types/error.hpp"
#include "support/async/asio_alias.hpp"

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>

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

// An error's text with its causes', as the client writes them.
std::string chain_text(const sdk::Error& error) {
  std::string out;
  sdk::Formatter f(out);
  sdk::write_err(f, error);
  return out;
}

// The same as the end of a sentence.
std::string sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

// Where each asked member of the credentials chain looked, in order.
std::vector<std::string> places(const std::vector<std::string>& members) {
  const sdk::config::Env env = sdk::config::Env::real();
  std::vector<std::string> out;
  for (const auto& member : members) out.push_back(sdk::providers::describe_default_member(member, env));
  return out;
}

std::string credentials_text(const sdk::config::CredentialsError& error) {
  const std::vector<std::string> asked = places(error.searched());
  if (asked.empty()) return "Credentials could not be loaded: " + sentence(chain_text(error));
  if (error.kind() == sdk::config::CredentialsError::Kind::CredentialsNotLoaded) {
    return fmt::format("No credentials found: looked in {}.", fmt::join(asked, ", "));
  }
  // The last member asked is the one that failed; the ones before had none.
  const std::string failed = fmt::format("{} failed: {}", asked.back(), sentence(chain_text(error)));
  if (asked.size() == 1) return "No credentials: " + failed;
  return fmt::format("No credentials found in {}, and {}", fmt::join(asked.begin(), asked.end() - 1, ", "), failed);
}

// Where the trusted CAs were to come from, and what stopped them when no CA
// could be read from there.
std::string roots_text(const std::string& file) {
  const char* variable = std::getenv("SSL_CERT_FILE");
  const std::string named = variable != nullptr && file == variable ? " (SSL_CERT_FILE)" : "";
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return fmt::format("The trusted CAs were to be read from {}{}, which does not exist", file, named);
  }
  if (::access(file.c_str(), R_OK) != 0) {
    return fmt::format("The trusted CAs were to be read from {}{}, which cannot be read ({})", file, named,
                       std::error_code(errno, std::generic_category()).message());
  }
  return fmt::format("The trusted CAs were read from {}{}", file, named);
}

std::string certificate_text(const sdk::client::CertificateRefusal& refusal) {
  if (!refusal.untrusted) {
    return fmt::format("The certificate of the cluster-management API at {} was refused: {}.", refusal.host,
                       refusal.reason);
  }
  std::string text = fmt::format("The certificate of the cluster-management API at {} is not trusted ({}).",
                                 refusal.host, refusal.reason);
  if (refusal.roots_file.empty()) return text;
  return text + fmt::format(" {}: point SSL_CERT_FILE at a PEM file that holds the CA which issued it.",
                            roots_text(refusal.roots_file));
}

// The service refused the request's signature: the secret key, the key id it
// belongs to or the region it was signed for is not the one the service
// expects. The service's own message may run to several lines (the request
// it computed), so it is not shown.
std::optional<std::string> signature_refusal(const sdk::quillonv2::DescribeClustersError& error) {
  if (!error.is_unhandled() || error.code() != "InvalidSignatureException") return std::nullopt;
  return "The cluster-management API refused the request's signature (InvalidSignatureException): check the secret "
         "access key, the access key id and the region.";
}

// Why a call that never reached the service failed, in terms a user can act
// on: no credentials, or the service's certificate refused. Neither goes
// away when the call is repeated.
std::optional<std::string> cause_before_the_service(const sdk::ConnectorError& error) {
  if (const auto* credentials = sdk::find_in_chain<sdk::config::CredentialsError>(&error)) {
    return credentials_text(*credentials);
  }
  if (const auto* io = sdk::find_in_chain<sdk::client::IoError>(&error); io != nullptr && io->certificate_refusal()) {
    return certificate_text(*io->certificate_refusal());
  }
  return std::nullopt;
}

// Why a call never reached the service when the same call would fail the
// same way at once: the endpoint rules refused the endpoint or the region,
// or no connection could be made to the host (its name, a refused or failed
// TCP or TLS connect). Said once, as the user's to mend, not retried.
std::optional<ClusterApiError> unreachable(const sdk::ConnectorError& error) {
  if (const auto* rules = sdk::find_in_chain<sdk::ResolveEndpointError>(&error)) {
    return ClusterApiError::EndpointError{chain_text(*rules)};
  }
  const auto* transport = sdk::find_in_chain<sdk::client::TransportError>(&error);
  if (transport != nullptr && transport->kind() == sdk::client::TransportError::Kind::Connect) {
    return ClusterApiError::EndpointError{"the cluster-management API could not be reached: " + chain_text(*transport)};
  }
  return std::nullopt;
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
      if (auto why = cause_before_the_service(*c)) return api(ClusterApiError::UserError{std::move(*why)});
      if (c->is_timeout()) return api(ClusterApiError::OperationTimeout{});
      if (auto why = unreachable(*c)) return api(std::move(*why));
      std::string text = "dispatch failure";
      if (c->source() != nullptr) text += ": " + chain_text(*c->source());
      if (c->is_user()) return api(ClusterApiError::UserError{std::move(text)});
      if (c->is_io()) return api(ClusterApiError::EndpointError{std::move(text)});
      return api(ClusterApiError::InternalError{std::move(text)});
    }
    case V::ResponseError: return api(ClusterApiError::ResponseError{"response error"});
    case V::ServiceError: {
      const auto& refused = *error.as_service_error();
      if (auto why = signature_refusal(refused)) return api(ClusterApiError::QuillonServiceError{std::move(*why)});
      return api(ClusterApiError::QuillonServiceError{sdk::display_string(refused)});
    }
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

LookupRegion get_ywk_region(const std::optional<std::string>& region) {
  if (region) return {*region};
  if (auto found = sdk::config::RegionProviderChain::default_provider().region()) {
    return {std::string(found->as_str())};
  }
  return {"us-east-1", true};
}

DescribeClustersError with_region_note(DescribeClustersError error, const LookupRegion& region) {
  if (!region.fallback) return error;
  // The service was asked for in the wrong region, or at a host that the
  // region named; not when the call never left (no credentials, or the
  // client's own refusal) or the answer was unusable.
  bool explained = error.is<DescribeClustersError::NoSuchCluster>();
  if (const auto* common = error.get_if<DescribeClustersError::CommonApiError>()) {
    explained = !common->error.is<ClusterApiError::UserError>() && !common->error.is<ClusterApiError::MissingHsms>() &&
                !common->error.is<ClusterApiError::DescribeClustersFailure>();
  }
  if (!explained) return error;
  return DescribeClustersError::FallbackRegion{error.to_string(), region.name};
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
      const LookupRegion chosen = get_ywk_region(region);
      const std::string& name = chosen.name;
      if (auto refused = refuse_region(name)) co_return std::unexpected(std::move(*refused));
      auto client = create_config(name, endpoint);
      if (!client) co_return std::unexpected(std::move(client.error()));
      auto clusters = co_await get_clusters(*client, cluster_id, *err);
      if (!clusters) co_return std::unexpected(with_region_note(std::move(clusters.error()), chosen));
      auto cluster = validate_and_extract_cluster(std::move(*clusters), name, cluster_id);
      if (!cluster) co_return std::unexpected(with_region_note(std::move(cluster.error()), chosen));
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
