// The body protections: throughput logs and their rules, stalled downloads
// against the web fake and stalled uploads on a scripted client (both on the
// manual clock), content-length enforcement and response-body logging.

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/throughput.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/orchestrator_support.hpp"
#include "tests/sdk/test_components.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;
using K = ThroughputReport::Kind;

const SystemTime kT0 = SystemTime(std::chrono::seconds(1'700'000'000));
SystemTime at(std::int64_t ms) {
  return kT0 + std::chrono::milliseconds(ms);
}

TEST(Throughput, DisplayAndRate) {
  struct Case {
    std::uint64_t bytes;
    Duration over;
    std::string_view text;
  };
  for (const Case& c : {Case{1, Duration::from_secs(1), "1 B/s"}, Case{1, Duration::from_secs(3), "0.333 B/s"},
                        Case{2, Duration::from_secs(3), "0.667 B/s"}, Case{5, Duration::from_secs(2), "2.5 B/s"},
                        Case{0, Duration::from_secs(1), "0 B/s"}, Case{7, Duration(), "0 B/s"}}) {
    EXPECT_EQ((Throughput{c.bytes, c.over}.to_string()), c.text);
  }
}

TEST(Throughput, ReportsNeedAFullWindowAndCountTheBins) {
  ThroughputLogs early(Duration::from_secs(1), kT0);
  early.push_bytes_transferred(at(0), 100);
  EXPECT_EQ(early.report(at(899)).kind, K::NotEnoughData);
  const ThroughputReport measured = early.report(at(900));
  EXPECT_EQ(measured.kind, K::Measured);
  EXPECT_EQ(measured.throughput.to_string(), "100 B/s");  // over the full window

  // Bins not polled outweigh pending ones only when more than four.
  for (const auto& [unpolled, kind] : {std::pair{5, K::MostlyNotPolled}, std::pair{4, K::MostlyPending}}) {
    SCOPED_TRACE(unpolled);
    ThroughputLogs mixed(Duration::from_secs(1), kT0);
    for (int i = unpolled; i < 10; ++i) mixed.push_pending(at(i * 100));
    EXPECT_EQ(mixed.report(at(950)).kind, kind);
  }

  ThroughputLogs zero(Duration::from_secs(1), kT0);
  for (int i = 0; i < 10; ++i) zero.push_pending(at(i * 100));
  EXPECT_EQ(zero.report(at(950)).kind, K::MostlyPending);
  zero.push_bytes_transferred(at(960), 0);
  const ThroughputReport empty_chunk = zero.report(at(990));
  EXPECT_EQ(empty_chunk.kind, K::Measured);
  const Throughput minimum{1, Duration::from_secs(1)};
  EXPECT_TRUE(download_minimum_throughput_violated(empty_chunk, minimum).violated);
  EXPECT_TRUE(upload_minimum_throughput_violated(empty_chunk, minimum).violated);

  // A long gap pushes one bin per width; the old bins drop out.
  zero.push_bytes_transferred(at(5000), 3);
  EXPECT_EQ(zero.buffer().entries()[0].label, BinLabel::NoPolling);
  EXPECT_TRUE(zero.mark_complete());
  EXPECT_FALSE(zero.mark_complete());
  EXPECT_EQ(zero.report(at(9000)).kind, K::StreamComplete);
}

TEST(Throughput, TheRulesDifferOnWhoStalled) {
  const Throughput minimum{1, Duration::from_secs(1)};
  const ThroughputReport pending{K::MostlyPending, Throughput::zero()};
  const ThroughputReport unpolled{K::MostlyNotPolled, Throughput::zero()};
  EXPECT_TRUE(download_minimum_throughput_violated(pending, minimum).violated);
  EXPECT_FALSE(download_minimum_throughput_violated(unpolled, minimum).violated);
  EXPECT_FALSE(upload_minimum_throughput_violated(pending, minimum).violated);
  EXPECT_TRUE(upload_minimum_throughput_violated(unpolled, minimum).violated);
}

// Runs the operation, then leaves a sleep on the clock that never ends, so
// that a test waiting for sleepers also wakes when the operation is over.
asio::awaitable<OperationResult> run_then_mark(RuntimePlugins plugins, std::string input, SharedAsyncSleep sleep) {
  OperationResult r = co_await run_op(std::move(plugins), std::move(input));
  Sleep marker = sleep.sleep(Duration::from_secs(1'000'000));
  asio::co_spawn(co_await asio::this_coro::executor, std::move(marker).into_awaitable(), asio::detached);
  co_return r;
}

// Moves the clock in steps of one bin until the operation ends.
OperationResult drive(std::future<OperationResult>& pending, const ManualClock& clock) {
  while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (clock.wait_for_sleepers(1)) clock.advance(Duration::from_millis(100));
  }
  return pending.get();
}

std::string chain(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

class StallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { client::set_address_policy(client::AddressPolicy::LoopbackOnly); }
  StallTest() {
    setup_.partition = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setup_.stalled_stream = true;
  }
  ~StallTest() override {
    // Ends every sleep still on the clock (timers of dropped bodies, the
    // marker): a parked sleep would otherwise keep its own frame alive.
    clock_.advance(Duration::from_secs(10'000'000));
    http_->never.notify_waiters();
    token_buckets().reset();
  }
  OpSetup setup_;
  ManualClock clock_;
  std::shared_ptr<ScriptedClient::State> http_ = std::make_shared<ScriptedClient::State>();
  Loop loop_;
};

// Counts the stalled body's polls and notes the end of the operation.
class Progress final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Event& e) override {
    {
      std::lock_guard lock(mutex_);
      if (e.message == "received poll pending") ++polls_;
      if (e.message == "<- invoke") finished_ = true;
      if (e.message == "entering minimum throughput grace period") grace_ = true;
      if (e.message.starts_with("received response from service")) head_ = true;
    }
    changed_.notify_all();
  }
  std::size_t polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  bool grace_entered() const {
    std::lock_guard lock(mutex_);
    return grace_;
  }
  // Waits for a poll after the `seen`-th, or the end.
  bool wait_beyond(std::size_t seen) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return polls_ > seen || finished_; });
  }
  bool wait_for_head() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return head_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t polls_ = 0;
  bool finished_ = false, grace_ = false, head_ = false;
};

TEST_F(StallTest, AResponseBodyThatStopsFailsAfterTheGracePeriod) {
  auto progress_sink = std::make_shared<Progress>();
  const Progress& progress = *progress_sink;
  auto previous = log::set_sink(progress_sink);
  auto fake = webfake::WebFake::start();
  webfake::Reply reply;
  reply.body = "never sent";
  reply.fault = webfake::Fault::StallAfterHead;
  fake->push_reply(reply);
  setup_.http_client = client::default_https_client();
  setup_.endpoint = fake->base_url();
  auto pending = loop_.spawn(run_then_mark(test_plugins(setup_, clock_, http_), "in", clock_.sleep_impl()));
  // The head comes in real time; the clock moves only once it is here.
  ASSERT_TRUE(progress.wait_for_head());
  const SystemTime started = clock_.now();
  // One bin at a time, each time waiting for the reader's poll at the new
  // time: a clock that ran ahead of the reader would look like a reader
  // that stopped polling, which the rule forgives.
  std::size_t seen = progress.polls();
  while (!progress.finished()) {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(Duration::from_millis(100));
    ASSERT_TRUE(progress.wait_beyond(seen));
    seen = progress.polls();
  }
  OperationResult r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().variant(), SdkError<interceptors::Error>::Variant::ResponseError);
  EXPECT_NE(chain(r.error()).find("minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed"),
            std::string::npos)
      << chain(r.error());
  EXPECT_TRUE(progress.grace_entered());
  // A first verdict after a full window, then the whole grace period.
  EXPECT_GE(clock_.now() - started, std::chrono::milliseconds(5900));
  log::set_sink(previous);
  fake->release_stalls();
}

TEST_F(StallTest, AnUploadTheConnectionStopsTakingTimesOutTheCall) {
  auto pending =
      loop_.spawn(run_then_mark(test_plugins(setup_, clock_, http_), "a body to upload", clock_.sleep_impl()));
  // The clock moves only once the request is out: moved while the identity
  // is still being resolved, it would time the resolver out instead.
  ASSERT_TRUE(http_->wait_for_requests(1));
  OperationResult r = drive(pending, clock_);
  ASSERT_FALSE(r.has_value());
  const ConnectorError* failure = r.error().as_dispatch_failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->is_timeout());
  EXPECT_EQ(display_string(*failure->source()),
            "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
}

TEST(ContentLength, ComparesTheBodyWithItsHeader) {
  struct Case {
    std::vector<std::string> header;
    std::string body;
    std::optional<std::string> error;  // nullopt: the body arrives whole
  };
  const Case cases[] = {
      {{"10"}, "1234567", "Invalid Content-Length: Expected 10 bytes but 7 bytes were received"},
      {{"10"}, "123456789012", "Invalid Content-Length: Expected 10 bytes but 12 bytes were received"},
      {{"+7"}, "1234567", std::nullopt},
      {{"0"}, "", std::nullopt},
      {{}, "anything", std::nullopt},
      {{"1 0"}, "x", std::nullopt},
      {{"-1"}, "x", std::nullopt},
      {{""}, "x", std::nullopt},
      {{"18446744073709551616"}, "x", std::nullopt},
      {{"1", "1"}, "x", std::nullopt},
  };
  Loop loop;
  const RuntimeComponents rc = fixture::complete("t").build().value();
  for (const Case& c : cases) {
    http::Response response(http::StatusCode::try_from(200).value(), SdkBody::from(c.body));
    for (const auto& v : c.header) response.headers_mut().append("content-length", v);
    InterceptorContext ctx(interceptors::Input::erase(0));
    ctx.set_request(http::Request(SdkBody::empty(), http::Uri::parse("https://h/").value(), http::Method::post()));
    ctx.set_response(std::move(response));
    ConfigBag cfg;
    EnforceContentLengthInterceptor guard;
    ASSERT_TRUE(guard.read_before_transmit(interceptors::ContextRef(ctx), rc, cfg));
    ASSERT_TRUE(guard.modify_before_deserialization(interceptors::ContextMut(ctx), rc, cfg));
    auto read = loop.spawn(client::collect_body(ctx.response_mut()->take_body())).get();
    if (c.error) {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(display_string(*read.error()), *c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << c.body;
      EXPECT_EQ(read->view(), c.body);
    }
  }
}

TEST(ContentLength, OnlyGetAndPostRepliesAreChecked) {
  const RuntimeComponents rc = fixture::complete("t").build().value();
  for (auto [method, marked] :
       {std::pair{"GET", true}, std::pair{"POST", true}, std::pair{"PUT", false}, std::pair{"PATCHY", false}}) {
    InterceptorContext ctx(interceptors::Input::erase(0));
    ctx.set_request(http::Request(SdkBody::empty(), http::Uri::parse("https://h/").value(),
                                  http::Method::from_text(method).value()));
    ConfigBag cfg;
    ASSERT_TRUE(EnforceContentLengthInterceptor().read_before_transmit(interceptors::ContextRef(ctx), rc, cfg));
    EXPECT_EQ(cfg.load<EnableContentLengthEnforcement>() != nullptr, marked) << method;
  }
}

TEST(ResponseBodyLog, SensitiveBodiesStayHiddenUnlessTheSwitchIsOn) {
  testing::LogCapture logs(log::Level::Trace);
  http::Response response(http::StatusCode::try_from(200).value(), SdkBody::from(std::string_view("secret-token")));
  ConfigBag sensitive;
  sensitive.interceptor_state().store_put(SensitiveOutput{});
  ConfigBag plain;
  auto logged = [&](const ConfigBag& cfg) {
    logs.clear();
    log_response_body(response, cfg);
    auto events = logs.events();
    for (const auto& e : events) {
      if (e.message.starts_with("read HTTP response body")) return e.message;
    }
    return std::string();
  };
  for (const char* value : {"", "1", "yes", "false"}) {
    ::setenv("LOG_SENSITIVE_BODIES", value, 1);
    EXPECT_EQ(logged(sensitive),
              "read HTTP response body response=** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true")
        << value;
  }
  ::unsetenv("LOG_SENSITIVE_BODIES");
  EXPECT_NE(logged(sensitive).find("REDACTED"), std::string::npos);
  EXPECT_NE(logged(plain).find("secret-token"), std::string::npos);
  ::setenv("LOG_SENSITIVE_BODIES", "TRUE", 1);
  EXPECT_NE(logged(sensitive).find("secret-token"), std::string::npos);
  EXPECT_TRUE(std::ranges::any_of(logs.events(), [](const auto& e) { return e.level == log::Level::Warn; }));
  ::unsetenv("LOG_SENSITIVE_BODIES");
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
