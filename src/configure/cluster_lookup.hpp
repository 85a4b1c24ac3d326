#pragma once
// Finding a cluster's HSM addresses from its id through the
// cluster-management web API: the region, a client of the API, one
// DescribeClusters request filtered to the cluster under a time-out (one
// immediate retry after an internal or response error), and the addresses
// of the cluster's active HSMs.

#include "configure/errors.hpp"
#include "sdk/cluster_api/operation.hpp"
#include "sdk/runtime/sleep.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::configure {

using ClusterFilters = sdk::quillonv2::Filters;
using DescribeClustersAnswer = std::expected<sdk::quillonv2::DescribeClustersOutput, DescribeClustersError>;

// What the look-up asks of the API.
class DescribeClustersApi {
 public:
  virtual ~DescribeClustersApi() = default;
  // Not started until awaited; the time-out runs from then.
  virtual boost::asio::awaitable<DescribeClustersAnswer> describe_clusters(ClusterFilters filters,
                                                                           std::uint64_t timeout_seconds) const = 0;
};

class QuillonClient final : public DescribeClustersApi {
 public:
  QuillonClient(sdk::quillonv2::Client client, sdk::SharedAsyncSleep sleep)
      : client_(std::move(client)), sleep_(std::move(sleep)) {}
  boost::asio::awaitable<DescribeClustersAnswer> describe_clusters(ClusterFilters filters,
                                                                   std::uint64_t timeout_seconds) const override;

 private:
  sdk::quillonv2::Client client_;
  sdk::SharedAsyncSleep sleep_;
};

// The addresses the configuration gets for the cluster, looked up on a
// runtime of this call's own; the retry notice goes to `err`.
std::expected<std::vector<std::string>, DescribeClustersError> get_addresses_from_cluster(
    const std::string& cluster_id, const std::optional<std::string>& region, const std::optional<std::string>& endpoint,
    std::ostream& err);

// The region given, else the default region chain's, else "us-east-1".
struct LookupRegion {
  std::string name;
  bool fallback = false;  // neither given nor found
};
LookupRegion get_ywk_region(const std::optional<std::string>& region);

// `error` as the user sees it: a failure the region may explain says so when
// the region was the fallback.
DescribeClustersError with_region_note(DescribeClustersError error, const LookupRegion& region);

std::expected<QuillonClient, DescribeClustersError> create_config(const std::string& region,
                                                                  const std::optional<std::string>& endpoint);

ClusterFilters get_single_cluster_filter(const std::string& cluster_id);

boost::asio::awaitable<std::expected<std::vector<sdk::quillonv2::Cluster>, DescribeClustersError>> get_clusters(
    const DescribeClustersApi& client, std::string cluster_id, std::ostream& err);

std::expected<sdk::quillonv2::Cluster, DescribeClustersError> validate_and_extract_cluster(
    std::vector<sdk::quillonv2::Cluster> clusters, const std::string& region, const std::string& cluster_id);

// The addresses of the cluster's HSMs in state ACTIVE, each once, in no
// defined order.
std::expected<std::vector<std::string>, DescribeClustersError> get_unique_ip_addresses_from_cluster(
    const sdk::quillonv2::Cluster& cluster);

DescribeClustersError from_sdk_error(const sdk::SdkError<sdk::quillonv2::DescribeClustersError>& error);

// Empty when credentials may go to `endpoint`; else why not: plain http://
// is only for this machine.
std::optional<std::string> refuse_plain_http(const std::string& endpoint);

}  // namespace quillon::configure
