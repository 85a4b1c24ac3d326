/*
 * Runs a whole operation without a network or real waiting. `test_plugins` turns an `OpSetup` into
 * runtime plugins and `run_op` hands them to the orchestrator, whose request ends up at
 * `ScriptedClient` and whose reply goes through `TestDeserializer`. The client's `State` is shared
 * by the test, every connector and the connection callbacks; the test thread and the loop thread
 * both use it, so its queue and records are guarded by its mutex. Replies should be queued before
 * the operation starts, because a call that finds the queue empty hangs.
 */
#pragma once
// What the orchestrator's tests share: a loop thread that runs operations
// while the test moves the manual clock, an HTTP client that plays scripted
// replies (or hangs until cancelled), a modeled service error, and the
// plugins of a small operation over both.

#include "sdk/orchestrator/auth.hpp"
#include "sdk/orchestrator/body_guards.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/defaults.hpp"
#include "sdk/orchestrator/endpoints.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/orchestrator/partition.hpp"
#include "sdk/orchestrator/rate_limiter.hpp"
#include "sdk/orchestrator/stalled_stream.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "sdk/types/timeout_config.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/notify.hpp"
#include "tests/sdk/test_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quillon::sdk::orchestrator::testkit {

using fixture::Loop;

// The modeled error of the test operation: a non-2xx reply.
class ServiceFault final : public Error {
 public:
  // `kind` is the fault's own view of whether it can be retried. `TestDeserializer` passes only a
  // status, so it is empty for the faults made there.
  ServiceFault(std::uint16_t status, std::optional<retry::ErrorKind> kind = std::nullopt)
      : status_(status), kind_(kind) {}
  std::uint16_t status() const noexcept { return status_; }
  std::optional<retry::ErrorKind> retryable_error_kind() const { return kind_; }
  void display(Formatter& f) const override { f.write_fmt("service fault {}", status_); }
  void debug(Formatter& f) const override { f.debug_struct("ServiceFault").field("status", status_).finish(); }

 private:
  std::uint16_t status_;
  std::optional<retry::ErrorKind> kind_;
};

// `kind` decides which fields count: `Respond` reads `status`, `body` and `headers`, `Fail` reads
// only `error`, and `Hang` reads none. A `Fail` reply must have `error` set, since `call`
// dereferences it without a check.
struct ScriptedReply {
  enum class Kind { Respond, Fail, Hang } kind = Kind::Respond;
  std::uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<ConnectorError> error;
};

inline ScriptedReply respond(std::uint16_t status, std::string body = {}) {
  return ScriptedReply{ScriptedReply::Kind::Respond, status, std::move(body), {}, std::nullopt};
}
inline ScriptedReply fail(ConnectorError e) {
  return ScriptedReply{ScriptedReply::Kind::Fail, 0, {}, {}, std::move(e)};
}
inline ScriptedReply hang() {
  return ScriptedReply{ScriptedReply::Kind::Hang, 0, {}, {}, std::nullopt};
}

// Plays one scripted reply per call; a hanging call waits until cancelled.
class ScriptedClient final : public HttpClient, public HttpConnector {
 public:
  struct State {
    std::mutex mutex;
    std::deque<ScriptedReply> replies;
    std::vector<std::string> requests;  // "METHOD uri"
    // Gets one entry each time a connector is asked for, not one per request.
    std::vector<HttpConnectorSettings> settings;
    // Goes up when the poison callback of a captured connection runs.
    std::size_t poisoned = 0;
    // Hanging calls wait on this. `notify_waiters` on it releases them, which lets a test end with
    // a call still open.
    support::Notify never;
    // Signalled at every call, for a test that moves a manual clock only once
    // a request has gone out.
    std::condition_variable called;
    bool wait_for_requests(std::size_t count) {
      std::unique_lock lock(mutex);
      // The predicate looks at the recorded requests, so one that went out before the wait began
      // still counts. False means that a minute of real time passed without enough of them.
      return called.wait_for(lock, std::chrono::minutes(1), [&] { return requests.size() >= count; });
    }
  };
  explicit ScriptedClient(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void debug(Formatter& f) const override { f.write("ScriptedClient"); }
  SharedHttpConnector http_connector(const HttpConnectorSettings& s, const RuntimeComponents*) const override {
    {
      std::lock_guard lock(state_->mutex);
      state_->settings.push_back(s);
    }
    // The new connector gets the same `State`, so all connectors draw from one reply queue and add
    // to one request list.
    return SharedHttpConnector(Shared<HttpConnector>(std::make_shared<const ScriptedClient>(state_)));
  }
  HttpConnectorFuture call(http::Request request) const override {
    // Only a request that carries the capture slot gets a retriever. The callbacks hold the
    // `State` itself rather than this client, so they can run after the client is gone. The poison
    // callback takes the mutex, which is not recursive, so it must not be run by code that already
    // holds it.
    if (const auto* slot = request.extensions().get<CaptureForgelConnection>()) {
      auto state = state_;
      slot->set_connection_retriever([state] {
        return ConnectionMetadataBuilder()
            .proxied(false)
            .poison_fn([state] {
              std::lock_guard lock(state->mutex);
              ++state->poisoned;
            })
            .build();
      });
    }
    // The request is recorded and its reply taken under one lock, so concurrent calls cannot get
    // the same reply. The response is built after the lock is released.
    ScriptedReply reply;
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back(std::string(request.method().as_str()) + " " + std::string(request.uri().as_string()));
      // A call beyond the script waits instead of failing. A test that sends one request too many
      // therefore shows up as an operation that does not finish.
      if (state_->replies.empty()) {
        reply = hang();
      } else {
        reply = std::move(state_->replies.front());
        state_->replies.pop_front();
      }
    }
    // The request is already in the list at this point, so a woken `wait_for_requests` finds it
    // counted.
    state_->called.notify_all();
    switch (reply.kind) {
      case ScriptedReply::Kind::Respond: {
        // `value()` throws if `try_from` rejects the scripted status, so a `Respond` reply needs a
        // valid one.
        http::Response response(http::StatusCode::try_from(reply.status).value(), SdkBody::from(std::move(reply.body)));
        for (auto& [n, v] : reply.headers) response.headers_mut().append(n, v);
        return HttpConnectorFuture::ready(std::move(response));
      }
      case ScriptedReply::Kind::Fail: return HttpConnectorFuture::ready(std::unexpected(std::move(*reply.error)));
      case ScriptedReply::Kind::Hang: break;
    }
    return HttpConnectorFuture::boxed(wait_forever(state_));
  }

 private:
  // Static, with the `State` passed by value: the coroutine frame keeps the `State` alive while
  // suspended and does not depend on the client object.
  static asio::awaitable<std::expected<http::Response, ConnectorError>> wait_forever(std::shared_ptr<State> s) {
    support::Notify never = s->never;
    co_await never.notified();
    // Reached only after `never` is notified. The call then ends as a connector error, so the
    // operation waiting on it can finish.
    co_return std::unexpected(ConnectorError::other(box_error(TextError(CowStr("woken"))), std::nullopt));
  }
  std::shared_ptr<State> state_;
};

inline std::expected<http::Request, BoxError> serialize(std::string input) {
  return http::Request(SdkBody::from(std::move(input)), http::Uri::parse("/op").value(), http::Method::post());
}

class TestSerializer final : public SerializeRequest {
 public:
  // True gives a body made from a string held in memory; false gives a stream that can be read
  // only once.
  explicit TestSerializer(bool replayable = true) : replayable_(replayable) {}
  void debug(Formatter& f) const override { f.write("TestSerializer"); }
  std::expected<http::Request, BoxError> serialize_input(interceptors::Input input, ConfigBag&) const override {
    const std::string* text = input.downcast_ref<std::string>();
    // An input that is not a `std::string` gives a null pointer here and is sent as an empty body.
    if (replayable_) return serialize(text != nullptr ? *text : "");
    // A one-shot stream: nothing can rebuild it for a retry.
    struct Once final : http::LegacyBody {
      bool done = false;
      http::Poll<http::DataResult> poll_data(http::Context&) override {
        // `std::exchange` tests and sets the flag in one step: the first poll returns the chunk
        // and each later one returns an empty result, which marks the end of the data.
        if (std::exchange(done, true)) return http::DataResult();
        return http::DataResult(Bytes::copy_from("stream"));
      }
      http::Poll<http::TrailersResult> poll_trailers(http::Context&) override { return http::TrailersResult(); }
      bool is_end_stream() const override { return done; }
      http::SizeHint size_hint() const override { return {}; }
    };
    return http::Request(SdkBody::from_body(std::make_unique<Once>()), http::Uri::parse("/op").value(),
                         http::Method::post());
  }

 private:
  bool replayable_;
};

// 2xx: the body as a string; otherwise a `ServiceFault`.
class TestDeserializer final : public DeserializeResponse {
 public:
  void debug(Formatter& f) const override { f.write("TestDeserializer"); }
  interceptors::OutputOrError deserialize_nonstreaming(const http::Response& response) const override {
    if (response.status().is_success()) {
      // `bytes()` may hold nothing, and such a body becomes an empty string rather than an error.
      return interceptors::Output::erase(std::string(response.body().bytes().value_or("")));
    }
    return std::unexpected(
        interceptors::OrchestratorErr::operation(interceptors::Error::erase(ServiceFault(response.status().as_u16()))));
  }
};

// The defaults describe the plainest run: one attempt, no time-outs and no stalled-stream
// protection. A test changes only the fields it is about. `partition` also names the retry
// partition, so setups with different names do not share a token bucket.
struct OpSetup {
  std::string partition;
  std::uint32_t max_attempts = 1;
  Duration initial_backoff = Duration::from_secs(1);
  TimeoutConfig timeouts = TimeoutConfig::disabled();
  bool replayable = true;
  bool stalled_stream = false;
  ReconnectMode reconnect = ReconnectMode::ReconnectOnTransientError;
  std::optional<SharedRetryStrategy> strategy;
  std::optional<SharedHttpClient> http_client;  // else the scripted one
  std::string endpoint = "https://service.test";
  std::vector<interceptors::SharedInterceptor> client_interceptors;
  std::vector<interceptors::SharedInterceptor> operation_interceptors;
};

// The default plugins under a plugin that puts in the manual clock, the
// scripted client, the serializer pair and the retry and time-out settings.
inline RuntimePlugins test_plugins(const OpSetup& s, const ManualClock& clock,
                                   std::shared_ptr<ScriptedClient::State> http) {
  Layer layer(CowStr("test"));
  layer.store_put(SharedRequestSerializer::make(TestSerializer(s.replayable)));
  layer.store_put(SharedResponseDeserializer::make(TestDeserializer()));
  layer.store_put(EndpointResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
  RetryConfig retry;
  retry.max_attempts = s.max_attempts;
  retry.initial_backoff = s.initial_backoff;
  retry.max_backoff = Duration::from_secs(20);
  // Makes the back-off exact instead of random, so tests can wait for a given delay and move the
  // clock by just that much. With an initial back-off of 1 s, the delays are 1 s and then 2 s.
  retry.use_static_exponential_base = true;
  retry.reconnect_mode = s.reconnect;
  layer.store_put(retry);
  layer.store_put(s.timeouts);
  // One setting governs both directions. The protection interceptor is registered below in either
  // case, and this configuration tells it whether to act.
  StalledStreamProtectionConfig stall;
  stall.upload_enabled = s.stalled_stream;
  stall.download_enabled = s.stalled_stream;
  layer.store_put(stall);

  RuntimeComponentsBuilder b("test");
  // The `with_` calls consume the builder, so it is moved in and the result assigned back. An
  // `http_client` in the setup replaces the scripted one; the `State` passed in then sees no
  // requests.
  b = std::move(b)
          .with_endpoint_resolver(SharedEndpointResolver::make(StaticUriEndpointResolver(s.endpoint)))
          .with_auth_scheme_option_resolver(
              SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver({{"no_auth"}})))
          .with_retry_classifier(SharedRetryClassifier::make(HttpStatusCodeClassifier()))
          .with_retry_classifier(SharedRetryClassifier::make(TransientErrorClassifier<ServiceFault>()))
          .with_interceptor(StalledStreamProtectionInterceptor())
          .with_interceptor(ConnectionPoisoningInterceptor())
          .with_http_client(s.http_client ? *s.http_client : SharedHttpClient::make(ScriptedClient(std::move(http))));
  if (s.strategy) b = std::move(b).with_retry_strategy(*s.strategy);
  for (const auto& i : s.client_interceptors) b = std::move(b).with_interceptor(i);
  // Sleeps and time readings must come from the same clock, or moving it would end a sleep without
  // the measured time having passed.
  b.set_sleep_impl(clock.sleep_impl()).set_time_source(clock.time_source());

  // `layer` and `b` are moved into the plugin here, so anything added to them has to come earlier.
  RuntimePlugins plugins =
      RuntimePlugins()
          .with_client_plugins(default_plugins({s.partition, std::nullopt}))
          .with_client_plugin(NoAuthRuntimePlugin())
          .with_client_plugin(
              StaticRuntimePlugin().with_config(FrozenLayer(std::move(layer))).with_runtime_components(std::move(b)));
  // These interceptors go into an operation plugin rather than a client one, and their hooks run
  // after those of the client interceptors.
  if (!s.operation_interceptors.empty()) {
    RuntimeComponentsBuilder op("operation");
    for (const auto& i : s.operation_interceptors) op = std::move(op).with_interceptor(i);
    plugins = std::move(plugins).with_operation_plugin(StaticRuntimePlugin().with_runtime_components(std::move(op)));
  }
  return plugins;
}

// The arguments are taken by value so that the coroutine frame owns them; a reference to a
// caller's temporary could dangle once the coroutine runs on the loop thread.
inline asio::awaitable<OperationResult> run_op(RuntimePlugins plugins, std::string input,
                                               StopPoint stop = StopPoint::None) {
  OperationResult r = co_await invoke_with_stop_point("Test", "Op", interceptors::Input::erase(std::move(input)),
                                                      std::move(plugins), stop);
  co_return r;
}

}  // namespace quillon::sdk::orchestrator::testkit
