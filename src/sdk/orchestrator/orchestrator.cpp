#include "sdk/orchestrator/orchestrator.hpp"

#include "log/log.hpp"
#include "sdk/body/byte_stream_error.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/auth.hpp"
#include "sdk/orchestrator/endpoints.hpp"
#include "sdk/orchestrator/hooks.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/log_forms.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/orchestrator/task_executor.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/timeout_merge.hpp"
#include "support/async/asio_alias.hpp"
#include "support/secure_wipe.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kOrchestratorTarget = "forgel_runtime::client::orchestrator";
constexpr std::string_view kEndpointTarget = "forgel_runtime::client::orchestrator::endpoints";
constexpr std::string_view kAuthTarget = "forgel_runtime::client::orchestrator::auth";
constexpr std::string_view kHttpTarget = "forgel_runtime::client::orchestrator::http";

using OrchErr = interceptors::OrchestratorErr;
using interceptors::OutputOrError;

// A span of the operation: marks where a phase starts and ends in a trace.
class Span {
 public:
  Span(std::string_view name, std::string fields = {}) : name_(name) {
    log::trace(kOrchestratorTarget, "-> {}{}{}", name_, fields.empty() ? "" : " ", fields);
  }
  ~Span() { log::trace(kOrchestratorTarget, "<- {}", name_); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string_view name_;
};

struct OpState {
  OpState(interceptors::Input input, StopPoint stop) : ctx(std::move(input)), stop_point(stop) {}
  InterceptorContext ctx;
  ConfigBag cfg;
  std::shared_ptr<const RuntimeComponents> rc;
  StopPoint stop_point;
};
using State = std::shared_ptr<OpState>;

void halt(InterceptorContext& ctx, OrchErr error) {
  log::debug(kOrchestratorTarget, "encountered orchestrator error; halting");
  ctx.fail(std::move(error));
}

void carry_on(InterceptorContext& ctx, OrchErr error) {
  log::debug(kOrchestratorTarget, "encountered orchestrator error; continuing err={}", dbg(error));
  ctx.fail(std::move(error));
}

// Runs a hook; on failure records it by `on_error` and answers false.
template <class Run>
bool hook(InterceptorContext& ctx, Run&& run, void (*on_error)(InterceptorContext&, OrchErr)) {
  HookRun r = run();
  if (r) return true;
  on_error(ctx, OrchErr::interceptor(std::move(r.error())));
  return false;
}

BoxError text_error(std::string_view text) {
  return box_error(TextError(CowStr(std::string(text))));
}

// ---------------------------------------------------------------------------
// One attempt

asio::awaitable<VoidResult> orchestrate_auth(State s) {
  InterceptorContext& ctx = s->ctx;
  ConfigBag& cfg = s->cfg;
  const RuntimeComponents& rc = *s->rc;
  const auto* params = cfg.load<AuthSchemeOptionResolverParams>();
  if (params == nullptr) internal_fault("auth scheme option resolver params must be set");
  auto options = rc.auth_scheme_option_resolver()->resolve_auth_scheme_options(*params);
  if (!options) co_return std::unexpected(std::move(options.error()));
  const Endpoint* stored = cfg.load<Endpoint>();
  if (stored == nullptr) internal_fault("endpoint added to config bag by endpoint orchestrator");
  const Endpoint endpoint = *stored;
  log::trace(kAuthTarget, "orchestrating auth auth_scheme_option_resolver_params={} auth_scheme_options={}",
             dbg(*params), dbg(*options));

  ExploredList explored;
  for (const AuthSchemeId id : *options) {
    std::optional<SharedAuthScheme> scheme = rc.auth_scheme(id);
    if (!scheme) {
      explored.push(id, ExploredOutcome::NoAuthScheme);
      continue;
    }
    std::optional<SharedIdentityResolver> resolver = (*scheme)->identity_resolver(rc);
    if (!resolver) {
      explored.push(id, ExploredOutcome::NoIdentityResolver);
      continue;
    }
    const SharedIdentityCache cache = resolver->cache_location() == IdentityCacheSite::IdentityResolverCache
                                          ? IdentityCache::no_cache()
                                          : rc.identity_cache();
    const Sign& signer = (*scheme)->signer();
    if (log::enabled(log::Level::Trace, kAuthTarget)) {
      std::string signer_text;
      Formatter sf(signer_text);
      signer.debug(sf);
      log::trace(kAuthTarget,
                 "resolved auth scheme, identity cache, identity resolver, and signing implementation auth_scheme={} "
                 "identity_cache={} identity_resolver={} signer={}",
                 dbg(*scheme), dbg(cache), dbg(*resolver), signer_text);
    }
    auto config = extract_endpoint_auth_scheme_config(endpoint, id);
    if (!config) {
      if (config.error().is_missing_endpoint_config()) {
        explored.push(id, ExploredOutcome::MissingEndpointConfig);
        continue;
      }
      co_return std::unexpected(box_error(std::move(config.error())));
    }
    if (log::enabled(log::Level::Trace, kAuthTarget)) {
      log::trace(kAuthTarget, "extracted auth scheme endpoint config auth_scheme_endpoint_config={}",
                 *config != nullptr ? debug_string(**config) : std::string("AuthSchemeEndpointConfig(None)"));
    }
    IdentityFuture pending = cache->resolve_cached_identity(*resolver, rc, cfg);
    std::expected<Identity, BoxError> identity = co_await IdentityFuture::wait(std::move(pending));
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    log::trace(kAuthTarget, "resolved identity identity={}", dbg(*identity));
    log::trace(kAuthTarget, "signing request");
    http::Request* request = ctx.request_mut();
    if (request == nullptr) internal_fault("set during serialization");
    co_return signer.sign_http_request(*request, *identity, *config, rc, cfg);
  }
  co_return std::unexpected(box_error(NoMatchingAuthSchemeError(explored)));
}

asio::awaitable<void> try_attempt(State s) {
  InterceptorContext& ctx = s->ctx;
  ConfigBag& cfg = s->cfg;
  const RuntimeComponents& rc = *s->rc;
  const Interceptors hooks(rc.interceptors());

  if (!hook(
          ctx, [&] { return hooks.read_before_attempt(ctx, rc, cfg); }, halt))
    co_return;

  {
    Span span("orchestrate_endpoint");
    log::trace(kEndpointTarget, "orchestrating endpoint resolution");
    const auto* params = cfg.load<EndpointResolverParams>();
    if (params == nullptr) internal_fault("endpoint resolver params must be set");
    std::optional<EndpointPrefix> prefix;
    if (const auto* p = cfg.load<EndpointPrefix>()) prefix = *p;
    log::debug(kEndpointTarget, "resolving endpoint endpoint_params={} endpoint_prefix={}", dbg(*params), dbg(prefix));
    if (ctx.request() == nullptr) internal_fault("set during serialization");
    EndpointFuture pending = rc.endpoint_resolver()->resolve_endpoint(*params);
    std::expected<Endpoint, BoxError> endpoint = co_await EndpointFuture::wait(std::move(pending));
    if (!endpoint) {
      halt(ctx, OrchErr::other(std::move(endpoint.error())));
      co_return;
    }
    log::debug(kEndpointTarget, "will use endpoint {}", dbg(*endpoint));
    if (auto applied = apply_endpoint(*ctx.request_mut(), *endpoint, prefix ? &*prefix : nullptr); !applied) {
      halt(ctx, OrchErr::other(std::move(applied.error())));
      co_return;
    }
    cfg.interceptor_state().store_put(std::move(*endpoint));
  }

  if (!hook(
          ctx, [&] { return hooks.modify_before_signing(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.read_before_signing(ctx, rc, cfg); }, halt))
    co_return;

  VoidResult auth = co_await orchestrate_auth(s);
  if (!auth) {
    halt(ctx, OrchErr::other(std::move(auth.error())));
    co_return;
  }

  if (!hook(
          ctx, [&] { return hooks.read_after_signing(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.modify_before_transmit(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.read_before_transmit(ctx, rc, cfg); }, halt))
    co_return;

  if (s->stop_point == StopPoint::BeforeTransmit) {
    log::debug(kOrchestratorTarget, "ending orchestration early because the stop point is `BeforeTransmit`");
    co_return;
  }

  {
    ctx.enter_transmit_phase();
    std::optional<http::Request> request = ctx.take_request();
    if (!request) internal_fault("set during serialization");
    log::trace(kOrchestratorTarget, "transmitting request request={}", dbg(BodilessRequest{*request}));
    std::optional<SharedHttpClient> client = rc.http_client();
    if (!client) {
      halt(ctx, OrchErr::other(missing_http_client_error()));
      co_return;
    }
    const TimeoutConfig* timeouts = cfg.load<TimeoutConfig>();
    if (timeouts == nullptr) internal_fault("timeout config must be set");
    HttpConnectorSettings settings;
    settings.connect_timeout = timeouts->connect_timeout.value();
    settings.read_timeout = timeouts->read_timeout.value();
    SharedHttpConnector connector = (*client)->http_connector(settings, &rc);
    asio::awaitable<std::expected<http::Response, ConnectorError>> call =
        maybe_upload_throughput_check(cfg, rc, connector.call(std::move(*request)));
    std::expected<http::Response, ConnectorError> response = co_await std::move(call);
    if (!response) {
      halt(ctx, OrchErr::connector(std::move(response.error())));
      co_return;
    }
    log::trace(kOrchestratorTarget, "received response from service response={}", dbg(BodilessResponse{*response}));
    ctx.set_response(std::move(*response));
    ctx.enter_before_deserialization_phase();
  }

  if (!hook(
          ctx, [&] { return hooks.read_after_transmit(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.modify_before_deserialization(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.read_before_deserialization(ctx, rc, cfg); }, halt))
    co_return;

  ctx.enter_deserialization_phase();
  std::optional<OutputOrError> result;
  {
    Span span("deserialization");
    http::Response* response = ctx.response_mut();
    if (response == nullptr) internal_fault("set during transmit");
    const auto* stored = cfg.load<SharedResponseDeserializer>();
    if (stored == nullptr) internal_fault("a request deserializer must be in the config bag");
    const SharedResponseDeserializer deserializer = *stored;
    {
      Span streaming("deserialize_streaming");
      result = deserializer->deserialize_streaming(*response);
    }
    if (!result) {
      std::expected<Bytes, BoxError> body;
      {
        Span read("read_body");
        SdkBody taken = response->take_body();
        body = co_await client::collect_body(std::move(taken));
      }
      if (!body) {
        result = std::unexpected(OrchErr::response(std::move(body.error())));
      } else {
        Span nonstreaming("deserialize_nonstreaming");
        response->body_mut() = SdkBody::from(std::move(*body));
        log_response_body(*response, cfg);
        result = deserializer->deserialize_nonstreaming(*response);
      }
    }
  }
  if (log::enabled(log::Level::Trace, kOrchestratorTarget)) {
    log::trace(kOrchestratorTarget, "output_or_error={}",
               *result ? debug_string(**result) : "Err(" + debug_string(result->error()) + ")");
  }
  ctx.set_output_or_error(std::move(*result));
  ctx.enter_after_deserialization_phase();

  hook(
      ctx, [&] { return hooks.read_after_deserialization(ctx, rc, cfg); }, halt);
}

void finally_attempt(const State& s) {
  InterceptorContext& ctx = s->ctx;
  ConfigBag& cfg = s->cfg;
  const RuntimeComponents& rc = *s->rc;
  const Interceptors hooks(rc.interceptors());
  hook(
      ctx, [&] { return hooks.modify_before_attempt_completion(ctx, rc, cfg); }, carry_on);
  hook(
      ctx, [&] { return hooks.read_after_attempt(ctx, rc, cfg); }, carry_on);
}

using AttemptResult = std::expected<void, SdkError<interceptors::Error>>;

asio::awaitable<AttemptResult> run_attempt(State s, std::uint32_t i) {
  log::debug(kOrchestratorTarget, "beginning attempt #{}", i);
  {
    Span span("try_attempt", "attempt=" + std::to_string(i));
    co_await try_attempt(s);
  }
  {
    Span span("finally_attempt", "attempt=" + std::to_string(i));
    finally_attempt(s);
  }
  co_return AttemptResult();
}

// ---------------------------------------------------------------------------
// The operation

asio::awaitable<void> try_op(State s) {
  InterceptorContext& ctx = s->ctx;
  ConfigBag& cfg = s->cfg;
  const RuntimeComponents& rc = *s->rc;
  const Interceptors hooks(rc.interceptors());

  if (!hook(
          ctx, [&] { return hooks.modify_before_serialization(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.read_before_serialization(ctx, rc, cfg); }, halt))
    co_return;

  ctx.enter_serialization_phase();
  {
    Span span("serialization");
    const auto* stored = cfg.load<SharedRequestSerializer>();
    if (stored == nullptr) internal_fault("request serializer must be in the config bag");
    const SharedRequestSerializer serializer = *stored;
    std::optional<interceptors::Input> input = ctx.take_input();
    if (!input) internal_fault("input set at this point");
    std::expected<http::Request, BoxError> request = serializer->serialize_input(std::move(*input), cfg);
    if (!request) {
      halt(ctx, OrchErr::other(std::move(request.error())));
      co_return;
    }
    ctx.set_request(std::move(*request));
  }

  if (const auto* loaded = cfg.load<LoadedRequestBody>(); loaded != nullptr && loaded->is_requested()) {
    log::debug(kOrchestratorTarget, "loading request body into memory");
    http::Request* request = ctx.request_mut();
    if (request == nullptr) internal_fault("set above");
    SdkBody taken = request->take_body();
    std::expected<Bytes, BoxError> body = co_await client::collect_body(std::move(taken));
    if (!body) {
      halt(ctx, OrchErr::other(box_error(byte_stream::error::Error::streaming_error(std::move(body.error())))));
      co_return;
    }
    request->body_mut() = SdkBody::from(Bytes(*body));
    cfg.interceptor_state().store_put(LoadedRequestBody::loaded(std::move(*body)));
  }

  ctx.enter_before_transmit_phase();
  if (!hook(
          ctx, [&] { return hooks.read_after_serialization(ctx, rc, cfg); }, halt))
    co_return;
  if (!hook(
          ctx, [&] { return hooks.modify_before_retry_loop(ctx, rc, cfg); }, halt))
    co_return;

  {
    std::expected<AttemptDecision, BoxError> decision = rc.retry_strategy()->should_attempt_initial_request(rc, cfg);
    if (!decision) {
      halt(ctx, OrchErr::other(std::move(decision.error())));
      co_return;
    }
    if (decision->is_never()) {
      halt(ctx,
           OrchErr::other(text_error(
               "the retry strategy indicates that an initial request shouldn't be made, but it didn't specify why")));
      co_return;
    }
    if (auto delay = decision->delay()) {
      std::optional<SharedAsyncSleep> sleep = rc.sleep_impl();
      if (!sleep) {
        halt(ctx, OrchErr::other(text_error("the retry strategy requested a delay before sending the initial request, "
                                            "but no 'async sleep' implementation was set")));
        co_return;
      }
      // The delay counts from here; the event follows so that whoever waits
      // for it knows the wait has begun.
      Sleep wait = sleep->sleep(*delay);
      log::debug(kOrchestratorTarget, "retry strategy has OKed initial request after a {} delay", dbg(*delay));
      co_await std::move(wait).into_awaitable();
    } else {
      log::debug(kOrchestratorTarget, "retry strategy has OKed initial request");
    }
  }

  ctx.save_checkpoint();
  struct Backoff {
    Duration delay;
    Sleep sleep;
  };
  std::optional<Backoff> backoff;
  for (std::uint32_t i = 1;; ++i) {
    log::trace(kOrchestratorTarget, "checking if context can be rewound for attempt #{}", i);
    if (ctx.rewind() == interceptors::RewindOutcome::CannotRewind) {
      log::debug(kOrchestratorTarget, "request cannot be retried since the request body cannot be cloned");
      backoff.reset();
      break;
    }
    cfg.interceptor_state().store_put(RequestAttempts{i});
    if (backoff) {
      Backoff wait = std::move(*backoff);
      backoff.reset();
      log::debug(kOrchestratorTarget, "delaying for {}", dbg(wait.delay));
      co_await std::move(wait.sleep).into_awaitable();
    }
    MaybeTimeoutConfig attempt_timeout = MaybeTimeoutConfig::make(rc, cfg, TimeoutKind::OperationAttempt);
    log::trace(kOrchestratorTarget, "attempt_timeout_config={}", dbg(attempt_timeout));
    asio::awaitable<AttemptResult> attempt = maybe_timeout(run_attempt(s, i), std::move(attempt_timeout));
    AttemptResult finished = co_await std::move(attempt);
    if (!finished) carry_on(ctx, OrchErr::timeout(std::move(finished.error()).into_source()));

    std::expected<AttemptDecision, BoxError> decision = rc.retry_strategy()->should_attempt_retry(ctx, rc, cfg);
    if (!decision) {
      halt(ctx, OrchErr::other(std::move(decision.error())));
      co_return;
    }
    if (decision->is_never()) {
      log::debug(kOrchestratorTarget, "a retry is either unnecessary or not possible, exiting attempt loop");
      break;
    }
    if (auto delay = decision->delay()) {
      std::optional<SharedAsyncSleep> sleep = rc.sleep_impl();
      if (!sleep) {
        halt(ctx, OrchErr::other(text_error("the retry strategy requested a delay before sending the retry request, "
                                            "but no 'async sleep' implementation was set")));
        co_return;
      }
      backoff.emplace(Backoff{*delay, sleep->sleep(*delay)});
    }
  }
}

void finally_op(const State& s) {
  InterceptorContext& ctx = s->ctx;
  ConfigBag& cfg = s->cfg;
  const RuntimeComponents& rc = *s->rc;
  const Interceptors hooks(rc.interceptors());
  hook(
      ctx, [&] { return hooks.modify_before_completion(ctx, rc, cfg); }, carry_on);
  hook(
      ctx, [&] { return hooks.read_after_execution(ctx, rc, cfg); }, carry_on);
}

asio::awaitable<OperationResult> run_operation(State s) {
  if (!s->ctx.is_failed()) {
    Span span("try_op");
    co_await try_op(s);
  }
  {
    Span span("finally_op");
    finally_op(s);
  }
  if (s->ctx.is_failed()) {
    auto finalized = std::move(s->ctx).finalize();
    if (finalized) internal_fault("it is failed");
    co_return std::unexpected(std::move(finalized.error()));
  }
  co_return std::move(s->ctx);
}

}  // namespace

void LoadedRequestBody::debug(Formatter& f) const {
  switch (state_) {
    case 0: f.write("NotNeeded"); return;
    case 1: f.write("Requested"); return;
    default: f.debug_tuple("Loaded").field(bytes_).finish(); return;
  }
}

BoxError missing_http_client_error() {
  return text_error(
      "No HTTP client was available to send this request. Use the default plugins (which bring the HTTPS client) or "
      "set an HTTP client on the client's configuration.");
}

std::expected<RuntimeComponents, BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& cfg,
                                                               const RuntimePlugins& plugins) {
  Span span("apply_configuration");
  std::expected<RuntimeComponentsBuilder, BoxError> client = plugins.apply_client_configuration(cfg);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto r = Interceptors(client->interceptors()).read_before_execution(false, ctx, cfg); !r) {
    carry_on(ctx, OrchErr::interceptor(std::move(r.error())));
  }
  std::expected<RuntimeComponentsBuilder, BoxError> operation = plugins.apply_operation_configuration(cfg);
  if (!operation) return std::unexpected(std::move(operation.error()));
  if (auto r = Interceptors(operation->interceptors()).read_before_execution(true, ctx, cfg); !r) {
    carry_on(ctx, OrchErr::interceptor(std::move(r.error())));
  }
  auto built =
      RuntimeComponentsBuilder("merged orchestrator components").merge_from(*client).merge_from(*operation).build();
  if (!built) return std::unexpected(box_error(std::move(built.error())));
  const TimeoutConfig timeouts = cfg.load<MergeTimeoutConfig>();
  log::debug(kOrchestratorTarget, "timeout settings for this operation: {}", dbg(timeouts));
  cfg.interceptor_state().store_put(timeouts);
  if (auto valid = built->validate_final_config(cfg); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*built);
}

asio::awaitable<OperationResult> invoke_with_stop_point(std::string service_name, std::string operation_name,
                                                        interceptors::Input input, RuntimePlugins plugins,
                                                        StopPoint stop_point) {
  Span span("invoke", "rpc.service=" + service_name + " rpc.method=" + operation_name);
  State s = std::make_shared<OpState>(std::move(input), stop_point);
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  s->cfg.interceptor_state().store_put(TaskExecutor{executor});
  std::expected<RuntimeComponents, BoxError> rc = apply_configuration(s->ctx, s->cfg, plugins);
  if (!rc) co_return std::unexpected(SdkError<interceptors::Error>::construction_failure(std::move(rc.error())));
  s->rc = std::make_shared<const RuntimeComponents>(std::move(*rc));
  log::trace(kOrchestratorTarget, "runtime_components={}", dbg(*s->rc));
  MaybeTimeoutConfig operation_timeout = MaybeTimeoutConfig::make(*s->rc, s->cfg, TimeoutKind::Operation);
  log::trace(kOrchestratorTarget, "operation_timeout_config={}", dbg(operation_timeout));
  asio::awaitable<OperationResult> body = maybe_timeout(run_operation(s), std::move(operation_timeout));
  OperationResult result = co_await std::move(body);
  co_return result;
}

void log_response_body(const http::Response& response, const ConfigBag& cfg) {
  if (!log::enabled(log::Level::Trace, kHttpTarget)) return;
  if (cfg.load<SensitiveOutput>() != nullptr) {
    const char* value = std::getenv("LOG_SENSITIVE_BODIES");
    std::string_view text = value != nullptr ? value : "";
    const bool on = text.size() == 4 && (text[0] | 0x20) == 't' && (text[1] | 0x20) == 'r' && (text[2] | 0x20) == 'u' &&
                    (text[3] | 0x20) == 'e';
    if (!on) {
      log::trace(kHttpTarget,
                 "read HTTP response body response=** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true");
      return;
    }
    log::warn(kHttpTarget, "LOG_SENSITIVE_BODIES is on: a response body that carries secrets is written to the log");
    // The line holds the secret: it is built in one buffer that never grows
    // (no copy is left behind) and wiped once written.
    const std::string_view body = response.body().bytes().value_or("");
    std::string line;
    Formatter f(line);
    f.write("read HTTP response body response=");
    BodilessResponse{response}.debug(f);
    line.reserve(line.size() + 4 * body.size() + 8);  // before any secret byte is in it
    const std::size_t marker = line.rfind("\"** REDACTED **\"");
    line.replace(marker, std::string_view("\"** REDACTED **\"").size(), "b\"");
    std::size_t at = marker + 2;
    for (unsigned char c : body) {
      char escaped[5] = {};
      std::size_t n = 0;
      if (c == '"' || c == '\\') {
        escaped[n++] = '\\';
        escaped[n++] = static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7F) {
        escaped[n++] = static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        escaped[n++] = '\\';
        escaped[n++] = 'x';
        escaped[n++] = kHex[c >> 4];
        escaped[n++] = kHex[c & 15];
      }
      line.insert(at, escaped, n);
      at += n;
    }
    line.insert(at, "\"");
    log::emit(log::Level::Trace, kHttpTarget, line);
    support::wipe_and_verify(line.data(), line.capacity());
    return;
  }
  log::trace(kHttpTarget, "read HTTP response body response={}", dbg(response));
}

}  // namespace quillon::sdk::orchestrator
