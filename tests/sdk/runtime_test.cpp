// The client runtime's interfaces: error conversions, the interceptor
// context's checkpoint and rewind cycle, runtime components and plugins,
// connection capture, event-stream frames and the manual clock.

#include "sdk/runtime/event_frame.hpp"
#include "sdk/runtime/plugins.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/run_async.hpp"
#include "tests/sdk/test_components.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quillon::sdk {
namespace {

using fixture::complete;
using fixture::Resolver;
using fixture::Strategy;

using interceptors::ContextMut;
using interceptors::ContextRef;
using interceptors::HookResult;
using interceptors::Input;
using interceptors::InterceptorContext;
using interceptors::OrchestratorErr;
using interceptors::Output;
using Sdk = SdkError<interceptors::Error>;

// The number goes through a checked conversion and `value()` unwraps it, so callers may pass only
// codes that convert, such as the 200, 400, 500 and 503 used below.
http::Response response(std::uint16_t status = 200) {
  return http::Response(http::StatusCode::try_from(status).value(), SdkBody::empty());
}
// Makes an error whose display text is exactly the given text, so a test can recognise it again at
// the end of a source chain. The view is copied into an owned string first, so the error does not
// depend on the caller's buffer.
BoxError runtime_text(std::string_view t) {
  return box_error(TextError(CowStr(std::string(t))));
}

// --- errors -----------------------------------------------------------------

TEST(InterceptorErrorText, NameThenHookTextAndAccessKindsAlone) {
  using K = InterceptorError::Kind;
  // The hook kinds print the interceptor's name, a space and then the hook's own text.
  EXPECT_EQ(display_string(InterceptorError(K::ReadBeforeAttempt, "Ua", nullptr)),
            "Ua read_Before_attempt interceptor encountered an error");
  // Without a name the separating space stays, so the text begins with a blank.
  EXPECT_EQ(display_string(InterceptorError(K::ReadBeforeAttempt, std::nullopt, nullptr)),
            " read_Before_attempt interceptor encountered an error");
  // The access kinds leave the name out, even when one was given.
  EXPECT_EQ(display_string(InterceptorError(K::InvalidInputAccess, "Ua", nullptr)),
            "tried to access the input after request serialization");
  // The cause is not folded into the outer text. It can be reached only through `source()`, so a
  // logger has to walk the chain to print "inner".
  InterceptorError with_source(K::ModifyBeforeSigning, "UserAgentInterceptor", runtime_text("inner"));
  EXPECT_EQ(display_string(with_source), "UserAgentInterceptor modify_before_signing interceptor encountered an error");
  // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(with_source.source(), nullptr);
  EXPECT_EQ(display_string(*with_source.source()), "inner");
  // A null box passed to the constructor reads back as a null source, which is how a chain ends.
  EXPECT_EQ(InterceptorError(K::ReadAfterExecution, std::nullopt, nullptr).source(), nullptr);

  // The same split holds here: the context message is the error's own text, and the cause stays
  // behind `source()`.
  ContextAttachedError attached("endpoint params could not be built", runtime_text("bad region"));
  EXPECT_EQ(display_string(attached), "endpoint params could not be built");
  EXPECT_EQ(display_string(*attached.source()), "bad region");
}

TEST(ConnectorErrorForm, TextsAndDebugForm) {
  ConnectorError io = ConnectorError::io(runtime_text("reset"));
  EXPECT_EQ(display_string(io), "io error");
  // The source appears in its quoted debug form, and the connection is Unknown because none was
  // attached to this error.
  EXPECT_EQ(debug_string(io), "ConnectorError { kind: Io, source: \"reset\", connection: Unknown }");
  // The optional retry kind is shown inside `Other(...)`, so the debug form tells a classified
  // error from an unclassified one.
  EXPECT_EQ(debug_string(ConnectorError::other(runtime_text("x"), retry::ErrorKind::TransientError)),
            "ConnectorError { kind: Other(Some(TransientError)), source: \"x\", connection: Unknown }");
}

// The conversion looks at the kind of error, the phase it happened in and the response, if there
// is one. An interceptor error gives a dispatch failure in BeforeTransmit, a response error in
// Transmit with a response, and a construction failure in Serialization. Connector, timeout and
// operation errors follow with results of their own.
TEST(IntoSdkError, KindAndPhaseDecideTheVariant) {
  using V = Sdk::Variant;
  // Each case starts from a fresh error, so no conversion works on one that an earlier case has
  // already used up.
  auto interceptor_err = [] {
    return OrchestratorErr::interceptor(InterceptorError(InterceptorError::Kind::ModifyBeforeTransmit, "I", nullptr));
  };

  auto dispatch = interceptor_err().into_sdk_error<http::Response>(Phase::BeforeTransmit, std::nullopt);
  ASSERT_EQ(dispatch.variant(), V::DispatchFailure);
  EXPECT_EQ(display_string(dispatch), "dispatch failure");
  // The failure is of the "other" kind but carries no retry kind, so `is_other()` is true while
  // `as_other()` is still empty. Code that tests only `as_other()` would miss this case.
  EXPECT_TRUE(dispatch.as_dispatch_failure()->is_other());
  EXPECT_EQ(dispatch.as_dispatch_failure()->as_other(), std::nullopt);
  EXPECT_TRUE(dispatch.as_dispatch_failure()->connection().is_unknown());

  // With a response at hand in Transmit, the result keeps that response, and the caller can still
  // read its 503.
  auto with_response = interceptor_err().into_sdk_error<http::Response>(Phase::Transmit, response(503));
  ASSERT_EQ(with_response.variant(), V::ResponseError);
  EXPECT_EQ(with_response.raw_response()->status().as_u16(), 503);

  EXPECT_EQ(interceptor_err().into_sdk_error<http::Response>(Phase::Serialization, std::nullopt).variant(),
            V::ConstructionFailure);

  // A connector error is recognised even inside the general `other` kind. It becomes a dispatch
  // failure although a response was passed in, and it keeps its timeout nature for callers that
  // ask.
  auto timeout_in_transmit = OrchestratorErr::other(box_error(ConnectorError::timeout(runtime_text("slow"))))
                                 .into_sdk_error<http::Response>(Phase::Transmit, response());
  ASSERT_EQ(timeout_in_transmit.variant(), V::DispatchFailure);
  EXPECT_TRUE(timeout_in_transmit.as_dispatch_failure()->is_timeout());

  // A timeout stays a timeout in the late Deserialization phase too. The response passed in is not
  // kept, so `raw_response()` is null.
  auto timed_out =
      OrchestratorErr::timeout(runtime_text("t")).into_sdk_error<http::Response>(Phase::Deserialization, response());
  EXPECT_EQ(timed_out.variant(), V::TimeoutError);
  EXPECT_EQ(display_string(timed_out), "request has timed out");
  EXPECT_EQ(timed_out.raw_response(), nullptr);

  // An operation error is the service's own modeled answer, so it becomes a service error.
  // `into_source()` then hands back the modeled error itself, without a wrapper's text in front.
  auto service = OrchestratorErr::operation(interceptors::Error::erase(TextError("modeled")))
                     .into_sdk_error<http::Response>(Phase::Deserialization, response(400));
  ASSERT_EQ(service.variant(), V::ServiceError);
  EXPECT_EQ(display_string(*std::move(service).into_source()), "modeled");
}

// The mapping function applies to the service error type alone. A dispatch failure passes through
// with its connector error intact, so `is_io()` and the chain from "io error" to "refused" survive
// the change of type.
TEST(IntoSdkError, MapServiceErrorKeepsADispatchFailureWhole) {
  auto err = Sdk::dispatch_failure(ConnectorError::io(runtime_text("refused")));
  auto mapped =
      std::move(err).map_service_error([](interceptors::Error e) { return TextError(CowStr(display_string(e))); });
  ASSERT_NE(mapped.as_dispatch_failure(), nullptr);
  EXPECT_TRUE(mapped.as_dispatch_failure()->is_io());
  // `into_source()` consumes the mapped error, so the checks on its variant have to come before
  // this line.
  auto source = std::move(mapped).into_source();
  EXPECT_EQ(display_string(*source), "io error");
  EXPECT_EQ(display_string(*source->source()), "refused");
}

// --- context ----------------------------------------------------------------

TEST(InterceptorContextCycle, RewindRestoresTheCheckpointEveryTime) {
  // A new context owns its input, has not failed and starts in BeforeSerialization.
  InterceptorContext ctx(Input::erase(std::string("in")));
  EXPECT_FALSE(ctx.is_failed());
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
  EXPECT_NE(ctx.input(), nullptr);

  // The order matters: the input is taken, the request takes its place, and only then does the
  // context enter BeforeTransmit. After that step a checkpoint of the request exists, so a request
  // set later would not be the one a rewind brings back.
  ctx.take_input();
  ctx.set_request(http::Request(SdkBody::from(std::string_view("b")), http::Uri::parse("https://h/a").value()));
  ctx.enter_before_transmit_phase();
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  // The first rewind reports that there is nothing to undo, because no attempt has run yet. The
  // calls in the loop below are the ones that restore the checkpoint.
  EXPECT_EQ(ctx.rewind(), interceptors::RewindOutcome::NothingToUndo);

  // Two rounds are needed, since a rewind that used up its checkpoint would pass the first round
  // and fail the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The attempt changes the request, stores a response and fails, so each thing the rewind must
    // undo has really been changed.
    ctx.request_mut()->headers_mut().append("x-attempt", "changed");
    ctx.set_response(response(500));
    ctx.fail(OrchestratorErr::other(runtime_text("boom")));
    EXPECT_EQ(ctx.rewind(), interceptors::RewindOutcome::Rewound);
    // The request is back to its checkpoint without the added header, the response and the error
    // are gone, and the phase has returned from failure to BeforeTransmit. The checkpoint itself
    // must remain for the next attempt.
    EXPECT_FALSE(ctx.request()->headers().contains("x-attempt"));
    EXPECT_EQ(ctx.response(), nullptr);
    EXPECT_EQ(ctx.output_or_error(), nullptr);
    EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
    EXPECT_NE(ctx.request_checkpoint(), nullptr);
  }
}

// No request is set in this context, so there is nothing to save. `save_checkpoint()` does not
// fail but leaves a trace message, and the lack of a checkpoint shows only at the second rewind.
TEST(InterceptorContextCycle, WithoutACopyableBodyTheSecondRewindCannotRewind) {
  testing::LogCapture logs;
  InterceptorContext ctx(Input::erase(1));
  ctx.save_checkpoint();
  EXPECT_TRUE(logs.contains(log::Level::Trace, "failed to save request checkpoint: request body could not be cloned"));
  // The first rewind needs no checkpoint, as it has nothing to undo. The second would have to
  // restore one, so it answers CannotRewind, and a caller must then give up retrying.
  EXPECT_EQ(ctx.rewind(), interceptors::RewindOutcome::NothingToUndo);
  EXPECT_EQ(ctx.rewind(), interceptors::RewindOutcome::CannotRewind);
}

TEST(InterceptorContextCycle, FailTwiceLogsTheDiscardedErrorAndKeepsTheLatest) {
  testing::LogCapture logs;
  InterceptorContext ctx(Input::erase(1));
  // An output is present before the first failure. Replacing it logs nothing at Error level,
  // because only a displaced error is reported that way.
  ctx.set_output_or_error(Output::erase(5));
  ctx.fail(OrchestratorErr::other(runtime_text("first")));
  // The message names the phase being left. It is logged on entering the failure phase, so the
  // second `fail()` below leaves the count at 1.
  EXPECT_EQ(logs.count("orchestrator is transitioning to the 'failure' phase from the 'BeforeSerialization' phase"),
            1u);
  const auto events = logs.events();
  EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](auto& e) { return e.level == log::Level::Error; }));
  ctx.fail(OrchestratorErr::other(runtime_text("second")));
  EXPECT_EQ(logs.count("orchestrator is transitioning to the 'failure' phase from the 'BeforeSerialization' phase"),
            1u);
  // The newer error takes the place of the older one, and this log line, with the debug form of
  // "first", is the trace left of it.
  EXPECT_TRUE(
      logs.contains(log::Level::Error,
                    "orchestrator context received an error but one was already present; Throwing away previous error: "
                    "OrchestratorError { kind: Other { source: \"first\" } }"));
  // `finalize()` consumes the context and returns the latest error, here "second", on the error
  // side of the result.
  auto result = std::move(ctx).finalize();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_string(*std::move(result.error()).into_source()), "second");
}

TEST(InterceptorContextCycle, FinalizeGivesTheOutputAndDowncastKeepsAWrongGuess) {
  InterceptorContext ctx(Input::erase(1));
  ctx.set_output_or_error(Output::erase(std::string("out")));
  // A stored response does not affect the outcome: `finalize()` returns the output.
  ctx.set_response(response());
  auto out = std::move(ctx).finalize();
  ASSERT_TRUE(out.has_value());
  // A downcast to the wrong type moves the erased value into the error side instead of destroying
  // it. The caller can therefore try another type on `wrong.error()`, as the next step does with
  // the string.
  auto wrong = std::move(*out).downcast<int>();
  ASSERT_FALSE(wrong.has_value());
  auto right = std::move(wrong.error()).downcast<std::string>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(*right, "out");
}

TEST(InterceptorContextDeath, RequiredViewItemsStopTheProgram) {
  InterceptorContext ctx(Input::erase(1));
  // The context holds an input but no request. Through `ContextMut` a missing request ends the
  // program with a message, whereas the context's own accessors return a pointer that may be null.
  // The death test runs the call in a child process and matches the text as a regular expression.
  EXPECT_DEATH((void)ContextMut(ctx).request_mut(),
               "`request_mut` wasn't set in the underlying interceptor context. This is a bug.");
}

// --- components and plugins ---------------------------------------------------

struct Named : interceptors::Intercept {
  // The view does not own its text, so the name passed in must outlive the interceptor. The tests
  // pass string literals.
  std::string_view n;
  explicit Named(std::string_view name) : n(name) {}
  std::string_view name() const override { return n; }
};
// Behaves like `Named` but is a separate type, which matters where an interceptor is disabled by
// its type.
struct Other : Named {
  using Named::Named;
};

// Gives no retry advice in any case. Only its name and its priority count, for the test of the
// sort order.
struct Classifier final : ClassifyRetry {
  std::string_view n;
  std::optional<std::int8_t> p;
  Classifier(std::string_view name, std::optional<std::int8_t> prio) : n(name), p(prio) {}
  RetryAction classify_retry(const InterceptorContext&) const override { return RetryAction::no_action_indicated(); }
  std::string_view name() const override { return n; }
  ClassifierPriority priority() const override {
    // Without a number the base class's default priority applies. The qualified call is needed,
    // because a plain `priority()` would call this override again without end.
    return p ? ClassifierPriority::custom(*p) : ClassifyRetry::priority();
  }
};

TEST(RuntimeComponentsBuild, MissingComponentsInTheFixedOrder) {
  // A builder with nothing in it lacks several components, and the error names the first one in
  // the fixed order, the auth scheme option resolver.
  auto missing_resolver = RuntimeComponentsBuilder("e").build();
  ASSERT_FALSE(missing_resolver.has_value());
  EXPECT_EQ(display_string(missing_resolver.error()),
            "the `auth_scheme_option_resolver` runtime component is required");
  // A complete builder with one component removed reports just that component.
  auto missing_retry = complete("c").with_retry_strategy(std::nullopt).build();
  ASSERT_FALSE(missing_retry.has_value());
  EXPECT_EQ(display_string(missing_retry.error()), "the `retry_strategy` runtime component is required");
  // With the first component in place the check moves on to the next, so the endpoint resolver is
  // now the one reported.
  auto partial = RuntimeComponentsBuilder("p").with_auth_scheme_option_resolver(
      SharedAuthSchemeOptionResolver::make(StaticAuthSchemeOptionResolver({})));
  auto missing_endpoint = std::move(partial).build();
  ASSERT_FALSE(missing_endpoint.has_value());
  EXPECT_EQ(display_string(missing_endpoint.error()), "the `endpoint_resolver` runtime component is required");
  EXPECT_TRUE(complete("c").build().has_value());

  // The in-place setters change the builder and leave it usable.
  RuntimeComponentsBuilder in_place = complete("c");
  ManualClock clock;
  // Sleep and time must come from the same clock, otherwise a sleep would not end when the visible
  // time reaches its deadline.
  in_place.set_sleep_impl(clock.sleep_impl()).set_time_source(clock.time_source());
  auto built = std::move(in_place).build();
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->sleep_impl().has_value());
  EXPECT_EQ(built->time_source()->now(), clock.now());
}

TEST(RuntimeComponentsBuild, MergeReplacesSingleValuesAppendsListsAndReplacesResolversPerScheme) {
  // Kept in a variable so that the merged builder's strategy can be compared with this very
  // handle.
  auto replacement = SharedRetryStrategy::make(Strategy{});
  auto merged =
      complete("base")
          .with_interceptor(Named("A"))
          .merge_from(RuntimeComponentsBuilder("over").with_retry_strategy(replacement).with_interceptor(Named("B")));
  // The receiving builder keeps its own name, while each merged interceptor remembers the builder
  // it came from. That is why the second one's origin below is "over".
  EXPECT_EQ(merged.builder_name(), "base");
  EXPECT_TRUE(merged.retry_strategy() == replacement);
  // Lists are joined with the receiver's entries first, so "A" stays ahead of "B", which was
  // merged in.
  ASSERT_EQ(merged.interceptors().size(), 2u);
  EXPECT_EQ(merged.interceptors()[0].value.name(), "A");
  EXPECT_EQ(merged.interceptors()[1].value.name(), "B");
  EXPECT_EQ(merged.interceptors()[1].origin, "over");

  // This resolver is merged in for the `no_auth` scheme and has to replace the one registered for
  // it before.
  auto late = SharedIdentityResolver::make(Resolver{});
  auto resolvers =
      std::move(merged).merge_from(RuntimeComponentsBuilder("late").with_identity_resolver({"no_auth"}, late));
  auto built = std::move(resolvers).build();
  ASSERT_TRUE(built.has_value());
  // The cache partition stands for the resolver's identity here: finding `late`'s partition under
  // the scheme shows that `late` is the resolver in use.
  EXPECT_EQ(built->identity_resolver({"no_auth"})->cache_partition(), late.cache_partition());
  // Asking for a scheme that was not registered gives an empty optional, not an error.
  EXPECT_FALSE(built->auth_scheme({"sigv4"}).has_value());
}

// Lower numbers come first. The classifiers are added as transient 20, status without a number,
// modeled 10, codes 9 and status2 0, and come out as status, status2, codes, modeled, transient.
// Because the sort is stable, classifiers of equal priority keep the order in which they were
// added.
TEST(RuntimeComponentsBuild, ClassifiersSortStablyByPriority) {
  auto built = complete("c")
                   .with_retry_classifier(SharedRetryClassifier::make(Classifier("transient", 20)))
                   .with_retry_classifier(SharedRetryClassifier::make(Classifier("status", std::nullopt)))
                   .with_retry_classifier(SharedRetryClassifier::make(Classifier("modeled", 10)))
                   .with_retry_classifier(SharedRetryClassifier::make(Classifier("codes", 9)))
                   .with_retry_classifier(SharedRetryClassifier::make(Classifier("status2", 0)))
                   .build();
  std::vector<std::string_view> names;
  ASSERT_TRUE(built.has_value());
  for (const auto& c : built->retry_classifiers()) names.push_back(c.value->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"status", "status2", "codes", "modeled", "transient"}));
}

// The function is registered for the base client check alone. Its error stops that check and
// reaches the caller unchanged, while the final check does not run the function.
TEST(RuntimeComponentsBuild, AFailingFunctionValidatorStopsBaseValidation) {
  auto fails = [](const RuntimeComponentsBuilder&, const ConfigBag&) -> VoidResult {
    return std::unexpected(runtime_text("no sleep"));
  };
  auto b = complete("c").with_config_validator(SharedConfigValidator::base_client_config_fn(fails));
  ConfigBag cfg;
  auto failing_validator = b.validate_base_client_config(cfg);
  ASSERT_FALSE(failing_validator.has_value());
  EXPECT_EQ(display_string(*failing_validator.error()), "no sleep");
  // `build()` consumes the builder, so the base check had to run before this line. The same
  // failing validator is still registered here, yet the final check succeeds.
  EXPECT_TRUE(std::move(b).build().value().validate_final_config(cfg).has_value());
}

TEST(SharedInterceptorHandle, ForwardsAndChecksItsOwnDisableEntry) {
  auto shared = interceptors::SharedInterceptor::make(Named("N"));
  EXPECT_EQ(shared.name(), "N");
  EXPECT_EQ(debug_string(shared), "SharedInterceptor { interceptor: N }");
  ConfigBag cfg;
  EXPECT_TRUE(shared.enabled(cfg));
  // Disabling goes by the exact type. An entry for `Other` leaves a `Named` interceptor enabled,
  // although one class derives from the other.
  cfg.interceptor_state().store_put(interceptors::DisableInterceptor<Other>{"test"});
  EXPECT_TRUE(shared.enabled(cfg));
  Layer layer("off");
  // The entry for the right type works from a pushed layer as well, so an interceptor can be
  // switched off by plain configuration.
  layer.store_put(interceptors::DisableInterceptor<Named>{"test"});
  cfg.push_layer(std::move(layer));
  EXPECT_FALSE(shared.enabled(cfg));
  // The unset in the interceptor state outranks the entry in the layer pushed above, so the
  // interceptor counts as enabled again.
  cfg.interceptor_state().unset<interceptors::DisableInterceptor<Named>>();
  EXPECT_TRUE(shared.enabled(cfg));
}

// Contributes one interceptor that carries the plugin's own name, and can record the interceptors
// that earlier plugins have contributed. It returns a new builder holding just its own part;
// merging that into the whole is left to the caller.
struct Plugin final : RuntimePlugin {
  std::string_view name;
  Order rank;
  // Shared, because the plugin is handed over to the plugin list while the test keeps reading the
  // record. Writing through the pointer also works inside the const method below.
  std::shared_ptr<std::vector<std::string>> seen;
  Plugin(std::string_view n, Order r, std::shared_ptr<std::vector<std::string>> s = nullptr)
      : name(n), rank(r), seen(std::move(s)) {}
  void debug(Formatter& f) const override { f.write(name); }
  Order order() const override { return rank; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const override {
    // Without a list there is nothing to record, and the plugin only contributes.
    if (seen) {
      for (const auto& i : current.interceptors()) seen->emplace_back(i.value.name());
    }
    return RuntimeComponentsBuilder(name).with_interceptor(Named(name));
  }
};

TEST(RuntimePluginOrder, EqualRanksKeepTheirAddedOrder) {
  auto plugins = RuntimePlugins()
                     .with_client_plugin(Plugin("A", Order::Overrides))
                     .with_client_plugin(Plugin("B", Order::Defaults))
                     .with_client_plugin(Plugin("C", Order::Overrides))
                     .with_client_plugin(Plugin("D", Order::Defaults));
  std::string order;
  for (const auto& p : plugins.client_plugins()) order += debug_string(p);
  // Added as A, B, C, D with the ranks Overrides, Defaults, Overrides, Defaults. Defaults go
  // first, and within a rank the order of adding holds, so B and D precede A and C.
  EXPECT_EQ(order, "BDAC");
}

TEST(RuntimePluginOrder, ApplyingPushesLayersAndShowsEachPluginWhatCameBefore) {
  auto seen = std::make_shared<std::vector<std::string>>();
  Layer layer("static");
  layer.store_put(RetryConfig{});
  // The static plugin brings only a configuration layer, and the other two bring one interceptor
  // each. They are applied in turn, so "second" sees "first" but not itself.
  auto plugins = RuntimePlugins()
                     .with_operation_plugin(StaticRuntimePlugin().with_config(FrozenLayer(std::move(layer))))
                     .with_operation_plugin(Plugin("first", Order::Overrides))
                     .with_operation_plugin(Plugin("second", Order::Overrides, seen));
  ConfigBag cfg;
  auto builder = plugins.apply_operation_configuration(cfg);
  ASSERT_TRUE(builder.has_value());
  EXPECT_EQ(builder->builder_name(), "apply_operation_configuration");
  EXPECT_EQ(*seen, std::vector<std::string>{"first"});
  EXPECT_EQ(builder->interceptors().size(), 2u);
  // The setting can be loaded only because applying the plugins pushed the static plugin's layer
  // onto the bag.
  EXPECT_NE(cfg.load<RetryConfig>(), nullptr);

  ConfigBag empty_cfg;
  // With no plugins at all the call still succeeds and returns an empty builder, named after the
  // method that made it.
  auto empty = RuntimePlugins().apply_client_configuration(empty_cfg);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->builder_name(), "apply_client_configuration");
  EXPECT_TRUE(empty->interceptors().empty());
}

TEST(ComponentValues, DisplaysAndPartitions) {
  // The delay is part of the text only when there is one. The action on the next line has none, so
  // its text ends after the kind.
  EXPECT_EQ(RetryAction::retry_indicated({retry::ErrorKind::TransientError, Duration::from_secs(2)}).to_string(),
            "retry transient error after 2s");
  EXPECT_EQ(RetryAction::transient_error().to_string(), "retry transient error");
  // Both resolver errors display their own message and leave the cause out of the text.
  EXPECT_EQ(display_string(ResolveDnsError(runtime_text("x"))), "failed to perform DNS lookup");
  EXPECT_EQ(display_string(ResolveEndpointError("no region", runtime_text("src"))), "no region");
  // Two calls give two different partitions, so identities cached under one are not found under
  // the other.
  auto a = IdentityCachePartition::create();
  auto b = IdentityCachePartition::create();
  EXPECT_NE(a, b);

  auto ready = EndpointFuture::ready(Endpoint::builder().url("https://h").build());
  // `take_ready()` hands the result out once. A second call ends the program, which is why the
  // next check is a death test.
  EXPECT_TRUE(ready.take_ready().has_value());
  EXPECT_DEATH((void)ready.take_ready(), "cannot be called twice");
  // Any boxed value will do as parameters, because the static resolver answers with its fixed list
  // regardless.
  auto options = StaticAuthSchemeOptionResolver({{"no_auth"}}).resolve_auth_scheme_options({TypeErasedBox::make(1)});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(*options, std::vector<AuthSchemeId>{{"no_auth"}});
  EXPECT_EQ(debug_string(Identity(std::string("x"), std::nullopt)), "Identity { data: \"x\", expiration: None }");
}

// --- connection capture -----------------------------------------------------------

TEST(ConnectionCapture, LoadersAreSharedByCopiesAndReplaced) {
  testing::LogCapture logs;
  // Reading a capture with no loader is allowed: it gives an empty result and leaves a debug
  // message.
  CaptureForgelConnection capture;
  EXPECT_FALSE(capture.get().has_value());
  EXPECT_TRUE(logs.contains(log::Level::Debug, "no loader was set on the CaptureForgelConnection"));

  // Counts the calls of the poison function. It is captured by reference, so it has to outlive the
  // metadata built below.
  int poisoned = 0;
  auto meta = [&](std::uint16_t port) {
    return ConnectionMetadataBuilder()
        .proxied(false)
        .remote_addr({"127.0.0.1", port})
        .poison_fn([&] { ++poisoned; })
        .build();
  };
  // Copies share one slot for the loader. Setting a loader through `copy` therefore replaces the
  // one set through `capture`, and reading the original gives port 2.
  CaptureForgelConnection copy = capture;
  capture.set_connection_retriever([&] { return std::optional(meta(1)); });
  copy.set_connection_retriever([&] { return std::optional(meta(2)); });
  EXPECT_EQ(capture.get()->remote_addr()->port, 2);
  // A capture made on its own has its own slot and sees none of the loaders set above.
  EXPECT_FALSE(CaptureForgelConnection().get().has_value());

  // Poisoning runs the function registered with the builder and logs at Info level.
  capture.get()->poison();
  EXPECT_EQ(poisoned, 1);
  EXPECT_EQ(logs.events().back().level, log::Level::Info);
  EXPECT_TRUE(logs.events().back().message.starts_with(
      "Connection encountered an issue and should not be re-used. Marking it for closure"));
  EXPECT_EQ(debug_string(*capture.get()),
            "ForgelConnection { is_proxied: false, remote_addr: Some(127.0.0.1:2), local_addr: None }");

  // The dash belongs to the version, so both disappear when there is none.
  EXPECT_EQ((ConnectorMetadata{"engine", CowStr("1.x")}).to_string(), "http#engine-1.x");
  EXPECT_EQ((ConnectorMetadata{"engine", std::nullopt}).to_string(), "http#engine");
}

// --- event-stream frames -------------------------------------------------------------

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The first byte is the highest: bytes 0, 0, 0, 16 give 16. The casts come before the shifts,
  // because a byte promoted to a signed int and moved up by 24 would reach the sign bit. Nothing
  // checks the range, so the caller must make sure that `at + 3` lies inside the buffer.
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(EventFrame, EmptyMessageAndCrcs) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(event_stream::frame::write_message_to(event_stream::Message(Bytes()), out).has_value());
  // The smallest frame is four fields of four bytes: total length, header length, prelude checksum
  // and message checksum. The total length counts all of them, itself included.
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(be32(out, 0), 16u);
  EXPECT_EQ(be32(out, 4), 0u);
  // The first checksum covers the two length fields. The second covers those and the first
  // checksum, that is, everything before itself. The writer must therefore fill the fields in from
  // front to back.
  EXPECT_EQ(be32(out, 8), event_stream::crc32(std::span(out).first(8)));
  EXPECT_EQ(be32(out, 12), event_stream::crc32(std::span(out).first(12)));
  // The well-known check value of the standard CRC-32.
  const std::string check = "123456789";
  EXPECT_EQ(event_stream::crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0xCBF43926u);

  // The two payloads differ but have the same length, so the prelude and its checksum are equal
  // and only the checksum at the end tells the messages apart.
  std::vector<std::uint8_t> a, b;
  ASSERT_TRUE(event_stream::frame::write_message_to(event_stream::Message(Bytes::copy_from("ab")), a).has_value());
  ASSERT_TRUE(event_stream::frame::write_message_to(event_stream::Message(Bytes::copy_from("ac")), b).has_value());
  EXPECT_EQ(be32(a, 8), be32(b, 8));
  EXPECT_NE(be32(a, a.size() - 4), be32(b, b.size() - 4));
}

TEST(EventFrame, HeaderEncodingsAndLimits) {
  using event_stream::Header;
  // Returns -1 on success or the error kind as a number, together with the bytes, so that one call
  // can serve either check.
  auto encode = [](Header h) {
    std::vector<std::uint8_t> out;
    auto r = event_stream::frame::write_headers_to({std::move(h)}, out);
    return std::make_pair(r.has_value() ? -1 : static_cast<int>(r.error().kind()), out);
  };
  // A header is a length byte for the name, the name and a type byte. Booleans need no value
  // bytes, as the type itself tells true (0) from false (1).
  EXPECT_EQ(encode({"t", true}).second, (std::vector<std::uint8_t>{1, 't', 0}));
  EXPECT_EQ(encode({"f", false}).second, (std::vector<std::uint8_t>{1, 'f', 1}));
  // An empty name is accepted and gives length 0. Type 3 is followed by the 16-bit value, high
  // byte first, so -2 becomes FF FE.
  EXPECT_EQ(encode({"", std::int16_t{-2}}).second, (std::vector<std::uint8_t>{0, 3, 0xFF, 0xFE}));
  // The length of a name has a single byte, so 255 characters are the most that fit and 256 must
  // be refused.
  EXPECT_EQ(encode({std::string(255, 'n'), true}).first, -1);
  EXPECT_EQ(encode({std::string(256, 'n'), true}).first,
            static_cast<int>(event_stream::FrameError::Kind::InvalidHeaderNameLength));
  // A string value has a 16-bit length, which puts its limit at 65535 bytes.
  EXPECT_EQ(encode({"s", std::string(65535, 'v')}).first, -1);
  EXPECT_EQ(encode({"s", std::string(65536, 'v')}).first,
            static_cast<int>(event_stream::FrameError::Kind::HeaderValueTooLong));
  // One second before the epoch plus half a second is -0.5 s, or -500 ms. As a 64-bit two's
  // complement number, high byte first, it ends in FE 0C, since 65536 - 500 = 65036 = 0xFE0C. The
  // last eight bytes hold just this value, after the name and the type.
  auto ts = encode({"ts", DateTime::from_fractional_secs(-1, 0.5)});
  ASSERT_EQ(ts.first, -1);
  const std::vector<std::uint8_t> millis(ts.second.end() - 8, ts.second.end());
  EXPECT_EQ(millis, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x0C}));  // -500
  // The header length fits into 32 bits, but with the 16 bytes of fixed fields the total reaches
  // 2^32, one more than its field can hold.
  auto too_long = event_stream::frame::total_length(0xFFFFFFF0ull, 0);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind(), event_stream::FrameError::Kind::MessageTooLong);
  // Here the header length alone no longer fits its field, and that is reported in preference to
  // the total being too long.
  auto headers_too_long = event_stream::frame::total_length(1ull << 32, 0);
  ASSERT_FALSE(headers_too_long.has_value());
  EXPECT_EQ(headers_too_long.error().kind(), event_stream::FrameError::Kind::HeadersTooLong);
}

TEST(EventFrame, DeferredSignerAfterTheReceiverIsGone) {
  // Returns messages unchanged, since the test is about handing over the signer and not about
  // signing.
  struct Signer final : event_stream::SignMessage {
    void debug(Formatter& f) const override { f.write("Signer"); }
    std::expected<event_stream::Message, BoxError> sign(event_stream::Message m) override { return m; }
    std::optional<std::expected<event_stream::Message, BoxError>> sign_empty() override { return std::nullopt; }
  };
  auto [sender, receiver] = event_stream::DeferredSignerSender::channel();
  ASSERT_TRUE(sender.send(std::make_unique<Signer>()).has_value());
  // The signer sent before is already waiting, so this takes it without blocking.
  EXPECT_NE(receiver.try_recv(), nullptr);
  { auto gone = std::move(receiver); }
  // With the receiver destroyed the send fails and returns the signer in the error, so the sender
  // gets ownership back instead of losing it.
  auto back = sender.send(std::make_unique<Signer>());
  ASSERT_FALSE(back.has_value());
  EXPECT_NE(back.error(), nullptr);
}

// --- sleep and time ----------------------------------------------------------------

TEST(Clocks, TimedOutErrorAndDefaults) {
  EXPECT_EQ(display_string(TimedOutError()), "timed out");
  EXPECT_EQ(debug_string(TimedOutError()), "TimedOutError");
  EXPECT_TRUE(default_async_sleep().has_value());
  // Taken first as a lower bound, because two readings of the system clock need not be equal.
  const auto before = std::chrono::system_clock::now();
  EXPECT_GE(SharedTimeSource::default_source().now(), before);
}

TEST(Clocks, ManualSleepsEndWhenTheClockReachesThem) {
  ManualClock clock;
  auto sleep = clock.sleep_impl();
  boost::asio::io_context io;
  std::vector<int> done;
  // The lambda captures by reference, and its coroutines reach those captures through the lambda
  // object. It must therefore stay alive until both of them have finished.
  auto waiter = [&](int id, Duration d) -> boost::asio::awaitable<void> {
    co_await std::move(sleep.sleep(d)).into_awaitable();
    done.push_back(id);
  };
  boost::asio::co_spawn(io, waiter(1, Duration::from_secs(5)), boost::asio::detached);
  boost::asio::co_spawn(io, waiter(2, Duration::from_secs(1)), boost::asio::detached);
  // `poll()` runs what is ready and returns without waiting. Both coroutines reach their sleep
  // here, and without this step the clock would have nobody waiting on it when it advances.
  io.poll();
  EXPECT_EQ(clock.waiting(), 2u);
  // At one second only waiter 2 is due. The later step of four seconds brings the total to five
  // and frees waiter 1, so the order of finishing is 2, 1 although 1 was started first.
  clock.advance(Duration::from_secs(1));
  // Advancing the clock makes a sleep due, but the coroutine behind it resumes only when the
  // context is polled again.
  io.poll();
  EXPECT_EQ(done, std::vector<int>{2});
  clock.advance(Duration::from_secs(4));
  io.poll();
  EXPECT_EQ(done, (std::vector<int>{2, 1}));
  EXPECT_EQ(clock.time_source().now(), clock.now());
}

}  // namespace
}  // namespace quillon::sdk
