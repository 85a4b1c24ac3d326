// A host thread that runs its operation itself (block_on_here): every step of
// the operation runs on the calling thread, each completion made elsewhere
// wakes it once, and what reaches its loop after the call is the runtime's.

#include "support/async/host_loop.hpp"

#include "support/async/runtime.hpp"
#include "support/async/task_strand.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace quillon::support {
namespace {

// Hops `hops` times through the runtime's workers (a no-op posted there,
// whose completion comes back to the operation's own executor) and names every
// thread the operation's steps ran on.
asio::awaitable<std::set<std::thread::id>> steps_between_worker_hops(asio::io_context::executor_type runtime,
                                                                     int hops) {
  std::set<std::thread::id> seen{std::this_thread::get_id()};
  for (int i = 0; i < hops; ++i) {
    co_await asio::post(runtime, asio::use_awaitable);
    seen.insert(std::this_thread::get_id());
  }
  co_return seen;
}

TEST(HostLoop, TheCallersThreadRunsEveryStepAndIsWokenOnceForEachCompletionFromElsewhere) {
  Runtime runtime(2, "host-loop", {});
  constexpr int kHops = 50;
  const HostLoopCounts before = host_loop_counts_of_this_thread();
  auto seen = block_on_here(runtime.context(), steps_between_worker_hops(runtime.context().get_executor(), kHops));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::set<std::thread::id>{std::this_thread::get_id()});
  const HostLoopCounts after = host_loop_counts_of_this_thread();
  // One function queued from a worker per hop; the thread slept at most once
  // for each, and never woke for nothing to run.
  EXPECT_EQ(after.from_other_threads - before.from_other_threads, static_cast<std::uint64_t>(kHops));
  EXPECT_LE(after.sleeps - before.sleeps, static_cast<std::uint64_t>(kHops));
  EXPECT_EQ(after.handed_to_runtime, before.handed_to_runtime);
}

// A task strand (a link's writer) that is idle when the host thread hands it
// work runs that work on the host thread at once, as a worker's dispatch
// would, instead of waking a worker for it.
TEST(HostLoop, AnIdleTaskStrandRunsTheHostThreadsDispatchThereAndThen) {
  Runtime runtime(2, "host-loop", {});
  TaskStrand strand = make_task_strand(runtime.executor());
  auto op = [](TaskStrand writer, asio::io_context::executor_type workers) -> asio::awaitable<int> {
    const std::thread::id host = std::this_thread::get_id();
    int ran_here_at_once = 0;
    for (int i = 0; i < 3; ++i) {
      // Set by the work when it runs on the host thread; a worker that runs
      // it later sets nothing.
      auto here = std::make_shared<std::atomic<bool>>(false);
      asio::dispatch(writer, [here, host] {
        if (std::this_thread::get_id() == host) here->store(true);
      });
      if (here->load()) ++ran_here_at_once;
      // A round through a worker, which leaves the strand idle.
      co_await asio::post(workers, asio::use_awaitable);
    }
    co_return ran_here_at_once;
  };
  auto ran = block_on_here(runtime.context(), op(strand, runtime.context().get_executor()));
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(*ran, 3);
}

// A completion that reaches a host thread's executor after the call returned
// (a late reply of an abandoned attempt) runs on the runtime, not on the
// host thread, which may not call again for a long time.
TEST(HostLoop, WhatReachesTheLoopAfterTheCallRunsOnTheRuntime) {
  Runtime runtime(2, "host-loop", {});
  std::promise<asio::any_io_executor> kept;
  auto keep_executor = [](std::promise<asio::any_io_executor>* out) -> asio::awaitable<int> {
    asio::any_io_executor ex = co_await asio::this_coro::executor;
    out->set_value(ex);
    co_return 7;
  };
  auto answer = block_on_here(runtime.context(), keep_executor(&kept));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 7);
  asio::any_io_executor late = kept.get_future().get();
  const HostLoopCounts before = host_loop_counts_of_this_thread();
  std::promise<std::thread::id> ran_on;
  std::thread other([&] { asio::post(late, [&] { ran_on.set_value(std::this_thread::get_id()); }); });
  other.join();
  const std::thread::id runner = ran_on.get_future().get();
  EXPECT_NE(runner, std::this_thread::get_id());
  EXPECT_NE(runner, other.get_id());
  EXPECT_EQ(host_loop_counts_of_this_thread().handed_to_runtime, before.handed_to_runtime + 1);
}

// Host threads side by side each drive their own operation.
TEST(HostLoop, HostThreadsSideBySideEachRunTheirOwnOperation) {
  Runtime runtime(2, "host-loop", {});
  std::vector<std::thread> hosts;
  std::atomic<int> own{0};
  for (int i = 0; i < 4; ++i) {
    hosts.emplace_back([&] {
      auto seen = block_on_here(runtime.context(), steps_between_worker_hops(runtime.context().get_executor(), 20));
      if (seen && *seen == std::set<std::thread::id>{std::this_thread::get_id()}) ++own;
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(own.load(), 4);
}

}  // namespace
}  // namespace quillon::support
