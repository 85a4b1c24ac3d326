// One operation through the orchestrator, on a scripted HTTP client and the
// manual clock: the hook order and failure rules, the retry loop with its
// back-off and token bucket, both time budgets, bodies that cannot be
// replayed, and the early stop before transmission.

#include "sdk/orchestrator/hooks.hpp"
#include "sdk/orchestrator/timeout.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/orchestrator_support.hpp"
#include "tests/sdk/test_components.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;
using interceptors::ContextMut;
using interceptors::ContextRef;
using interceptors::HookResult;
using interceptors::Rc;

// Hooks write from the loop thread while the test reads from its own, so each access takes the
// lock.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy, so the caller can go through the lines without holding the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::size_t count(std::string_view line) {
    // Takes no lock itself, because `all` does and the mutex is not recursive. Lines are compared
    // whole: `A:read_before_attempt` does not match `A:read_before_attempt#1`.
    auto a = all();
    return static_cast<std::size_t>(std::count(a.begin(), a.end(), line));
  }
};

// Records the hooks it sees as "name:hook" and fails the ones it is told to.
class Probe final : public interceptors::Intercept {
 public:
  // `failing` holds hook names exactly as they are passed to `seen`. To fail an attempt hook the
  // number is part of the name, as in `read_before_attempt#2`.
  Probe(std::string name, std::shared_ptr<Journal> journal, std::set<std::string> failing = {})
      : name_(std::move(name)), journal_(std::move(journal)), failing_(std::move(failing)) {}
  std::string_view name() const override { return name_; }

  HookResult read_before_execution(ContextRef, ConfigBag&) const override { return seen("read_before_execution"); }
  HookResult modify_before_serialization(ContextMut, Rc, ConfigBag&) const override {
    return seen("modify_before_serialization");
  }
  HookResult read_before_serialization(ContextRef, Rc, ConfigBag&) const override {
    return seen("read_before_serialization");
  }
  HookResult read_before_attempt(ContextRef, Rc, ConfigBag& cfg) const override {
    // The number comes from the configuration bag, so the journal can tell the attempts of one
    // operation apart.
    return seen("read_before_attempt#" + std::to_string(cfg.load<RequestAttempts>()->attempts));
  }
  HookResult read_before_transmit(ContextRef, Rc, ConfigBag&) const override { return seen("read_before_transmit"); }
  HookResult read_after_attempt(ContextRef, Rc, ConfigBag&) const override { return seen("read_after_attempt"); }
  HookResult modify_before_completion(ContextMut, Rc, ConfigBag&) const override {
    return seen("modify_before_completion");
  }
  HookResult read_after_execution(ContextRef, Rc, ConfigBag&) const override { return seen("read_after_execution"); }

 private:
  HookResult seen(const std::string& hook) const {
    // Recorded before the check, so a hook that refuses still shows up in the journal.
    journal_->add(name_ + ":" + hook);
    if (failing_.contains(hook)) return std::unexpected(box_error(TextError(CowStr(name_ + " refused " + hook))));
    return {};
  }
  std::string name_;
  std::shared_ptr<Journal> journal_;
  std::set<std::string> failing_;
};

interceptors::SharedInterceptor probe(std::string name, std::shared_ptr<Journal> j, std::set<std::string> f = {}) {
  return interceptors::SharedInterceptor::make(Probe(std::move(name), std::move(j), std::move(f)));
}

// Gives only the direct source, not the whole chain, and an empty string when there is none.
std::string source_text(const Error& e) {
  return e.source() != nullptr ? display_string(*e.source()) : "";
}

// The error's text and its sources', as logs show them.
std::string orchestrator_chain(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

class OrchestratorTest : public ::testing::Test {
 protected:
  // The running test's name serves as the retry partition, so the tokens one test spends are not
  // missing in another.
  OrchestratorTest() { setup_.partition = ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // This body runs before any member is destroyed. It ends whatever could keep an operation
  // suspended, first the sleeps and then the hanging calls, while the loop can still run them to
  // their end.
  ~OrchestratorTest() override {
    clock_.advance(Duration::from_secs(10'000'000));  // no sleep stays parked
    http_->never.notify_waiters();
    // The buckets live outside the fixture and would outlast it.
    token_buckets().reset();
  }
  void script(std::initializer_list<ScriptedReply> replies) {
    std::lock_guard lock(http_->mutex);
    // Replies are added behind any still queued, so those left from an earlier run in the same
    // test would be played first.
    for (const auto& r : replies) http_->replies.push_back(r);
  }
  // The plugins are built from `setup_` during this call, so later changes to `setup_` affect only
  // the next start.
  std::future<OperationResult> start(StopPoint stop = StopPoint::None) {
    return loop_.spawn(run_op(test_plugins(setup_, clock_, http_), "input", stop));
  }
  // Moves the clock by `by` once the operation logged `message` (for the
  // `times`-th time) and then waits on a sleep.
  void advance_after(std::string_view message, Duration by, std::size_t times = 1) {
    // A failed assertion here returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(logs_.wait_for_count(message, times)) << message;
    // The log line alone is not enough: a sleep that began after the clock had moved would count
    // from the new time and stay parked.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(by);
  }
  std::size_t requests() {
    std::lock_guard lock(http_->mutex);
    return http_->requests.size();
  }

  testing::LogCapture logs_{log::Level::Debug};
  OpSetup setup_;
  ManualClock clock_;
  std::shared_ptr<ScriptedClient::State> http_ = std::make_shared<ScriptedClient::State>();
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  // Declared last and so destroyed first: the loop goes away while the clock, the HTTP state and
  // the log capture it may still use exist.
  Loop loop_;
};

TEST_F(OrchestratorTest, RetriesTransientFailuresAfterExponentialBackOffAndSettlesTheQuota) {
  setup_.max_attempts = 3;
  setup_.client_interceptors = {probe("A", journal_)};
  // One reply for each attempt. A 503 and a connector I/O error both count as transient, so both
  // lead to a retry.
  script({respond(503), fail(ConnectorError::io(box_error(TextError(CowStr("reset"))))), respond(200, "done")});
  auto pending = start();
  advance_after("delaying for 1s", Duration::from_secs(1));  // after attempt 1
  advance_after("delaying for 2s", Duration::from_secs(2));  // after attempt 2
  OperationResult r = pending.get();
  ASSERT_TRUE(r.has_value());
  auto out = std::move(*r).finalize();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out->downcast_ref<std::string>(), "done");
  EXPECT_EQ(requests(), 3u);
  for (std::string_view line : {"A:read_before_attempt#1", "A:read_before_attempt#2", "A:read_before_attempt#3"}) {
    EXPECT_EQ(journal_->count(line), 1u) << line;
  }
  // Two retries took 10 tokens each; the first group was forgotten when the
  // second retry failed too, and the success gave the second group back.
  TokenBucket bucket = token_buckets().get_or_init(RetryPartition{setup_.partition}, [] { return TokenBucket(); });
  // The sum is 500 - 10 - 10 + 10 = 490. The bucket is looked up under the partition the operation
  // used; under another name, a new and full one would be returned.
  EXPECT_EQ(bucket.available_permits(), 490u);
}

TEST_F(OrchestratorTest, NonRetryableOutcomesAndUsedUpAttemptsEndTheLoop) {
  struct Case {
    ScriptedReply reply;
    std::uint32_t max_attempts;
    std::string_view log;
  };
  // The first case has attempts left but an error that is not retried; the second has a retryable
  // error but no attempts left. Each therefore proves a different way out of the loop.
  for (const Case& c :
       {Case{respond(404), 3, "attempt #1 classified as NoActionIndicated, not retrying"},
        Case{respond(503), 1, "not retrying because we are out of attempts attempts=1 max_attempts=1"}}) {
    setup_.max_attempts = c.max_attempts;
    script({c.reply});
    OperationResult r = start().get();
    ASSERT_FALSE(r.has_value());
    const auto* fault = r.error().as_service_error();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->downcast_ref<ServiceFault>()->status(), c.reply.status);
    EXPECT_TRUE(logs_.contains(log::Level::Debug, c.log)) << c.log;
    // Gives the second case a new bucket, so that only the attempt limit can stop it.
    token_buckets().reset();
  }
  EXPECT_EQ(requests(), 2u);
}

TEST_F(OrchestratorTest, TheAttemptBudgetStartsAfterTheBackOffAndATimedOutAttemptSkipsItsCompletionHooks) {
  setup_.max_attempts = 2;
  // The back-off is longer than the 1 s attempt budget. If the budget ran during the back-off, the
  // second attempt would time out before its request was sent.
  setup_.initial_backoff = Duration::from_secs(2);
  setup_.timeouts.operation_attempt_timeout = CanDisable<Duration>::set(Duration::from_secs(1));
  setup_.client_interceptors = {probe("A", journal_)};
  script({respond(503), hang()});
  auto pending = start();
  advance_after("delaying for 2s", Duration::from_secs(2));
  // The second attempt's budget starts only now: after 999 ms it still runs.
  // The sleep waited on is the budget's only once the request is out; before
  // that it may be the identity resolver's.
  ASSERT_TRUE(http_->wait_for_requests(2));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(Duration::from_millis(999));
  // One sleep is still parked at 999 ms, so the budget has not run out. The next millisecond
  // completes the 1000 ms and ends the attempt.
  EXPECT_EQ(clock_.waiting(), 1u);
  clock_.advance(Duration::from_millis(1));
  OperationResult r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().variant(), SdkError<interceptors::Error>::Variant::TimeoutError);
  EXPECT_EQ(source_text(r.error()), "operation attempt timeout (single attempt) occurred after 1s");
  EXPECT_EQ(journal_->count("A:read_after_attempt"), 1u);  // the first attempt's only
  EXPECT_EQ(journal_->count("A:read_after_execution"), 1u);
  EXPECT_EQ(requests(), 2u);
}

TEST_F(OrchestratorTest, TheOperationBudgetEndsEverythingWithoutCompletionHooks) {
  // Only the whole-operation budget is set, and the single attempt hangs, so nothing else can end
  // the operation.
  setup_.timeouts.operation_timeout = CanDisable<Duration>::set(Duration::from_secs(5));
  setup_.client_interceptors = {probe("A", journal_)};
  script({hang()});
  auto pending = start();
  // Moved while the identity is still being resolved, the clock would time
  // the resolver out instead of the operation.
  ASSERT_TRUE(http_->wait_for_requests(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(Duration::from_secs(5));
  OperationResult r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().variant(), SdkError<interceptors::Error>::Variant::TimeoutError);
  EXPECT_EQ(source_text(r.error()), "operation timeout (all attempts including retries) occurred after 5s");
  // The attempt is cut off while its request is open, so it never reaches the hooks that follow a
  // reply.
  EXPECT_EQ(journal_->count("A:read_after_attempt"), 0u);
  EXPECT_EQ(journal_->count("A:modify_before_completion"), 0u);
}

TEST_F(OrchestratorTest, ABeforeExecutionFailureSkipsTheOperationButNotItsCompletionHooks) {
  // Two interceptors refuse the same hook, to show which error survives: the later one, from B, is
  // returned, while A's is only logged.
  setup_.client_interceptors = {probe("A", journal_, {"read_before_execution"}),
                                probe("B", journal_, {"read_before_execution"})};
  setup_.operation_interceptors = {probe("C", journal_)};
  OperationResult r = start().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().variant(), SdkError<interceptors::Error>::Variant::ConstructionFailure);
  const auto* failure = dynamic_cast<const InterceptorError*>(r.error().source());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind(), InterceptorError::Kind::ReadBeforeExecution);
  EXPECT_EQ(failure->interceptor_name(), "B");
  EXPECT_TRUE(logs_.contains(log::Level::Debug,
                             "A::read_before_execution: A refused read_before_execution (\"A refused "
                             "read_before_execution\")"));
  // The order is exact. A refusal does not keep the other interceptors from seeing the same hook,
  // and each hook goes through all of them before the next hook starts. Nothing between the first
  // hook and completion is run.
  EXPECT_EQ(journal_->all(),
            (std::vector<std::string>{"A:read_before_execution", "B:read_before_execution", "C:read_before_execution",
                                      "A:modify_before_completion", "B:modify_before_completion",
                                      "C:modify_before_completion", "A:read_after_execution", "B:read_after_execution",
                                      "C:read_after_execution"}));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(OrchestratorTest, HaltsAndCompletionFailuresAreRecordedWhereTheyHappen) {
  struct Case {
    std::string failing;
    std::size_t requests;
    std::vector<std::string> absent;
  };
  // The first failure comes before the request exists, so nothing is sent. The second comes after
  // the reply, so one request has gone out and a successful reply still ends as an error.
  for (const Case& c :
       {Case{"modify_before_serialization", 0, {"A:read_before_serialization"}}, Case{"read_after_execution", 1, {}}}) {
    // A new journal for each case keeps the counts below from including hooks of the case before.
    auto journal = std::make_shared<Journal>();
    setup_.client_interceptors = {probe("A", journal, {c.failing})};
    script({respond(200, "fine")});
    // The client's request list grows over the whole test, so each case compares against its own
    // starting count.
    const std::size_t before = requests();
    OperationResult r = start().get();
    ASSERT_FALSE(r.has_value()) << c.failing;
    const auto* failure = dynamic_cast<const InterceptorError*>(r.error().source());
    ASSERT_NE(failure, nullptr) << c.failing;
    // The probe's own error sits two levels down: the operation error's source is the interceptor
    // error, whose source is the probe's.
    EXPECT_EQ(display_string(*failure->source()), "A refused " + c.failing);
    EXPECT_EQ(requests() - before, c.requests);
    EXPECT_EQ(journal->count("A:read_after_execution"), 1u);
    for (const auto& line : c.absent) EXPECT_EQ(journal->count(line), 0u) << line;
    // The first case sends nothing and leaves its reply in the queue, so the queue is emptied
    // before the next case.
    std::lock_guard lock(http_->mutex);
    http_->replies.clear();
  }
}

TEST_F(OrchestratorTest, ARequestThatCannotBeReplayedIsNotRetriedAndItsBackOffIsDropped) {
  setup_.max_attempts = 3;
  setup_.replayable = false;
  // The second reply would make a retry succeed, so an error as the result shows that no retry
  // took place.
  script({respond(503), respond(200)});
  OperationResult r = start().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_service_error()->downcast_ref<ServiceFault>()->status(), 503);
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(logs_.contains(log::Level::Debug, "request cannot be retried since the request body cannot be cloned"));
  // `get` returned without the clock being moved, and no sleep is left parked: the delay chosen
  // for the retry is neither waited for nor left behind.
  EXPECT_EQ(clock_.waiting(), 0u);
}

TEST_F(OrchestratorTest, StoppingBeforeTransmitReturnsTheSignedRequestAndSendsNothing) {
  // No reply is scripted. If the request were sent, the call would hang and `get` would not
  // return.
  OperationResult r = start(StopPoint::BeforeTransmit).get();
  ASSERT_TRUE(r.has_value());
  ASSERT_NE(r->request(), nullptr);
  EXPECT_EQ(r->request()->uri().as_string(), "https://service.test/op");
  // Stopping early leaves only the request in the result; response and output are null pointers,
  // so callers must check before using them.
  EXPECT_EQ(r->response(), nullptr);
  EXPECT_EQ(r->output_or_error(), nullptr);
  EXPECT_EQ(requests(), 0u);
}

// Answers the initial question as told.
class InitialAnswer final : public RetryStrategy {
 public:
  explicit InitialAnswer(AttemptDecision d) : d_(d) {}
  void debug(Formatter& f) const override { f.write("InitialAnswer"); }
  std::expected<AttemptDecision, BoxError> should_attempt_initial_request(const RuntimeComponents&,
                                                                          const ConfigBag&) const override {
    return d_;
  }
  // Refuses every retry, so an operation with this strategy makes at most one attempt whatever
  // `max_attempts` says.
  std::expected<AttemptDecision, BoxError> should_attempt_retry(const InterceptorContext&, const RuntimeComponents&,
                                                                const ConfigBag&) const override {
    return AttemptDecision::do_not_attempt();
  }

 private:
  AttemptDecision d_;
};

TEST_F(OrchestratorTest, TheInitialDecisionCanDelayOrRefuseTheFirstAttempt) {
  setup_.strategy = SharedRetryStrategy::make(InitialAnswer(AttemptDecision::do_not_attempt()));
  OperationResult refused = start().get();
  ASSERT_FALSE(refused.has_value());
  // The search covers the whole chain of sources, so it does not matter at which level the text
  // appears.
  EXPECT_NE(orchestrator_chain(refused.error())
                .find("the retry strategy indicates that an initial request shouldn't be made, but it didn't specify "
                      "why"),
            std::string::npos);
  EXPECT_EQ(requests(), 0u);

  setup_.strategy =
      SharedRetryStrategy::make(InitialAnswer(AttemptDecision::attempt_after_delay(Duration::from_secs(3))));
  script({respond(200, "late")});
  auto pending = start();
  // The delay comes before the first request, so it is a sleep even though nothing has failed.
  advance_after("retry strategy has OKed initial request after a 3s delay", Duration::from_secs(3));
  OperationResult delayed = pending.get();
  ASSERT_TRUE(delayed.has_value());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(OrchestratorTest, AMissingComponentFailsConstructionBeforeAnyOtherHook) {
  // Built without the default plugins, so the only thing registered is the probe.
  RuntimePlugins plugins = RuntimePlugins().with_client_plugin(StaticRuntimePlugin().with_runtime_components(
      RuntimeComponentsBuilder("bare").with_interceptor(probe("A", journal_))));
  OperationResult r = loop_.spawn(run_op(std::move(plugins), "x")).get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().variant(), SdkError<interceptors::Error>::Variant::ConstructionFailure);
  EXPECT_EQ(display_string(*r.error().source()), "the `auth_scheme_option_resolver` runtime component is required");
  // The first hook runs before the required components are checked. The failed check then ends the
  // operation without its completion hooks, unlike a refusal by the first hook itself.
  EXPECT_EQ(journal_->all(), std::vector<std::string>{"A:read_before_execution"});
}

TEST_F(OrchestratorTest, TransientFailuresPoisonTheirConnectionUnlessConnectionsAreKept) {
  setup_.max_attempts = 2;
  for (auto [mode, poisoned] :
       {std::pair{ReconnectMode::ReconnectOnTransientError, 1u}, std::pair{ReconnectMode::ReuseAllConnections, 0u}}) {
    setup_.reconnect = mode;
    http_->poisoned = 0;
    // The 503 leads to a retry and the 404 ends the loop. Only the first reply can poison a
    // connection, so the expected count is 1 or 0.
    script({respond(503), respond(404)});  // 404 is no transient error
    auto pending = start();
    // The log capture keeps lines from the first pass, so the second pass has to wait for the
    // second occurrence; with 1 it would accept the old line. The count is tied to the order of
    // the modes above.
    advance_after("delaying for 1s", Duration::from_secs(1), mode == ReconnectMode::ReuseAllConnections ? 2 : 1);
    // Waits until the operation is over, so the poison count read below is final.
    ASSERT_FALSE(pending.get().has_value());
    std::lock_guard lock(http_->mutex);
    EXPECT_EQ(http_->poisoned, poisoned);
  }
}

TEST(MaybeTimeout, TextsAndTheSettingsItReads) {
  // The duration is shown in seconds, with a fraction where needed: 1500 ms reads `1.5s`.
  EXPECT_EQ(display_string(MaybeTimeoutError(TimeoutKind::Operation, Duration::from_millis(1500))),
            "operation timeout (all attempts including retries) occurred after 1.5s");
  EXPECT_EQ(debug_string(MaybeTimeoutError(TimeoutKind::OperationAttempt, Duration::from_secs(2))),
            "MaybeTimeoutError { kind: OperationAttempt, duration: 2s }");

  ManualClock clock;
  RuntimeComponentsBuilder with_sleep = fixture::complete("t");
  with_sleep.set_sleep_impl(clock.sleep_impl());
  const RuntimeComponents rc = std::move(with_sleep).build().value();
  // Differs from `rc` only in lacking the manual clock's sleep, which is what the last check
  // depends on.
  const RuntimeComponents no_sleep = fixture::complete("t").build().value();
  ConfigBag cfg;
  EXPECT_FALSE(MaybeTimeoutConfig::make(rc, cfg, TimeoutKind::Operation).in_force());  // nothing in the bag
  TimeoutConfig t = TimeoutConfig::disabled();
  t.operation_attempt_timeout = CanDisable<Duration>::set(Duration::from_secs(2));
  cfg.interceptor_state().store_put(t);
  EXPECT_FALSE(MaybeTimeoutConfig::make(rc, cfg, TimeoutKind::Operation).in_force());  // disabled
  // The two budgets are read separately: setting the attempt budget leaves the operation budget
  // off.
  EXPECT_EQ(MaybeTimeoutConfig::make(rc, cfg, TimeoutKind::OperationAttempt).timeout, Duration::from_secs(2));
  // A set budget is still not in force without a sleep implementation, since nothing could measure
  // the wait.
  EXPECT_FALSE(MaybeTimeoutConfig::make(no_sleep, cfg, TimeoutKind::OperationAttempt).in_force());
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
