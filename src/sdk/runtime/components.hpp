/*
 * Defines how an operation's replaceable behaviours are described, shared and gathered.
 * Implementations derive from the abstract interfaces and are held through reference-counted
 * handles to const objects, so copying a handle is cheap and all copies see the same object.
 * Plugins put handles into a RuntimeComponentsBuilder, builders are merged, and `build` yields a
 * RuntimeComponents that is passed back into the interfaces as they are called. Calls that may
 * have to wait return futures, and failures travel as `std::expected` values.
 */
#pragma once
// The pluggable behaviours of an operation behind small interfaces, their
// shared handles, the values that cross them, and the runtime components
// that collect them (with the builder every plugin contributes).

#include "sdk/runtime/connection.hpp"
#include "sdk/runtime/context.hpp"
#include "sdk/runtime/errors.hpp"
#include "sdk/runtime/future.hpp"
#include "sdk/runtime/interceptor.hpp"
#include "sdk/runtime/message.hpp"
#include "sdk/runtime/sleep.hpp"
#include "sdk/types/config_bag.hpp"
#include "sdk/types/endpoint.hpp"
#include "sdk/types/retry_config.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillon::sdk {

// Declared ahead because the interfaces take these two by reference, while both classes in turn
// hold handles to the interfaces.
class RuntimeComponentsBuilder;
class RuntimeComponents;
using interceptors::InterceptorContext;
using VoidResult = std::expected<void, BoxError>;

// --- values ----------------------------------------------------------------

class IdentityCachePartition {
 public:
  // A number no other call in this process returns; the first is 0.
  static IdentityCachePartition create() noexcept;
  std::uint64_t value() const noexcept { return id_; }
  friend bool operator==(const IdentityCachePartition&, const IdentityCachePartition&) = default;
  void debug(Formatter& f) const { f.debug_tuple("IdentityCachePartition").field(id_).finish(); }

 private:
  // Private, so a new number can come only from `create`; copies keep the number and compare
  // equal.
  explicit IdentityCachePartition(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

enum class IdentityCacheSite { RuntimeComponentsCache, IdentityResolverCache };

// Compares by the characters of the id, not by address. It does not own them, so the text must
// outlive the id and any map keyed by it; a string literal meets this.
struct AuthSchemeId {
  std::string_view scheme_id;
  friend bool operator==(const AuthSchemeId& a, const AuthSchemeId& b) noexcept { return a.scheme_id == b.scheme_id; }
  void debug(Formatter& f) const { f.debug_struct("AuthSchemeId").field("scheme_id", scheme_id).finish(); }
};
struct AuthSchemeIdHash {
  // Hashes the same characters that equality compares, as an unordered map requires.
  std::size_t operator()(const AuthSchemeId& id) const noexcept { return std::hash<std::string_view>()(id.scheme_id); }
};

// A value of any type, with an optional expiry, behind one non-template class. Copies share the
// same const data, and readers get it back by naming its type.
class Identity {
 public:
  // The type is known only here, so what later code needs is captured now: the type id for checked
  // access and a captureless function that casts back and prints. `type_` and `debug_` must both
  // stay tied to the type stored in `data_`.
  template <class T>
  Identity(T data, std::optional<SystemTime> expiration)
      : data_(std::make_shared<const T>(std::move(data))),
        type_(type_id_of<T>()),
        debug_([](const void* p, Formatter& f) { write_debug(f, *static_cast<const T*>(p)); }),
        expiration_(expiration) {}
  // Returns null when the stored type is not exactly T, so callers must test the result. The
  // pointer is borrowed and stays valid while some copy of this Identity lives.
  template <class T>
  const T* data() const noexcept {
    return type_ == type_id_of<T>() ? static_cast<const T*>(data_.get()) : nullptr;
  }
  const std::optional<SystemTime>& expiration() const noexcept { return expiration_; }
  void debug(Formatter& f) const;

 private:
  std::shared_ptr<const void> data_;
  TypeId type_;
  void (*debug_)(const void*, Formatter&);
  // Empty means that no expiry was given; nothing in this class compares it with the clock.
  std::optional<SystemTime> expiration_;
};

namespace identity::http {
// A bearer token; its text is wiped when the last share lets go.
class Token {
 public:
  Token(std::string_view text, std::optional<SystemTime> expiration);
  std::string_view token() const noexcept;
  const std::optional<SystemTime>& expiration() const noexcept { return expiration_; }
  void debug(Formatter& f) const;

 private:
  // Only declared here. The shared pointer records how to destroy the text when it is created, so
  // Token can be copied and destroyed where this type is incomplete.
  struct Text;
  std::shared_ptr<const Text> text_;
  std::optional<SystemTime> expiration_;
};
}  // namespace identity::http

// Erases the parameter type so that the resolver interface needs no template. Whoever fills the
// box and the resolver that reads it must agree on the type inside.
struct AuthSchemeOptionResolverParams {
  using Storer = StoreReplace<AuthSchemeOptionResolverParams>;
  TypeErasedBox value;
  void debug(Formatter& f) const { f.debug_tuple("AuthSchemeOptionResolverParams").field(value).finish(); }
};
struct EndpointResolverParams {
  using Storer = StoreReplace<EndpointResolverParams>;
  TypeErasedBox value;
  void debug(Formatter& f) const { f.debug_tuple("EndpointResolverParams").field(value).finish(); }
};

struct RetryReason {
  retry::ErrorKind kind;
  // Empty when no waiting time is known, which is not the same as a zero delay; the text form
  // mentions a delay only when this is set.
  std::optional<Duration> retry_after;
  std::string to_string() const;
  friend bool operator==(const RetryReason&, const RetryReason&) = default;
  void debug(Formatter& f) const;
};

// Holds one of three states: no action, forbidden, or retry with a reason. The factories are the
// only way in through the private constructor, so "forbidden" cannot be paired with a reason.
class RetryAction {
 public:
  static RetryAction no_action_indicated() { return RetryAction(std::nullopt, false); }
  static RetryAction retry_forbidden() { return RetryAction(std::nullopt, true); }
  static RetryAction retry_indicated(RetryReason reason) { return RetryAction(reason, false); }
  static RetryAction transient_error() { return retry_indicated({retry::ErrorKind::TransientError, std::nullopt}); }
  bool is_no_action() const noexcept { return !reason_ && !forbidden_; }
  bool is_forbidden() const noexcept { return forbidden_; }
  const std::optional<RetryReason>& reason() const noexcept { return reason_; }
  std::string to_string() const;
  friend bool operator==(const RetryAction&, const RetryAction&) = default;
  void debug(Formatter& f) const;

 private:
  RetryAction(std::optional<RetryReason> r, bool forbidden) : reason_(r), forbidden_(forbidden) {}
  std::optional<RetryReason> reason_;
  bool forbidden_;
};

// Sort key for retry classifiers, lowest first in the built list. A custom 15 lands between the
// modeled (10) and transient (20) classifiers, and a negative value goes ahead of the status code
// one (0). The range is that of a signed byte, -128 to 127.
struct ClassifierPriority {
  std::int8_t value = 0;
  static ClassifierPriority http_status_code_classifier() { return {0}; }
  static ClassifierPriority modeled_as_retryable_classifier() { return {10}; }
  static ClassifierPriority transient_error_classifier() { return {20}; }
  static ClassifierPriority custom(std::int8_t v) { return {v}; }
};

class AttemptDecision {
 public:
  static AttemptDecision attempt_now() { return AttemptDecision(0, {}); }
  static AttemptDecision do_not_attempt() { return AttemptDecision(1, {}); }
  static AttemptDecision attempt_after_delay(Duration d) { return AttemptDecision(2, d); }
  bool is_now() const noexcept { return which_ == 0; }
  bool is_never() const noexcept { return which_ == 1; }
  // Set only for a delayed attempt. A delay of zero still counts as delayed: `delay()` holds zero
  // and `is_now()` is false.
  std::optional<Duration> delay() const noexcept { return which_ == 2 ? std::optional(delay_) : std::nullopt; }

 private:
  AttemptDecision(int w, Duration d) : which_(w), delay_(d) {}
  // 0 is now, 1 is never, 2 is after `delay_`; the delay carries no meaning for the first two.
  int which_;
  Duration delay_;
};

struct HttpConnectorSettings {
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  // An unset timeout differs from a zero one, so settings are equal only if both timeouts match in
  // presence and value.
  friend bool operator==(const HttpConnectorSettings&, const HttpConnectorSettings&) = default;
};

class ResolveEndpointError final : public Error {
 public:
  explicit ResolveEndpointError(std::string message, BoxError source = nullptr)
      : message_(std::move(message)), source_(std::move(source)) {}
  // Callable only on a temporary or a moved error. It replaces an earlier source and moves the
  // error out, so a cause can be attached in the expression that creates it.
  ResolveEndpointError with_source(BoxError source) && {
    source_ = std::move(source);
    return std::move(*this);
  }
  void display(Formatter& f) const override { f.write(message_); }
  void debug(Formatter& f) const override;
  // Borrowed from this error, and null when no cause was given.
  const Error* source() const override { return source_.get(); }

 private:
  std::string message_;
  BoxError source_;
};

class InvalidEndpointError final : public Error {
 public:
  enum class Kind { EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri };
  // The authority is worth passing only for FailedToConstructAuthority, the one kind whose message
  // and debug form show it.
  InvalidEndpointError(Kind kind, std::string authority = {}, BoxError source = nullptr)
      : kind_(kind), authority_(std::move(authority)), source_(std::move(source)) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  std::string authority_;
  BoxError source_;
};

class ResolveDnsError final : public Error {
 public:
  explicit ResolveDnsError(BoxError source) : source_(std::move(source)) {}
  // The cause is left out of this message; callers reach it through `source()` or the debug form.
  void display(Formatter& f) const override { f.write("failed to perform DNS lookup"); }
  void debug(Formatter& f) const override { f.debug_struct("ResolveDnsError").field("source", source_).finish(); }
  const Error* source() const override { return source_.get(); }

 private:
  BoxError source_;
};

// Declared oldest first, so the numeric values rise with the version: 0, 1, 2. `debug_fmt` uses
// them as table indexes, so additions belong at the end, together with a name there.
enum class BehaviorVersion { V2023_11_09, V2024_03_28, V2025_01_17 };
void debug_fmt(Formatter& f, BehaviorVersion v);

// --- futures ---------------------------------------------------------------

using IdentityFuture = ReadyOrBoxed<std::expected<Identity, BoxError>>;
using EndpointFuture = ReadyOrBoxed<std::expected<Endpoint, BoxError>>;
using DnsFuture = ReadyOrBoxed<std::expected<std::vector<std::string>, ResolveDnsError>>;
using HttpConnectorFuture = ReadyOrBoxed<std::expected<http::Response, ConnectorError>>;

// --- interfaces --------------------------------------------------------------

class GetIdentityResolver;
class SharedIdentityResolver;

// Source of identities for an auth scheme. Only `debug` and `resolve_identity` must be written;
// the other methods have defaults for resolvers with no special needs.
class ResolveIdentity {
 public:
  virtual ~ResolveIdentity() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual IdentityFuture resolve_identity(const RuntimeComponents& components, const ConfigBag& cfg) const = 0;
  // By default there is nothing to fall back on; a resolver that can still offer an identity after
  // an interruption overrides this.
  virtual std::optional<Identity> fallback_on_interrupt() const { return std::nullopt; }
  virtual IdentityCacheSite cache_location() const { return IdentityCacheSite::RuntimeComponentsCache; }
  // When this is empty, SharedIdentityResolver assigns a fresh partition. A resolver that should
  // keep one partition across several handles must report it here.
  virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

// Sits between the caller and a resolver, which it receives as a handle along with its cache
// partition. The method is const, so an implementation that stores results needs mutable or
// separately held state. Both validation hooks accept by default.
class ResolveCachedIdentity {
 public:
  virtual ~ResolveCachedIdentity() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual IdentityFuture resolve_cached_identity(const SharedIdentityResolver& resolver,
                                                 const RuntimeComponents& components, const ConfigBag& cfg) const = 0;
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
};

class ResolveAuthSchemeOptions {
 public:
  virtual ~ResolveAuthSchemeOptions() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::expected<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams& params) const = 0;
};

// Changes the request in place. The endpoint's auth configuration comes as a pointer and, unlike
// the reference parameters, can be null.
class Sign {
 public:
  virtual ~Sign() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual VoidResult sign_http_request(http::Request& request, const Identity& identity,
                                       const Document* auth_scheme_endpoint_config, const RuntimeComponents& components,
                                       const ConfigBag& cfg) const = 0;
};

class AuthScheme {
 public:
  virtual ~AuthScheme() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual AuthSchemeId scheme_id() const = 0;
  // Receives only the lookup interface, so a scheme can fetch a resolver by id without depending
  // on the full set of components. Empty means that no resolver is available.
  virtual std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& components) const = 0;
  // A reference into the scheme, so the scheme's handle must be kept alive while signing.
  virtual const Sign& signer() const = 0;
};

class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const = 0;
};

class ClassifyRetry {
 public:
  virtual ~ClassifyRetry() = default;
  virtual void debug(Formatter& f) const { f.write(name()); }
  virtual RetryAction classify_retry(const InterceptorContext& ctx) const = 0;
  virtual std::string_view name() const = 0;
  // The default of 0 equals the status code classifier's priority, so between those two the order
  // of registration decides.
  virtual ClassifierPriority priority() const { return ClassifierPriority::custom(0); }
};

// Decides whether to send a first attempt and whether to follow it with another. Refusing is a
// normal decision (`do_not_attempt`); the error side is for a strategy that could not decide.
class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::expected<AttemptDecision, BoxError> should_attempt_initial_request(const RuntimeComponents& rc,
                                                                                  const ConfigBag& cfg) const = 0;
  virtual std::expected<AttemptDecision, BoxError> should_attempt_retry(const InterceptorContext& ctx,
                                                                        const RuntimeComponents& rc,
                                                                        const ConfigBag& cfg) const = 0;
};

class SerializeRequest {
 public:
  virtual ~SerializeRequest() = default;
  virtual void debug(Formatter& f) const = 0;
  // Takes the input by value, and gets the configuration bag as non-const, so serializing may also
  // record settings there.
  virtual std::expected<http::Request, BoxError> serialize_input(interceptors::Input input, ConfigBag& cfg) const = 0;
};

class DeserializeResponse {
 public:
  virtual ~DeserializeResponse() = default;
  virtual void debug(Formatter& f) const = 0;
  // An empty result means the streaming path did not handle the response, which is the default.
  // The response is non-const here, so an override can take parts out of it, while the other
  // method only reads it.
  virtual std::optional<interceptors::OutputOrError> deserialize_streaming(http::Response&) const {
    return std::nullopt;
  }
  virtual interceptors::OutputOrError deserialize_nonstreaming(const http::Response& response) const = 0;
};

class ResolveDns {
 public:
  virtual ~ResolveDns() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual DnsFuture resolve_dns(std::string_view name) const = 0;
};

class HttpConnector {
 public:
  virtual ~HttpConnector() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual HttpConnectorFuture call(http::Request request) const = 0;
};

// Declared ahead because HttpClient returns it by value; a pure declaration may name an incomplete
// return type.
class SharedHttpConnector;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void debug(Formatter& f) const = 0;
  // `components` is a pointer and can be null, so an implementation must check it before use.
  virtual SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                             const RuntimeComponents* components) const = 0;
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
  virtual std::optional<ConnectorMetadata> connector_metadata() const { return std::nullopt; }
};

// --- shared handles ----------------------------------------------------------

// A reference-counted handle to one implementation of interface I.
template <class I>
class Shared {
 public:
  // A handle can be kept in a configuration bag (the operation's serializer
  // and deserializer are).
  using Storer = StoreReplace<Shared>;
  // The pointer must not be null, because the operators and `debug` dereference it without a test.
  explicit Shared(std::shared_ptr<const I> inner) : inner_(std::move(inner)) {}
  template <std::derived_from<I> T>
  static Shared make(T value) {
    return Shared(std::make_shared<const T>(std::move(value)));
  }
  const I& operator*() const noexcept { return *inner_; }
  const I* operator->() const noexcept { return inner_.get(); }
  const std::shared_ptr<const I>& ptr() const noexcept { return inner_; }
  void debug(Formatter& f) const { inner_->debug(f); }
  // Compares object identity, not content: copies of a handle are equal, while two `make` calls
  // with equal values give unequal handles.
  friend bool operator==(const Shared& a, const Shared& b) noexcept { return a.inner_ == b.inner_; }

 private:
  std::shared_ptr<const I> inner_;
};

using SharedIdentityCache = Shared<ResolveCachedIdentity>;
using SharedAuthSchemeOptionResolver = Shared<ResolveAuthSchemeOptions>;
using SharedAuthScheme = Shared<AuthScheme>;
using SharedEndpointResolver = Shared<ResolveEndpoint>;
using SharedRetryClassifier = Shared<ClassifyRetry>;
using SharedRetryStrategy = Shared<RetryStrategy>;
using SharedRequestSerializer = Shared<SerializeRequest>;
using SharedResponseDeserializer = Shared<DeserializeResponse>;
using SharedDnsResolver = Shared<ResolveDns>;
using SharedHttpClient = Shared<HttpClient>;

class SharedHttpConnector : public Shared<HttpConnector> {
 public:
  using Shared<HttpConnector>::Shared;
  // The inherited `make` returns the base handle, and this constructor converts it; both then
  // share the same connector.
  explicit SharedHttpConnector(Shared<HttpConnector> s) : Shared<HttpConnector>(std::move(s)) {}
  HttpConnectorFuture call(http::Request request) const { return (*this)->call(std::move(request)); }
};

// Unlike Shared, this handle also carries a cache partition, fixed at construction. Copies keep
// the partition, but two handles built separately on a resolver that reports none get different
// ones, even for the same object.
class SharedIdentityResolver {
 public:
  // The partition the resolver reports, else a new one.
  explicit SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner);
  template <std::derived_from<ResolveIdentity> T>
  static SharedIdentityResolver make(T value) {
    return SharedIdentityResolver(std::make_shared<const T>(std::move(value)));
  }
  IdentityFuture resolve_identity(const RuntimeComponents& rc, const ConfigBag& cfg) const {
    return inner_->resolve_identity(rc, cfg);
  }
  IdentityCacheSite cache_location() const { return inner_->cache_location(); }
  IdentityCachePartition cache_partition() const noexcept { return partition_; }
  void debug(Formatter& f) const;

 private:
  std::shared_ptr<const ResolveIdentity> inner_;
  IdentityCachePartition partition_;
};

// The lookup part of RuntimeComponents on its own, so that AuthScheme can name it before that
// class is complete.
class GetIdentityResolver {
 public:
  virtual ~GetIdentityResolver() = default;
  virtual std::optional<SharedIdentityResolver> identity_resolver(AuthSchemeId id) const = 0;
};

// Gives the same options for any parameters and cannot report an error. The list is returned as a
// copy in the order given, and the ids still view their original text.
class StaticAuthSchemeOptionResolver final : public ResolveAuthSchemeOptions {
 public:
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeId> options) : options_(std::move(options)) {}
  void debug(Formatter& f) const override {
    f.debug_struct("StaticAuthSchemeOptionResolver").field("auth_scheme_options", options_).finish();
  }
  std::expected<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const override {
    return options_;
  }

 private:
  std::vector<AuthSchemeId> options_;
};

// A validator: a plain function (base checks only) or an object.
class ConfigValidator {
 public:
  virtual ~ConfigValidator() = default;
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
};

// Holds either a function or an object, and the other member stays null. Callers test `function()`
// first and then use `object()`, so neither factory should be given null.
class SharedConfigValidator {
 public:
  using Fn = VoidResult (*)(const RuntimeComponentsBuilder&, const ConfigBag&);
  static SharedConfigValidator base_client_config_fn(Fn fn) { return SharedConfigValidator(fn, nullptr); }
  static SharedConfigValidator from_object(std::shared_ptr<const ConfigValidator> v) {
    return SharedConfigValidator(nullptr, std::move(v));
  }
  Fn function() const noexcept { return fn_; }
  const ConfigValidator* object() const noexcept { return object_.get(); }
  void debug(Formatter& f) const;

 private:
  SharedConfigValidator(Fn fn, std::shared_ptr<const ConfigValidator> obj) : fn_(fn), object_(std::move(obj)) {}
  Fn fn_;
  std::shared_ptr<const ConfigValidator> object_;
};

// --- runtime components ------------------------------------------------------

template <class T>
struct Tracked {
  // Name of the builder that received the value, used in debug output. It is a view, so the text
  // behind the name must outlive the builder and also the components built from it.
  std::string_view origin;
  T value;
  void debug(Formatter& f) const { f.debug_struct("Tracked").field("_origin", origin).field("value", value).finish(); }
};

class ComponentsBuildError final : public Error {
 public:
  // Keeps a view and makes no copy, so the text must outlive the error; `build` passes string
  // literals.
  explicit ComponentsBuildError(std::string_view text) : text_(text) {}
  void display(Formatter& f) const override { f.write(text_); }
  void debug(Formatter& f) const override { f.debug_tuple("BuildError").field(text_).finish(); }

 private:
  std::string_view text_;
};

using IdentityResolverMap = std::unordered_map<AuthSchemeId, Tracked<SharedIdentityResolver>, AuthSchemeIdHash>;

// Gathers parts for one plugin or for the merged whole. The `with_` methods consume the builder
// and return it for chaining, while `set_` and `push_` change it in place. Single parts live in
// optional slots, where a later call replaces an earlier one; lists only grow.
class RuntimeComponentsBuilder {
 public:
  explicit RuntimeComponentsBuilder(std::string_view builder_name) : builder_name_(builder_name) {}
  // The process-wide empty builder named "empty".
  static const RuntimeComponentsBuilder& empty();

  std::string_view builder_name() const noexcept { return builder_name_; }

  RuntimeComponentsBuilder with_auth_scheme_option_resolver(std::optional<SharedAuthSchemeOptionResolver> v) && {
    return std::move(*this).set(auth_scheme_option_resolver_, std::move(v));
  }
  RuntimeComponentsBuilder with_endpoint_resolver(std::optional<SharedEndpointResolver> v) && {
    return std::move(*this).set(endpoint_resolver_, std::move(v));
  }
  RuntimeComponentsBuilder with_retry_strategy(std::optional<SharedRetryStrategy> v) && {
    return std::move(*this).set(retry_strategy_, std::move(v));
  }
  RuntimeComponentsBuilder with_http_client(std::optional<SharedHttpClient> v) && {
    return std::move(*this).set(http_client_, std::move(v));
  }
  RuntimeComponentsBuilder with_identity_cache(std::optional<SharedIdentityCache> v) && {
    return std::move(*this).set(identity_cache_, std::move(v));
  }
  RuntimeComponentsBuilder with_auth_scheme(SharedAuthScheme v) &&;
  RuntimeComponentsBuilder with_interceptor(interceptors::SharedInterceptor v) &&;
  // Accepts a concrete interceptor and wraps it in a handle. The constraint keeps this overload
  // apart from the one above that takes a finished handle.
  template <std::derived_from<interceptors::Intercept> T>
  RuntimeComponentsBuilder with_interceptor(T v) && {
    return std::move(*this).with_interceptor(interceptors::SharedInterceptor::make(std::move(v)));
  }
  RuntimeComponentsBuilder with_retry_classifier(SharedRetryClassifier v) && {
    push_retry_classifier(std::move(v));
    return std::move(*this);
  }
  RuntimeComponentsBuilder with_config_validator(SharedConfigValidator v) &&;
  RuntimeComponentsBuilder with_identity_resolver(AuthSchemeId id, SharedIdentityResolver r) && {
    // The change is made before the move, so the returned builder includes it.
    set_identity_resolver(id, std::move(r));
    return std::move(*this);
  }
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId id, SharedIdentityResolver r);
  RuntimeComponentsBuilder& push_retry_classifier(SharedRetryClassifier v);
  RuntimeComponentsBuilder& set_sleep_impl(std::optional<SharedAsyncSleep> v);
  RuntimeComponentsBuilder& set_time_source(std::optional<SharedTimeSource> v);
  RuntimeComponentsBuilder& set_http_client(std::optional<SharedHttpClient> v);

  std::optional<SharedAsyncSleep> sleep_impl() const;
  std::optional<SharedTimeSource> time_source() const;
  std::optional<SharedHttpClient> http_client() const;
  const std::vector<Tracked<interceptors::SharedInterceptor>>& interceptors() const noexcept { return interceptors_; }
  std::optional<SharedRetryStrategy> retry_strategy() const;
  // Tells whether a resolver was ever set, because the map does not exist before the first one.
  bool has_identity_resolvers() const noexcept { return identity_resolvers_.has_value(); }

  // `other` laid over this one: its single values replace, its lists
  // append, its resolvers replace per scheme id. The name stays.
  RuntimeComponentsBuilder merge_from(const RuntimeComponentsBuilder& other) &&;
  // Consumes the builder, so merging and base validation have to come first.
  std::expected<RuntimeComponents, ComponentsBuildError> build() &&;
  VoidResult validate_base_client_config(const ConfigBag& cfg) const;

  void debug(Formatter& f) const;

 private:
  // RuntimeComponents moves the private fields out in its constructor, and ComponentFields reads
  // them for printing.
  friend class RuntimeComponents;
  friend struct ComponentFields;
  // An empty value clears the slot, so passing `std::nullopt` to a setter removes an earlier
  // choice. A present value replaces both the part and its origin.
  template <class T>
  void put(std::optional<Tracked<T>>& slot, std::optional<T> v) {
    if (v) {
      slot = Tracked<T>{builder_name_, std::move(*v)};
    } else {
      slot.reset();
    }
  }
  template <class T>
  RuntimeComponentsBuilder set(std::optional<Tracked<T>>& slot, std::optional<T> v) && {
    // `slot` refers to a member of this same object, so it must be filled before the object is
    // moved into the result.
    put(slot, std::move(v));
    return std::move(*this);
  }

  std::string_view builder_name_;
  std::optional<Tracked<SharedAuthSchemeOptionResolver>> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  std::optional<Tracked<SharedEndpointResolver>> endpoint_resolver_;
  std::vector<Tracked<SharedAuthScheme>> auth_schemes_;
  std::optional<Tracked<SharedIdentityCache>> identity_cache_;
  // Keyed by scheme id, so a second resolver for the same scheme replaces the first.
  std::optional<IdentityResolverMap> identity_resolvers_;
  std::vector<Tracked<interceptors::SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  std::optional<Tracked<SharedRetryStrategy>> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

// The finished set, created only by `build`. Parts checked there are plain values and their
// getters return handles directly; the other single parts stay optional, and callers must handle
// their absence.
class RuntimeComponents final : public GetIdentityResolver {
 public:
  SharedAuthSchemeOptionResolver auth_scheme_option_resolver() const { return auth_scheme_option_resolver_.value; }
  std::optional<SharedHttpClient> http_client() const;
  SharedEndpointResolver endpoint_resolver() const { return endpoint_resolver_.value; }
  SharedIdentityCache identity_cache() const { return identity_cache_.value; }
  SharedRetryStrategy retry_strategy() const { return retry_strategy_.value; }
  std::optional<SharedTimeSource> time_source() const;
  std::optional<SharedAsyncSleep> sleep_impl() const;
  std::optional<SharedAuthScheme> auth_scheme(AuthSchemeId id) const;
  std::optional<SharedIdentityResolver> identity_resolver(AuthSchemeId id) const override;

  const std::vector<Tracked<interceptors::SharedInterceptor>>& interceptors() const noexcept { return interceptors_; }
  // Already in ascending priority, as sorted by `build`. Like the other list getters, it returns a
  // reference that is valid only while these components live.
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const noexcept { return retry_classifiers_; }
  const std::vector<Tracked<SharedAuthScheme>>& auth_schemes() const noexcept { return auth_schemes_; }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const noexcept { return config_validators_; }

  // Asks object validators, then the HTTP client if there is one, then the identity cache, and
  // returns the first error without asking the rest.
  VoidResult validate_final_config(const ConfigBag& cfg) const;
  void debug(Formatter& f) const;

 private:
  friend class RuntimeComponentsBuilder;
  friend struct ComponentFields;
  // Private because it trusts that the required slots are filled; RuntimeComponentsBuilder is a
  // friend so that `build` can call it.
  RuntimeComponents(RuntimeComponentsBuilder&& b);
  Tracked<SharedAuthSchemeOptionResolver> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  Tracked<SharedEndpointResolver> endpoint_resolver_;
  std::vector<Tracked<SharedAuthScheme>> auth_schemes_;
  Tracked<SharedIdentityCache> identity_cache_;
  IdentityResolverMap identity_resolvers_;
  std::vector<Tracked<interceptors::SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  Tracked<SharedRetryStrategy> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

}  // namespace quillon::sdk
