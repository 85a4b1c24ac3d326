#include "support/async/block_on.hpp"
#include "support/async/notify.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/async/unbounded_channel.hpp"
#include "support/cluster_context.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace quillon::support {
namespace {

using namespace asio::experimental::awaitable_operators;

using Ctx = std::optional<ClusterContext>;

// Reads the context over several resumptions on a multi-thread runtime and
// records every distinct value it sees, and the threads it ran on.
asio::awaitable<std::set<std::string>> observe_context(std::atomic<int>* threads_seen) {
  std::set<std::string> seen;
  std::set<std::thread::id> threads;
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 200; ++i) {
    auto ctx = current_cluster_context();
    seen.insert(ctx ? ctx->cluster_name.value_or("<none>") + "/" + std::to_string(ctx->id) : "no context");
    threads.insert(std::this_thread::get_id());
    co_await asio::post(ex, asio::use_awaitable);
  }
  if (threads_seen) *threads_seen = static_cast<int>(threads.size());
  co_return seen;
}

asio::awaitable<std::set<std::string>> spawn_child_then_grandchild() {
  auto ex = co_await asio::this_coro::executor;
  auto child = create_child_task_on_cluster(ex, observe_context(nullptr));
  auto grandchild_seen =
      co_await create_child_task_on_cluster(
          ex,
          [](asio::any_io_executor e) -> asio::awaitable<std::set<std::string>> {
            co_return (co_await create_child_task_on_cluster(e, observe_context(nullptr)).join()).value();
          }(ex))
          .join();
  auto seen = (co_await child.join()).value();
  seen.merge(grandchild_seen.value());
  co_return seen;
}

// Runs `task` as a task spawned by a "front end" that installed `context`.
template <class T>
T spawn_under(Runtime& runtime, const Ctx& context, asio::awaitable<T> task) {
  std::optional<JoinHandle<T>> handle;
  {
    ScopedClusterContext scope(context ? &*context : nullptr);
    handle = create_child_task_on_cluster(runtime.executor(), std::move(task));
  }
  return block_on(runtime.executor(), handle->join()).value().value();
}

TEST(ClusterContextTasks, ChildrenAndGrandchildrenCarryTheSpawnersContextAcrossThreads) {
  Runtime runtime(4, "ctx-test");
  std::atomic<int> threads{0};
  EXPECT_EQ(spawn_under(runtime, std::nullopt, observe_context(&threads)), std::set<std::string>{"no context"});
  EXPECT_EQ(spawn_under(runtime, ClusterContext{std::nullopt, 7}, observe_context(&threads)),
            std::set<std::string>{"<none>/7"});
  EXPECT_EQ(spawn_under(runtime, ClusterContext{"cluster-a", 3}, spawn_child_then_grandchild()),
            std::set<std::string>{"cluster-a/3"});
  // Tasks with different contexts interleaved on the same workers never see
  // each other's context.
  std::vector<std::future<std::set<std::string>>> parallel;
  for (int i = 0; i < 8; ++i) {
    parallel.push_back(std::async(std::launch::async, [&runtime, i] {
      return spawn_under(runtime, ClusterContext{"c" + std::to_string(i), static_cast<std::uint64_t>(i)},
                         observe_context(nullptr));
    }));
  }
  for (int i = 0; i < 8; ++i) {
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    EXPECT_EQ(parallel[i].get(), std::set<std::string>{"c" + std::to_string(i) + "/" + std::to_string(i)});
    QUILLON_GCC_ACCESS_WARNINGS_ON
  }
  EXPECT_FALSE(current_cluster_context().has_value());
}

asio::awaitable<std::string> child_sees_context_fixed_at_spawn(Notify* go) {
  co_await go->notified();
  auto ctx = current_cluster_context();
  co_return ctx ? ctx->cluster_name.value_or("") : "none";
}

TEST(ClusterContextTasks, AChildKeepsTheContextItWasSpawnedWith) {
  Runtime runtime(2, "ctx-test");
  Notify go;
  ClusterContext context{"before", 1};
  std::optional<JoinHandle<std::string>> child;
  {
    ScopedClusterContext scope(&context);
    child = create_child_task_on_cluster(runtime.executor(), child_sees_context_fixed_at_spawn(&go));
    context.cluster_name = "after";  // the parent's context changes after the spawn
  }
  go.notify_one();
  EXPECT_EQ(block_on(runtime.executor(), child->join()).value().value(), "before");
}

// A child beside its spawner shares its strand and context: it runs at once,
// up to its first wait, before the spawner goes on, never beside it, and a
// wake-up it gives with Resume::Here resumes the spawner there and then.
struct BesideRecord {
  int spawner_steps_at_child_start = -1;
  std::string child_context;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  bool spawner_waits = false;
  bool woken_before_notify_returned = false;
  bool notify_returned = false;
};

void beside_step(BesideRecord& record) {
  if (record.inside.exchange(true)) ++record.overlaps;
  std::this_thread::yield();
  record.inside = false;
}

asio::awaitable<void> beside_child(BesideRecord* record, int* spawner_steps, Notify* wake) {
  record->spawner_steps_at_child_start = *spawner_steps;
  auto ctx = current_cluster_context();
  record->child_context = ctx ? ctx->cluster_name.value_or("") : "none";
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 200 || !record->spawner_waits; ++i) {
    beside_step(*record);
    co_await asio::post(ex, asio::use_awaitable);
  }
  wake->notify_one(Resume::Here);
  record->notify_returned = true;
}

asio::awaitable<void> beside_spawner(BesideRecord* record) {
  auto ex = co_await asio::this_coro::executor;
  int steps = 0;
  Notify wake;
  auto child = create_child_task_beside(ex, beside_child(record, &steps, &wake));
  for (; steps < 200; ++steps) {
    beside_step(*record);
    co_await asio::post(ex, asio::use_awaitable);
  }
  // Parked in this same step: the child can only see it waiting.
  record->spawner_waits = true;
  co_await wake.notified();
  record->woken_before_notify_returned = !record->notify_returned;
  (void)co_await child.join();
}

TEST(Tasks, AChildBesideItsSpawnerStartsAtOnceOnItsStrandWithItsContext) {
  Runtime runtime(4, "beside-test");
  BesideRecord record;
  ClusterContext context{"beside", 7};
  std::optional<JoinHandle<void>> spawner;
  {
    ScopedClusterContext scope(&context);
    spawner = create_child_task_on_cluster(runtime.executor(), beside_spawner(&record));
  }
  ASSERT_TRUE(block_on(runtime.executor(), spawner->join()).value().has_value());
  EXPECT_EQ(record.spawner_steps_at_child_start, 0);
  EXPECT_EQ(record.child_context, "beside");
  EXPECT_EQ(record.overlaps, 0);
  EXPECT_TRUE(record.woken_before_notify_returned);
}

asio::awaitable<void> set_flag_later(std::shared_ptr<std::promise<void>> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await timer.async_wait(asio::use_awaitable);
  done->set_value();
}

TEST(Tasks, DroppingTheJoinHandleDetachesTheTask) {
  Runtime runtime(2, "task-test");
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  { auto handle = create_child_task_on_cluster(runtime.executor(), set_flag_later(done)); }
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

asio::awaitable<int> wait_forever_on(UnboundedReceiver<int> rx) {
  auto value = co_await rx.recv();
  co_return value.value_or(-1);
}

TEST(Tasks, AbortStopsAWaitingTaskAndJoinSaysCancelled) {
  Runtime runtime(2, "task-test");
  auto [tx, rx] = make_unbounded_channel<int>();
  auto handle = create_child_task_on_cluster(runtime.executor(), wait_forever_on(std::move(rx)));
  handle.abort();
  auto joined = block_on(runtime.executor(), handle.join());
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  EXPECT_TRUE(joined->error().is_cancelled());
  EXPECT_TRUE(tx.is_closed());  // the task's receiver was released with it
}

TEST(AbortOnDropHandle, DestroyingTheHandleStopsTheTaskAndReleasesWhatItHeld) {
  testing::LogCapture capture;
  Runtime runtime(2, "task-test");
  auto [tx, rx] = make_unbounded_channel<int>();
  {
    AbortOnDropHandle handle = create_abort_on_drop_future(runtime.executor(), wait_forever_on(std::move(rx)));
    EXPECT_FALSE(tx.is_closed());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!tx.is_closed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Aborting future on drop"));
}

TEST(AbortOnDropHandle, AFinishedTaskOnlyLogsAndAKeptHandleLetsTheTaskFinish) {
  testing::LogCapture capture;
  Runtime runtime(2, "task-test");
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    AbortOnDropHandle handle = create_abort_on_drop_future(runtime.executor(), set_flag_later(done));
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(block_on(runtime.executor(), handle.finished()).has_value());
    EXPECT_TRUE(handle.is_finished());
    // Waiting again, or on a handle without a task, ends at once.
    EXPECT_TRUE(block_on(runtime.executor(), handle.finished()).has_value());
    EXPECT_TRUE(block_on(runtime.executor(), AbortOnDropHandle().finished()).has_value());
  }
  EXPECT_EQ(capture.count("Aborting future on drop"), 1u);
}

// A task that is still waiting when its runtime ends: it says when it has
// started, then waits on a timer that never fires in the test's life (the
// timer goes with the runtime, and the task with it).
asio::awaitable<void> outlive_the_runtime(std::shared_ptr<std::promise<void>> started) {
  asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
  started->set_value();
  co_await never.async_wait(asio::use_awaitable);
}

TEST(Tasks, HandlesMayBeDroppedAfterTheirRuntime) {
  std::optional<JoinHandle<void>> finished, pending;
  std::optional<AbortOnDropHandle> aborting;
  {
    Runtime runtime(2, "task-test");
    auto done = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto aborting_started = std::make_shared<std::promise<void>>();
    auto done_future = done->get_future();
    auto started_future = started->get_future();
    auto aborting_future = aborting_started->get_future();
    finished = create_child_task_on_cluster(runtime.executor(), [](auto d) -> asio::awaitable<void> {
      d->set_value();
      co_return;
    }(done));
    pending = create_child_task_on_cluster(runtime.executor(), outlive_the_runtime(started));
    aborting = create_abort_on_drop_future(runtime.executor(), outlive_the_runtime(aborting_started));
    done_future.wait();
    started_future.wait();
    aborting_future.wait();
  }
  EXPECT_FALSE(pending->is_finished());
  pending->abort();  // nothing is left to stop
  finished.reset();
  pending.reset();
  aborting.reset();
}

// The task tells its joiner to give up and then ends, so the joiner's
// cancellation arrives after its wake-up was posted: the output must stay
// for the next join.
using Boxed = std::unique_ptr<int>;
using BoxedOutcome = std::expected<Boxed, JoinError>;

asio::awaitable<Boxed> end_after_a_give_up(Notify& go, Notify& give_up) {
  co_await go.notified();
  give_up.notify_one();
  co_return std::make_unique<int>(5);
}
asio::awaitable<void> join_or_give_up(JoinHandle<Boxed>& handle, Notify& give_up, std::optional<std::size_t>& winner) {
  auto first = co_await (handle.join() || give_up.notified());
  winner = first.index();
}
asio::awaitable<void> join_into(JoinHandle<Boxed>& handle, std::optional<BoxedOutcome>& out) {
  out = co_await handle.join();
}

TEST(Tasks, AJoinCancelledAfterItsWakeUpLeavesTheOutput) {
  asio::io_context io;
  auto drain = [&] {
    io.restart();
    io.poll();
  };
  Notify go, give_up;
  auto handle = create_child_task_on_cluster(io.get_executor(), end_after_a_give_up(go, give_up));
  std::optional<std::size_t> winner;
  asio::co_spawn(io, join_or_give_up(handle, give_up, winner), asio::detached);
  drain();
  go.notify_one();
  drain();
  ASSERT_EQ(winner, 1u);
  std::optional<BoxedOutcome> output;
  asio::co_spawn(io, join_into(handle, output), asio::detached);
  drain();
  ASSERT_TRUE(output && output->has_value());
  ASSERT_NE(**output, nullptr) << "the output was taken by the cancelled join";
  EXPECT_EQ(***output, 5);
}

TEST(AbortOnDropHandle, OnlyAHandleThatOwnsATaskLogsWhenDropped) {
  testing::LogCapture capture;
  Runtime runtime(2, "task-test");
  auto started = std::make_shared<std::promise<void>>();
  auto started_future = started->get_future();
  {
    AbortOnDropHandle first = create_abort_on_drop_future(runtime.executor(), outlive_the_runtime(started));
    AbortOnDropHandle second(std::move(first));
    AbortOnDropHandle third;
    third = std::move(second);
    AbortOnDropHandle never_given_a_task;
    started_future.wait();
    EXPECT_FALSE(third.is_finished());
  }
  EXPECT_EQ(capture.count("Aborting future on drop"), 1u);
}

asio::awaitable<int> answer() {
  co_return 42;
}
asio::awaitable<int> fail() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(BlockOn, ReturnsTheOutcomeToAHostThread) {
  Runtime runtime(2, "block-test");
  EXPECT_EQ(block_on(runtime.executor(), answer()).value(), 42);
  auto failed = block_on(runtime.executor(), fail());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, BlockOnError::Kind::TaskFailed);

  // On a runtime worker it refuses instead of risking a deadlock.
  std::promise<BlockOnError::Kind> refused;
  asio::post(runtime.executor(), [&] {
    auto r = block_on(runtime.executor(), answer());
    refused.set_value(r ? BlockOnError::Kind::TaskFailed : r.error().kind);
  });
  EXPECT_EQ(refused.get_future().get(), BlockOnError::Kind::OnRuntimeThread);
}

// Ends at once, or after hops that may move it to the other worker, so that
// host threads find it ended before they sleep as well as while they sleep.
asio::awaitable<int> echo_after_hops(int value, int hops) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < hops; ++i) co_await asio::post(ex, asio::use_awaitable);
  co_return value;
}

TEST(BlockOn, EveryHostThreadWakesWithItsOwnOutcome) {
  Runtime runtime(2, "block-test");
  constexpr int kHosts = 4;
  constexpr int kCalls = 400;
  auto wrong = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::atomic<int>>(0);
  auto all_done = std::make_shared<std::promise<void>>();
  auto all_done_future = all_done->get_future();
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([ex = runtime.executor(), h, wrong, done, all_done] {
      for (int i = 0; i < kCalls; ++i) {
        const int value = h * kCalls + i;
        auto outcome = block_on(ex, echo_after_hops(value, i % 3));
        if (!outcome || *outcome != value) ++*wrong;
      }
      if (++*done == kHosts) all_done->set_value();
    });
  }
  const bool woke = all_done_future.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // A host left asleep fails the test instead of hanging it; the others are
  // joined, so no thread of this test outlives it.
  for (auto& host : hosts) {
    if (woke) {
      host.join();
    } else {
      host.detach();
    }
  }
  ASSERT_TRUE(woke);
  EXPECT_EQ(wrong->load(), 0);
}

TEST(BlockOn, ReturnsAnErrorWhenTheRuntimeEndsBeforeTheTask) {
  auto runtime = std::make_unique<Runtime>(2, "block-test");
  auto started = std::make_shared<std::promise<void>>();
  auto started_future = started->get_future();
  // The host thread is detached so that a block_on that never returns fails
  // this test instead of hanging it.
  auto returned = std::make_shared<std::promise<std::optional<BlockOnError::Kind>>>();
  auto returned_future = returned->get_future();
  std::thread([ex = runtime->executor(), started, returned] {
    auto outcome = block_on(ex, outlive_the_runtime(started));
    returned->set_value(outcome ? std::nullopt : std::optional(outcome.error().kind));
  }).detach();
  started_future.wait();
  runtime.reset();
  ASSERT_EQ(returned_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(returned_future.get(), BlockOnError::Kind::TaskFailed);
}

}  // namespace
}  // namespace quillon::support
