#include "sdk/cluster_api/endpoint.hpp"

#include "sdk/cluster_api/operation.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/endpoints/settings.hpp"
#include "sdk/service/endpoint.hpp"

namespace quillon::sdk::quillonv2 {

void Params::debug(Formatter& f) const {
  f.debug_struct("Params")
      .field("region", region)
      .field("use_dual_stack", use_dual_stack)
      .field("use_fips", use_fips)
      .field("endpoint", endpoint)
      .finish();
}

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
  auto fail = [](std::string text) { return std::unexpected(ResolveEndpointError(std::move(text))); };
  auto url = [](std::string host) { return Endpoint::builder().url(CowStr("https://" + host)).build(); };
  if (params.endpoint) {
    if (params.use_fips) return fail("Invalid Configuration: FIPS and custom endpoint are not supported");
    if (params.use_dual_stack) return fail("Invalid Configuration: Dualstack and custom endpoint are not supported");
    return Endpoint::builder().url(CowStr(std::string(*params.endpoint))).build();
  }
  if (!params.region) return fail("Invalid Configuration: Missing Region");
  const std::string& region = *params.region;
  // The region becomes a host label: anything else would steer the request
  // to a host of the caller's choosing.
  if (auto bad = service::check_region(region)) return std::unexpected(std::move(*bad));
  auto p = partitions.resolve_partition(region, diag);
  if (!p) return fail("No rules matched these parameters. This is a bug. " + debug_string(params));
  auto host = [&](std::string_view prefix, std::string_view suffix) {
    return url(fmt::format("{}.{}.{}", prefix, region, suffix));
  };
  if (params.use_fips && params.use_dual_stack) {
    if (p->supports_fips && p->supports_dual_stack) return host("quillonv2-fips", p->dual_stack_dns_suffix);
    return fail("FIPS and DualStack are enabled, but this partition does not support one or both");
  }
  if (params.use_fips) {
    if (p->supports_fips) return host("quillonv2-fips", p->dns_suffix);
    return fail("FIPS is enabled but this partition does not support FIPS");
  }
  if (params.use_dual_stack) {
    if (p->supports_dual_stack) return host("quillonv2", p->dual_stack_dns_suffix);
    return fail("DualStack is enabled but this partition does not support DualStack");
  }
  if (p->name == "ywk" || p->name == "ywk-us-gov") return host("quillonv2", endpoints::kStandardDnsSuffix);
  return host("quillonv2", p->dns_suffix);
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
