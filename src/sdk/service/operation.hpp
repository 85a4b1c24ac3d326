#pragma once
// One service operation: its plugin (a frozen layer with the serializer,
// the deserializer and the operation's metadata, and its own interceptors
// and retry classifiers), the plugin list of one call, and the run through
// the orchestrator with the typed output and error handed back.

#include "sdk/endpoints/partition_table.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/runtime/plugins.hpp"
#include "sdk/service/client.hpp"
#include "sdk/service/endpoint.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "sdk/signing/retry_classifier.hpp"
#include "sdk/types/fault.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::service {

template <class I>
class NamedSerializer final : public SerializeRequest {
 public:
  using Fn = std::expected<http::Request, BoxError> (*)(const I&);
  NamedSerializer(std::string_view name, Fn fn) : name_(name), fn_(fn) {}
  void debug(Formatter& f) const override { f.write(name_); }
  std::expected<http::Request, BoxError> serialize_input(interceptors::Input input, ConfigBag&) const override {
    const I* value = input.template downcast_ref<I>();
    if (value == nullptr) internal_fault("correct type");
    return fn_(*value);
  }

 private:
  std::string_view name_;
  Fn fn_;
};

// The debug event that names the request id of every answer.
void log_request_id(std::string_view target, const http::Headers& headers);

// A status in 200..299 goes to the success reader, every other one to the
// error reader.
template <class O, class E>
class NamedDeserializer final : public DeserializeResponse {
 public:
  using Fn = std::expected<O, E> (*)(std::uint16_t status, const http::Headers& headers, std::string_view body);
  NamedDeserializer(std::string_view name, std::string_view log_target, Fn ok, Fn err)
      : name_(name), log_target_(log_target), ok_(ok), err_(err) {}
  void debug(Formatter& f) const override { f.write(name_); }
  interceptors::OutputOrError deserialize_nonstreaming(const http::Response& response) const override {
    const std::optional<std::string_view> body = response.body().bytes();
    if (!body) internal_fault("body loaded");
    log_request_id(log_target_, response.headers());
    const std::uint16_t status = response.status().as_u16();
    std::expected<O, E> r = response.status().is_success() ? ok_(status, response.headers(), *body)
                                                           : err_(status, response.headers(), *body);
    if (r) return interceptors::Output::erase<O>(std::move(*r));
    return std::unexpected(
        interceptors::OrchestratorErr::operation(interceptors::Error::erase<E>(std::move(r.error()))));
  }

 private:
  std::string_view name_;
  std::string_view log_target_;
  Fn ok_;
  Fn err_;
};

// An operation as a runtime plugin.
class OperationPlugin final : public RuntimePlugin {
 public:
  OperationPlugin(std::string_view name, Layer config, RuntimeComponentsBuilder components)
      : name_(name), config_(std::move(config)), components_(std::move(components)) {}
  void debug(Formatter& f) const override { f.write(name_); }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  std::string_view name_;
  FrozenLayer config_;
  RuntimeComponentsBuilder components_;
};

// The client's plugins with the operation and its auth options added; with
// an override, its own plugins and then its settings as operation plugins.
RuntimePlugins operation_runtime_plugins(const Handle& handle, SharedRuntimePlugin operation,
                                         std::vector<AuthSchemeId> auth_options,
                                         std::optional<ClientConfigBuilder> config_override = std::nullopt);

// The names an operation plugin is put together from (static texts).
struct OperationNames {
  std::string_view operation;
  std::string_view service;
  std::string_view interceptor;
  std::string_view downcast_message;
  std::string_view serializer;
  std::string_view deserializer;
  // Where the deserializer logs each answer's request id.
  std::string_view log_target;
};

// The operation's layer (serializer, deserializer, static auth options,
// sensitive output, metadata and, for signed operations, the signing
// settings) and its components (stalled-stream protection, the endpoint
// parameters, the three retry classifiers over the operation's error).
template <class I, class O, class E, class P>
OperationPlugin make_operation_plugin(const OperationNames& names, typename NamedSerializer<I>::Fn serialize,
                                      typename NamedDeserializer<O, E>::Fn ok, typename NamedDeserializer<O, E>::Fn err,
                                      P (*fill)(const ConfigBag&), bool signed_operation) {
  Layer layer{CowStr(names.operation)};
  layer.store_put(SharedRequestSerializer::make(NamedSerializer<I>(names.serializer, serialize)));
  layer.store_put(
      SharedResponseDeserializer::make(NamedDeserializer<O, E>(names.deserializer, names.log_target, ok, err)));
  layer.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(orchestrator::SensitiveOutput{});
  layer.store_put(orchestrator::Metadata{std::string(names.operation), std::string(names.service)});
  if (signed_operation) layer.store_put(signing::SigV4OperationSigningConfig{});
  RuntimeComponentsBuilder components =
      RuntimeComponentsBuilder(names.operation)
          .with_interceptor(orchestrator::StalledStreamProtectionInterceptor())
          .with_interceptor(EndpointParamsInterceptor<I, P>(names.interceptor, names.downcast_message, fill))
          .with_retry_classifier(SharedRetryClassifier::make(orchestrator::TransientErrorClassifier<E>()))
          .with_retry_classifier(SharedRetryClassifier::make(orchestrator::ModeledAsRetryableClassifier<E>()))
          .with_retry_classifier(SharedRetryClassifier::make(signing::YwkErrorCodeClassifier<E>()));
  return OperationPlugin(names.operation, std::move(layer), std::move(components));
}

// A client's handle over its library's partition table and endpoint rules;
// a table that cannot be loaded fails the client as an invalid
// configuration.
template <class P>
std::expected<std::shared_ptr<const Handle>, BoxError> make_client_handle(ClientConfig conf,
                                                                          endpoints::PartitionTable& table,
                                                                          endpoints::Rules<P> rules) {
  const endpoints::PartitionLoad& partitions = table.get();
  if (!partitions) {
    return std::unexpected(box_error(InvalidClientConfiguration(std::string(partitions.error().text()))));
  }
  auto resolver = std::make_shared<const endpoints::DefaultResolver<P>>(*partitions, rules);
  auto handle = make_handle(
      std::move(conf), SharedRuntimePlugin::make(
                           ServiceRuntimePlugin(SharedEndpointResolver::make(endpoints::DowncastParams<P>(resolver)))));
  if (!handle) return std::unexpected(box_error(std::move(handle.error())));
  return std::move(*handle);
}

// Runs one call through the orchestrator and hands back the typed output or
// error.
template <class I, class O, class E>
boost::asio::awaitable<std::expected<O, SdkError<E>>> orchestrate(std::string service, std::string operation, I input,
                                                                  RuntimePlugins plugins) {
  return orchestrator::Operation<I, O, E>(std::move(service), std::move(operation), std::move(plugins))
      .invoke(std::move(input));
}

}  // namespace quillon::sdk::service
