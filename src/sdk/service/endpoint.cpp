/*
 * Picks the base URL for a service's requests from the region, the FIPS and dual-stack flags and
 * an optional endpoint override. params_from_bag gathers these four settings, and
 * resolve_service_endpoint turns them into an endpoint or an error. An override settles the matter
 * alone; otherwise the region is checked, its partition looked up, and a host prefix and DNS
 * suffix chosen. No state is kept between calls.
 */
#include "sdk/service/endpoint.hpp"

#include "sdk/config/types.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/runtime/uri.hpp"

namespace quillon::sdk::service {

namespace {

ResolveEndpointError rule_error(std::string_view text) {
  return ResolveEndpointError(std::string(text));
}

// Joins the parts with dots and without escaping, so the region must have passed check_region.
// Prefix "svc", region "eu-west-1" and suffix "dns.test" give the host svc.eu-west-1.dns.test.
Endpoint https_host(std::string_view prefix, std::string_view region, std::string_view suffix) {
  std::string url = "https://";
  url.append(prefix).append(".").append(region).append(".").append(suffix);
  return Endpoint::builder().url(CowStr(std::move(url))).build();
}

}  // namespace

// Items missing from the bag keep their defaults: false for the flags, nullopt for region and
// endpoint, which the resolver treats as not given.
Params params_from_bag(const ConfigBag& cfg) {
  Params p;
  if (const config::Region* r = cfg.load<config::Region>()) p.region = std::string(r->as_str());
  if (const auto* d = cfg.load<endpoints::UseDualStack>()) p.use_dual_stack = d->value;
  if (const auto* f = cfg.load<endpoints::UseFips>()) p.use_fips = f->value;
  if (const auto* e = cfg.load<endpoints::EndpointUrl>()) p.endpoint = e->value;
  return p;
}

// The result is the error, so nullopt means the region is valid.
std::optional<ResolveEndpointError> check_region(std::string_view region) {
  if (config::is_valid_host_label_region(region)) return std::nullopt;
  return rule_error("Invalid Configuration: the region must be one or more of a-z, 0-9 and -");
}

std::optional<ResolveEndpointError> check_endpoint_override(std::string_view url) {
  auto parsed = http::ParsedUri::parse(url);
  // ParsedUri keeps the scheme in lowercase, so "HTTPS" passes too. "host:443" has no scheme and
  // "/p" no authority; both are refused.
  if (parsed && (parsed->scheme == "https" || parsed->scheme == "http") && !parsed->authority.empty()) {
    return std::nullopt;
  }
  return rule_error("Invalid Configuration: the endpoint URL must be an http or https URL with a host");
}

std::expected<Endpoint, ResolveEndpointError> resolve_service_endpoint(const Params& params,
                                                                       endpoints::DiagnosticCollector& diag,
                                                                       const endpoints::PartitionResolver& partitions,
                                                                       const EndpointRules& rules) {
  // With an override the region is neither needed nor checked, and no partition is looked up.
  if (params.endpoint) {
    if (params.use_fips)
      return std::unexpected(rule_error("Invalid Configuration: FIPS and custom endpoint are not supported"));
    if (params.use_dual_stack) {
      return std::unexpected(rule_error("Invalid Configuration: Dualstack and custom endpoint are not supported"));
    }
    if (auto bad = check_endpoint_override(*params.endpoint)) return std::unexpected(std::move(*bad));
    return Endpoint::builder().url(CowStr(std::string(*params.endpoint))).build();
  }
  if (!params.region) return std::unexpected(rule_error("Invalid Configuration: Missing Region"));
  const std::string& region = *params.region;
  if (auto bad = check_region(region)) return std::unexpected(std::move(*bad));
  const std::optional<endpoints::ResolvedPartition> p = partitions.resolve_partition(region, diag);
  if (!p) {
    return std::unexpected(
        ResolveEndpointError("No rules matched these parameters. This is a bug. " + debug_string(params)));
  }
  // The combined case must come before the single ones: the FIPS branch alone would return a host
  // without the dual-stack suffix. FIPS selects the prefix, dual stack the suffix.
  if (params.use_fips && params.use_dual_stack) {
    if (p->supports_fips && p->supports_dual_stack) {
      return https_host(rules.fips_prefix, region, p->dual_stack_dns_suffix);
    }
    return std::unexpected(
        rule_error("FIPS and DualStack are enabled, but this partition does not support one or both"));
  }
  if (params.use_fips) {
    if (!p->supports_fips)
      return std::unexpected(rule_error("FIPS is enabled but this partition does not support FIPS"));
    // Reached only once the partition is known to support FIPS, so the plain host is never a
    // silent fallback for missing support.
    if (rules.government_fips_is_plain && p->name == "ywk-us-gov") {
      return https_host(rules.plain_prefix, region, endpoints::kStandardDnsSuffix);
    }
    return https_host(rules.fips_prefix, region, p->dns_suffix);
  }
  if (params.use_dual_stack) {
    if (p->supports_dual_stack) return https_host(rules.plain_prefix, region, p->dual_stack_dns_suffix);
    return std::unexpected(rule_error("DualStack is enabled but this partition does not support DualStack"));
  }
  // Neither flag is set from here on. Partitions other than these two keep the suffix from the
  // table even when the rule is on.
  if (rules.standard_suffix_for_main_partitions && (p->name == "ywk" || p->name == "ywk-us-gov")) {
    return https_host(rules.plain_prefix, region, endpoints::kStandardDnsSuffix);
  }
  return https_host(rules.plain_prefix, region, p->dns_suffix);
}

}  // namespace quillon::sdk::service
