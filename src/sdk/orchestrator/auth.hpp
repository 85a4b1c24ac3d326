/*
 * Records why auth options were turned down, carries that record in an error, and supplies a
 * scheme that leaves requests unsigned. "no_auth" takes the same path as a signing scheme: the
 * scheme asks the runtime components for its identity resolver, the resolver answers with an empty
 * marker, and the signer reports success without touching the request. `NoAuthRuntimePlugin`
 * contributes the resolver and the scheme together.
 */
#pragma once
// Choosing how an attempt signs its request: the record of rejected
// options, the errors of the choice, the endpoint's per-scheme settings, and
// the scheme of operations that send no signature ("no_auth").

#include "sdk/runtime/components.hpp"
#include "sdk/runtime/plugins.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quillon::sdk::orchestrator {

// `debug_fmt` uses these values as array indexes, so they must stay consecutive from zero and in
// step with its names.
enum class ExploredOutcome { NotExplored, NoAuthScheme, NoIdentityResolver, MissingEndpointConfig };
void debug_fmt(Formatter& f, ExploredOutcome outcome);

struct ExploredAuthOption {
  AuthSchemeId scheme_id;
  ExploredOutcome result = ExploredOutcome::NotExplored;
  void debug(Formatter& f) const;
};

// Lives by value while options are tried; never allocates.
class ExploredList {
 public:
  static constexpr std::size_t kCapacity = 8;
  void push(AuthSchemeId scheme_id, ExploredOutcome result);
  std::size_t size() const noexcept { return len_; }
  // The index is not checked. Slots from `size()` up to the capacity hold default options, and an
  // index of 8 or more is out of bounds.
  const ExploredAuthOption& operator[](std::size_t i) const noexcept { return items_[i]; }
  bool truncated() const noexcept { return truncated_; }
  void debug(Formatter& f) const;

 private:
  std::array<ExploredAuthOption, kCapacity> items_{};
  std::size_t len_ = 0;
  bool truncated_ = false;
};

class NoMatchingAuthSchemeError final : public Error {
 public:
  // Holds its own copy of the list, so the error stays usable after the caller's list is gone.
  explicit NoMatchingAuthSchemeError(ExploredList explored) : explored_(explored) {}
  const ExploredList& explored() const noexcept { return explored_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  ExploredList explored_;
};

class AuthOrchestrationError final : public Error {
 public:
  static AuthOrchestrationError missing_endpoint_config() { return AuthOrchestrationError({}); }
  static AuthOrchestrationError bad_auth_scheme_endpoint_config(std::string_view message) {
    return AuthOrchestrationError(message);
  }
  // Empty text is the mark of the missing-config kind, so one field tells both kinds apart. A
  // bad-config error therefore needs a non-empty message, or it would report itself as missing
  // config.
  bool is_missing_endpoint_config() const noexcept { return message_.empty(); }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  explicit AuthOrchestrationError(std::string_view message) : message_(message) {}
  std::string_view message_;  // static texts only
};

// The scheme's entry of the endpoint's "authSchemes" property; null when
// there is nothing to hand the signer.
std::expected<const Document*, AuthOrchestrationError> extract_endpoint_auth_scheme_config(const Endpoint& endpoint,
                                                                                           AuthSchemeId scheme_id);

// The lookup in `extract_endpoint_auth_scheme_config`, the scheme and the plugin's registration
// all compare or pass this one id, so they have to share it.
inline constexpr std::string_view kNoAuthSchemeId = "no_auth";

struct NoAuthIdentity {
  void debug(Formatter& f) const { f.write("NoAuthIdentity"); }
};

class NoAuthSigner final : public Sign {
 public:
  void debug(Formatter& f) const override { f.write("NoAuthSigner"); }
  // Reads none of its arguments, so the null settings that the endpoint lookup returns for
  // "no_auth" do no harm here.
  VoidResult sign_http_request(http::Request&, const Identity&, const Document*, const RuntimeComponents&,
                               const ConfigBag&) const override {
    return {};
  }
};

class NoAuthScheme final : public AuthScheme {
 public:
  void debug(Formatter& f) const override { f.debug_struct("NoAuthScheme").field("signer", Inner{signer_}).finish(); }
  AuthSchemeId scheme_id() const override { return {kNoAuthSchemeId}; }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& rc) const override {
    // Goes through the registered components and does not create a resolver itself, so the result
    // depends on one being registered under this id.
    return rc.identity_resolver({kNoAuthSchemeId});
  }
  // Refers to the scheme's own member, so the signer is valid only as long as the scheme.
  const Sign& signer() const override { return signer_; }

 private:
  struct Inner {
    const NoAuthSigner& s;
    void debug(Formatter& f) const { s.debug(f); }
  };
  NoAuthSigner signer_;
};

class NoAuthIdentityResolver final : public ResolveIdentity {
 public:
  void debug(Formatter& f) const override { f.write("NoAuthIdentityResolver"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    // Ready at once: there is nothing to fetch, and the marker only fills the place of an
    // identity.
    return IdentityFuture::ready(Identity(NoAuthIdentity{}, std::nullopt));
  }
};

class NoAuthRuntimePlugin final : public RuntimePlugin {
 public:
  NoAuthRuntimePlugin();
  void debug(Formatter& f) const override;
  // Ignores the builder passed in and returns the one filled by the constructor, so each call
  // contributes the same parts.
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return builder_; }

 private:
  RuntimeComponentsBuilder builder_;
};

}  // namespace quillon::sdk::orchestrator
