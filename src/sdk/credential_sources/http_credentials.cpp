#include "sdk/credential_sources/http_credentials.hpp"

#include "sdk/credential_sources/json_credentials.hpp"
#include "sdk/orchestrator/body_guards.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/types/utf8.hpp"

namespace quillon::sdk::http_credential_provider {

namespace {

using config::CredentialsError;
using Operation = orchestrator::Operation<HttpProviderAuth, config::Credentials, CredentialsError>;
using OE = OrchestratorError<CredentialsError>;

}  // namespace

void HttpProviderAuth::debug(Formatter& f) const {
  f.debug_struct("HttpProviderAuth").field("authorization", authorization).finish();
}

RetryAction HttpCredentialRetryClassifier::classify_retry(const InterceptorContext& ctx) const {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const interceptors::Error* op = outcome->error().as_operation_error();
  if (op == nullptr) return RetryAction::no_action_indicated();
  const CredentialsError* err = op->downcast_ref<CredentialsError>();
  if (err == nullptr || err->kind() != CredentialsError::Kind::Unhandled) return RetryAction::no_action_indicated();
  const http::Response* response = ctx.response();
  if (response == nullptr || !response->status().is_success()) return RetryAction::no_action_indicated();
  return RetryAction::retry_indicated({retry::ErrorKind::ServerError, std::nullopt});
}

std::expected<config::Credentials, CredentialsError> parse_response(std::string_view provider_name,
                                                                    const http::Response& response) {
  if (!response.status().is_success()) {
    return std::unexpected(CredentialsError::provider_error("Non-success status from HTTP credential provider: " +
                                                            debug_string(response.status())));
  }
  const std::string_view body = response.body().bytes().value_or("");
  if (auto bad = utf8_error_position(body))
    return std::unexpected(CredentialsError::unhandled(box_error(Utf8Error(*bad))));
  auto doc = json_credentials::parse_json_credentials(body);
  if (!doc) return std::unexpected(CredentialsError::unhandled(box_error(std::move(doc.error()))));
  if (const auto* coded = std::get_if<json_credentials::CodedError>(&*doc)) {
    return std::unexpected(
        CredentialsError::provider_error("failed to load credentials [" + coded->code + "]: " + coded->message));
  }
  const auto& creds = std::get<json_credentials::RefreshableCredentials>(*doc);
  return config::Credentials(creds.access_key_id, creds.secret_access_key.inner_secret(),
                             creds.session_token.inner_secret(), creds.expiration, provider_name);
}

struct HttpCredentialProvider::Impl {
  Operation operation;
};

void HttpCredentialProvider::debug(Formatter& f) const {
  f.debug_struct("HttpCredentialProvider").field("operation", impl_->operation).finish();
}

HttpCredentialProvider Builder::build(std::string_view provider_name, std::string endpoint, std::string path) const {
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  Layer layer(CowStr("SensitiveOutput"));
  layer.store_put(orchestrator::SensitiveOutput{});
  layer.store_put(TimeoutConfig{CanDisable<Duration>::set(Duration::from_secs(2)),
                                CanDisable<Duration>::set(Duration::from_secs(5)), CanDisable<Duration>::unset(),
                                CanDisable<Duration>::unset()});
  RuntimeComponentsBuilder components("HttpCredentialProvider");
  components.set_http_client(config.http_client());
  components.set_time_source(config.time_source());

  auto builder = orchestrator::OperationBuilder<HttpProviderAuth, config::Credentials, CredentialsError>()
                     .service_name("HttpCredentialProvider")
                     .operation_name("LoadCredentials")
                     .interceptor(orchestrator::ConnectionPoisoningInterceptor())
                     .endpoint_url(std::move(endpoint))
                     .no_auth();
  if (config.sleep_impl()) {
    RetryConfig retry;
    retry.mode = retry::RetryMode::Standard;
    retry.max_attempts = 3;
    retry.initial_backoff = Duration::from_secs(1);
    retry.max_backoff = Duration::from_secs(20);
    retry.reconnect_mode = ReconnectMode::ReconnectOnTransientError;
    retry.use_static_exponential_base = false;
    builder = std::move(builder).standard_retry(retry);
    components = std::move(components)
                     .with_retry_classifier(SharedRetryClassifier::make(HttpCredentialRetryClassifier()))
                     .with_retry_classifier(
                         SharedRetryClassifier::make(orchestrator::TransientErrorClassifier<CredentialsError>()))
                     .with_retry_classifier(SharedRetryClassifier::make(orchestrator::HttpStatusCodeClassifier()));
    components.set_sleep_impl(config.sleep_impl());
  } else {
    builder = std::move(builder).no_retry();
  }
  // The name outlives the provider: callers pass fixed texts.
  const std::string name(provider_name);
  Operation operation =
      std::move(builder)
          .runtime_plugin(StaticRuntimePlugin()
                              .with_config(FrozenLayer(std::move(layer)))
                              .with_runtime_components(std::move(components)))
          .serializer([path = std::move(path)](HttpProviderAuth auth) -> std::expected<http::Request, BoxError> {
            auto uri = http::Uri::parse(path);
            if (!uri) return std::unexpected(box_error(std::move(uri.error())));
            http::Request request(SdkBody::empty(), std::move(*uri), http::Method::get());
            request.headers_mut().insert("accept", "application/json");
            if (auth.authorization) request.headers_mut().insert("authorization", std::move(*auth.authorization));
            return request;
          })
          .deserializer([name](const http::Response& response) -> std::expected<config::Credentials, OE> {
            auto parsed = parse_response(name, response);
            if (!parsed) return std::unexpected(OE::operation(std::move(parsed.error())));
            return std::move(*parsed);
          })
          .build();
  return HttpCredentialProvider(
      std::make_shared<const HttpCredentialProvider::Impl>(HttpCredentialProvider::Impl{std::move(operation)}));
}

boost::asio::awaitable<config::CredentialsResult> HttpCredentialProvider::credentials(
    std::optional<http::HeaderValue> authorization) const {
  auto impl = impl_;
  // Named, not temporaries of the co_await expression: GCC 12 destroys those
  // twice.
  HttpProviderAuth input{std::move(authorization)};
  auto pending = impl->operation.invoke(std::move(input));
  auto result = co_await std::move(pending);
  if (result) co_return std::move(*result);
  if (const CredentialsError* own = result.error().as_service_error()) co_return std::unexpected(*own);
  co_return std::unexpected(CredentialsError::unhandled(box_error(std::move(result.error()))));
}

}  // namespace quillon::sdk::http_credential_provider
