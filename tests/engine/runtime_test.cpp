#include "engine/fork_handlers.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/forkable_shared_mutex.hpp"
#include "link/dispatcher.hpp"
#include "link/link_tasks.hpp"
#include "support/async/notify.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/thread_state.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/scripted_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The runtime's fork tests start threads in their children, which
// ThreadSanitizer stops in a child of a multi-threaded parent unless told
// otherwise. (Exported: the sanitizer's shared runtime looks it up by name.)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0";
}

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

// A child of the test ends with a code of its own (0: all went well) and
// nothing of the test program runs in it; a child still running at the
// limit counts as hung.
int wait_for_child(pid_t pid, std::chrono::seconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool in_time = pidfd >= 0 && ::poll(&ended, 1, static_cast<int>(limit.count() * 1000)) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!in_time) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: a runtime of its own starts and bridges, and stops again
// (its workers are the child's).
int child_runtime_works() {
  if (!initialize_runtime()) return 10;
  auto probe = block_on(probe_worker());
  if (!probe || probe->name != "Quillon Worker" || probe->seen_before) return 11;
  finalize_runtime();
  return 0;
}

// The runtime's workers as the system sees them: every one asleep (in the
// reactor, or waiting for work), none on its way there.
bool workers_asleep(std::size_t workers) {
  std::size_t asleep = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "Quillon Worker") continue;
    if (::quillon::testing::thread_state(std::stoi(task.path().filename().string())) != 'S') return false;
    ++asleep;
  }
  return asleep == workers;
}

std::size_t runtime_workers() {
  return std::min<std::size_t>(kWorkerThreads, std::max(1u, std::thread::hardware_concurrency()));
}

void wait_until_workers_asleep() {
  ASSERT_TRUE(
      ::quillon::testing::poll_until([] { return workers_asleep(runtime_workers()); }, std::chrono::seconds(30)))
      << "the runtime's workers never all went to sleep";
}

boost::asio::awaitable<void> drop_timer(std::unique_ptr<boost::asio::steady_timer> timer) {
  timer.reset();
  co_return;
}

// An engine at rest: its links' keep-alive timers far off, every worker
// asleep. Each fork must come back at once, not once a timer wakes the
// reactor up (a minute here).
TEST(RuntimeFork, AForkOfAnIdleRuntimeReturnsLongBeforeItsNextTimer) {
  install_fork_handlers();
  ASSERT_TRUE(initialize_runtime());
  auto& runtime = *detail::runtime_slot().runtime;
  auto keep_alive = std::make_unique<boost::asio::steady_timer>(runtime.context(), std::chrono::minutes(1));
  keep_alive->async_wait([](const boost::system::error_code&) {});
  // Far below the timer, far above a fork that parks idle workers.
  constexpr auto kBound = std::chrono::seconds(5);
  for (int fork_number = 0; fork_number < 3; ++fork_number) {
    wait_until_workers_asleep();
    if (HasFatalFailure()) break;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(60)), 0);
    ASSERT_LT(took, kBound) << "fork " << fork_number << " took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  ASSERT_TRUE(block_on(drop_timer(std::move(keep_alive))));
  finalize_runtime();
}

// A task the test holds on a worker: it is half-way through a change until
// released, so a copy of the process made meanwhile shows the change
// half-made.
struct HeldTask {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  bool forked = false;
  int halves[2] = {0, 0};
};

// A fork while a worker is busy waits for that worker to end its task and
// park: the child's copy holds no task half-made, and the child, without
// the parent's workers, brings up a runtime of its own.
TEST(RuntimeFork, WaitsForABusyWorkerToParkAndTheChildStartsARuntimeOfItsOwn) {
  install_fork_handlers();
  ASSERT_TRUE(initialize_runtime());
  auto held = std::make_shared<HeldTask>();
  boost::asio::post(detail::runtime_slot().runtime->context(), [held] {
    std::unique_lock lock(held->mutex);
    held->halves[0] = 1;
    held->inside = true;
    held->changed.notify_all();
    held->changed.wait(lock, [&] { return held->released; });
    held->halves[1] = 1;
  });
  {
    std::unique_lock lock(held->mutex);
    held->changed.wait(lock, [&] { return held->inside; });
  }
  // Released once the fork has returned, or once a fork that waits for the
  // task, as it must, has had ample time to return if it did not.
  std::thread releaser([held] {
    std::unique_lock lock(held->mutex);
    held->changed.wait_for(lock, std::chrono::seconds(1), [&] { return held->forked; });
    held->released = true;
    held->changed.notify_all();
  });
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The worker's task ended before the copy; no thread of the child
    // may touch the parent's lock.
    const bool whole = held->halves[0] == 1 && held->halves[1] == 1;
    ::_exit(whole ? child_runtime_works() : 20);
  }
  {
    std::lock_guard lock(held->mutex);
    held->forked = true;
  }
  held->changed.notify_all();
  releaser.join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(60)), 0)
      << "20: the child's copy has the task half-made; 10/11: its own runtime did not start or bridge";
  // The parent's workers go on.
  EXPECT_TRUE(block_on(probe_worker()));
  finalize_runtime();
}

// The copy a child gets of a read-write lock that was held at the fork: by
// the forking thread for writing (glibc cannot release that in the child:
// it tells the writer by a thread id the child's thread no longer has), or
// by another thread for reading (a reader the child does not have). Either
// way the child must be able to take the lock once it has started it over.
// Opens a link on the runtime whose one request's frame is all that holds
// it, as the attempt of a signature another HSM answered, parked on the
// silent HSM's link, holds the connection that holds the link: nobody is
// left to drop it. Returns once the request is on its way.
boost::asio::awaitable<void> open_link_held_by_its_request(std::shared_ptr<testing::ManualClock> clock,
                                                           std::shared_ptr<testing::ScriptedStream> stream) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto out_of_band = support::make_unbounded_channel<wire::HsmResponse>();
  auto link = std::make_shared<link::Dispatcher>(executor, stream, std::move(out_of_band.first), support::Notify{},
                                                 std::chrono::seconds(2), std::move(clock));
  auto holding = [](std::shared_ptr<link::Dispatcher> held) -> boost::asio::awaitable<void> {
    wire::korv_msg_fixed header{};
    header.msg_type = 0x20;
    auto sending = held->send(wire::HsmRequest::create(header, {}, {1, 2, 3}, wire::BodySecrecy::Plain).value(),
                              std::chrono::seconds(60));
    (void)co_await std::move(sending);
  };
  boost::asio::co_spawn(executor, holding(std::move(link)), boost::asio::detached);
  (void)co_await stream->next_written();
}

// 0 when the runtime, ended (at exit or not), let go of such a link and of
// everything its request held; else the step that failed.
int runtime_ends_letting_go_of_a_link_held_by_its_request(bool at_exit) {
  if (!initialize_runtime()) return 30;
  auto clock = std::make_shared<testing::ManualClock>();
  auto stream = std::make_shared<testing::ScriptedStream>();
  if (!block_on(open_link_held_by_its_request(clock, stream))) return 31;
  if (at_exit) note_process_exit();
  finalize_runtime();
  if (runtime_left_running()) return 32;
  return clock.use_count() == 1 && stream.use_count() == 1 ? 0 : 33;
}

TEST(Runtime, EndsOnlyAfterFailingTheRequestsOfLinksNobodyDroppedAtExitOrNot) {
  {
    SCOPED_TRACE("finished");
    testing::LogCapture capture;
    EXPECT_EQ(runtime_ends_letting_go_of_a_link_held_by_its_request(false), 0)
        << "33: the link's request and what it held outlived the runtime";
    EXPECT_FALSE(
        capture.contains(log::Level::Warn, "Runtime is stopping while some connection tasks are still running"));
  }
  SCOPED_TRACE("at exit, in a child, since the exit mark stays");
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(runtime_ends_letting_go_of_a_link_held_by_its_request(true));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(60)), 0)
      << "32: the runtime was left running at exit; 33: the link's request and what it held outlived the runtime";
}

// A link task parked for good, as one whose link a caller that never lets go
// still holds: its handle lives in `held`, so nothing stops it.
boost::asio::awaitable<void> park_a_link_task(std::shared_ptr<testing::ScriptedStream> stream,
                                              std::unique_ptr<support::AbortOnDropHandle>& held) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto parked = [](support::Notify never) -> boost::asio::awaitable<void> { co_await never.notified(); };
  held = std::make_unique<support::AbortOnDropHandle>(link::spawn_link_task(stream, executor, parked({})));
}

// 0 when the runtime, ended at exit with a link task that outlives its
// wind-down, told of the task at DEBUG and at no higher level; else the step
// that failed.
int wind_down_told_of_a_task_left_at(log::Level expected) {
  testing::LogCapture capture;
  if (!initialize_runtime()) return 40;
  auto stream = std::make_shared<testing::ScriptedStream>();
  // Never freed: the abandoned runtime may still hold the task.
  auto* held = new std::unique_ptr<support::AbortOnDropHandle>;
  if (!block_on(park_a_link_task(stream, *held))) return 41;
  note_process_exit();
  finalize_runtime();
  const auto events = capture.events();
  const auto told = std::find_if(events.begin(), events.end(), [](const auto& event) {
    return event.message == "Runtime is stopping while some connection tasks are still running";
  });
  if (told == events.end()) return 42;
  return told->level == expected ? 0 : 43;
}

// Tasks left once the wind-down's limit passed are the stop's: a holder
// that has not let go yet, no HSM's fault.
TEST(Runtime, TellsOfLinkTasksLeftAtItsWindDownAtDebug) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(wind_down_told_of_a_task_left_at(log::Level::Debug));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(60)), 0)
      << "42: the wind-down did not tell of the task left; 43: it told of it above DEBUG";
}

TEST(ForkableSharedMutex, AChildTakesTheLockWhateverHeldItAtTheFork) {
  enum class Holder { ForkingThreadWrites, OtherThreadReads };
  for (const Holder holder : {Holder::ForkingThreadWrites, Holder::OtherThreadReads}) {
    SCOPED_TRACE(holder == Holder::ForkingThreadWrites ? "written by the forking thread" : "read by another thread");
    ForkableSharedMutex mutex;
    std::mutex state_mutex;
    std::condition_variable changed;
    bool reading = false;
    bool done = false;
    std::thread reader;
    if (holder == Holder::ForkingThreadWrites) {
      mutex.lock();
    } else {
      reader = std::thread([&] {
        std::shared_lock shared(mutex);
        std::unique_lock lock(state_mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
      });
      std::unique_lock lock(state_mutex);
      changed.wait(lock, [&] { return reading; });
    }
    mutex.prepare_spare_for_fork();
    const pid_t pid = ::fork();
    if (pid == 0) {
      mutex.start_over_in_child();
      const bool taken = mutex.try_lock();
      if (taken) mutex.unlock();
      ::_exit(taken && mutex.try_lock_shared() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(60)), 0) << "the child could not take the lock";
    if (holder == Holder::ForkingThreadWrites) {
      mutex.unlock();
    } else {
      {
        std::lock_guard lock(state_mutex);
        done = true;
      }
      changed.notify_all();
      reader.join();
    }
    // The parent's own lock goes on as it was.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
  }
}

}  // namespace
}  // namespace quillon::engine
