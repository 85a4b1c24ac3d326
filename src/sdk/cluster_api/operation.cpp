#include "sdk/cluster_api/operation.hpp"

#include "log/log.hpp"
#include "sdk/cluster_api/endpoint.hpp"
#include "sdk/cluster_api/reader.hpp"
#include "sdk/codec/json/writer.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/service/operation.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "sdk/signing/retry_classifier.hpp"

namespace quillon::sdk::quillonv2 {
namespace {

constexpr std::string_view kOperationName = "DescribeClusters";
constexpr std::string_view kContentType = "application/x-oxq-json-1.1";
constexpr std::string_view kOperationTarget = "TesselApiService.DescribeClusters";
constexpr std::string_view kLogTarget = "quillon::sdk::quillonv2::describe_clusters";

class DescribeClustersRequestSerializer final : public SerializeRequest {
 public:
  void debug(Formatter& f) const override { f.write("DescribeClustersRequestSerializer"); }
  std::expected<http::Request, BoxError> serialize_input(interceptors::Input input, ConfigBag& cfg) const override {
    auto typed = std::move(input).into_box().downcast<DescribeClustersInput>();
    if (!typed) internal_fault("correct type");
    const auto* stored = cfg.load<HeaderSerializationSettings>();
    return serialize_describe_clusters_request(**typed, stored != nullptr ? *stored : HeaderSerializationSettings{});
  }
};

class DescribeClustersResponseDeserializer final : public DeserializeResponse {
 public:
  void debug(Formatter& f) const override { f.write("DescribeClustersResponseDeserializer"); }
  interceptors::OutputOrError deserialize_nonstreaming(const http::Response& response) const override {
    auto body = response.body().bytes();
    if (!body) internal_fault("body loaded");
    const auto request_id = response.headers().request_id();
    log::debug(kLogTarget, "request_id={}", request_id ? debug_string(std::optional(*request_id)) : "None");
    const std::uint16_t status = response.status().as_u16();
    if (response.status().is_success()) {
      auto out = de_describe_clusters_http_response(status, response.headers(), *body);
      if (out) return interceptors::Output::erase<DescribeClustersOutput>(std::move(*out));
      return std::unexpected(OrchestratorError<interceptors::Error>::operation(
          interceptors::Error::erase<DescribeClustersError>(std::move(out.error()))));
    }
    return std::unexpected(
        OrchestratorError<interceptors::Error>::operation(interceptors::Error::erase<DescribeClustersError>(
            de_describe_clusters_http_error(status, response.headers(), *body))));
  }
};

}  // namespace

void DescribeClustersInput::debug(Formatter& f) const {
  struct FiltersForm {
    const std::optional<Filters>& filters;
    void debug(Formatter& f) const {
      if (!filters) {
        f.write("None");
        return;
      }
      struct Map {
        const Filters& m;
        void debug(Formatter& f) const {
          auto d = f.debug_map();
          for (const auto& [k, v] : m) d.entry(k, v);
          d.finish();
        }
      };
      f.debug_tuple("Some").field(Map{*filters}).finish();
    }
  };
  f.debug_struct("DescribeClustersInput")
      .field("filters", FiltersForm{filters})
      .field("next_token", next_token)
      .field("max_results", max_results)
      .finish();
}

void HeaderSerializationSettings::debug(Formatter& f) const {
  f.debug_struct("HeaderSerializationSettings")
      .field("omit_default_content_length", omit_default_content_length)
      .field("omit_default_content_type", omit_default_content_type)
      .finish();
}

void HeaderSerializationSettings::set_default_header(http::Request& request, std::string_view name,
                                                     std::string_view value) const {
  if (name == "content-length" && omit_default_content_length) return;
  if (name == "content-type" && omit_default_content_type) return;
  if (request.headers().contains(name)) return;
  request.headers_mut().insert(name, value);
}

std::string serialize_describe_clusters_input(const DescribeClustersInput& input) {
  std::string out;
  json::JsonObjectWriter object(out);
  if (input.filters) {
    json::JsonObjectWriter filters = object.key("Filters").start_object();
    for (const auto& [name, values] : *input.filters) {
      json::JsonArrayWriter list = filters.key(name).start_array();
      for (const auto& v : values) list.value().string(v);
      list.finish();
    }
    filters.finish();
  }
  if (input.next_token) object.key("NextToken").string(*input.next_token);
  if (input.max_results)
    object.key("MaxResults")
        .number(*input.max_results < 0 ? Number::neg_int(*input.max_results)
                                       : Number::pos_int(static_cast<std::uint64_t>(*input.max_results)));
  object.finish();
  return out;
}

std::expected<http::Request, BoxError> serialize_describe_clusters_request(
    const DescribeClustersInput& input, const HeaderSerializationSettings& settings) {
  auto uri = http::Uri::parse("/");
  if (!uri) return std::unexpected(box_error(TextError("valid request")));
  std::string body = serialize_describe_clusters_input(input);
  const std::string length = std::to_string(body.size());
  http::Request request(SdkBody::from(std::move(body)), std::move(*uri), http::Method::post());
  settings.set_default_header(request, "content-type", kContentType);
  settings.set_default_header(request, "x-oxq-target", kOperationTarget);
  settings.set_default_header(request, "content-length", length);
  return request;
}

std::optional<FrozenLayer> DescribeClusters::config() const {
  Layer layer{CowStr(kOperationName)};
  layer.store_put(SharedRequestSerializer::make(DescribeClustersRequestSerializer()));
  layer.store_put(SharedResponseDeserializer::make(DescribeClustersResponseDeserializer()));
  layer.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(orchestrator::Metadata{std::string(kOperationName), std::string(kServiceId)});
  layer.store_put(signing::SigV4OperationSigningConfig{});
  return FrozenLayer(std::move(layer));
}

ComponentsContribution DescribeClusters::runtime_components(const RuntimeComponentsBuilder&) const {
  return RuntimeComponentsBuilder("DescribeClusters")
      .with_interceptor(orchestrator::StalledStreamProtectionInterceptor())
      .with_interceptor(DescribeClustersEndpointParamsInterceptor())
      .with_retry_classifier(
          SharedRetryClassifier::make(orchestrator::TransientErrorClassifier<DescribeClustersError>()))
      .with_retry_classifier(
          SharedRetryClassifier::make(orchestrator::ModeledAsRetryableClassifier<DescribeClustersError>()))
      .with_retry_classifier(SharedRetryClassifier::make(signing::YwkErrorCodeClassifier<DescribeClustersError>()));
}

RuntimePlugins DescribeClusters::operation_runtime_plugins(const Handle& handle,
                                                           std::optional<Builder> config_override) {
  std::optional<service::ClientConfigBuilder> over;
  if (config_override) over.emplace(std::move(*config_override));
  return service::operation_runtime_plugins(handle, SharedRuntimePlugin::make(DescribeClusters()),
                                            {AuthSchemeId{signing::kSigV4SchemeId}}, std::move(over));
}

DescribeClustersFluentBuilder DescribeClustersFluentBuilder::set_filters(std::optional<Filters> filters) && {
  input_.filters = std::move(filters);
  return std::move(*this);
}

DescribeClustersFluentBuilder DescribeClustersFluentBuilder::set_next_token(std::optional<std::string> token) && {
  input_.next_token = std::move(token);
  return std::move(*this);
}

DescribeClustersFluentBuilder DescribeClustersFluentBuilder::set_max_results(std::optional<std::int32_t> n) && {
  input_.max_results = n;
  return std::move(*this);
}

DescribeClustersFluentBuilder DescribeClustersFluentBuilder::config_override(Builder override_builder) && {
  config_override_ = std::move(override_builder);
  return std::move(*this);
}

boost::asio::awaitable<DescribeClustersResult> DescribeClustersFluentBuilder::send() && {
  return run(std::move(*this));
}

boost::asio::awaitable<DescribeClustersResult> DescribeClustersFluentBuilder::run(DescribeClustersFluentBuilder self) {
  RuntimePlugins plugins = DescribeClusters::operation_runtime_plugins(*self.handle_, std::move(self.config_override_));
  orchestrator::OperationResult done = co_await orchestrator::invoke_with_stop_point(
      std::string(kServiceId), std::string(kOperationName),
      interceptors::Input::erase<DescribeClustersInput>(std::move(self.input_)), std::move(plugins),
      orchestrator::StopPoint::None);
  std::expected<interceptors::Output, SdkError<interceptors::Error>> finished =
      done ? std::move(*done).finalize() : std::unexpected(std::move(done.error()));
  if (!finished) {
    co_return std::unexpected(std::move(finished.error()).map_service_error([](interceptors::Error e) {
      auto own = std::move(e).downcast<DescribeClustersError>();
      if (!own) internal_fault("correct error type");
      return std::move(**own);
    }));
  }
  auto output = std::move(*finished).downcast<DescribeClustersOutput>();
  if (!output) internal_fault("correct output type");
  co_return std::move(*output);
}

}  // namespace quillon::sdk::quillonv2
