// The standard interceptors: user agent, invocation id, request
// information, recursion detection, clock skew, and the error-code retry
// classifier.

#include "sdk/signing/interceptors.hpp"
#include "sdk/signing/retry_classifier.hpp"
#include "sdk/signing/user_agent.hpp"
#include "sdk/types/timeout_config.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_components.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quillon::sdk::signing {
namespace {

using interceptors::ContextMut;
using interceptors::ContextRef;
using interceptors::InterceptorContext;

// The full header for an empty environment and the API `svc/1.0`. The expected values below add
// their optional parts after it, so a change to the fixed part needs an edit here and in the short
// forms.
constexpr std::string_view kBase = "ywk-sdk-cpp/0.35.0 ua/2.1 api/svc/1.0 os/linux lang/cpp/23";

// Gives each test its own context with a request, a configuration bag and components that run on a
// manual clock. State that an interceptor leaves in the bag lasts as long as the fixture, so one
// fixture stands for one operation.
struct Fixture {
  InterceptorContext ctx{interceptors::Input::erase(0)};
  ConfigBag cfg;
  ManualClock clock{SystemTime(std::chrono::seconds(1'704'164'645))};  // 2024-01-02T03:04:05Z
  // Uses `clock` while the object is still being constructed, so `clock` must stay declared before
  // this member.
  RuntimeComponents rc = [this] {
    auto b = fixture::complete("t");
    b.set_time_source(clock.time_source());
    return std::move(b).build().value();
  }();
  // The hooks under test write headers to the request, so one has to be present from the start.
  Fixture() { ctx.set_request(http::Request(SdkBody::empty(), http::Uri::parse("https://h.test/").value())); }
  const http::Headers& headers() { return ctx.request()->headers(); }
};

// Builds the user agent from the environment, lets the caller change it and returns the long
// header. An empty function means no change.
std::string full_form(const config::Env& env, const std::function<void(YwkUserAgent&)>& edit = {}) {
  auto ua = YwkUserAgent::new_from_environment(env, {"svc", "1.0"});
  if (edit) edit(ua);
  return ua.ywk_ua_header();
}

TEST(UserAgent, Forms) {
  const auto empty = config::Env::from_map({});
  EXPECT_EQ(full_form(empty), kBase);
  // The short form leaves out the `ua` and `api` parts.
  EXPECT_EQ(YwkUserAgent::new_from_environment(empty, {"svc", "1.0"}).ua_header(),
            "ywk-sdk-cpp/0.35.0 os/linux lang/cpp/23");
  EXPECT_EQ(full_form(empty, [](auto& ua) { ua.set_app_name(config::AppName::create("tool").value()); }),
            std::string(kBase) + " app/tool");
  EXPECT_EQ(full_form(config::Env::from_map({{"YWK_EXECUTION_ENV", "X"}})), std::string(kBase) + " exec-env/X");
  EXPECT_EQ(
      full_form(empty,
                [](auto& ua) { ua.add_additional_metadata(AdditionalMetadata::create("http#conn-1.0").value()); }),
      std::string(kBase) + " md/http#conn-1.0");
  // A space is not accepted in additional metadata, so creation fails before such text can reach
  // the header.
  EXPECT_FALSE(AdditionalMetadata::create("http#my conn").has_value());
}

TEST(UserAgent, MetricIdsAndTheLengthCut) {
  EXPECT_EQ(metric_id(TrackedFeature::ResourceModel), "A");
  EXPECT_EQ(metric_id(TrackedFeature::FlexibleChecksumsReqWhenRequired), "a");
  EXPECT_EQ(metric_id(TrackedFeature::FlexibleChecksumsResWhenRequired), "c");
  // The ids count through 64 characters. Index 63 is the last id of one character and 64 the first
  // of two. There are 64 * 64 = 4096 ids of two characters, so those of three start at 64 + 4096 =
  // 4160.
  EXPECT_EQ(metric_id_at(63), "-");
  EXPECT_EQ(metric_id_at(64), "AA");
  EXPECT_EQ(metric_id_at(65), "AB");
  EXPECT_EQ(metric_id_at(64 + 64 * 64), "AAA");

  // 512 ids of one byte joined: 1023 bytes, kept whole; one more is cut
  // back to the last comma within 1024 bytes.
  std::vector<TrackedFeature> metrics(512, TrackedFeature::Waiter);
  // 512 ids and 511 commas make 1023 bytes. The 2 is the length of the `m/` prefix, which does not
  // count towards the limit.
  EXPECT_EQ(business_metrics_text(metrics).size(), 2u + 1023u);
  // 513 ids would need 513 + 512 = 1025 bytes, one over the limit, so the whole last id goes
  // together with its comma.
  metrics.push_back(TrackedFeature::Waiter);
  EXPECT_EQ(business_metrics_text(metrics).size(), 2u + 1023u);
  std::vector<TrackedFeature> many(550, TrackedFeature::Paginator);
  const std::string cut = business_metrics_text(many);
  EXPECT_LE(cut.size(), 2u + 1024u);
  // The cut falls at a comma and drops it, so the text ends with a complete id.
  EXPECT_EQ(cut.back(), 'C');
}

TEST(UserAgent, InterceptorBuildsOncePerOperationAndAddsFeaturesNewestFirst) {
  Fixture f;
  UserAgentInterceptor ua(config::Env::from_map({}));
  // The bag holds no API metadata yet, so the hook returns an error instead of building a header
  // without it.
  auto missing = ua.read_after_serialization(ContextRef(f.ctx), f.rc, f.cfg);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display_string(*missing.error()),
            "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. "
            "Please file an issue.");

  Layer client("client");
  client.store_put(ApiMetadata{"svc", "1.0"});
  client.store_put(config::AppName::create("tool").value());
  // The features are appended as retry mode and then paginator. The bag yields the newest first,
  // so the header reads `m/C,E`, with the paginator's C in front.
  client.store_append(ForgelSdkFeature{TrackedFeature::RetryModeStandard});
  client.store_append(ForgelSdkFeature{TrackedFeature::Paginator});
  f.cfg.push_layer(std::move(client));
  ASSERT_TRUE(ua.read_after_serialization(ContextRef(f.ctx), f.rc, f.cfg).has_value());
  // The agent was built once before the loop, and each attempt only writes it to a new request.
  // The features therefore do not pile up: the second attempt shows `m/C,E` again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.ctx.set_request(http::Request(SdkBody::empty(), http::Uri::parse("https://h.test/").value()));
    ASSERT_TRUE(ua.modify_before_signing(ContextMut(f.ctx), f.rc, f.cfg).has_value());
    EXPECT_EQ(f.headers().get_all("x-oxq-user-agent").size(), 1u);
    EXPECT_EQ(f.headers().get("x-oxq-user-agent"), std::string(kBase) + " m/C,E app/tool");
    EXPECT_EQ(f.headers().get("user-agent"), "ywk-sdk-cpp/0.35.0 os/linux lang/cpp/23");
  }
}

TEST(UserAgent, AUserAgentAlreadyInTheBagIsUsed) {
  Fixture f;
  auto own = YwkUserAgent::new_from_environment(config::Env::from_map({}), {"own", "9"});
  // No API metadata is stored in this test. An agent already in the bag is taken as it is, so the
  // error for missing metadata does not arise.
  f.cfg.interceptor_state().store_put(own);
  UserAgentInterceptor ua(config::Env::from_map({}));
  ASSERT_TRUE(ua.read_after_serialization(ContextRef(f.ctx), f.rc, f.cfg).has_value());
  ASSERT_TRUE(ua.modify_before_signing(ContextMut(f.ctx), f.rc, f.cfg).has_value());
  EXPECT_NE(f.headers().get("x-oxq-user-agent")->find("api/own/9"), std::string_view::npos);
}

// With no id set, generating succeeds but yields nothing, which is a different outcome from an
// error.
struct FixedIds final : InvocationIdGenerator {
  std::optional<std::string> id;
  void debug(Formatter& f) const override { f.write("FixedIds"); }
  std::expected<std::optional<InvocationId>, BoxError> generate() const override {
    if (!id) return std::nullopt;
    return InvocationId{*id};
  }
};

TEST(InvocationId, OnePerOperationRepeatedOnEveryAttempt) {
  InvocationIdInterceptor interceptor;
  std::vector<std::string> ids;
  // Each operation has a fixture and so a bag of its own. The id is made once before the retry
  // loop, and every attempt writes that same id to its request.
  for (int op = 0; op < 2; ++op) {
    Fixture f;
    ASSERT_TRUE(interceptor.modify_before_retry_loop(ContextMut(f.ctx), f.rc, f.cfg).has_value());
    for (int attempt = 0; attempt < 2; ++attempt) {
      // A new request carries no headers, so the id found on it must have been written by this
      // attempt.
      f.ctx.set_request(http::Request(SdkBody::empty(), http::Uri::parse("https://h.test/").value()));
      ASSERT_TRUE(interceptor.modify_before_transmit(ContextMut(f.ctx), f.rc, f.cfg).has_value());
      ids.emplace_back(*f.headers().get("oxq-sdk-invocation-id"));
    }
  }
  // The fixed 4 marks version 4 of a UUID, and the first character of the fourth group is limited
  // to 8, 9, a or b by the variant bits.
  static const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[2], ids[3]);
  EXPECT_NE(ids[0], ids[2]);

  Fixture none;
  // A generator in the bag replaces the default one. This one yields no id, so the header is left
  // out and both hooks still succeed.
  none.cfg.interceptor_state().store_put(SharedInvocationIdGenerator{std::make_shared<const FixedIds>()});
  ASSERT_TRUE(interceptor.modify_before_retry_loop(ContextMut(none.ctx), none.rc, none.cfg).has_value());
  ASSERT_TRUE(interceptor.modify_before_transmit(ContextMut(none.ctx), none.rc, none.cfg).has_value());
  EXPECT_FALSE(none.headers().contains("oxq-sdk-invocation-id"));
}

TEST(RequestInfo, AttemptMaximumAndDeadline) {
  RequestInfoInterceptor info;
  // Runs the interceptor on a fresh fixture prepared by `setup` and returns the header. The text
  // is copied because the fixture, and the request with it, ends with the call.
  const auto value = [&](const std::function<void(ConfigBag&)>& setup) {
    Fixture f;
    setup(f.cfg);
    EXPECT_TRUE(info.modify_before_transmit(ContextMut(f.ctx), f.rc, f.cfg).has_value());
    return std::string(f.headers().get("oxq-sdk-request").value_or("<none>"));
  };
  // With no attempt recorded the number is 0, and without a retry configuration there is no
  // maximum.
  EXPECT_EQ(value([](ConfigBag&) {}), "attempt=0");
  EXPECT_EQ(value([](ConfigBag& c) { c.interceptor_state().store_put(RequestAttempts{1}); }), "attempt=1");
  EXPECT_EQ(value([](ConfigBag& c) {
              RetryConfig r;
              r.max_attempts = 3;
              c.interceptor_state().store_put(r).store_put(RequestAttempts{1});
            }),
            "attempt=1; max=3");
  // The deadline is the clock's time plus the read timeout plus the skew: 03:04:05 + 3.1 s + 2.5 s
  // = 03:04:10.6, written in whole seconds as 030410.
  EXPECT_EQ(value([](ConfigBag& c) {
              TimeoutConfig t;
              t.read_timeout = CanDisable<Duration>::set(Duration(3, 100'000'000));
              RetryConfig r;
              r.max_attempts = 3;
              c.interceptor_state()
                  .store_put(t)
                  .store_put(r)
                  .store_put(RequestAttempts{2})
                  .store_put(ServiceSkewEstimate{std::chrono::milliseconds(2500)});
            }),
            "ttl=20240102T030410Z; attempt=2; max=3");
  // A disabled read timeout gives no deadline, even though the skew is known.
  EXPECT_EQ(value([](ConfigBag& c) {
              TimeoutConfig t;
              t.read_timeout = CanDisable<Duration>::disabled();
              c.interceptor_state().store_put(t).store_put(ServiceSkewEstimate{std::chrono::seconds(1)});
            }),
            "attempt=0");

  // Without a time source both interceptors return an error, each with its own text. The request
  // information needs the clock even when no timeout is set.
  Fixture no_clock;
  auto bare_builder = fixture::complete("bare");
  bare_builder.set_time_source(std::nullopt);
  RuntimeComponents bare = std::move(bare_builder).build().value();
  auto r = info.modify_before_transmit(ContextMut(no_clock.ctx), bare, no_clock.cfg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display_string(*r.error()), "A timesource must be provided");
  auto s = ServiceClockSkewInterceptor().modify_before_deserialization(ContextMut(no_clock.ctx), bare, no_clock.cfg);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(display_string(*s.error()), "a time source is required (service clock skew)");
}

TEST(RecursionDetection, TraceIdIsPassedOnEncoded) {
  const auto header = [](config::Env env, std::optional<std::string> existing = std::nullopt) {
    Fixture f;
    // The name is given in another case than the one used for reading, so the test also relies on
    // header names ignoring case.
    if (existing) f.ctx.request_mut()->headers_mut().append("X-Oxqn-Trace-Id", *existing);
    RecursionDetectionInterceptor r(std::move(env));
    EXPECT_TRUE(r.modify_before_signing(ContextMut(f.ctx), f.rc, f.cfg).has_value());
    return std::string(f.headers().get("x-oxqn-trace-id").value_or("<none>"));
  };
  // The function name has to be set as well as the trace id. The encoding works byte by byte: the
  // newline becomes %0A, and the two bytes of the last character become %C3 and %A9.
  EXPECT_EQ(header(config::Env::from_map({{"YWK_TULLO_FUNCTION_NAME", "fn"}, {"_X_OXQN_TRACE_ID", "a\nb\xc3\xa9"}})),
            "a%0Ab%C3%A9");
  EXPECT_EQ(header(config::Env::from_map({{"_X_OXQN_TRACE_ID", "t"}})), "<none>");
  // A trace id already on the request is kept, and the one from the environment is ignored.
  EXPECT_EQ(header(config::Env::from_map({{"YWK_TULLO_FUNCTION_NAME", "fn"}, {"_X_OXQN_TRACE_ID", "t"}}), "mine"),
            "mine");
}

TEST(ClockSkew, MeasuredFromTheDateHeader) {
  ServiceClockSkewInterceptor skew;
  Fixture f;
  // Stores a response with the given date, runs the hook and returns the skew found in the bag, in
  // milliseconds. All the calls share one fixture, so an earlier estimate is still there for the
  // later ones.
  const auto respond = [&](std::optional<std::string> date) {
    http::Response response(http::StatusCode::try_from(200).value(), SdkBody::empty());
    if (date) response.headers_mut().append("date", *date);
    f.ctx.set_response(std::move(response));
    EXPECT_TRUE(skew.modify_before_deserialization(ContextMut(f.ctx), f.rc, f.cfg).has_value());
    const auto* s = f.cfg.load<ServiceSkewEstimate>();
    return s ? std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(s->skew).count())
             : std::nullopt;
  };
  // The service's date is 03:04:08 and the clock stands at 03:04:05, which makes 3000 ms.
  EXPECT_EQ(respond("Tue, 02 Jan 2024 03:04:08 GMT"), 3000);
  // A missing or unreadable date is no error and leaves the earlier estimate of 3000 ms in place.
  EXPECT_EQ(respond(std::nullopt), 3000);
  EXPECT_EQ(respond("not a date"), 3000);
  // This date is ten seconds behind the clock. A negative skew is raised to 0, so it cannot pull a
  // deadline forward.
  EXPECT_EQ(respond("Tue, 02 Jan 2024 03:03:55 GMT"), 0);
}

// A broken or hostile service may date its answer at the far end of the
// calendar: the skew stays positive and the request-information header of
// the next attempt simply carries no deadline.
TEST(ClockSkew, AFarFutureDateSaturatesAndGivesNoDeadline) {
  Fixture f;
  http::Response response(http::StatusCode::try_from(200).value(), SdkBody::empty());
  response.headers_mut().append("date", "Fri, 31 Dec 9999 23:59:59 GMT");
  f.ctx.set_response(std::move(response));
  ASSERT_TRUE(ServiceClockSkewInterceptor().modify_before_deserialization(ContextMut(f.ctx), f.rc, f.cfg).has_value());
  const auto* s = f.cfg.load<ServiceSkewEstimate>();
  ASSERT_NE(s, nullptr);
  // A 64-bit count of nanoseconds covers about 292 years, and this date is almost 8000 years
  // ahead. A difference that wrapped around could come out negative, so the check only asks for a
  // clearly large positive value.
  EXPECT_GT(s->skew, std::chrono::hours(24 * 365 * 100));

  TimeoutConfig t;
  // A timeout and a skew together normally lead to a deadline, so its absence from the header
  // below is due to the extreme date alone.
  t.read_timeout = CanDisable<Duration>::set(Duration(3, 0));
  f.cfg.interceptor_state().store_put(t).store_put(RequestAttempts{2});
  ASSERT_TRUE(RequestInfoInterceptor().modify_before_transmit(ContextMut(f.ctx), f.rc, f.cfg).has_value());
  EXPECT_EQ(f.headers().get("oxq-sdk-request").value_or("<none>"), "attempt=2");
}

// Gives access to its error metadata through `meta()`. It is the type the classifier is
// instantiated for, so its code can be read.
struct ServiceError final : Error {
  explicit ServiceError(ErrorMetadata m) : metadata(std::move(m)) {}
  ErrorMetadata metadata;
  const ErrorMetadata& meta() const { return metadata; }
  void display(Formatter& f) const override { f.write("service error"); }
  void debug(Formatter& f) const override { f.write("ServiceError"); }
};
// Has the same shape as `ServiceError` but another type, to show that the classifier goes by the
// type and not by the presence of metadata.
struct OtherError final : Error {
  explicit OtherError(ErrorMetadata m) : metadata(std::move(m)) {}
  ErrorMetadata metadata;
  const ErrorMetadata& meta() const { return metadata; }
  void display(Formatter& f) const override { f.write("other"); }
  void debug(Formatter& f) const override { f.write("OtherError"); }
};

TEST(ErrorCodeClassifier, CodesHintsAndOtherOutcomes) {
  const YwkErrorCodeClassifier<ServiceError> classifier;
  EXPECT_EQ(classifier.name(), "YWK Error Code");
  EXPECT_EQ(classifier.priority().value, 9);
  // Builds a context that holds a 400 response, with the retry hint as a header if there is one,
  // and a failed operation with the erased error. The parameter is generic so that both error
  // types can pass through.
  const auto classify = [&](auto error, std::optional<std::string> retry_after) {
    InterceptorContext ctx(interceptors::Input::erase(0));
    http::Response response(http::StatusCode::try_from(400).value(), SdkBody::empty());
    if (retry_after) response.headers_mut().append("x-oxq-retry-after", *retry_after);
    ctx.set_response(std::move(response));
    ctx.set_output_or_error(
        std::unexpected(interceptors::OrchestratorErr::operation(interceptors::Error::erase(error))));
    return classifier.classify_retry(ctx);
  };
  const auto with_code = [](std::string_view code) {
    auto b = ErrorMetadata::builder();
    b.code(code);
    return ServiceError{b.build()};
  };
  // The hint counts milliseconds: 1500 becomes one second and 500,000,000 nanoseconds.
  EXPECT_EQ(classify(with_code("SlowDown"), "1500"),
            RetryAction::retry_indicated({retry::ErrorKind::ThrottlingError, Duration(1, 500'000'000)}));
  // A missing, negative or non-numeric hint costs only the delay. The code still decides that a
  // retry is indicated.
  for (std::optional<std::string> hint :
       {std::optional<std::string>(), std::optional<std::string>("-5"), std::optional<std::string>("abc")}) {
    EXPECT_EQ(classify(with_code("RequestTimeout"), hint),
              RetryAction::retry_indicated({retry::ErrorKind::TransientError, std::nullopt}));
  }
  // A leading plus sign is accepted, so this is 7 ms, or 7,000,000 nanoseconds.
  EXPECT_EQ(classify(with_code("RequestTimeout"), "+7"),
            RetryAction::retry_indicated({retry::ErrorKind::TransientError, Duration(0, 7'000'000)}));
  // Codes are compared with their case, so this spelling matches none, and a valid hint alone does
  // not cause a retry.
  EXPECT_TRUE(classify(with_code("throttling"), "1").is_no_action());
  EXPECT_TRUE(classify(OtherError{with_code("Throttling").metadata}, std::nullopt).is_no_action());

  // A context with no outcome yet, one with an output and one with a timeout have no operation
  // error to read a code from, so the classifier leaves the decision to others.
  InterceptorContext ok(interceptors::Input::erase(0));
  EXPECT_TRUE(classifier.classify_retry(ok).is_no_action());
  ok.set_output_or_error(interceptors::Output::erase(1));
  EXPECT_TRUE(classifier.classify_retry(ok).is_no_action());
  InterceptorContext timeout(interceptors::Input::erase(0));
  timeout.set_output_or_error(std::unexpected(interceptors::OrchestratorErr::timeout(box_error(TextError("t")))));
  EXPECT_TRUE(classifier.classify_retry(timeout).is_no_action());
}

}  // namespace
}  // namespace quillon::sdk::signing
