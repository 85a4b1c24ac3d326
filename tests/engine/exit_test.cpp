// A host that exits from a signal handler on a thread stopped inside a log
// call: every enabled log call takes the log facade's lock and the log
// queue's, and the exit's handlers and the library's unload log too. Nothing
// at exit may wait for a lock the exiting thread holds, so such a host must
// end, and at once.
//
// The host is this program run again (the hidden test below), on the
// engine's own code rather than the shared library: a thread of it takes the
// lock a log call holds, as a thread stopped by a signal inside a log call
// holds it, and gets the SIGTERM whose handler exits. The exit handler and
// the unload are the library's (engine/library_lifetime.hpp), at DEBUG level,
// where both log, with the runtime's workers up, which log as they end; and
// perhaps with a worker that was already waiting for that lock, in a log
// call of its own, when the signal came (the exit cannot join it).
#include "config/logging.hpp"
#include "engine/library_lifetime.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/logger.hpp"
#include "log/log.hpp"
#include "tests/common/spawn_vectors.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/common/thread_state.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::engine {
namespace {

constexpr const char* kHeldVariable = "QUILLON_TEST_EXIT_HOLDING";
constexpr const char* kLogVariable = "QUILLON_TEST_EXIT_LOG";
constexpr const char* kWaiterVariable = "QUILLON_TEST_EXIT_WAITER";
// Far more than an exit that waits for nothing takes; a host that waits for
// its own lock never ends at all.
constexpr auto kExitLimit = std::chrono::seconds(20);

// Runs only when the test below starts this program for it: a host that
// holds `QUILLON_TEST_EXIT_HOLDING` ("sink": the facade's lock, "queue": the
// log service's set-up and queue locks) on a thread that then gets SIGTERM,
// once a runtime worker waits for the lock too if `QUILLON_TEST_EXIT_WAITER`
// is set. It never returns: the signal's handler exits.
TEST(EngineExitHost, DISABLED_HoldsALogLockOnTheThreadWhoseSignalHandlerExits) {
  const char* held = std::getenv(kHeldVariable);
  const char* log_file = std::getenv(kLogVariable);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(log_file, nullptr);
  // The library's unload runs after every exit handler: registered first.
  std::atexit([] { (void)on_library_unload(); });
  on_library_load();
  ASSERT_TRUE(initialize_logging(
      config::LogDetails(config::FileLogDetails{log_file, config::LogLevel::Debug, config::LogInterval::Never})));
  ASSERT_TRUE(initialize_runtime());
  // The workers have logged their start (which takes the locks too) before
  // the lock is held: one waiting for it is the case below, set up on purpose.
  const auto workers_started = [&] {
    std::ifstream file(log_file);
    std::size_t started = 0;
    for (std::string line; std::getline(file, line);)
      started += line.find("worker thread started") != std::string::npos;
    return started == detail::runtime_slot().workers;
  };
  ASSERT_TRUE(::quillon::testing::poll_until(workers_started, kExitLimit));
  struct sigaction action {};
  action.sa_handler = [](int) { std::exit(0); };
  ::sigaction(SIGTERM, &action, nullptr);

  const bool sink = std::string(held) == "sink";
  std::atomic<bool> holding{false};
  std::atomic<pthread_t> holder{};
  std::thread([&] {
    holder = ::pthread_self();
    if (sink) {
      log::lock_sink_for_fork();
    } else {
      process_log_service().lock_for_fork();
    }
    holding = true;
    for (;;) ::pause();
  }).detach();
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (std::getenv(kWaiterVariable) != nullptr) {
    std::atomic<pid_t> waiter{0};
    boost::asio::post(detail::runtime_slot().runtime->context(), [&] {
      waiter = static_cast<pid_t>(::syscall(SYS_gettid));
      log::info("quillon_test::exit", "A worker's line, waiting for the lock");
    });
    const auto waits = [&] { return waiter.load() != 0 && ::quillon::testing::thread_state(waiter) == 'S'; };
    ASSERT_TRUE(::quillon::testing::poll_until(waits, kExitLimit));
  }
  ::pthread_kill(holder, SIGTERM);
  for (;;) ::pause();
}

// The host's exit status, or -1 when it was still running at the limit (then
// killed).
int run_host(const std::string& held, bool waiter, const std::string& log_file) {
  std::vector<std::string> args{
      "/proc/self/exe", "--gtest_filter=EngineExitHost.DISABLED_HoldsALogLockOnTheThreadWhoseSignalHandlerExits",
      "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env{std::string(kHeldVariable) + "=" + held, std::string(kLogVariable) + "=" + log_file};
  if (waiter) env.push_back(std::string(kWaiterVariable) + "=1");
  const ::quillon::testing::SpawnVectors spawn(std::move(args), std::move(env));
  pid_t pid = -1;
  if (::posix_spawn(&pid, spawn.path(), nullptr, nullptr, spawn.argv(), spawn.envp()) != 0) return -2;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kExitLimit).count();
  const bool in_time = pidfd >= 0 && ::poll(&ended, 1, static_cast<int>(limit)) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return in_time ? status : -1;
}

TEST(EngineExit, EndsPromptlyFromASignalHandlerOnAThreadStoppedInsideALogCall) {
  const struct {
    const char* held;
    bool waiter;
    const char* what;
  } cases[] = {
      {"sink", false, "the exiting thread holds the log facade's lock"},
      {"queue", false, "the exiting thread holds the log queue's locks"},
      {"sink", true, "the exiting thread holds the log facade's lock, a worker waits for it"},
      {"queue", true, "the exiting thread holds the log queue's locks, a worker waits for them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const int status = run_host(c.held, c.waiter, (dir.path() / "engine.log").string());
    ASSERT_NE(status, -2) << "the host did not start";
    EXPECT_NE(status, -1) << "the host hung at its exit: still running after " << kExitLimit.count() << " s";
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the host ended with status " << status;
  }
}

}  // namespace
}  // namespace quillon::engine
