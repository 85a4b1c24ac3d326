/*
 * Stubs that answer the runtime's interfaces at once with constants, and one function that puts
 * them into a builder. The id "no_auth" ties the parts together: the option resolver offers it,
 * the scheme reports it and asks for an identity resolver by it, and the builder registers that
 * resolver under it. The identity is an empty value and the signer leaves the request as it is, so
 * no credentials are needed. The scheme's id is the only state the stubs hold.
 */
#pragma once
// The least set of runtime components an operation builds with: fixed
// answers for every required component.

#include "sdk/runtime/components.hpp"

#include <string_view>

namespace quillon::sdk::fixture {

// Lets the first attempt go without delay and refuses a retry whatever the outcome was, so an
// operation sends at most once.
struct Strategy final : RetryStrategy {
  void debug(Formatter& f) const override { f.write("Strategy"); }
  std::expected<AttemptDecision, BoxError> should_attempt_initial_request(const RuntimeComponents&,
                                                                          const ConfigBag&) const override {
    return AttemptDecision::attempt_now();
  }
  std::expected<AttemptDecision, BoxError> should_attempt_retry(const InterceptorContext&, const RuntimeComponents&,
                                                                const ConfigBag&) const override {
    return AttemptDecision::do_not_attempt();
  }
};
struct Endpoints final : ResolveEndpoint {
  void debug(Formatter& f) const override { f.write("Endpoints"); }
  EndpointFuture resolve_endpoint(const EndpointResolverParams&) const override {
    return EndpointFuture::ready(Endpoint::builder().url("https://h").build());
  }
};
// Ignores the resolver it is handed and makes the empty identity itself, so Resolver below is not
// asked through this cache.
struct Cache final : ResolveCachedIdentity {
  void debug(Formatter& f) const override { f.write("Cache"); }
  IdentityFuture resolve_cached_identity(const SharedIdentityResolver&, const RuntimeComponents&,
                                         const ConfigBag&) const override {
    return IdentityFuture::ready(Identity(EmptyValue{}, std::nullopt));
  }
};
// Scheme and signer in one object: signer() returns a reference to the scheme itself, valid only
// as long as the scheme lives.
struct Scheme final : AuthScheme, Sign {
  // A view, not a copy: the text must outlive the scheme. complete() passes a string literal.
  std::string_view id;
  explicit Scheme(std::string_view i) : id(i) {}
  void debug(Formatter& f) const override { f.write(id); }
  AuthSchemeId scheme_id() const override { return {id}; }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& c) const override {
    return c.identity_resolver({id});
  }
  const Sign& signer() const override { return *this; }
  VoidResult sign_http_request(http::Request&, const Identity&, const Document*, const RuntimeComponents&,
                               const ConfigBag&) const override {
    return {};
  }
};
struct Resolver final : ResolveIdentity {
  void debug(Formatter& f) const override { f.write("Resolver"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return IdentityFuture::ready(Identity(EmptyValue{}, std::nullopt));
  }
};
// The builder is returned unbuilt, so a caller can still change it. The "no_auth" ids below must
// stay equal, or the offered option finds no scheme or no identity resolver.
inline RuntimeComponentsBuilder complete(std::string_view name) {
  return RuntimeComponentsBuilder(name)
      .with_auth_scheme_option_resolver(
          SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver({{"no_auth"}})))
      .with_endpoint_resolver(SharedEndpointResolver::make(Endpoints{}))
      .with_auth_scheme(SharedAuthScheme::make(Scheme("no_auth")))
      .with_identity_cache(SharedIdentityCache::make(Cache{}))
      .with_identity_resolver({"no_auth"}, SharedIdentityResolver::make(Resolver{}))
      .with_retry_strategy(SharedRetryStrategy::make(Strategy{}));
}

}  // namespace quillon::sdk::fixture
