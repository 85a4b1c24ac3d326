#include "engine/runtime/event_loop.hpp"
#include "link/dispatcher.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/scripted_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quillon::engine {
namespace {

// Set on the worker that first runs a probe; a new thread starts without it.
thread_local bool t_seen_before = false;

struct WorkerProbe {
  std::string name;
  bool seen_before = false;
};

// Hops onto a worker of the runtime and reports what that thread is.
boost::asio::awaitable<WorkerProbe> probe_worker() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  WorkerProbe probe{name, t_seen_before};
  t_seen_before = true;
  co_return probe;
}

TEST(Runtime, BridgesOnlyWhileStartedAndEachStartUpHasNewNamedWorkers) {
  testing::LogCapture capture;
  bool ran = false;
  auto before = block_on([](bool* flag) -> boost::asio::awaitable<void> {
    *flag = true;
    co_return;
  }(&ran));
  ASSERT_FALSE(before);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Tried to block but the asynchronous Runtime was not initialized"));

  // Two workers (one on a single-core machine); each logs its start and its end.
  const std::size_t started = std::min<std::size_t>(2, std::max(1u, std::thread::hardware_concurrency()));
  ASSERT_TRUE(initialize_runtime());
  ASSERT_TRUE(initialize_runtime());
  EXPECT_TRUE(capture.contains(log::Level::Info, "Runtime is already initialized"));
  // A second start keeps the first runtime: no worker more.
  auto first = block_on(probe_worker());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "Quillon Worker");
  EXPECT_FALSE(first->seen_before);
  finalize_runtime();
  EXPECT_EQ(capture.count("Runtime worker thread stopped"), started);
  EXPECT_EQ(capture.count("Runtime worker thread started"), started);

  // The next runtime's workers are new threads, whatever id they reuse.
  ASSERT_TRUE(initialize_runtime());
  auto next = block_on(probe_worker());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->name, "Quillon Worker");
  EXPECT_FALSE(next->seen_before);
  finalize_runtime();
  EXPECT_EQ(capture.count("Runtime worker thread started"), 2 * started);
  EXPECT_EQ(capture.count("Runtime worker thread stopped"), 2 * started);
}

// Opens a link on the runtime and hands it to a task there that drops it
// later, as the last exchange holding a link does after the engine let go.
boost::asio::awaitable<void> open_link_dropped_later(std::shared_ptr<testing::ManualClock> clock,
                                                     std::shared_ptr<testing::ScriptedStream> stream) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto out_of_band = support::make_unbounded_channel<wire::HsmResponse>();
  auto link = std::make_unique<link::Dispatcher>(executor, std::move(stream), std::move(out_of_band.first),
                                                 support::Notify{}, std::chrono::seconds(2), std::move(clock));
  boost::asio::post(executor, [dropped = std::move(link)] {});
}

TEST(Runtime, EndsOnlyAfterTheTasksOfLinksDroppedOnItHaveEnded) {
  ASSERT_TRUE(initialize_runtime());
  auto clock = std::make_shared<testing::ManualClock>();
  auto stream = std::make_shared<testing::ScriptedStream>();
  ASSERT_TRUE(block_on(open_link_dropped_later(clock, stream)));
  finalize_runtime();
  // The link's reader, writer and deadline sweep have unwound and let go of
  // what they held; a frame left parked at the runtime's end would keep them.
  EXPECT_EQ(clock.use_count(), 1);
  EXPECT_EQ(stream.use_count(), 1);
}

}  // namespace
}  // namespace quillon::engine
