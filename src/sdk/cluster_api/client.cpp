#include "sdk/cluster_api/client.hpp"

#include "sdk/cluster_api/endpoint.hpp"
#include "sdk/cluster_api/operation.hpp"
#include "sdk/service/operation.hpp"

namespace quillon::sdk::quillonv2 {

const service::ServiceConstants kConstants{kServiceId, "1.64.0", "quillon", "ywk_sdk_quillonv2::config::Config"};

std::expected<Client, BoxError> Client::from_conf(Config conf) {
  auto handle =
      service::make_client_handle<Params>(std::move(conf), default_partition_resolver(), &internals::resolve_endpoint);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Client(std::move(*handle));
}

DescribeClustersFluentBuilder Client::describe_clusters() const {
  return DescribeClustersFluentBuilder(handle_);
}

}  // namespace quillon::sdk::quillonv2
