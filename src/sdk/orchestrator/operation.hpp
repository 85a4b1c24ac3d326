/*
 * Typed calls are carried over a type-erased pipeline. `OperationBuilder` gathers settings in one
 * config layer and one components builder, and `build` turns them into runtime plugins for an
 * `Operation`. On `invoke` the input is erased, `FnSerializer` recovers it to make the request,
 * `FnDeserializer` erases the output or error made from the response, and `Operation` recovers
 * that for the caller. Both ends must therefore agree on the input, output and error types; a
 * mismatch is an internal fault. Each builder step consumes the builder and returns it, so calls
 * are chained or the result is assigned back.
 */
#pragma once
// Operations put together at run time instead of by a generated client: a
// serializer function, a deserializer function, a fixed endpoint URL, a retry
// and an auth choice, interceptors and extra plugins, run through the same
// orchestrator as every service operation.

#include "sdk/orchestrator/auth.hpp"
#include "sdk/orchestrator/defaults.hpp"
#include "sdk/orchestrator/endpoints.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/types/fault.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::sdk::orchestrator {

// Names the operation and its service in the bag.
struct Metadata {
  using Storer = StoreReplace<Metadata>;
  std::string operation;
  std::string service;
  void debug(Formatter& f) const {
    f.debug_struct("Metadata").field("operation", operation).field("service", service).finish();
  }
};

// Adapts a plain function to the serializer interface. The function receives the input by value,
// moved out of its box.
template <class I>
class FnSerializer final : public SerializeRequest {
 public:
  using Fn = std::function<std::expected<http::Request, BoxError>(I)>;
  explicit FnSerializer(Fn f) : f_(std::move(f)) {}
  void debug(Formatter& f) const override { f.write("FnSerializer"); }
  std::expected<http::Request, BoxError> serialize_input(interceptors::Input input, ConfigBag&) const override {
    auto value = std::move(input).into_box().template downcast<I>();
    // Fails only if the erased input is of another type than `I`, as when this serializer is
    // paired with an operation of a different input type.
    if (!value) internal_fault("correct type");
    return f_(std::move(**value));
  }

 private:
  Fn f_;
};

// Adapts a plain function to the deserializer interface. It sees the response as const and returns
// typed results, which are erased here.
template <class O, class E>
class FnDeserializer final : public DeserializeResponse {
 public:
  using Fn = std::function<std::expected<O, OrchestratorError<E>>(const http::Response&)>;
  explicit FnDeserializer(Fn f) : f_(std::move(f)) {}
  void debug(Formatter& f) const override { f.write("FnDeserializer"); }
  interceptors::OutputOrError deserialize_nonstreaming(const http::Response& response) const override {
    std::expected<O, OrchestratorError<E>> r = f_(response);
    if (r) return interceptors::Output::erase<O>(std::move(*r));
    // Only the operation's own error type is converted; `Operation` downcasts it back to `E`.
    return std::unexpected(
        std::move(r.error()).map_operation_error([](E e) { return interceptors::Error::erase<E>(std::move(e)); }));
  }

 private:
  Fn f_;
};

template <class I, class O, class E>
class Operation {
 public:
  Operation(std::string service_name, std::string operation_name, RuntimePlugins plugins)
      : service_name_(std::move(service_name)),
        operation_name_(std::move(operation_name)),
        plugins_(std::move(plugins)) {}

  // Hands `run` a copy of the operation, which the coroutine keeps in its frame, so the returned
  // awaitable may outlive this object.
  boost::asio::awaitable<std::expected<O, SdkError<E>>> invoke(I input) const { return run(*this, std::move(input)); }

  void debug(Formatter& f) const {
    f.debug_struct("Operation")
        .field("service_name", service_name_)
        .field("operation_name", operation_name_)
        .field("runtime_plugins", plugins_)
        .field("_phantom", std::string_view("PhantomData"))
        .finish();
  }

 private:
  static boost::asio::awaitable<std::expected<O, SdkError<E>>> run(Operation op, I input) {
    OperationResult done =
        co_await invoke_with_stop_point(op.service_name_, op.operation_name_,
                                        interceptors::Input::erase<I>(std::move(input)), op.plugins_, StopPoint::None);
    // A failed invocation and a failed `finalize` both end up in `finished`, so the error is
    // converted back to `E` in one place.
    std::expected<interceptors::Output, SdkError<interceptors::Error>> finished =
        done ? std::move(*done).finalize() : std::unexpected(std::move(done.error()));
    if (!finished) {
      co_return std::unexpected(std::move(finished.error()).map_service_error([](interceptors::Error e) {
        auto own = std::move(e).downcast<E>();
        if (!own) internal_fault("correct type");
        return std::move(**own);
      }));
    }
    auto output = std::move(*finished).template downcast<O>();
    if (!output) internal_fault("correct type");
    co_return std::move(*output);
  }

  std::string service_name_;
  std::string operation_name_;
  RuntimePlugins plugins_;
};

template <class I, class O, class E>
class OperationBuilder {
 public:
  OperationBuilder() : config_(CowStr("operation")), components_("operation") {}

  OperationBuilder service_name(std::string name) && {
    service_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder operation_name(std::string name) && {
    operation_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder serializer(typename FnSerializer<I>::Fn f) && {
    config_.store_put(SharedRequestSerializer::make(FnSerializer<I>(std::move(f))));
    return std::move(*this);
  }
  OperationBuilder deserializer(typename FnDeserializer<O, E>::Fn f) && {
    config_.store_put(SharedResponseDeserializer::make(FnDeserializer<O, E>(std::move(f))));
    return std::move(*this);
  }
  // The parameters are an empty value because the static resolver ignores them and answers with
  // the same URL for each request.
  OperationBuilder endpoint_url(std::string url) && {
    config_.store_put(EndpointResolverParams{TypeErasedBox::make<EmptyValue>({})});
    components_ = std::move(components_)
                      .with_endpoint_resolver(SharedEndpointResolver::make(StaticUriEndpointResolver(std::move(url))));
    return std::move(*this);
  }
  template <std::derived_from<interceptors::Intercept> T>
  OperationBuilder interceptor(T i) && {
    components_ = std::move(components_).with_interceptor(interceptors::SharedInterceptor::make(std::move(i)));
    return std::move(*this);
  }
  // Plugins are held back here and added in `build`, in the order of these calls.
  template <std::derived_from<RuntimePlugin> T>
  OperationBuilder runtime_plugin(T p) && {
    plugins_.push_back(SharedRuntimePlugin::make(std::move(p)));
    return std::move(*this);
  }
  // The settings go into the config layer and the strategy into the components; the strategy is
  // constructed without them.
  OperationBuilder standard_retry(const RetryConfig& config) && {
    config_.store_put(config);
    components_ = std::move(components_).with_retry_strategy(SharedRetryStrategy::make(StandardRetryStrategy()));
    return std::move(*this);
  }
  OperationBuilder no_retry() && {
    components_ = std::move(components_).with_retry_strategy(SharedRetryStrategy::make(NeverRetryStrategy()));
    return std::move(*this);
  }
  // Registers the whole chain under one scheme id: the option resolver offers that id, and the
  // auth scheme and the identity resolver are found by it. The id must stay the same in each
  // place. The identity cache is switched off, so the identity resolver is asked each time.
  OperationBuilder no_auth() && {
    config_.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
    components_ =
        std::move(components_)
            .with_auth_scheme_option_resolver(
                SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver({AuthSchemeId{kNoAuthSchemeId}})))
            .with_auth_scheme(SharedAuthScheme::make(NoAuthScheme()))
            .with_identity_cache(IdentityCache::no_cache())
            .with_identity_resolver({kNoAuthSchemeId}, SharedIdentityResolver::make(NoAuthIdentityResolver()));
    return std::move(*this);
  }

  // A builder without both names is a programming error.
  Operation<I, O, E> build() && {
    // Only the two names are checked here; a serializer, deserializer or endpoint that was not set
    // passes through `build` unnoticed.
    if (!service_name_) internal_fault("service_name required");
    if (!operation_name_) internal_fault("operation_name required");
    // Must come before the layer is frozen and before the names are moved into the operation
    // below.
    config_.store_put(Metadata{*operation_name_, *service_name_});
    // Plugins are added in a fixed order: the defaults for this service, then the builder's own
    // settings, then the extra plugins.
    RuntimePlugins plugins = RuntimePlugins().with_client_plugins(default_plugins({*service_name_, std::nullopt}));
    plugins = std::move(plugins).with_client_plugin(StaticRuntimePlugin()
                                                        .with_config(FrozenLayer(std::move(config_)))
                                                        .with_runtime_components(std::move(components_)));
    for (auto& p : plugins_) plugins = std::move(plugins).with_client_plugin(std::move(p));
    return Operation<I, O, E>(std::move(*service_name_), std::move(*operation_name_), std::move(plugins));
  }

 private:
  std::optional<std::string> service_name_;
  std::optional<std::string> operation_name_;
  Layer config_;
  RuntimeComponentsBuilder components_;
  std::vector<SharedRuntimePlugin> plugins_;
};

}  // namespace quillon::sdk::orchestrator
