#pragma once
// The cluster-management API client: its service configuration (built from
// the shared configuration like every service client's) and the client
// handle with its runtime plugins.

#include "sdk/service/client.hpp"

#include <expected>
#include <memory>
#include <string_view>

namespace quillon::sdk::quillonv2 {

inline constexpr std::string_view kServiceId = "quillonv2";
extern const service::ServiceConstants kConstants;

// The service configuration under construction, with this client's
// constants.
class Builder : public service::ClientConfigBuilder {
 public:
  Builder() : ClientConfigBuilder(kConstants) {}
  static Builder from(const config::SdkConfig& shared) {
    return Builder(ClientConfigBuilder::from(shared, kConstants));
  }

 private:
  explicit Builder(ClientConfigBuilder built) : ClientConfigBuilder(std::move(built)) {}
};

using Config = service::ClientConfig;
using Handle = service::Handle;

class DescribeClustersFluentBuilder;

class Client {
 public:
  // Fails, instead of stopping the program, on a configuration without a
  // behaviour version, one the runtime's validators refuse, or a partition
  // table that cannot be loaded.
  static std::expected<Client, BoxError> from_conf(Config conf);
  DescribeClustersFluentBuilder describe_clusters() const;
  const Config& config() const noexcept { return handle_->conf; }
  const RuntimePlugins& runtime_plugins() const noexcept { return handle_->runtime_plugins; }
  const std::shared_ptr<const Handle>& handle() const noexcept { return handle_; }

 private:
  explicit Client(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const Handle> handle_;
};

}  // namespace quillon::sdk::quillonv2
