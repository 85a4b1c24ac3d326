#include "link/keep_alive_worker.hpp"

#include "support/async/asio_alias.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/unbounded_channel.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/manual_ticks.hpp"
#include "tests/link/run_async.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quillon::link {
namespace {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::ManualTicks;
using quillon::testing::TestRuntime;

// Each keep-alive waits until the test answers it (true: success). As a
// link does, it refuses a keep-alive at once while another one waits.
class AnsweredSender final : public KeepAliveSender {
 public:
  AnsweredSender() {
    auto [tx, rx] = support::make_unbounded_channel<support::OneshotSender<bool>>();
    calls_tx_.emplace(std::move(tx));
    calls_rx_.emplace(std::move(rx));
  }
  ~AnsweredSender() override { destroyed_.set_value(); }

  asio::awaitable<std::expected<void, KeepAliveError>> send_keepalive() override {
    if (waiting_.exchange(true)) {
      ++refused_;
      co_return std::unexpected(KeepAliveError(std::string("RequestInProgress(\"3\")")));
    }
    ++calls_;
    auto [answer_tx, answer_rx] = support::make_oneshot<bool>();
    calls_tx_->send(std::move(answer_tx));
    auto answer = co_await answer_rx.recv();
    waiting_ = false;
    if (answer && *answer) co_return std::expected<void, KeepAliveError>{};
    co_return std::unexpected(KeepAliveError(std::string("no reply")));
  }
  std::string get_sender_id() const override { return "10.0.0.1:2223"; }
  void mark_disconnected() override { ++marked_; }

  // The next keep-alive, once it has started.
  asio::awaitable<std::optional<support::OneshotSender<bool>>> next_call() { return calls_rx_->recv(); }
  int marked() const { return marked_; }
  // Keep-alives sent, and those refused while another waited.
  int calls() const { return calls_; }
  int refused() const { return refused_; }
  std::future<void> destroyed() { return destroyed_.get_future(); }

 private:
  std::optional<support::UnboundedSender<support::OneshotSender<bool>>> calls_tx_;
  std::optional<support::UnboundedReceiver<support::OneshotSender<bool>>> calls_rx_;
  std::atomic<int> marked_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> refused_{0};
  std::promise<void> destroyed_;
};

constexpr std::string_view kProcessed = "Keep-alive processed for 10.0.0.1:2223";
constexpr std::string_view kFailed =
    "Keep-alive failed for 10.0.0.1:2223. Internal Error: Internal error occurred. Error: no reply";
constexpr std::string_view kLimitReached =
    "CC000: Maximum keep-alive attempts have been reached for 10.0.0.1:2223. Stopping keep-alive task.";

class KeepAliveWorkerTest : public ::testing::Test {
 protected:
  // The period is never waited for: the test hands out the ticks.
  KeepAliveWorker start_worker(const KeepAliveSettings& settings, std::weak_ptr<KeepAliveSender> of) {
    return KeepAliveWorker(runtime.executor(), settings, std::move(of), reconnect, ticks.wait_until());
  }

  // One tick, and its keep-alive answered `ok` once the worker waits for
  // the next tick (so it has checked the count before this outcome);
  // returns once the worker has counted the outcome.
  void tick_and_answer(bool ok) {
    ticks.release();
    auto call = next_call();
    ASSERT_TRUE(ticks.wait_until_asked(++ticks_taken + 1));
    EXPECT_FALSE(std::move(call).send(ok).has_value());
    ASSERT_TRUE(capture.wait_for_count(ok ? kProcessed : kFailed, ++(ok ? successes : failures)));
  }
  support::OneshotSender<bool> next_call() {
    auto call = runtime.run(sender->next_call());
    if (!call) throw std::runtime_error("the keep-alive sender is gone");
    return std::move(*call);
  }

  bool notified_within(std::chrono::milliseconds limit) {
    return runtime.run([&]() -> asio::awaitable<bool> {
      using namespace asio::experimental::awaitable_operators;
      auto notify = reconnect;
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      auto winner = co_await (notify.notified() || timer.async_wait(asio::use_awaitable));
      co_return winner.index() == 0;
    }());
  }

  LogCapture capture;
  TestRuntime runtime;
  support::Notify reconnect;
  ManualTicks ticks;
  std::shared_ptr<AnsweredSender> sender = std::make_shared<AnsweredSender>();
  std::size_t ticks_taken = 0;
  std::size_t successes = 0;
  std::size_t failures = 0;
};

TEST_F(KeepAliveWorkerTest, AnsweringConnectionStaysHealthy) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  EXPECT_TRUE(worker.is_healthy());  // before any keep-alive completed
  for (int i = 0; i < 6; ++i) tick_and_answer(true);
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_FALSE(worker.is_finished());
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);
  EXPECT_FALSE(reconnect.try_notified());
}

// The worker checks the count before it waits for a tick, so a failure that
// comes while it waits is seen after the next tick, which still starts a
// keep-alive.
TEST_F(KeepAliveWorkerTest, ThreeFailuresInARowStopTheWorkerOnce) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  for (int i = 0; i < 3; ++i) tick_and_answer(false);
  EXPECT_TRUE(worker.is_healthy());
  ticks.release();
  EXPECT_FALSE(next_call().send(false).has_value());
  ASSERT_TRUE(capture.wait_for_count(kLimitReached, 1));
  runtime.run(worker.finished());
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_EQ(sender->marked(), 1);
  EXPECT_TRUE(notified_within(30s));
  EXPECT_FALSE(reconnect.try_notified());  // once
  EXPECT_TRUE(capture.contains(log::Level::Warn, kLimitReached));
  EXPECT_TRUE(capture.contains(log::Level::Error, kFailed));
}

TEST_F(KeepAliveWorkerTest, ASuccessInBetweenStartsTheCountAgain) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  for (bool ok : {false, false, true, false, false, true, false, false}) tick_and_answer(ok);
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 2u);
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_FALSE(worker.is_finished());
  EXPECT_EQ(sender->marked(), 0);
}

// A host stopped or starved for five periods: its tick comes that late, and
// stands for the ticks it missed.
TEST_F(KeepAliveWorkerTest, ATickFivePeriodsLateIsOneKeepAliveAndThePeriodStartsAgainFromIt) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  tick_and_answer(true);
  const auto woke = ticks.asked_for().at(1) + 5 * 3s;
  ticks.release_at(woke);
  auto call = next_call();
  ASSERT_TRUE(ticks.wait_until_asked(3));
  // The next tick a period after the late one, not at once for the missed ones.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(ticks.asked_for().at(2) - woke).count(), 3000);
  EXPECT_FALSE(std::move(call).send(true).has_value());
  ASSERT_TRUE(capture.wait_for_count(kProcessed, 2));
  EXPECT_EQ(sender->calls(), 2);
  EXPECT_EQ(sender->refused(), 0);
  EXPECT_EQ(capture.count(kFailed), 0u);
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_FALSE(reconnect.try_notified());
}

// The keep-alive sent before the host stopped still waits when it wakes: a
// second one would be refused by the link, which is no failure of the HSM.
// The first is judged alone, by its reply.
TEST_F(KeepAliveWorkerTest, AKeepAliveStillWaitingWhenALateTickComesIsJudgedAlone) {
  const KeepAliveSettings settings;
  auto worker = start_worker(settings, sender);
  ticks.release();
  auto waiting = next_call();
  ASSERT_TRUE(ticks.wait_until_asked(2));
  ticks.release_at(ticks.asked_for().at(1) + 5 * settings.period());
  ASSERT_TRUE(ticks.wait_until_asked(3));
  EXPECT_TRUE(capture.contains(
      log::Level::Debug, "The last keep-alive for 10.0.0.1:2223 still waits for its reply: none sent at this tick."));
  EXPECT_FALSE(std::move(waiting).send(true).has_value());
  ASSERT_TRUE(capture.wait_for_count(kProcessed, 1));
  ticks_taken = 2;
  tick_and_answer(true);
  EXPECT_EQ(sender->calls(), 2);
  EXPECT_EQ(sender->refused(), 0);
  EXPECT_EQ(capture.count(kFailed), 0u);
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);
  EXPECT_TRUE(worker.is_healthy());
}

// Still waiting at the next tick, a keep-alive that then gets no reply
// within its limit counts against the connection.
TEST_F(KeepAliveWorkerTest, AKeepAliveThatOutlivesThePeriodAndFailsCounts) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  ticks.release();
  auto waiting = next_call();
  ASSERT_TRUE(ticks.wait_until_asked(2));
  ticks.release();
  ASSERT_TRUE(ticks.wait_until_asked(3));
  EXPECT_FALSE(std::move(waiting).send(false).has_value());
  ASSERT_TRUE(capture.wait_for_count(kFailed, 1));
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 1u);
  EXPECT_EQ(sender->refused(), 0);
}

// A failure says, at DEBUG and before its ERROR, how long after it was sent
// it failed: the log's time less that is when it left, which a host run
// late logs long after. Held 50 ms by the HSM here, the figure lies between
// that and the whole span the test saw.
TEST_F(KeepAliveWorkerTest, AFailureTellsHowLongAfterItWasSentItFailed) {
  const std::string_view told = "Keep-alive for 10.0.0.1:2223 failed ";
  auto worker = start_worker(KeepAliveSettings(), sender);
  const auto before_tick = std::chrono::steady_clock::now();
  ticks.release();
  auto call = next_call();
  std::this_thread::sleep_for(50ms);  // the HSM's time over it, not an ordering
  EXPECT_FALSE(std::move(call).send(false).has_value());
  ASSERT_TRUE(capture.wait_for_count(kFailed, 1));
  const auto after = std::chrono::steady_clock::now();

  const auto events = capture.events();
  const auto line = std::find_if(events.begin(), events.end(),
                                 [&](const testing::CapturedEvent& e) { return e.message.starts_with(told); });
  ASSERT_NE(line, events.end());
  EXPECT_EQ(line->level, log::Level::Debug);
  const auto error =
      std::find_if(events.begin(), events.end(), [](const testing::CapturedEvent& e) { return e.message == kFailed; });
  EXPECT_LT(line - events.begin(), error - events.begin()) << "told after the ERROR";
  const std::string rest = line->message.substr(told.size());
  ASSERT_TRUE(rest.ends_with(" ms after it was sent")) << line->message;
  const long figure = std::stol(rest);
  EXPECT_GE(figure, 50) << line->message;
  EXPECT_LE(figure, std::chrono::duration_cast<std::chrono::milliseconds>(after - before_tick).count())
      << line->message;
}

TEST_F(KeepAliveWorkerTest, ZeroAttemptsStopsBeforeTheFirstTick) {
  auto worker = start_worker(KeepAliveSettings({.failures_to_give_up = 0}), sender);
  ASSERT_TRUE(capture.wait_for_count(kLimitReached, 1));
  runtime.run(worker.finished());
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_EQ(sender->marked(), 1);
  EXPECT_TRUE(notified_within(30s));
  EXPECT_EQ(capture.count(kProcessed) + capture.count(kFailed), 0u);  // no keep-alive ran
}

TEST_F(KeepAliveWorkerTest, DroppedConnectionEndsTheWorkerWithoutNotifying) {
  auto worker = start_worker(KeepAliveSettings(), sender);
  tick_and_answer(true);
  auto gone = sender->destroyed();
  sender.reset();
  gone.wait();  // the finished keep-alive let go of it too
  ticks.release();
  ASSERT_TRUE(capture.wait_for_count("Failed to send keep-alive as sender is dropped for 10.0.0.1:2223.", 1));
  runtime.run(worker.finished());
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_FALSE(reconnect.try_notified());

  auto orphan = start_worker(KeepAliveSettings(), std::weak_ptr<KeepAliveSender>());
  ASSERT_TRUE(capture.wait_for_count("Exiting keep alive worker as connection to HSM was dropped.", 1));
  runtime.run(orphan.finished());
  EXPECT_FALSE(orphan.is_healthy());
}

// The owner lets go of the worker and then of the connection beside it, as
// a reconnect or the engine's stop does, right as a tick wakes the worker (or
// before it first ran): the worker finds the connection gone with its own
// stop queued behind. That is the owner's doing, no fault. The runtime is
// run by the test, so the tick, the stop and the drop are queued in the
// order each case gives before the worker takes a step.
TEST_F(KeepAliveWorkerTest, AWorkerLetGoOfWithItsConnectionEndsWithNoError) {
  struct Case {
    const char* name;
    bool first_tick_taken;  // the worker waits for its tick; else it has not begun
    const char* told;       // at DEBUG
  };
  const Case cases[] = {
      {"before it began", false, "Keep alive worker stopped with its connection before it began."},
      {"as its tick came", true, "Keep alive worker for 10.0.0.1:2223 stopped with its connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    asio::io_context io;
    ManualTicks own_ticks;
    auto connection = std::make_shared<AnsweredSender>();
    auto worker = std::make_optional<KeepAliveWorker>(io.get_executor(), KeepAliveSettings(), connection, reconnect,
                                                      own_ticks.wait_until());
    if (c.first_tick_taken) {
      io.poll();
      ASSERT_TRUE(own_ticks.wait_until_asked(1, 0s));
      own_ticks.release();
    }
    worker.reset();
    connection.reset();
    io.run();
    EXPECT_TRUE(capture.contains(log::Level::Debug, c.told));
    for (const auto& event : capture.events()) {
      EXPECT_LT(event.level, log::Level::Warn) << event.message;
    }
  }
}

}  // namespace
}  // namespace quillon::link
