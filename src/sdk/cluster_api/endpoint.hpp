#pragma once
// Where DescribeClusters goes: the endpoint parameters filled from the
// operation's configuration, the cluster API's endpoint rules over the
// partition table, and the client's resolver.

#include "sdk/endpoints/partition.hpp"
#include "sdk/endpoints/partition_table.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/runtime/interceptor.hpp"
#include "sdk/service/endpoint.hpp"

#include <expected>
#include <optional>
#include <string>

namespace quillon::sdk::quillonv2 {

// The same parameters as the sign-on clients', resolved by the same rules.
using Params = service::Params;

class InvalidParams final : public Error {
 public:
  explicit InvalidParams(std::string_view field) : field_(field) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override { f.debug_struct("InvalidParams").field("field", field_).finish(); }

 private:
  std::string_view field_;
};

class ParamsBuilder {
 public:
  ParamsBuilder& region(std::optional<std::string> v) {
    region_ = std::move(v);
    return *this;
  }
  ParamsBuilder& use_dual_stack(std::optional<bool> v) {
    use_dual_stack_ = v;
    return *this;
  }
  ParamsBuilder& use_fips(std::optional<bool> v) {
    use_fips_ = v;
    return *this;
  }
  ParamsBuilder& endpoint(std::optional<std::string> v) {
    endpoint_ = std::move(v);
    return *this;
  }
  // Absent switches are false; nothing is required.
  std::expected<Params, InvalidParams> build() const {
    return Params{region_, use_dual_stack_.value_or(false), use_fips_.value_or(false), endpoint_};
  }

 private:
  std::optional<std::string> region_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> use_fips_;
  std::optional<std::string> endpoint_;
};

// The client library's table, loaded when its first client is built.
endpoints::PartitionTable& default_partition_resolver();

namespace internals {
std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions);
}  // namespace internals

using DefaultResolver = endpoints::DefaultResolver<Params>;
using DowncastParams = endpoints::DowncastParams<Params>;

inline DefaultResolver make_default_resolver(endpoints::PartitionResolver partitions) {
  return DefaultResolver(std::move(partitions), &internals::resolve_endpoint);
}

class DescribeClustersEndpointParamsInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "DescribeClustersEndpointParamsInterceptor"; }
  interceptors::HookResult read_before_execution(interceptors::ContextRef ctx, ConfigBag& cfg) const override;
};

}  // namespace quillon::sdk::quillonv2
