#pragma once
// Applying a resolved endpoint to a request (its URL under an optional host
// prefix, then its headers), the resolver of one fixed URL, and the rebase
// of one URI on another.

#include "sdk/runtime/components.hpp"

#include <optional>
#include <string>

namespace quillon::sdk::orchestrator {

// A host prefix an operation asks for; it goes directly in front of the
// endpoint's authority.
struct EndpointPrefix {
  using Storer = StoreReplace<EndpointPrefix>;
  std::string prefix;
  void debug(Formatter& f) const { f.debug_tuple("EndpointPrefix").field(prefix).finish(); }
};

VoidResult apply_endpoint(http::Request& request, const Endpoint& endpoint, const EndpointPrefix* prefix);

// Rebases `uri` on `endpoint`; a failure leaves `uri` unchanged.
std::expected<void, InvalidEndpointError> rebase_uri(http::ParsedUri& uri, const http::ParsedUri& endpoint,
                                                     const EndpointPrefix* prefix);

class StaticUriEndpointResolver final : public ResolveEndpoint {
 public:
  explicit StaticUriEndpointResolver(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  void debug(Formatter& f) const override {
    f.debug_struct("StaticUriEndpointResolver").field("endpoint", endpoint_).finish();
  }
  EndpointFuture resolve_endpoint(const EndpointResolverParams&) const override {
    return EndpointFuture::ready(Endpoint::builder().url(CowStr(std::string(endpoint_))).build());
  }

 private:
  std::string endpoint_;
};

}  // namespace quillon::sdk::orchestrator
