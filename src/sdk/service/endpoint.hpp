#pragma once
// Endpoint parameters and their resolution, shared by the service clients:
// the interceptor that copies region, FIPS, dual stack and the endpoint
// override from the operation's bag into the client's parameter record, the
// adapter from the runtime's type-erased resolver to the client's typed one,
// and the rules of the sign-on portal and its OIDC service.
//

#include "sdk/endpoints/partition.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/interceptor.hpp"
#include "sdk/service/client.hpp"
#include "sdk/types/endpoint.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::service {

// The endpoint parameters of the sign-on portal, its OIDC service and the
// cluster API.
struct Params {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  friend bool operator==(const Params&, const Params&) = default;
  void debug(Formatter& f) const {
    f.debug_struct("Params")
        .field("region", region)
        .field("use_dual_stack", use_dual_stack)
        .field("use_fips", use_fips)
        .field("endpoint", endpoint)
        .finish();
  }
};

// The four items every endpoint parameter record starts from.
Params params_from_bag(const ConfigBag& cfg);

// A region becomes a host label only when it is one; an endpoint override
// must be an http or https URL with a host. Outside input (environment,
// profile files) must never steer requests to another host.
std::optional<ResolveEndpointError> check_region(std::string_view region);
std::optional<ResolveEndpointError> check_endpoint_override(std::string_view url);

// What sets one service's endpoint rules apart from another's: its host
// prefixes (`fips_prefix` is `plain_prefix` with "-fips" on its last label)
// and two choices the services' rules differ in.
struct EndpointRules {
  std::string_view plain_prefix;
  std::string_view fips_prefix;
  // A FIPS host in the government partition is its plain host under the
  // standard suffix (the sign-on rules), rather than the FIPS host under the
  // partition's own suffix (the cluster API's).
  bool government_fips_is_plain = true;
  // The plain hosts of the main and government partitions take the standard
  // suffix whatever suffix the table gives them (the cluster API's rules).
  bool standard_suffix_for_main_partitions = false;
};

// The rules every service client but the token service's resolves by: an
// override (not with FIPS or dual stack, and only an http or https URL with
// a host), else the region (a host label) and its partition decide between
// the plain, FIPS and dual-stack hosts.
std::expected<Endpoint, ResolveEndpointError> resolve_service_endpoint(const Params& params,
                                                                       endpoints::DiagnosticCollector& diag,
                                                                       const endpoints::PartitionResolver& partitions,
                                                                       const EndpointRules& rules);

// The sign-on portal's and its OIDC service's rules.
inline std::expected<Endpoint, ResolveEndpointError> resolve_sign_on_endpoint(
    const Params& params, endpoints::DiagnosticCollector& diag, const endpoints::PartitionResolver& partitions,
    std::string_view plain_prefix, std::string_view fips_prefix) {
  return resolve_service_endpoint(params, diag, partitions, EndpointRules{plain_prefix, fips_prefix});
}

// Fills an operation's endpoint parameters before it is serialized. `I` is
// the operation's input, `P` its parameter record.
template <class I, class P>
class EndpointParamsInterceptor final : public interceptors::Intercept {
 public:
  using Fill = P (*)(const ConfigBag&);
  EndpointParamsInterceptor(std::string_view name, std::string_view downcast_message, Fill fill)
      : name_(name), downcast_message_(downcast_message), fill_(fill) {}
  std::string_view name() const override { return name_; }
  interceptors::HookResult read_before_execution(interceptors::ContextRef ctx, ConfigBag& cfg) const override {
    if (ctx.input().template downcast_ref<I>() == nullptr) {
      return std::unexpected(box_error(TextError(CowStr(downcast_message_))));
    }
    cfg.interceptor_state().store_put(EndpointResolverParams{TypeErasedBox::make<P>(fill_(cfg))});
    return {};
  }

 private:
  std::string_view name_;
  std::string_view downcast_message_;
  Fill fill_;
};

}  // namespace quillon::sdk::service
