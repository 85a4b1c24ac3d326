#include "sdk/cluster_api/endpoint.hpp"

#include "sdk/cluster_api/operation.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/endpoints/settings.hpp"
#include "sdk/service/endpoint.hpp"

namespace quillon::sdk::quillonv2 {

void InvalidParams::display(Formatter& f) const {
  f.write("a required field was missing: `");
  f.write(field_);
  f.write("`");
}

endpoints::PartitionTable& default_partition_resolver() {
  static endpoints::PartitionTable table("quillon::sdk::quillonv2::endpoint_lib");
  return table;
}

namespace internals {

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions) {
  // No special FIPS host in the government partition; the main and
  // government partitions' plain hosts are under the standard suffix.
  static constexpr service::EndpointRules kClusterRules{"quillonv2", "quillonv2-fips", false, true};
  return service::resolve_service_endpoint(params, diag, partitions, kClusterRules);
}

}  // namespace internals

interceptors::HookResult DescribeClustersEndpointParamsInterceptor::read_before_execution(interceptors::ContextRef ctx,
                                                                                          ConfigBag& cfg) const {
  if (ctx.input().downcast_ref<DescribeClustersInput>() == nullptr) {
    return std::unexpected(box_error(TextError("failed to downcast to DescribeClustersInput")));
  }
  ParamsBuilder b;
  if (const auto* region = cfg.load<config::Region>()) b.region(std::string(region->as_str()));
  if (const auto* v = cfg.load<endpoints::UseDualStack>()) b.use_dual_stack(v->value);
  if (const auto* v = cfg.load<endpoints::UseFips>()) b.use_fips(v->value);
  if (const auto* v = cfg.load<endpoints::EndpointUrl>()) b.endpoint(v->value);
  auto params = b.build();
  if (!params) {
    return std::unexpected(
        box_error(ContextAttachedError("endpoint params could not be built", box_error(std::move(params.error())))));
  }
  cfg.interceptor_state().store_put(EndpointResolverParams{TypeErasedBox::make<Params>(std::move(*params))});
  return {};
}

}  // namespace quillon::sdk::quillonv2
