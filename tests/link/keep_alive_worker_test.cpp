#include "link/keep_alive_worker.hpp"

#include "common/log_capture.hpp"
#include "link/run_async.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace quillon::link {
namespace {

using namespace std::chrono_literals;
using quillon::testing::LogCapture;
using quillon::testing::TestRuntime;

// Answers keep-alives from a script (true: success); past its end it repeats
// the last answer.
class ScriptedSender final : public KeepAliveSender {
 public:
  explicit ScriptedSender(std::vector<bool> script) : script_(std::move(script)) {}

  asio::awaitable<std::expected<void, KeepAliveError>> send_keepalive() override {
    bool ok;
    {
      std::lock_guard lock(mutex_);
      ok = script_.at(std::min(calls_, script_.size() - 1));
      ++calls_;
    }
    if (ok) co_return std::expected<void, KeepAliveError>{};
    co_return std::unexpected(KeepAliveError(std::string("no reply")));
  }
  std::string get_sender_id() const override { return "10.0.0.1:2223"; }
  void mark_disconnected() override { ++marked_; }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int marked() const { return marked_; }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> script_;
  std::size_t calls_ = 0;
  std::atomic<int> marked_{0};
};

class KeepAliveWorkerTest : public ::testing::Test {
 protected:
  template <class Predicate>
  bool eventually(Predicate done, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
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
  static constexpr auto kPeriod = 20ms;
};

TEST_F(KeepAliveWorkerTest, AnsweringConnectionStaysHealthy) {
  auto sender = std::make_shared<ScriptedSender>(std::vector<bool>{true});
  KeepAliveWorker worker(runtime.executor(), kPeriod, 3, sender, reconnect);
  EXPECT_TRUE(worker.is_healthy());  // before any keep-alive completed
  ASSERT_TRUE(eventually([&] { return sender->calls() >= 6; }));
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_EQ(worker.metrics().keepalive_retry_count(), 0u);
  EXPECT_GE(capture.count("Keep-alive processed for 10.0.0.1:2223"), 5u);
  EXPECT_FALSE(notified_within(50ms));
}

TEST_F(KeepAliveWorkerTest, ThreeFailuresInARowStopTheWorkerOnce) {
  auto sender = std::make_shared<ScriptedSender>(std::vector<bool>{false});
  KeepAliveWorker worker(runtime.executor(), kPeriod, 3, sender, reconnect);
  ASSERT_TRUE(eventually([&] { return worker.is_finished(); }));
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_EQ(sender->marked(), 1);
  EXPECT_TRUE(notified_within(1s));
  EXPECT_FALSE(notified_within(100ms));
  // Quick failures: the limit is seen right after the third or fourth start.
  EXPECT_GE(sender->calls(), 3u);
  EXPECT_LE(sender->calls(), 4u);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "CC000: Maximum keep-alive attempts have been reached for 10.0.0.1:2223. Stopping "
                               "keep-alive task."));
  EXPECT_TRUE(
      capture.contains(log::Level::Error,
                       "Keep-alive failed for 10.0.0.1:2223. Internal Error: Internal error occurred. Error: no "
                       "reply"));
}

TEST_F(KeepAliveWorkerTest, ASuccessInBetweenStartsTheCountAgain) {
  auto sender = std::make_shared<ScriptedSender>(std::vector<bool>{false, false, true, false, false, true});
  KeepAliveWorker worker(runtime.executor(), kPeriod, 3, sender, reconnect);
  ASSERT_TRUE(eventually([&] { return sender->calls() >= 9; }));
  EXPECT_TRUE(worker.is_healthy());
  EXPECT_EQ(sender->marked(), 0);
}

TEST_F(KeepAliveWorkerTest, ZeroAttemptsStopsBeforeTheFirstTick) {
  auto sender = std::make_shared<ScriptedSender>(std::vector<bool>{true});
  KeepAliveWorker worker(runtime.executor(), kPeriod, 0, sender, reconnect);
  ASSERT_TRUE(eventually([&] { return worker.is_finished(); }));
  EXPECT_EQ(sender->calls(), 0u);
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_EQ(sender->marked(), 1);
  EXPECT_TRUE(notified_within(1s));
}

TEST_F(KeepAliveWorkerTest, DroppedConnectionEndsTheWorkerWithoutNotifying) {
  auto sender = std::make_shared<ScriptedSender>(std::vector<bool>{true});
  KeepAliveWorker worker(runtime.executor(), 100ms, 3, sender, reconnect);
  ASSERT_TRUE(eventually([&] { return sender->calls() >= 1; }));
  std::weak_ptr<ScriptedSender> weak = sender;
  sender.reset();
  ASSERT_TRUE(eventually([&] { return worker.is_finished(); }));
  EXPECT_FALSE(worker.is_healthy());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Failed to send keep-alive as sender is dropped for 10.0.0.1:2223."));
  EXPECT_FALSE(notified_within(50ms));

  KeepAliveWorker orphan(runtime.executor(), kPeriod, 3, std::weak_ptr<KeepAliveSender>(), reconnect);
  ASSERT_TRUE(eventually([&] { return orphan.is_finished(); }));
  EXPECT_FALSE(orphan.is_healthy());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Exiting keep alive worker as connection to HSM was dropped."));
}

}  // namespace
}  // namespace quillon::link
